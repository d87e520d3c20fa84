// The messages the main view shows for a source's error text, first match wins (case-insensitive).
import { t } from '../strings.js';
import { sourceOf } from '../providers/registry.js';

const has = (text, ...phrases) => {
  const lower = text.toLowerCase();
  return phrases.some((phrase) => lower.includes(phrase));
};

/** The message of a tool's error text. */
export function errorText(error) {
  const text = typeof error === 'string' ? error : '';
  if (text === '') return '…';
  if (has(text, 'not running')) return t('notRunning');
  if (has(text, 'not installed')) return t('notInstalled');
  if (has(text, 'not signed in')) return t('claudeSignIn');
  if (has(text, 'does not report usage limits')) return t('claudeUsageNotReported');
  if (has(text, 'no limits')) return t('noClaudeLimits');
  if (text.toLowerCase().startsWith('unreadable answer (')) return t('claudeNoAnswer');
  if (has(text, 'manus key not accepted')) return t('manusKeyRejected');
  // Signed in with an API key: it is the ChatGPT account that has limits.
  if (has(text, 'chatgpt authentication required')) return t('codexChatgptSignIn');
  if (has(text, 'authentication required', 'not logged in', 'log in required', 'login required')) return t('codexSignIn');
  return t('readFailed', { why: text });
}

/** The message of Grok's error text. */
export function grokErrorText(error) {
  const text = typeof error === 'string' ? error : '';
  if (has(text, 'not signed in')) return t('grokSignIn');
  if (has(text, 'format changed')) return t('grokFormatChanged');
  if (has(text, 'not installed')) return t('grokNotInstalled');
  return errorText(text);
}

/** The message of another source's error text; the source id names it in a rejected key. */
export function hostErrorText(error, sourceId) {
  const text = typeof error === 'string' ? error : '';
  const scope = /needs scope ([a-z:_]+)/.exec(text);
  if (scope) return t('srcGhScope', { cmd: `gh auth refresh -s ${scope[1]}` });
  if (has(text, 'gh is not logged in')) return t('srcGhLogin');
  if (has(text, 'app sign-in expired')) return t('srcGhAppAgain');
  if (text.toLowerCase().startsWith('kiro: not logged in')) return t('srcKrLogin');
  if (has(text, 'key not accepted')) {
    const row = sourceOf(sourceId);
    const name = row ? row.label() : '';
    return t(row?.action?.msgs?.rejected ?? 'srcKeyRejected', { name });
  }
  if (has(text, 'unexpected answer', 'format changed')) return t('srcFormat');
  return errorText(text);
}
