// Sign-ins that open in a terminal: the page tells that the window has opened only when the command
// says so. A failure is told in the page's language where the page knows it: where no terminal could
// open, the command's answer names what to run instead, which the note keeps; where the tool or its
// terminal could not be started, the note says so. Any other answer is the command's own reason
// (the accounts file, the number of accounts ...): the caller words the reasons it knows, and shows
// any other as it is.
import { esc, t } from './strings.js';

// The native side's answers when it opened no terminal, each with the text that tells it in the
// page's language; the command to run stands between backquotes. Change them with the native side's
// words (the tests of both sides read those from one fixture).
const NO_TERMINAL = [
  { said: /^No terminal window can be opened without a desktop session\. Run `([^]+)` in a terminal\.$/, key: 'signInNoDesktop' },
  { said: /^No terminal program was found\. Run `([^]+)` in a terminal\.$/, key: 'signInNoTerminal' },
];

// The native side's answers when the tool is missing or the terminal it found could not start.
const TERMINAL_NOT_STARTED = /^The terminal could not be started: /;
const NOT_STARTED = [/ is not installed$/, TERMINAL_NOT_STARTED];

/**
 * Whether the words are the answer of a command that got as far as opening a terminal and could
 * not: a command that stores something first (an added account) has stored it then.
 */
export const terminalFailed = (words) => TERMINAL_NOT_STARTED.test(words) || NO_TERMINAL.some(({ said }) => said.test(words));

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
 * A text with a command in place of its {cmd}, as markup: the command is set apart so that it wraps
 * inside the panel and can be selected and copied whole.
 */
function withCommand(text, command) {
  return esc(text)
    .split('{cmd}')
    .join(`<code class="cmd">${esc(command)}</code>`);
}

/**
 * Why the sign-in of the tool `name` did not open, as markup in the page's language; `known` gives
 * the caller's own text for another answer it knows by its words, or nothing.
 */
function failureMarkup(words, name, known) {
  for (const { said, key } of NO_TERMINAL) {
    const command = said.exec(words)?.[1];
    if (command !== undefined) return withCommand(t(key), command);
  }
  if (NOT_STARTED.some((said) => said.test(words))) return esc(t('acctFailed', { name }));
  return esc(known(words) ?? words);
}

/**
 * The note of an outcome, '' for none: the opened text in `openedClass`, or why the sign-in of the
 * tool `name` did not open, after `lead` when one is given.
 */
export function signInNote(outcome, { opened, name, lead = '', openedClass = 'okmsg', known = () => undefined }) {
  if (outcome?.opened === true) return `<div class="${openedClass}">${esc(opened)}</div>`;
  if (typeof outcome?.failed !== 'string') return '';
  return `<div class="info err">${lead ? `${esc(lead)} ` : ''}${failureMarkup(outcome.failed, name, known)}</div>`;
}
