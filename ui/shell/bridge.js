// The page side of the bridge to the native program, spoken over the page host's own origin:
// commands are POSTs answered with {"ok": value} or {"err": text}; events from the native side and
// from the other page arrive over one Server-Sent Events stream; the session cookie travels by itself.

/** Which page this is, as the event stream names it. */
export function pageName(pathname) {
  return /(^|\/)strip\.html$/.test(pathname) ? 'strip' : 'main';
}

/**
 * Makes a bridge over the given fetch and EventSource (the browser's by default), so that tests can
 * hand in fakes. A failed command rejects with its error text, a plain string, as the native side
 * words it; transport failures are worded the same way.
 */
export function createBridge({
  fetch = globalThis.fetch,
  EventSource = globalThis.EventSource,
  page = pageName(globalThis.location?.pathname ?? ''),
} = {}) {
  let stream = null;
  const handlers = new Map();

  async function post(path, body, what) {
    return send(path, JSON.stringify(body ?? null), what);
  }

  async function send(path, body, what) {
    let response;
    try {
      response = await fetch(path, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        credentials: 'same-origin',
        body,
      });
    } catch (error) {
      throw `${what}: the program cannot be reached (${error?.message ?? error})`;
    }
    if (!response.ok) throw `${what}: the program refused the request (HTTP ${response.status})`;
    return response;
  }

  /** The value of a command's answer, or its error text thrown. */
  async function answerOf(name, response) {
    let answer;
    try {
      answer = await response.json();
    } catch {
      throw `${name}: the answer is not JSON`;
    }
    if (answer !== null && typeof answer === 'object' && 'err' in answer) throw String(answer.err);
    return answer?.ok ?? null;
  }

  async function invoke(name, args = {}) {
    return answerOf(name, await post(`/invoke/${encodeURIComponent(name)}`, args, name));
  }

  /**
   * Calls a command that answers a long text (the history) and hands the text to onBytes as UTF-8
   * bytes, in pieces that each end with a line break but for the last: the text is never held whole
   * nor made a string, so it may be longer than the longest string a page can make.
   */
  async function readBytes(name, args, onBytes) {
    const response = await post(`/invoke/${encodeURIComponent(name)}`, args ?? {}, name);
    const answer = new BytesAnswer(name, onBytes);
    const reader = response.body.getReader();
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      answer.add(value);
    }
    answer.end();
  }

  /**
   * Calls a command with one long text argument, `text`, given as the pieces of its UTF-8 bytes as
   * they stand inside the JSON string (escapeJsonBytes), from any iterable. A long text is gathered
   * a part at a time, with the page's other work let in between the parts.
   */
  async function writeBytes(name, pieces) {
    // The body is a blob of bytes: made of strings, it takes the browser seven times as long to
    // build. Blobs of about 16 MiB each: the browser copies one blob per piece four times as slowly.
    const parts = [TEXT_ARGUMENT_OPEN];
    let gathered = [];
    let gatheredBytes = 0;
    for (const piece of pieces) {
      gathered.push(piece);
      gatheredBytes += piece.length;
      if (gatheredBytes < PART_BYTES) continue;
      parts.push(new Blob(gathered));
      gathered = [];
      gatheredBytes = 0;
      await new Promise((resolve) => setTimeout(resolve, 0));
    }
    parts.push(new Blob(gathered), TEXT_ARGUMENT_CLOSE);
    const body = new Blob(parts, { type: 'application/json' });
    return answerOf(name, await send(`/invoke/${encodeURIComponent(name)}`, body, name));
  }

  async function emit(event, payload) {
    await post(`/emit/${encodeURIComponent(event)}`, payload, event);
  }

  function deliver(event, message) {
    let payload;
    try {
      payload = JSON.parse(message.data);
    } catch {
      return; // the host only sends JSON; anything else is not an event of ours
    }
    for (const handler of [...(handlers.get(event) ?? [])]) handler(payload);
  }

  /** Calls handler(payload) for every event of that name; answers a function that stops listening. */
  function listen(event, handler) {
    stream ??= new EventSource(`/events?page=${encodeURIComponent(page)}`);
    if (!handlers.has(event)) {
      handlers.set(event, new Set());
      stream.addEventListener(event, (message) => deliver(event, message));
    }
    handlers.get(event).add(handler);
    return () => handlers.get(event).delete(handler);
  }

  return { invoke, readBytes, writeBytes, listen, emit };
}

const TEXT_ARGUMENT_OPEN = '{"text":"';
const TEXT_ARGUMENT_CLOSE = '"}';
const PART_BYTES = 16 << 20;
const ANSWER_OPEN = new TextEncoder().encode('{"ok":"');

const LINE_BREAK = 10;
const QUOTE = 34;
const BACKSLASH = 92;
const LETTER_U = 117;
const CLOSING_BRACE = 125;
const REPLACEMENT = 0xfffd;

// The byte that each one-letter escape stands for (-1: not such an escape).
const UNESCAPED = new Int16Array(128).fill(-1);
for (const [letter, byte] of [['"', 34], ['\\', 92], ['/', 47], ['b', 8], ['f', 12], ['n', 10], ['r', 13], ['t', 9]]) {
  UNESCAPED[letter.charCodeAt(0)] = byte;
}

/** The parts joined into one array (the part itself when there is one). */
function joined(parts) {
  if (parts.length === 1) return parts[0];
  const whole = new Uint8Array(parts.reduce((sum, part) => sum + part.length, 0));
  let at = 0;
  for (const part of parts) {
    whole.set(part, at);
    at += part.length;
  }
  return whole;
}

function hexValue(byte) {
  if (byte >= 48 && byte <= 57) return byte - 48;
  const lower = byte | 0x20;
  return lower >= 97 && lower <= 102 ? lower - 87 : -1;
}

/** Writes the code point as UTF-8 at out[n]; answers the index after it. */
function putCodePoint(out, n, code) {
  if (code < 0x80) {
    out[n++] = code;
  } else if (code < 0x800) {
    out[n++] = 0xc0 | (code >> 6);
    out[n++] = 0x80 | (code & 0x3f);
  } else if (code < 0x10000) {
    out[n++] = 0xe0 | (code >> 12);
    out[n++] = 0x80 | ((code >> 6) & 0x3f);
    out[n++] = 0x80 | (code & 0x3f);
  } else {
    out[n++] = 0xf0 | (code >> 18);
    out[n++] = 0x80 | ((code >> 12) & 0x3f);
    out[n++] = 0x80 | ((code >> 6) & 0x3f);
    out[n++] = 0x80 | (code & 0x3f);
  }
  return n;
}

// Where the reader of a text answer stands.
const OPENING = 0; // the first bytes, until they show whether the answer is in the host's form
const WHOLE = 1; // any other form: kept to be read whole at the end
const TEXT = 2; // inside the text
const ESCAPE = 3; // after a backslash
const UNICODE = 4; // inside the four digits of \u
const PAIR = 5; // after the first half of a surrogate pair: its second half's backslash is due
const PAIR_ESCAPE = 6; // after that backslash: its u is due
const CLOSING = 7; // after the text's closing quote
const CLOSED = 8; // after the closing brace

const isSpace = (byte) => byte === 32 || byte === 9 || byte === 10 || byte === 13;

/**
 * A text answer, {"ok":"..."}, decoded byte by byte as it arrives. The host writes a text answer in
 * exactly that form; any other answer (an error, or a host that words it otherwise) is read whole at
 * the end. A lone half of a surrogate pair becomes U+FFFD, as the page's own encoding would make it.
 */
class BytesAnswer {
  constructor(name, onBytes) {
    this.name = name;
    this.onBytes = onBytes;
    this.state = OPENING;
    this.received = []; // while OPENING or WHOLE
    this.line = []; // decoded bytes after the last line break
    this.code = 0;
    this.digits = 0;
    this.high = 0;
  }

  add(chunk) {
    if (this.state === OPENING || this.state === WHOLE) {
      this.received.push(chunk);
      if (this.state === WHOLE) return;
      const head = joined(this.received);
      if (head.length < ANSWER_OPEN.length) return;
      this.received = [head];
      if (!ANSWER_OPEN.every((byte, i) => head[i] === byte)) {
        this.state = WHOLE;
        return;
      }
      this.received = [];
      this.state = TEXT;
      chunk = head.subarray(ANSWER_OPEN.length);
    }
    // The chunk is ours: it is decoded in place, which never writes ahead of the reading, unless an
    // escape or a surrogate pair that began in the chunk before ends in it.
    const inPlace = (this.state === TEXT || this.state === ESCAPE) && this.high === 0;
    const out = inPlace ? chunk : new Uint8Array(chunk.length + 8);
    this.deliver(out.subarray(0, this.decode(chunk, out)));
  }

  end() {
    if (this.state === OPENING || this.state === WHOLE) {
      let answer;
      try {
        answer = JSON.parse(new TextDecoder().decode(joined(this.received.length ? this.received : [new Uint8Array(0)])));
      } catch {
        throw this.notJson();
      }
      if (answer !== null && typeof answer === 'object' && 'err' in answer) throw String(answer.err);
      this.deliver(new TextEncoder().encode(String(answer?.ok ?? '')));
    } else if (this.state !== CLOSED) {
      throw `${this.name}: the answer was cut off`;
    }
    if (this.line.length > 0) this.onBytes(joined(this.line));
    this.line = [];
  }

  notJson() {
    return `${this.name}: the answer is not JSON`;
  }

  /** Decodes the chunk's bytes into out; answers how many bytes it wrote. */
  decode(chunk, out) {
    let state = this.state;
    let n = 0;
    for (let i = 0; i < chunk.length; i++) {
      const byte = chunk[i];
      if (state === TEXT) {
        if (byte === BACKSLASH) state = ESCAPE;
        else if (byte === QUOTE) state = CLOSING;
        else if (byte < 32) throw this.notJson();
        else out[n++] = byte;
      } else if (state === ESCAPE) {
        if (byte === LETTER_U) {
          state = UNICODE;
          this.code = 0;
          this.digits = 0;
        } else {
          const unescaped = byte < 128 ? UNESCAPED[byte] : -1;
          if (unescaped < 0) throw this.notJson();
          out[n++] = unescaped;
          state = TEXT;
        }
      } else if (state === UNICODE) {
        const digit = hexValue(byte);
        if (digit < 0) throw this.notJson();
        this.code = this.code * 16 + digit;
        if (++this.digits === 4) [state, n] = this.unicodeEnd(out, n);
      } else if (state === PAIR || state === PAIR_ESCAPE) {
        if (state === PAIR && byte === BACKSLASH) {
          state = PAIR_ESCAPE;
          continue;
        }
        if (state === PAIR_ESCAPE && byte === LETTER_U) {
          state = UNICODE;
          this.code = 0;
          this.digits = 0;
          continue;
        }
        // The pair's second half is missing: the first stands alone, and this byte is read again.
        n = putCodePoint(out, n, REPLACEMENT);
        this.high = 0;
        state = state === PAIR ? TEXT : ESCAPE;
        i--;
      } else if (state === CLOSING) {
        if (byte !== CLOSING_BRACE) throw this.notJson();
        state = CLOSED;
      } else if (!isSpace(byte)) {
        throw this.notJson();
      }
    }
    this.state = state;
    return n;
  }

  /** Writes the code point of a \u escape just read (or keeps a pair's first half); answers [state, n]. */
  unicodeEnd(out, n) {
    const code = this.code;
    const high = code >= 0xd800 && code <= 0xdbff;
    const low = code >= 0xdc00 && code <= 0xdfff;
    if (this.high !== 0) {
      if (low) {
        n = putCodePoint(out, n, 0x10000 + ((this.high - 0xd800) << 10) + (code - 0xdc00));
        this.high = 0;
        return [TEXT, n];
      }
      n = putCodePoint(out, n, REPLACEMENT);
      this.high = 0;
    }
    if (high) {
      this.high = code;
      return [PAIR, n];
    }
    return [TEXT, putCodePoint(out, n, low ? REPLACEMENT : code)];
  }

  /** Hands on the decoded bytes up to their last line break; keeps the rest for the next ones. */
  deliver(bytes) {
    const firstBreak = bytes.indexOf(LINE_BREAK);
    if (firstBreak < 0) {
      if (bytes.length > 0) this.line.push(bytes);
      return;
    }
    const lastBreak = bytes.lastIndexOf(LINE_BREAK);
    // Only the line cut by the chunk's start is copied to be whole.
    if (this.line.length > 0) {
      this.line.push(bytes.subarray(0, firstBreak + 1));
      this.onBytes(joined(this.line));
      if (lastBreak > firstBreak) this.onBytes(bytes.subarray(firstBreak + 1, lastBreak + 1));
    } else {
      this.onBytes(bytes.subarray(0, lastBreak + 1));
    }
    this.line = lastBreak + 1 < bytes.length ? [bytes.subarray(lastBreak + 1)] : [];
  }
}

let shared = null;

/** The page's own bridge, made on first use. */
export function bridge() {
  shared ??= createBridge();
  return shared;
}

export const invoke = (name, args) => bridge().invoke(name, args);
export const readBytes = (name, args, onBytes) => bridge().readBytes(name, args, onBytes);
export const writeBytes = (name, pieces) => bridge().writeBytes(name, pieces);
export const listen = (event, handler) => bridge().listen(event, handler);
export const emit = (event, payload) => bridge().emit(event, payload);
