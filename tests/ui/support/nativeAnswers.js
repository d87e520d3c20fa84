// The native side's answers that the pages know by their words, from the fixture that the native
// side's own test checks its answers against: a change of the native wording changes the fixture,
// and the page tests then show whether the pages still know the answers.
import { readFileSync } from 'node:fs';

const ANSWERS = JSON.parse(readFileSync(new URL('../../fixtures/terminal/no-terminal-answers.json', import.meta.url), 'utf8'));

/** The answer `kind` of the fixture with `text` in place of its `slot`. */
export function nativeAnswer(kind, slot, text) {
  const answer = ANSWERS[kind];
  if (typeof answer !== 'string' || !answer.includes(slot)) throw new Error(`the fixture has no ${kind} answer with ${slot}`);
  return answer.replace(slot, () => text);
}

/**
 * What a sign-in answers when it could open no terminal, naming `command` to run instead: `kind` is
 * 'noDesktop' (no desktop session) or 'noTerminal' (no terminal program found).
 */
export const noTerminalAnswer = (kind, command) => nativeAnswer(kind, '{cmd}', command);
