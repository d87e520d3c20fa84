// Labels of the usual sign-in and the extra accounts of Claude Code and Codex, from the nicknames,
// the snapshot's e-mails and the account numbers.
import { t } from '../strings.js';

const SHORT_MAX = 14;

const cut = (text) => (text.length > SHORT_MAX ? `${text.slice(0, SHORT_MAX - 1)}…` : text);

/** An e-mail shortened to its local part: "someone@…". */
export function shortEmail(email) {
  const at = email.indexOf('@');
  if (at <= 0) return email;
  return `${cut(email.slice(0, at))}@…`;
}

/** A label shortened for the status bar and the meter. */
export function accountShort(label) {
  return cut(label);
}

/** The number of an account id ("claude-3" is 3; 2 when unreadable). */
export function accountNumber(id) {
  const number = Number(String(id).split('-')[1]);
  return Number.isInteger(number) ? number : 2;
}

/** The tool of an account id: "codex" for "codex-…", else "claude". */
export function toolOfAccount(id) {
  return String(id).startsWith('codex-') ? 'codex' : 'claude';
}

/** The tool key of a tool: "x" for codex, "c" for claude. */
export function keyOfTool(tool) {
  return tool === 'codex' ? 'x' : 'c';
}

// The last accounts state the accounts view read: it names the e-mails before a snapshot carries them.
let known;

/** Keeps the accounts state that the e-mail lookup falls back to. */
export function rememberAccounts(state) {
  known = state;
}

const nonEmpty = (text) => (typeof text === 'string' && text !== '' ? text : undefined);

/** The e-mail of the usual sign-in (no id) or of an extra account: the snapshot's, else the accounts state's. */
export function accountEmail(snapshot, tool, id) {
  if (id) {
    const fromSnapshot = extraAccounts(snapshot, tool).find((account) => account.id === id)?.email;
    return nonEmpty(fromSnapshot) ?? nonEmpty(known?.list?.find((account) => account?.id === id)?.email);
  }
  return nonEmpty(snapshot?.accountDefault?.[tool]?.email) ?? nonEmpty(known?.defaults?.[tool]);
}

/** The snapshot's extra accounts of a tool ("claude" or "codex"). */
export function extraAccounts(snapshot, tool) {
  return Array.isArray(snapshot?.accounts) ? snapshot.accounts.filter((account) => account?.tool === tool) : [];
}

/** The label of the usual sign-in (no id) or of an extra account. */
export function accountLabel(settings, snapshot, tool, id) {
  const nick = settings?.accountNicks?.[id ?? tool];
  if (typeof nick === 'string' && nick.trim() !== '') return nick.trim();
  const email = accountEmail(snapshot, tool, id);
  if (email) return shortEmail(email);
  return t('acctNumber', { n: id ? accountNumber(id) : 1 });
}
