// History of every cell's percentage left (history.jsonl, one point per line) and the run-out
// forecast drawn from its recent fall.
import { t } from '../strings.js';
import { clockOrDay } from './formats.js';
import { live } from './groups.js';

const MIN = 60_000;
const DAY = 24 * 60 * MIN;
export const KEEP_MS = 90 * DAY;
export const FUTURE_SLACK_MS = 5 * MIN;

/** A point worth keeping: an object with a numeric `at`, a text `id` and a finite `left`. */
function wellFormed(point) {
  return (
    point !== null &&
    typeof point === 'object' &&
    typeof point.at === 'number' &&
    typeof point.id === 'string' &&
    typeof point.left === 'number' &&
    Number.isFinite(point.left)
  );
}

// Lines in the form the page itself writes ({"at":N,"id":"...","left":N}) are read without the
// general JSON parser, and their ids shared: at start-up the file may hold millions of lines. Any
// other line goes through JSON.parse.
const AT = '{"at":';
const ID = ',"id":"';
const LEFT = '","left":';
const isDigits = (text, from, to) => {
  if (to <= from || to - from > 16) return false;
  for (let i = from; i < to; i++) {
    const code = text.charCodeAt(i);
    if (code < 48 || code > 57) return false;
  }
  return true;
};

/** The point of text[from, to) when that line is in the written form, else undefined. */
function parseWritten(text, from, to, ids) {
  if (!text.startsWith(AT, from) || text.charCodeAt(to - 1) !== 125) return undefined;
  const atStart = from + AT.length;
  const comma = text.indexOf(ID, atStart);
  if (comma < 0 || comma > to || !isDigits(text, atStart, comma)) return undefined;
  const idStart = comma + ID.length;
  const idEnd = text.indexOf(LEFT, idStart);
  if (idEnd < 0 || !isDigits(text, idEnd + LEFT.length, to - 1)) return undefined;
  for (let i = idStart; i < idEnd; i++) {
    const code = text.charCodeAt(i);
    if (code < 32 || code === 34 || code === 92) return undefined;
  }
  const raw = text.slice(idStart, idEnd);
  let id = ids.get(raw);
  if (id === undefined) {
    id = raw;
    ids.set(raw, raw);
  }
  return { at: Number(text.slice(atStart, comma)), id, left: Number(text.slice(idEnd + LEFT.length, to - 1)) };
}

function parseAny(line) {
  try {
    return JSON.parse(line);
  } catch {
    return undefined;
  }
}

/**
 * The points of a history file kept at load: well-formed and stamped within the last 90 days (up to
 * 5 minutes ahead). Answers { points, rewrite }: the file's new text when something was dropped.
 */
export function parseHistory(text, now) {
  const from = now - KEEP_MS;
  const to = now + FUTURE_SLACK_MS;
  const points = [];
  const ids = new Map();
  let keptLength = 0;
  for (let start = 0; start < text.length; ) {
    let end = text.indexOf('\n', start);
    if (end < 0) end = text.length;
    const point = end === start ? undefined : (parseWritten(text, start, end, ids) ?? parseAny(text.slice(start, end)));
    if (wellFormed(point) && point.at >= from && point.at <= to) {
      points.push(point);
      keptLength += end - start;
    }
    start = end + 1;
  }
  if (keptLength + Math.max(0, points.length - 1) + 1 >= text.length) return { points, rewrite: undefined };
  return { points, rewrite: points.length === 0 ? '' : `${points.map((point) => JSON.stringify(point)).join('\n')}\n` };
}

/** Reads history.jsonl, rewrites it when lines were dropped, and answers the kept points. */
export async function loadHistory(bridge, now) {
  const { points, rewrite } = parseHistory(String((await bridge.invoke('history_read')) ?? ''), now);
  if (rewrite !== undefined) await bridge.invoke('history_replace', { text: rewrite });
  return points;
}

export const pointLine = (point) => JSON.stringify({ at: point.at, id: point.id, left: point.left });

/** The points of one snapshot: every live cell of every group that is not old. */
export function snapshotPoints(groups, at, isOld) {
  return groups
    .filter((group) => !isOld(group))
    .flatMap((group) => live(group).map((cell) => ({ at, id: cell.id, left: cell.left })));
}

/** The points to keep when a snapshot comes (points more than 5 minutes after it go), or undefined. */
export function futureCut(points, at) {
  const limit = at + FUTURE_SLACK_MS;
  if (!points.some((point) => point.at > limit)) return undefined;
  return points.filter((point) => point.at <= limit);
}

/** The text of a whole history file. */
export function historyText(points) {
  return points.length === 0 ? '' : `${points.map(pointLine).join('\n')}\n`;
}

/** The points in memory, in the order read and added, with each cell's points at hand. */
export class History {
  constructor(points = []) {
    this.points = [];
    this.byId = new Map();
    this.add(points);
  }

  add(points) {
    for (const point of points) {
      this.points.push(point);
      const own = this.byId.get(point.id);
      if (own) own.push(point);
      else this.byId.set(point.id, [point]);
    }
  }

  /** The points of a cell stamped at or after `since`, in list order. */
  of(id, since) {
    return (this.byId.get(id) ?? []).filter((point) => point.at >= since);
  }

  /** The cell ids that have points. */
  ids() {
    return [...this.byId.keys()];
  }
}

const hasForecast = (cell) => typeof cell.resetsAt === 'number' && cell.left > 0;

/** When the cell runs out at its recent pace: a time, "lasts", or undefined without a forecast. */
export function runsOut(cell, history, now) {
  if (!hasForecast(cell)) return undefined;
  const span = cell.kind === 'w' ? DAY : 45 * MIN;
  let points = history.of(cell.id, now - span).sort((a, b) => a.at - b.at);
  for (let i = points.length - 1; i > 0; i--) {
    if (points[i].left > points[i - 1].left) {
      points = points.slice(i);
      break;
    }
  }
  if (points.length < 3) return undefined;
  const first = points[0];
  const last = points[points.length - 1];
  if (last.at - first.at < 10 * MIN) return undefined;
  const rate = (first.left - last.left) / (last.at - first.at);
  if (rate <= 0) return 'lasts';
  const out = now + cell.left / rate;
  return out < cell.resetsAt ? out : 'lasts';
}

/** The forecast line of a group: { warn, text } or undefined. */
export function forecastLine(group, history, now, isOld) {
  if (isOld) return undefined;
  const outcomes = live(group)
    .filter(hasForecast)
    .map((cell) => runsOut(cell, history, now));
  const times = outcomes.filter((outcome) => typeof outcome === 'number');
  if (times.length > 0) return { warn: true, text: t('runsOut', { clock: clockOrDay(Math.min(...times), now) }) };
  if (outcomes.length > 0 && outcomes.every((outcome) => outcome === 'lasts')) return { warn: false, text: t('lastsLine') };
  return undefined;
}

const one = (value) => value.toFixed(1);

/** The small history line of a cell over a span: an SVG path, or undefined when too little data. */
export function sparkPath(history, id, span, now, used) {
  const points = history.of(id, now - span);
  if (points.length < 3) return undefined;
  const first = points[0].at;
  const last = points[points.length - 1].at;
  if (last - first < 15 * MIN) return undefined;
  return points
    .map((point, i) => {
      const shown = used ? 100 - point.left : point.left;
      return `${i === 0 ? 'M' : 'L'}${one(((point.at - first) / (last - first)) * 100)} ${one(26 - (shown / 100) * 24)}`;
    })
    .join(' ');
}

/** The chart line of a cell over a number of days, or undefined with fewer than 2 points. */
export function chartPath(history, id, days, now, used) {
  const start = now - days * DAY;
  const points = history.of(id, start);
  if (points.length < 2) return undefined;
  return points
    .map((point, i) => {
      const shown = used ? 100 - point.left : point.left;
      return `${i === 0 ? 'M' : 'L'}${one(((point.at - start) / (now - start)) * 300)} ${one(92 - shown * 0.84)}`;
    })
    .join(' ');
}
