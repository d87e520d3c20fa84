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
// general JSON parser: at start-up the file may hold millions of lines. Any other line goes through
// JSON.parse. Numbers of up to 15 digits add up exactly in a double; longer ones, leading zeros
// (which JSON refuses) and ids that JSON.stringify would write differently take the general path.
const AT = '{"at":';
const ID = ',"id":"';
const LEFT = '","left":';
const MAX_DIGITS = 15;

/** The end of the run of digits that starts at `from` (at most at `to`). */
function digitsEnd(text, from, to) {
  let i = from;
  while (i < to) {
    const code = text.charCodeAt(i);
    if (code < 48 || code > 57) break;
    i++;
  }
  return i;
}

/** The whole number written as the digits text[from, to), or -1 when it is not in the fast form. */
function digitsValue(text, from, to) {
  const length = to - from;
  if (length <= 0 || length > MAX_DIGITS || (length > 1 && text.charCodeAt(from) === 48)) return -1;
  let value = 0;
  for (let i = from; i < to; i++) value = value * 10 + (text.charCodeAt(i) - 48);
  return value;
}

/** Whether text[from, to) can stand as a JSON string's content exactly as JSON.stringify writes it. */
function plainText(text, from, to) {
  for (let i = from; i < to; i++) {
    const code = text.charCodeAt(i);
    if (code < 32 || code === 34 || code === 92 || (code >= 0xd800 && code <= 0xdfff)) return false;
  }
  return true;
}

/**
 * Adds the point of the line text[from, to) to the history when it is in the written form and
 * stamped within [earliest, latest]. Answers 1 when added, 0 when in that form but out of range, -1
 * when not in that form. Every search stops within the line or at the next line's first quote.
 */
function addWritten(history, text, from, to, earliest, latest) {
  if (!text.startsWith(AT, from) || text.charCodeAt(to - 1) !== 125) return -1;
  const atStart = from + AT.length;
  const atEnd = digitsEnd(text, atStart, to);
  if (!text.startsWith(ID, atEnd)) return -1;
  const idStart = atEnd + ID.length;
  const idEnd = text.indexOf('"', idStart);
  if (idEnd < 0 || idEnd >= to || !text.startsWith(LEFT, idEnd)) return -1;
  const leftStart = idEnd + LEFT.length;
  const at = digitsValue(text, atStart, atEnd);
  const left = digitsEnd(text, leftStart, to) === to - 1 ? digitsValue(text, leftStart, to - 1) : -1;
  if (at < 0 || left < 0 || !plainText(text, idStart, idEnd)) return -1;
  if (at < earliest || at > latest) return 0;
  history.pushTo(history.cellAt(text, idStart, idEnd), at, left);
  return 1;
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
 * 5 minutes ahead). The file's text is added in pieces that each hold whole lines (the last may lack
 * its line break); `end` answers { history, rewrite }: rewrite is the list of pieces of the file's
 * new text when something was dropped. Kept lines in the written form go into it as they stand,
 * runs of them as one slice.
 */
export class HistoryLoad {
  constructor(now) {
    this.earliest = now - KEEP_MS;
    this.latest = now + FUTURE_SLACK_MS;
    this.history = new History();
    this.pieces = [];
    this.keptLength = 0;
    this.readLength = 0;
  }

  add(text) {
    const { history, pieces, earliest, latest } = this;
    let runStart = -1;
    let runEnd = -1;
    const endRun = () => {
      if (runStart >= 0) pieces.push(text.slice(runStart, runEnd));
      runStart = -1;
    };
    for (let start = 0; start < text.length; ) {
      let end = text.indexOf('\n', start);
      if (end < 0) end = text.length;
      const written = end === start ? 0 : addWritten(history, text, start, end, earliest, latest);
      if (written === 1) {
        if (runStart >= 0 && runEnd + 1 !== start) endRun();
        if (runStart < 0) runStart = start;
        runEnd = end;
        this.keptLength += end - start;
      } else if (written < 0) {
        const point = parseAny(text.slice(start, end));
        if (wellFormed(point) && point.at >= earliest && point.at <= latest) {
          history.push(point);
          endRun();
          const line = JSON.stringify(point);
          pieces.push(line);
          this.keptLength += line.length;
        }
      }
      start = end + 1;
    }
    endRun();
    this.readLength += text.length;
  }

  end() {
    const { history, pieces } = this;
    history.trim();
    if (this.keptLength + Math.max(0, history.size - 1) + 1 >= this.readLength) return { history, rewrite: undefined };
    return { history, rewrite: pieces.flatMap((piece) => [piece, '\n']) };
  }
}

/** parseHistory for a text held whole; rewrite is the file's new text. */
export function parseHistory(text, now) {
  const load = new HistoryLoad(now);
  load.add(text);
  const { history, rewrite } = load.end();
  return { history, rewrite: rewrite?.join('') };
}

/**
 * Reads history.jsonl, rewrites it when lines were dropped, and answers the kept history. Both go
 * in pieces: a long user's history may be longer than the longest text the page can hold.
 */
export async function loadHistory(bridge, now) {
  const load = new HistoryLoad(now);
  await bridge.readText('history_read', {}, (text) => load.add(text));
  const { history, rewrite } = load.end();
  if (rewrite !== undefined) await bridge.writeText('history_replace', rewrite);
  return history;
}

export const pointLine = (point) => JSON.stringify({ at: point.at, id: point.id, left: point.left });

/** The points of one snapshot: every live cell of every group that is not old. */
export function snapshotPoints(groups, at, isOld) {
  return groups
    .filter((group) => !isOld(group))
    .flatMap((group) => live(group).map((cell) => ({ at, id: cell.id, left: cell.left })));
}

/** The history to keep when a snapshot comes (points more than 5 minutes after it go), or undefined. */
export function futureCut(history, at) {
  const limit = at + FUTURE_SLACK_MS;
  if (history.latest <= limit) return undefined;
  const kept = new History();
  for (const point of history) if (point.at <= limit) kept.push(point);
  kept.trim();
  return kept;
}

const LINES_PER_PIECE = 65_536;

/**
 * The text of a whole history file, in pieces of whole lines for `writeText`: a long user's history
 * may be longer than the longest text the page can hold.
 */
export function historyPieces(history) {
  const pieces = [];
  let lines = [];
  for (const point of history) {
    lines.push(pointLine(point));
    if (lines.length === LINES_PER_PIECE) {
      pieces.push(`${lines.join('\n')}\n`);
      lines = [];
    }
  }
  if (lines.length > 0) pieces.push(`${lines.join('\n')}\n`);
  return pieces;
}

// While a file loads, columns grow by half their length; once it is loaded and they are trimmed to
// size, each snapshot adds one point a cell, and a column grows by a day of such points at a time
// instead of leaving half of a large history's room unused.
const LIVE_GROWTH = 1440;

/** The typed array, or a longer copy of it when it has no room for `needed` items. */
function withRoom(array, needed, settled) {
  if (needed <= array.length) return array;
  const grown = settled ? array.length + LIVE_GROWTH : Math.ceil(array.length * 1.5);
  const longer = new array.constructor(Math.max(16, grown, needed));
  longer.set(array);
  return longer;
}

// Nearly every `left` is a whole percent, kept in one byte; any other value sits in a map beside it.
const ODD = 255;

/** The points of one cell in list order, as columns of times and values. */
class CellPoints {
  constructor(id, number) {
    this.id = id;
    this.number = number;
    this.count = 0;
    this.at = new Float64Array(0);
    this.left = new Uint8Array(0);
    this.odd = undefined;
    this.ordered = true;
  }

  push(at, left, settled) {
    const i = this.count;
    // Both columns always have the same length; checked here, the common case costs no call.
    if (i === this.at.length) {
      this.at = withRoom(this.at, i + 1, settled);
      this.left = withRoom(this.left, i + 1, settled);
    }
    if (i > 0 && !(at >= this.at[i - 1])) this.ordered = false;
    this.at[i] = at;
    if (Number.isInteger(left) && left >= 0 && left < ODD) {
      this.left[i] = left;
    } else {
      this.left[i] = ODD;
      (this.odd ??= new Map()).set(i, left);
    }
    this.count = i + 1;
  }

  point(i) {
    const left = this.left[i];
    return { at: this.at[i], id: this.id, left: left === ODD ? this.odd.get(i) : left };
  }

  /** The first index from which every point is stamped at or after `since` (binary search on ordered times). */
  firstSince(since) {
    let low = 0;
    let high = this.count;
    while (low < high) {
      const middle = (low + high) >>> 1;
      if (this.at[middle] < since) low = middle + 1;
      else high = middle;
    }
    return low;
  }

  since(since) {
    const points = [];
    if (this.ordered) {
      for (let i = this.firstSince(since); i < this.count; i++) points.push(this.point(i));
    } else {
      for (let i = 0; i < this.count; i++) if (this.at[i] >= since) points.push(this.point(i));
    }
    return points;
  }

  trim() {
    this.at = this.at.slice(0, this.count);
    this.left = this.left.slice(0, this.count);
  }
}

/**
 * The points in memory, in the order read and added, kept per cell as columns so that a 90-day
 * history stays small and a cell's recent points are found without walking the older ones.
 */
export class History {
  constructor(points = []) {
    this.cells = new Map();
    this.byNumber = [];
    this.order = new Uint16Array(0);
    this.size = 0;
    this.latest = -Infinity;
    this.lastNumber = -1;
    this.settled = false;
    for (const point of points) this.push(point);
  }

  /** The cell of an id, made when new. */
  cell(id) {
    let cell = this.cells.get(id);
    if (cell === undefined) {
      cell = new CellPoints(id, this.byNumber.length);
      this.cells.set(id, cell);
      this.byNumber.push(cell);
      if (cell.number > 0xffff && this.order instanceof Uint16Array) this.order = Uint32Array.from(this.order);
    }
    return cell;
  }

  /** The cell whose id is text[from, to); a file's lines mostly go through the cells in turn. */
  cellAt(text, from, to) {
    const guess = this.byNumber[this.lastNumber + 1] ?? this.byNumber[0];
    if (guess !== undefined && guess.id.length === to - from && text.startsWith(guess.id, from)) return guess;
    const raw = text.slice(from, to);
    // A new cell takes a copy of its own: a slice would hold on to the whole file's text.
    return this.cells.get(raw) ?? this.cell(JSON.parse(`"${raw}"`));
  }

  push(point) {
    this.pushTo(this.cell(point.id), point.at, point.left);
  }

  pushTo(cell, at, left) {
    if (this.size === this.order.length) this.order = withRoom(this.order, this.size + 1, this.settled);
    this.order[this.size++] = cell.number;
    this.lastNumber = cell.number;
    cell.push(at, left, this.settled);
    if (at > this.latest) this.latest = at;
  }

  add(points) {
    for (const point of points) this.push(point);
  }

  /** The points of a cell stamped at or after `since`, in list order. */
  of(id, since) {
    return this.cells.get(id)?.since(since) ?? [];
  }

  /** The cell ids that have points. */
  ids() {
    return [...this.cells.keys()];
  }

  /** Gives back the room kept for growth: after a load, before points come one snapshot at a time. */
  trim() {
    for (const cell of this.byNumber) cell.trim();
    this.order = this.order.slice(0, this.size);
    this.settled = true;
  }

  /** Every point in list order. */
  *[Symbol.iterator]() {
    const next = new Uint32Array(this.byNumber.length);
    for (let k = 0; k < this.size; k++) {
      const cell = this.byNumber[this.order[k]];
      yield cell.point(next[cell.number]++);
    }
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

/**
 * value.toFixed(1), written without it where the two cannot differ: an opened group draws several
 * thousand points a render. Values near a tie of the rounding, negative or huge ones go to toFixed.
 */
function one(value) {
  const scaled = value * 10;
  if (!(scaled >= 0 && scaled < 1e15)) return value.toFixed(1);
  const whole = Math.floor(scaled);
  const fraction = scaled - whole;
  if (Math.abs(fraction - 0.5) < 1e-6) return value.toFixed(1);
  const tenths = fraction > 0.5 ? whole + 1 : whole;
  const digit = tenths % 10;
  return `${(tenths - digit) / 10}.${digit}`;
}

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
