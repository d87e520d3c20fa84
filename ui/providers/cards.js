// Source views and display forms: turns the snapshot's provider cards and the settings into one view
// per source, decides what the main view shows, and reads windows, lines and Antigravity groups.
import { currentLocale } from '../strings.js';
import { stateOfError } from '../quota/model.js';
import { activeSources, needsSetup, sourceOf } from './registry.js';

export const CARD_STATES = Object.freeze([
  'not_detected', 'detected_not_configured', 'ok', 'auth_needed', 'format_changed', 'managed_by_org', 'error', 'not_running',
]);
const VISIBILITIES = ['auto', 'show', 'hide'];
const UNSET = ['not_detected', 'detected_not_configured'];
const CURRENCY = /^[A-Z]{3}$/;

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const isFiniteNumber = (value) => typeof value === 'number' && Number.isFinite(value);
const nonEmptyText = (value) => (typeof value === 'string' && value !== '' ? value : undefined);

/** "auto", "show" or "hide" for a source name under the settings. */
export function visibilityOf(name, settings) {
  const stored = settings?.providers?.[name];
  if (VISIBILITIES.includes(stored)) return stored;
  if (name === 'grok' && settings?.grok === false) return 'hide';
  return 'auto';
}

/** Whether a source (by id or name) is not hidden. */
export function sourceOn(idOrName, settings) {
  const row = sourceOf(idOrName);
  return visibilityOf(row ? row.name : idOrName, settings) !== 'hide';
}

/** The first card of a list that belongs to the row. */
export function cardOf(cards, row) {
  if (!Array.isArray(cards)) return undefined;
  return cards.find((card) => isObject(card) && (card.id === row.id || card.name === row.name));
}

const stateOfCard = (card) => (CARD_STATES.includes(card.state) ? card.state : 'error');

function viewFromCard(card, fresh) {
  let state = stateOfCard(card);
  const hasReading = isObject(card.reading);
  let detected;
  if (!hasReading && UNSET.includes(state) && fresh && UNSET.includes(fresh.state)) {
    state = fresh.state;
    detected = state === 'detected_not_configured' || fresh.detected === true;
  } else {
    detected = card.detected === true || hasReading || state !== 'not_detected';
  }
  return { state, detected, hasReading, error: nonEmptyText(card.error) };
}

function viewFromLegacy(snapshot, row, keyStored) {
  const data = row.legacy ? snapshot[row.legacy.data] : undefined;
  const error = row.legacy ? nonEmptyText(snapshot[row.legacy.error]) : undefined;
  const hasData = isObject(data);
  let state = error ? stateOfError(error) : hasData ? 'ok' : 'not_detected';
  const stored = keyStored(row.id) === true;
  if (state === 'not_detected' && !error && stored) state = 'detected_not_configured';
  return { state, detected: hasData || stored || state !== 'not_detected', hasReading: hasData, error };
}

/** One SourceView per active row; fresh is the answer of `providers_detect` when asked for. */
export function sourceViews(snapshot, settings, fresh, keyStored = () => false) {
  return activeSources().map((src) => {
    const visibility = visibilityOf(src.name, settings);
    if (!isObject(snapshot)) {
      return { src, state: 'checking', visibility, detected: false, hasReading: false, error: undefined };
    }
    const card = cardOf(snapshot.providers, src);
    const view = card ? viewFromCard(card, cardOf(fresh, src)) : viewFromLegacy(snapshot, src, keyStored);
    return { src, visibility, ...view };
  });
}

/** Whether the main view shows a source. */
export function onMain(view) {
  if (!view) return true;
  if (view.visibility === 'hide') return false;
  if (['not_detected', 'detected_not_configured', 'managed_by_org'].includes(view.state)) {
    return view.visibility === 'show' || view.hasReading;
  }
  return true;
}

/** Sources found that still need a key. */
export function foundNotSetUp(views) {
  return views.filter(
    (view) => view.visibility !== 'hide' && view.state === 'detected_not_configured' && !view.hasReading && needsSetup(view.src),
  );
}

/** The views split into those found (or hidden) and the others. */
export function splitFound(views) {
  const found = views.filter((view) => view.detected || view.visibility === 'hide');
  return { found, more: views.filter((view) => !found.includes(view)) };
}

/** The display kind of a reading window, or undefined when the window is dropped. */
export function cellKind(kind, mins) {
  if (kind === 'd' || kind === 'w' || kind === 'mo') return kind;
  if (kind !== 's') return undefined;
  return typeof mins === 'number' && mins > 0 && mins !== 300 ? String(mins) : '5h';
}

function hostWindows(reading, row) {
  const windows = [];
  for (const window of Array.isArray(reading.windows) ? reading.windows : []) {
    if (!isObject(window) || typeof window.id !== 'string') continue;
    const kind = cellKind(window.kind, window.mins);
    const left = window.leftPct;
    if (!kind || !isFiniteNumber(left) || left < 0 || left > 100) continue;
    windows.push({
      id: window.id,
      kind,
      left: Math.floor(left),
      resetsAt: isFiniteNumber(window.resetsAt) ? window.resetsAt : undefined,
      group: nonEmptyText(window.group),
      groupId: nonEmptyText(window.groupId) ?? `${row.id}:main`,
    });
  }
  return windows;
}

const listOf = (value) => (Array.isArray(value) ? value.filter(isObject) : []);

function balanceLine(balance) {
  const id = typeof balance.id === 'string' ? balance.id : '';
  if (balance.unit === 'credits' && typeof balance.id === 'string') {
    const key = id.endsWith(':bonus') ? 'srcBonusLeft' : id.endsWith(':topup') ? 'srcTopUpLeft' : 'srcCreditsLeft';
    return { kind: 'credits', key, amount: balance.amount };
  }
  if (balance.unit !== 'money' || !CURRENCY.test(balance.currency ?? '')) return undefined;
  return id.endsWith(':key-left')
    ? { kind: 'keyLeft', key: 'srcKeyLeft', amount: balance.amount, currency: balance.currency }
    : { kind: 'balance', key: 'srcBalance', amount: balance.amount, currency: balance.currency };
}

function spendLine(spend, hasWindows) {
  if (!CURRENCY.test(spend.currency ?? '')) return undefined;
  if (spend.period === 'mo') return { kind: 'month', key: 'srcSpendMonth', amount: spend.amount, currency: spend.currency };
  return hasWindows ? undefined : { kind: 'used', key: 'srcUsedAll', amount: spend.amount, currency: spend.currency };
}

const USED_KEYS = { ai_credits: 'srcCpAiCredits', premium_requests: 'srcCpPremium', credits: 'srcExtraCredits' };

function hostLines(reading, hasWindows) {
  const finite = (record) => isFiniteNumber(record.amount);
  return [
    ...listOf(reading.balances).filter(finite).map(balanceLine),
    ...listOf(reading.spend).filter(finite).map((spend) => spendLine(spend, hasWindows)),
    ...listOf(reading.used)
      .filter(finite)
      .map((used) => (USED_KEYS[used.unit] ? { kind: 'count', key: USED_KEYS[used.unit], amount: used.amount } : undefined)),
  ].filter(Boolean);
}

/** The display form of one source's card, or undefined when the row or its card is missing. */
export function hostView(snapshot, idOrName) {
  const row = sourceOf(idOrName);
  const card = row && isObject(snapshot) ? cardOf(snapshot.providers, row) : undefined;
  if (!card) return undefined;
  const reading = isObject(card.reading) ? card.reading : undefined;
  const windows = reading ? hostWindows(reading, row) : [];
  const rawWindows = reading && Array.isArray(reading.windows) && reading.windows.length > 0;
  const lines = reading ? hostLines(reading, rawWindows) : [];
  return {
    state: stateOfCard(card),
    windows,
    lines,
    plan: reading ? nonEmptyText(reading.plan) : undefined,
    depleted: Boolean(reading && Array.isArray(reading.detail) && reading.detail.includes('credits_depleted')),
    empty: Boolean(reading) && windows.length === 0 && lines.length === 0,
    hasReading: Boolean(reading),
    error: nonEmptyText(card.error),
    ageS: reading && isFiniteNumber(card.ageS) ? card.ageS : undefined,
  };
}

/** A count for a line, at most two fraction digits in the page's locale. */
export function count(number, locale = currentLocale) {
  try {
    return new Intl.NumberFormat(locale, { maximumFractionDigits: 2 }).format(number);
  } catch {
    return String(Math.round(number * 100) / 100);
  }
}

/** An amount of money with exactly two fraction digits and its currency code: "12.50 USD". */
export function money(amount, currency, locale = currentLocale) {
  let number;
  try {
    number = new Intl.NumberFormat(locale, { minimumFractionDigits: 2, maximumFractionDigits: 2 }).format(amount);
  } catch {
    number = amount.toFixed(2);
  }
  return `${number} ${currency}`;
}

/** The remaining fraction of an Antigravity bucket; 0 for a used-up bucket that only gives its reset. */
export function readRemainingFraction(bucket) {
  if (!isObject(bucket)) return undefined;
  const fraction = bucket.remainingFraction;
  if (typeof fraction === 'number') return Number.isNaN(fraction) ? undefined : fraction;
  if (fraction === undefined && typeof bucket.resetTime === 'string' && !Number.isNaN(Date.parse(bucket.resetTime))) return 0;
  return undefined;
}

const percentOf = (bucket) => {
  const fraction = readRemainingFraction(bucket);
  return fraction === undefined ? undefined : Math.round(fraction * 100);
};

/** The Antigravity model groups of a quota summary. */
export function processQuotaSummaryGroups(summary) {
  if (!isObject(summary) || !Array.isArray(summary.groups)) return [];
  return summary.groups.filter(isObject).map((group) => {
    const buckets = Array.isArray(group.buckets) ? group.buckets.filter(isObject) : [];
    const weeklyBucket = buckets.find((b) => b.window === 'weekly') ?? buckets.find((b) => b.window === undefined);
    const fiveHourBucket = buckets.find((b) => b.window === '5h');
    return {
      name: nonEmptyText(group.displayName) ?? '—',
      description: typeof group.description === 'string' ? group.description : '',
      weeklyBucket,
      fiveHourBucket,
      weeklyPercentage: percentOf(weeklyBucket),
      fiveHourPercentage: percentOf(fiveHourBucket),
      weeklyResetTime: typeof weeklyBucket?.resetTime === 'string' ? weeklyBucket.resetTime : undefined,
      fiveHourResetTime: typeof fiveHourBucket?.resetTime === 'string' ? fiveHourBucket.resetTime : undefined,
    };
  });
}
