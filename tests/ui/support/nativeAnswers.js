// The native side's answers that the pages know by their words, from the fixture that the native
// side's own test checks its answers against: a change of the native wording changes the fixture,
// and the page tests then show whether the pages still know the answers.
import { readFileSync } from 'node:fs';

const NO_TERMINAL = JSON.parse(readFileSync(new URL('../../fixtures/terminal/no-terminal-answers.json', import.meta.url), 'utf8'));

/**
 * What a sign-in answers when it could open no terminal, naming `command` to run instead: `kind` is
 * 'noDesktop' (no desktop session) or 'noTerminal' (no terminal program found).
 */
export function noTerminalAnswer(kind, command) {
  const answer = NO_TERMINAL[kind];
  if (typeof answer !== 'string' || !answer.includes('{cmd}')) throw new Error(`the fixture has no ${kind} answer naming a command`);
  return answer.replace('{cmd}', () => command);
}
