// The settings object (settings.json) as the panel keeps it: defaults first, then the stored keys in
// their file order, then keys first set in this page's life; unknown keys are kept as they were.
import { LANGUAGE_LIST } from '../locales/languages.js';

export function defaultSettings() {
  return { hidden: [], bar: [], lang: 'auto', welcomed: false, alerts: [90, 95], strip: false, hideTray: false, ntfyTopic: '' };
}

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

/** Parses the stored text; anything that is not a JSON object gives {}. */
export function parseSettings(text) {
  try {
    const value = JSON.parse(String(text).replace(/^\uFEFF+/, ''));
    return isObject(value) ? value : {};
  } catch {
    return {};
  }
}

// What each known key must hold; a value of another type falls back to the default (or goes).
const TEXT_LISTS = ['hidden', 'bar', 'used', 'stripBar', 'stripOrder', 'stripKnown', 'cardOrder'];
const FLAGS = ['welcomed', 'strip', 'hideTray', 'errorReports', 'grok', 'claudeOutTold', 'resetRemind', 'onTop', 'stripVertical', 'stripWeekReset', 'dock'];
const CHOICES = { codexName: ['chatgpt', 'codex'], resetAs: ['clock', 'left'], theme: ['auto', 'light', 'dark'] };
const MAPS = ['providers', 'accountNicks', 'resetSeen', 'autoStart'];

function normaliseKey(settings, key, defaults) {
  const value = settings[key];
  const reset = () => {
    if (key in defaults) settings[key] = structuredClone(defaults[key]);
    else delete settings[key];
  };
  if (TEXT_LISTS.includes(key)) {
    if (Array.isArray(value)) settings[key] = value.filter((item) => typeof item === 'string');
    else reset();
  } else if (FLAGS.includes(key)) {
    if (typeof value !== 'boolean') reset();
  } else if (CHOICES[key]) {
    if (!CHOICES[key].includes(value)) reset();
  } else if (MAPS.includes(key)) {
    if (!isObject(value)) reset();
  }
}

/**
 * The settings of a stored text, every type normalised: lists of ids keep their texts, switches are
 * booleans, choices one of their values, `alerts` numbers, `lang` "auto"
 * or a known code; the older `menu` "c" becomes `bar` ["c:main"] and `menu` goes.
 */
export function loadSettings(text) {
  const defaults = defaultSettings();
  const settings = { ...defaults, ...parseSettings(text) };
  for (const key of Object.keys(settings)) normaliseKey(settings, key, defaults);
  if (!Array.isArray(settings.alerts)) settings.alerts = [...defaults.alerts];
  settings.alerts = settings.alerts.filter((value) => typeof value === 'number' && Number.isFinite(value));
  if (typeof settings.ntfyTopic !== 'string') settings.ntfyTopic = '';
  if (settings.lang !== 'auto' && !LANGUAGE_LIST.some((language) => language.code === settings.lang)) settings.lang = 'auto';
  if (settings.menu === 'c') settings.bar = ['c:main'];
  delete settings.menu;
  return settings;
}

/** The compact JSON text that is stored. */
export function settingsText(settings) {
  return JSON.stringify(settings);
}
