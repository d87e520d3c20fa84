// Text lookup in the page's language, language resolution and HTML escaping, shared by both pages.
import { EN, TABLES } from './locales/index.js';

let table = TABLES.en;
const onWindows = /^Win/i.test(globalThis.navigator?.platform ?? '');

/**
 * The locale for numbers and dates: always that of the table in use, so that its words never come
 * with another language's digits or month names; in the browser's own form (with its region) when
 * the browser speaks that language.
 */
export let currentLocale = 'en';

/** Maps a browser language tag to one of the language codes. */
export function systemLanguage(tag) {
  const lower = String(tag).toLowerCase();
  if (lower.startsWith('zh')) {
    return ['hant', '-tw', '-hk', '-mo'].some((mark) => lower.includes(mark)) ? 'zh-TW' : 'zh-CN';
  }
  if (lower.startsWith('pt')) return lower.includes('-pt') ? 'pt-PT' : 'pt-BR';
  const base = lower.split('-')[0];
  return base === 'nb' || base === 'no' ? 'en' : base;
}

const primaryTag = (tag) => String(tag).toLowerCase().split('-')[0];

/** The locale of the table `code`: the browser's tag when it is of that very language, else the code. */
function formatLocale(code, browserTag) {
  if (!browserTag || systemLanguage(browserTag) !== code || primaryTag(browserTag) !== primaryTag(code)) return code;
  try {
    return Intl.getCanonicalLocales(browserTag)[0] ?? code;
  } catch {
    return code; // not a well-formed tag
  }
}

/** Picks the table for "auto" or a language code; a code without a table shows English. */
export function setLanguage(code) {
  const browserTag = globalThis.navigator?.language;
  const resolved = code === 'auto' ? (browserTag ? systemLanguage(browserTag) : 'en') : String(code);
  const shown = Object.hasOwn(TABLES, resolved) ? resolved : 'en';
  table = TABLES[shown];
  currentLocale = formatLocale(shown, browserTag);
  const root = globalThis.document?.documentElement;
  if (root) root.lang = shown;
}

function textOf(key) {
  if (onWindows && Object.hasOwn(EN, `${key}Win`)) key = `${key}Win`;
  if (Object.hasOwn(table, key)) return table[key];
  return Object.hasOwn(EN, key) ? EN[key] : key;
}

/** The text of key in the current language, each "{name}" filled from values. */
export function t(key, values) {
  let text = textOf(key);
  if (values) {
    for (const [name, value] of Object.entries(values)) {
      if (value !== undefined) text = text.split(`{${name}}`).join(String(value));
    }
  }
  return text;
}

const ENTITIES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

/** The value as text safe inside HTML, attribute values (quoted either way) included. */
export function esc(value) {
  return String(value).replace(/[&<>"']/g, (ch) => ENTITIES[ch]);
}
