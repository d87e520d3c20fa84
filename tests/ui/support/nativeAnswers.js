// The native side's answers that the pages know by their words, from the fixture that the native
// side's own test checks its answers against: a change of the native wording changes the fixture,
// and the page tests then show whether the pages still know the answers.
import { readFileSync } from 'node:fs';

const fixture = (path) => JSON.parse(readFileSync(new URL(`../../fixtures/${path}`, import.meta.url), 'utf8'));
const ANSWERS = fixture('terminal/no-terminal-answers.json');
const ADD_REFUSALS = fixture('accounts/add-refusals.json');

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

/**
 * Why an add of an account was refused, as the program words it: `kind` is 'tooMany', 'unreadable'
 * (the accounts file), 'masked' (the accounts file a link to /dev/null) or 'folderNotMade'.
 */
export function addRefusal(kind) {
  const refusal = ADD_REFUSALS[kind];
  if (typeof refusal !== 'string') throw new Error(`the fixture has no ${kind} refusal`);
  return refusal;
}
