// Sign-ins that open in a terminal: the page tells that the window has opened only when the command
// says so, and otherwise shows the command's own answer, which says what to run instead.
import { esc } from './strings.js';

/** The words of a failed command: the bridge rejects with the command's answer as a text. */
export const failureWords = (error) => (typeof error === 'string' ? error : String(error?.message ?? error));

/**
 * Calls the sign-in command; answers { opened: true, answer } with the command's answer, or
 * { failed: its words }.
 */
export async function openSignIn(invoke, name, args) {
  try {
    return { opened: true, answer: await invoke(name, args) };
  } catch (error) {
    return { failed: failureWords(error) };
  }
}

/**
 * A command's words as markup: a command it names between backquotes (what to run in a terminal
 * instead) is set apart so that it wraps inside the panel and can be selected and copied whole.
 */
export function withCommands(words) {
  return words
    .split(/`([^`]+)`/)
    .map((part, i) => (i % 2 === 1 ? `<code class="cmd">${esc(part)}</code>` : esc(part)))
    .join('');
}

/** The note of an outcome: the opened text in `openedClass`, or the failure's words; '' for none. */
export function signInNote(outcome, opened, openedClass = 'okmsg') {
  if (outcome?.opened === true) return `<div class="${openedClass}">${esc(opened)}</div>`;
  if (typeof outcome?.failed === 'string') return `<div class="info err">${withCommands(outcome.failed)}</div>`;
  return '';
}
