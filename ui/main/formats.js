// Number, time and label formats of limit cells, in the page's language and locale.
import { currentLocale, t } from '../strings.js';

/** Percent to cell value: the integer part (with a hair of slack for float error), held within 0..100. */
export function clamp(value) {
  return Math.min(100, Math.max(0, Math.trunc(value + 0.000000001)));
}

/** A window length in minutes as a cell kind: "5h", "w", or the minutes as text ("?" when missing). */
export function minsToKind(mins) {
  if (mins === 300) return '5h';
  if (mins === 10080) return 'w';
  return typeof mins === 'number' && Number.isFinite(mins) ? String(mins) : '?';
}

/** A duration in milliseconds as "2d 3h", "3h 5m" or "5m". */
export function fmtRemaining(ms) {
  const total = Math.max(0, Math.round(ms / 60000));
  const d = Math.trunc(total / 1440);
  const h = Math.trunc((total % 1440) / 60);
  const m = total % 60;
  if (d > 0) return t('durDays', { d, h });
  if (h > 0) return t('durHours', { h, m });
  return t('durMins', { m });
}

const CLOCK = { hour: '2-digit', minute: '2-digit' };
const DAY = { month: 'short', day: 'numeric' };
const DAY_CLOCK = { day: 'numeric', month: 'short', hour: '2-digit', minute: '2-digit' };

// Building a formatter costs far more than using one, and a render formats many times: one per
// option set, made again when the language or the machine's UTC offset (a move, a DST change) changes.
const formatters = new Map();
let madeFor = '';

function formatter(options) {
  const key = `${currentLocale}|${new Date().getTimezoneOffset()}`;
  if (madeFor !== key) {
    formatters.clear();
    madeFor = key;
  }
  let made = formatters.get(options);
  if (made === undefined) {
    try {
      made = new Intl.DateTimeFormat(currentLocale, options);
    } catch {
      made = new Intl.DateTimeFormat(undefined, options);
    }
    formatters.set(options, made);
  }
  return made;
}

/** The time of day with two-digit hour and minute. */
export function clock(ms) {
  return formatter(CLOCK).format(ms);
}

/** Day, month, hour and minute. */
export function dayClock(ms) {
  return formatter(DAY_CLOCK).format(ms);
}

/** The clock alone, or the short date and the clock when the time is more than 20 hours ahead. */
export function clockOrDay(ms, now) {
  if (ms - now > 20 * 3_600_000) return `${formatter(DAY).format(ms)} ${clock(ms)}`;
  return clock(ms);
}

/** When a cell renews: time left when `resetAs` is "left", else the clock. */
export function resetText(resetsAt, settings, now) {
  return settings?.resetAs === 'left' ? fmtRemaining(resetsAt - now) : clockOrDay(resetsAt, now);
}

const SHORT = { '5h': 'h5', w: 'weekShort', d: 'dayShort', mo: 'monthShort' };
const FULL = { '5h': 'fiveHour', w: 'week', d: 'day', mo: 'month' };

/** The short label of a kind: "5h", "Week", "60 min". */
export function kindLabel(kind) {
  return SHORT[kind] ? t(SHORT[kind]) : t('windowShort', { mins: kind });
}

/** The full label of a kind: "5-hour limit", "60-minute limit". */
export function fullKind(kind) {
  return FULL[kind] ? t(FULL[kind]) : t('window', { mins: kind });
}

/** Whether a tool (by tool key) shows what is used instead of what is left. */
export function showsUsed(toolKey, settings) {
  return Array.isArray(settings?.used) && settings.used.includes(toolKey);
}

/** The percent shown for a left value: itself, or the used share. */
export function shownPct(left, used) {
  return used ? 100 - left : left;
}

/** The shown percent alone, written as the language writes a percentage: "42%", "42 %". */
export function pctNumber(left, used) {
  return t('pct', { pct: shownPct(left, used) });
}

/** "42% left" or "58% used". */
export function pctText(left, used) {
  return used ? t('usedPct', { pct: 100 - left }) : t('leftPct', { pct: left });
}
