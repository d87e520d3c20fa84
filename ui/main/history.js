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

// Lines in the form the page itself writes ({"at":N,"id":"...","left":N}) are read as bytes, without
// the general JSON parser and without making a string of them: at start-up the file may hold millions
// of lines. Any other line goes through JSON.parse. Numbers of up to 15 digits add up exactly in a
// double; longer ones, leading zeros (which JSON refuses) and ids that JSON.stringify would write
// differently take the general path.
const encoder = new TextEncoder();
const decoder = new TextDecoder();
const AT = encoder.encode('{"at":');
const ID = encoder.encode(',"id":"');
const LEFT = encoder.encode('","left":');
const LINE_BREAK = 10;
const QUOTE = 34;
const BACKSLASH = 92;
const CLOSING_BRACE = 125;
const MAX_DIGITS = 15;

/** Whether bytes[from...] starts with the pattern. */
function bytesAt(bytes, from, pattern) {
  for (let k = 0; k < pattern.length; k++) if (bytes[from + k] !== pattern[k]) return false;
  return true;
}

/**
 * The end of an id that starts at `from` and can stand as a JSON string's content exactly as
 * JSON.stringify writes it (its closing quote), or -1. Valid UTF-8 holds no lone surrogate, and
 * JSON.stringify writes every other character above the controls as it is.
 */
function plainIdEnd(bytes, from, to) {
  for (let i = from; i < to; i++) {
    const byte = bytes[i];
    if (byte === QUOTE) return i;
    if (byte < 32 || byte === BACKSLASH) return -1;
  }
  return -1;
}

/** Whether a written line holds the id as its UTF-8 bytes: nothing in it is escaped nor a lone surrogate. */
function isPlainId(id, idBytes) {
  if (idBytes.some((byte) => byte < 32 || byte === QUOTE || byte === BACKSLASH)) return false;
  return decoder.decode(idBytes) === id;
}

// The fields of the last line read in the written form; `expected` tells that its id was the one
// expected. `number` is the last whole number read.
const written = { at: 0, left: 0, idStart: 0, idEnd: 0, expected: false, number: 0 };

/**
 * The end of the digits that start at bytes[from], their value then in `written.number`; -1 when they
 * are not a whole number in the fast form.
 */
function numberEnd(bytes, from) {
  let i = from;
  let value = 0;
  for (; i < bytes.length; i++) {
    const digit = bytes[i] - 48;
    if (digit < 0 || digit > 9) break;
    value = value * 10 + digit;
  }
  const length = i - from;
  if (length === 0 || length > MAX_DIGITS || (length > 1 && bytes[from] === 48)) return -1;
  written.number = value;
  return i;
}

/**
 * The end of the line that starts at bytes[from] (its line break, or the end of the bytes) when it is
 * in the written form, its fields then in `written`; -1 when it is not. No search passes the line.
 * expectedId, the bytes of a plain id (undefined: none), is tried first: lines mostly go through the
 * cells in turn.
 */
function writtenLineEnd(bytes, from, expectedId) {
  if (!bytesAt(bytes, from, AT)) return -1;
  const atEnd = numberEnd(bytes, from + AT.length);
  if (atEnd < 0 || !bytesAt(bytes, atEnd, ID)) return -1;
  const at = written.number;
  const idStart = atEnd + ID.length;
  const expected =
    expectedId !== undefined && bytes[idStart + expectedId.length] === QUOTE && bytesAt(bytes, idStart, expectedId);
  const idEnd = expected ? idStart + expectedId.length : plainIdEnd(bytes, idStart, bytes.length);
  if (idEnd < 0 || !bytesAt(bytes, idEnd, LEFT)) return -1;
  const leftEnd = numberEnd(bytes, idEnd + LEFT.length);
  const end = leftEnd + 1;
  if (leftEnd < 0 || bytes[leftEnd] !== CLOSING_BRACE || (end < bytes.length && bytes[end] !== LINE_BREAK)) return -1;
  written.at = at;
  written.left = written.number;
  written.idStart = idStart;
  written.idEnd = idEnd;
  written.expected = expected;
  return end;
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
 * 5 minutes ahead). The file's UTF-8 bytes are added in pieces that each hold whole lines (the last
 * may lack its line break); `end` answers { history, rewrite }: rewrite, when something was dropped,
 * gives the pieces of the file's new text (historyPieces). Lengths are counted in bytes.
 */
export class HistoryLoad {
  constructor(now) {
    this.earliest = now - KEEP_MS;
    this.latest = now + FUTURE_SLACK_MS;
    this.history = new History();
    // The kept lines that are not in the written form, by their place in the list, as JSON.stringify
    // writes the parsed value (keys as parsed).
    this.texts = new Map();
    this.keptBytes = 0;
    this.readBytes = 0;
  }

  add(bytes) {
    const { history, earliest, latest } = this;
    for (let start = 0; start < bytes.length; ) {
      const expected = history.nextInTurn();
      let end = writtenLineEnd(bytes, start, expected?.plainIdBytes);
      if (end >= 0) {
        if (written.at >= earliest && written.at <= latest) {
          const cell = written.expected ? expected : history.cellAt(bytes, written.idStart, written.idEnd);
          history.pushTo(cell, written.at, written.left);
          this.keptBytes += end - start;
        }
      } else {
        end = bytes.indexOf(LINE_BREAK, start);
        if (end < 0) end = bytes.length;
        if (end > start) this.addParsed(bytes.subarray(start, end));
      }
      start = end + 1;
    }
    this.readBytes += bytes.length;
  }

  addParsed(line) {
    const point = parseAny(decoder.decode(line));
    if (!wellFormed(point) || point.at < this.earliest || point.at > this.latest) return;
    const text = JSON.stringify(point);
    this.texts.set(this.history.size, text);
    this.history.push(point);
    this.keptBytes += encoder.encode(text).length;
  }

  end() {
    const { history, texts } = this;
    if (this.keptBytes + Math.max(0, history.size - 1) + 1 >= this.readBytes) return { history, rewrite: undefined };
    const count = history.size;
    return { history, rewrite: () => historyPieces(history, texts, count) };
  }
}

/** parseHistory for a text held whole; rewrite is the file's new text. */
export function parseHistory(text, now) {
  const load = new HistoryLoad(now);
  load.add(encoder.encode(text));
  const { history, rewrite } = load.end();
  return { history, rewrite: rewrite && Array.from(rewrite(), (piece) => decoder.decode(piece)).join('') };
}

/**
 * Reads history.jsonl; answers the kept history and, when lines were dropped, rewrite() giving the
 * pieces of the file's new text for `history_replace`. Both go as bytes in pieces: a long user's
 * history may be longer than the longest text the page can hold.
 */
export async function loadHistory(bridge, now) {
  const load = new HistoryLoad(now);
  await bridge.readBytes('history_read', {}, (bytes) => load.add(bytes));
  return load.end();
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
  return kept;
}

// Pieces of a rewrite: an array of this size is filled again for each, so that a long history is
// written without taking fresh memory for all of it.
const PIECE_BYTES = 16 << 20;
// The fixed parts of a written line.
const LINE_OPEN = encoder.encode('{"at":');
const LINE_CLOSE = encoder.encode('}\n');
const LEFT_TEXTS = Array.from({ length: 256 }, (_, left) => encoder.encode(String(left)));
// The most bytes JSON.stringify writes for a number.
const NUMBER_ROOM = 24;

/** Writes the bytes at out[n]; answers the index after them. */
function putBytes(out, n, bytes) {
  for (let k = 0; k < bytes.length; k++) out[n + k] = bytes[k];
  return n + bytes.length;
}

/** A number as JSON.stringify writes it, as bytes (ASCII). */
function numberBytes(value) {
  const text = JSON.stringify(value);
  const bytes = new Uint8Array(text.length);
  for (let k = 0; k < text.length; k++) bytes[k] = text.charCodeAt(k);
  return bytes;
}

/**
 * The text of the first `count` points of a history (all by default) as history.jsonl holds them,
 * one line each, in pieces of whole lines of UTF-8 for `writeBytes`, made without a string of the
 * whole (a long user's history may be longer than the longest text the page can hold). Each piece
 * is valid until the next is asked for: the same array is filled again. `texts` gives the lines to
 * write as they stand, by their place in the list; every other point is written as pointLine writes
 * it.
 */
export function* historyPieces(history, texts = new Map(), count = history.size) {
  let out = new Uint8Array(PIECE_BYTES);
  let n = 0;
  const next = new Uint32Array(history.byNumber.length);
  // A snapshot's points share their time: its digits are made once for all of them.
  let lastAt;
  let atText;
  for (let k = 0; k < count; k++) {
    const cell = history.cellOf(k);
    const i = next[cell.number]++;
    const text = texts.size === 0 ? undefined : texts.get(k);
    const line = text === undefined ? undefined : encoder.encode(`${text}\n`);
    const needed = line?.length ?? LINE_OPEN.length + cell.lineMiddle.length + LINE_CLOSE.length + 2 * NUMBER_ROOM;
    if (n + needed > out.length) {
      if (n > 0) yield out.subarray(0, n);
      if (needed > out.length) out = new Uint8Array(needed);
      n = 0;
    }
    if (line !== undefined) {
      n = putBytes(out, n, line);
      continue;
    }
    const at = cell.at(i);
    if (at !== lastAt) {
      lastAt = at;
      atText = numberBytes(at);
    }
    const left = cell.leftByte(i);
    n = putBytes(out, n, LINE_OPEN);
    n = putBytes(out, n, atText);
    n = putBytes(out, n, cell.lineMiddle);
    n = putBytes(out, n, left === ODD ? numberBytes(cell.odd.get(i)) : LEFT_TEXTS[left]);
    n = putBytes(out, n, LINE_CLOSE);
  }
  if (n > 0) yield out.subarray(0, n);
}

/** Whether bytes[from, to) are the same as `expected`. */
function sameBytes(expected, bytes, from, to) {
  if (expected.length !== to - from) return false;
  for (let k = 0; k < expected.length; k++) if (bytes[from + k] !== expected[k]) return false;
  return true;
}

// Columns are kept in blocks of a fixed length, so that they grow without copying what they hold and
// never keep more than a block of room; a column's first block starts small and doubles up to that
// length, for the many cells that have few points.
const BLOCK_BITS = 12;
const BLOCK = 1 << BLOCK_BITS;
const IN_BLOCK = BLOCK - 1;

/** The blocks of a column with room for item i (which is the column's length). */
function withRoom(blocks, i, Type) {
  const block = blocks[i >> BLOCK_BITS];
  if (block === undefined) {
    blocks.push(new Type(i === 0 ? 16 : BLOCK));
  } else if ((i & IN_BLOCK) === block.length) {
    const longer = new Type(block.length * 2);
    longer.set(block);
    blocks[i >> BLOCK_BITS] = longer;
  }
  return blocks;
}

// Nearly every `left` is a whole percent, kept in one byte; any other value sits in a map beside it.
const ODD = 255;

/** The points of one cell in list order, as columns of times and values. */
class CellPoints {
  constructor(id, number) {
    this.id = id;
    // The id as UTF-8, to find it in a file's lines; and a written line's part from the id to the
    // percentage.
    this.idBytes = encoder.encode(id);
    // The same when a written line holds the id as it is (see plainIdEnd); else undefined.
    this.plainIdBytes = isPlainId(id, this.idBytes) ? this.idBytes : undefined;
    this.lineMiddle = encoder.encode(`,"id":${JSON.stringify(id)},"left":`);
    this.number = number;
    this.count = 0;
    this.ats = [];
    this.lefts = [];
    this.lastAt = -Infinity;
    this.odd = undefined;
    this.ordered = true;
  }

  push(at, left) {
    const i = this.count;
    const slot = i & IN_BLOCK;
    // Both columns always have the same blocks; checked here, the common case costs no call.
    if (slot === 0 || slot === this.ats[i >> BLOCK_BITS].length) {
      withRoom(this.ats, i, Float64Array);
      withRoom(this.lefts, i, Uint8Array);
    }
    if (!(at >= this.lastAt)) this.ordered = false;
    this.lastAt = at;
    this.ats[i >> BLOCK_BITS][slot] = at;
    if (Number.isInteger(left) && left >= 0 && left < ODD) {
      this.lefts[i >> BLOCK_BITS][slot] = left;
    } else {
      this.lefts[i >> BLOCK_BITS][slot] = ODD;
      (this.odd ??= new Map()).set(i, left);
    }
    this.count = i + 1;
  }

  at(i) {
    return this.ats[i >> BLOCK_BITS][i & IN_BLOCK];
  }

  /** The stored byte of point i's `left` (ODD: the value is in `odd`). */
  leftByte(i) {
    return this.lefts[i >> BLOCK_BITS][i & IN_BLOCK];
  }

  leftAt(i) {
    const left = this.leftByte(i);
    return left === ODD ? this.odd.get(i) : left;
  }

  point(i) {
    return { at: this.at(i), id: this.id, left: this.leftAt(i) };
  }

  /** The first index from which every point is stamped at or after `since` (binary search on ordered times). */
  firstSince(since) {
    let low = 0;
    let high = this.count;
    while (low < high) {
      const middle = (low + high) >>> 1;
      if (this.at(middle) < since) low = middle + 1;
      else high = middle;
    }
    return low;
  }

  since(since) {
    const points = [];
    if (this.ordered) {
      for (let i = this.firstSince(since); i < this.count; i++) points.push(this.point(i));
    } else {
      for (let i = 0; i < this.count; i++) if (this.at(i) >= since) points.push(this.point(i));
    }
    return points;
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
    // The cell number of every point in list order: 16 bits each until there are more cells.
    this.order = [];
    this.OrderType = Uint16Array;
    this.size = 0;
    this.latest = -Infinity;
    this.lastNumber = -1;
    for (const point of points) this.push(point);
  }

  /** The cell of an id, made when new. */
  cell(id) {
    let cell = this.cells.get(id);
    if (cell === undefined) {
      cell = new CellPoints(id, this.byNumber.length);
      this.cells.set(id, cell);
      this.byNumber.push(cell);
      if (cell.number > 0xffff && this.OrderType === Uint16Array) {
        this.OrderType = Uint32Array;
        this.order = this.order.map((block) => Uint32Array.from(block));
      }
    }
    return cell;
  }

  /** The cell after the last one added to, or the first: a file's lines mostly go through the cells in turn. */
  nextInTurn() {
    return this.byNumber[this.lastNumber + 1] ?? this.byNumber[0];
  }

  /** The cell whose id is the UTF-8 of bytes[from, to). */
  cellAt(bytes, from, to) {
    const guess = this.nextInTurn();
    if (guess !== undefined && sameBytes(guess.idBytes, bytes, from, to)) return guess;
    const id = decoder.decode(bytes.subarray(from, to));
    return this.cells.get(id) ?? this.cell(id);
  }

  push(point) {
    this.pushTo(this.cell(point.id), point.at, point.left);
  }

  pushTo(cell, at, left) {
    const k = this.size;
    const slot = k & IN_BLOCK;
    if (slot === 0 || slot === this.order[k >> BLOCK_BITS].length) withRoom(this.order, k, this.OrderType);
    this.order[k >> BLOCK_BITS][slot] = cell.number;
    this.size = k + 1;
    this.lastNumber = cell.number;
    cell.push(at, left);
    if (at > this.latest) this.latest = at;
  }

  /** The cell of the k-th point in list order. */
  cellOf(k) {
    return this.byNumber[this.order[k >> BLOCK_BITS][k & IN_BLOCK]];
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

  /** Every point in list order. */
  *[Symbol.iterator]() {
    const next = new Uint32Array(this.byNumber.length);
    for (let k = 0; k < this.size; k++) {
      const cell = this.cellOf(k);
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
