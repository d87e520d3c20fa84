// Texts too long to be made strings, as UTF-8 bytes: written as the content of a JSON string, and
// read from the JSON answer of a command.

const QUOTE = 34;
const BACKSLASH = 92;
const LETTER_U = 117;

// The letter of each one-letter escape of a control byte (0: written as \u00XX).
const ESCAPE_LETTER = new Uint8Array(32);
for (const [letter, byte] of [['b', 8], ['f', 12], ['n', 10], ['r', 13], ['t', 9]]) ESCAPE_LETTER[byte] = letter.charCodeAt(0);
// How many bytes escaping adds to each byte.
const ESCAPE_EXTRA = new Uint8Array(256);
for (let byte = 0; byte < 32; byte++) ESCAPE_EXTRA[byte] = ESCAPE_LETTER[byte] ? 1 : 5;
ESCAPE_EXTRA[QUOTE] = 1;
ESCAPE_EXTRA[BACKSLASH] = 1;
const HEX = new TextEncoder().encode('0123456789abcdef');

/** The bytes of a UTF-8 text written as the content of a JSON string (the bytes themselves when nothing needs escaping). */
export function escapeJsonBytes(bytes) {
  let extra = 0;
  for (let i = 0; i < bytes.length; i++) extra += ESCAPE_EXTRA[bytes[i]];
  if (extra === 0) return bytes;
  const out = new Uint8Array(bytes.length + extra);
  let n = 0;
  for (let i = 0; i < bytes.length; i++) {
    const byte = bytes[i];
    if (ESCAPE_EXTRA[byte] === 0) {
      out[n++] = byte;
    } else if (byte >= 32) {
      out[n++] = BACKSLASH;
      out[n++] = byte;
    } else if (ESCAPE_LETTER[byte] !== 0) {
      out[n++] = BACKSLASH;
      out[n++] = ESCAPE_LETTER[byte];
    } else {
      out.set([BACKSLASH, LETTER_U, 48, 48, HEX[byte >> 4], HEX[byte & 15]], n);
      n += 6;
    }
  }
  return out;
}

/** The JSON string content of a text, as UTF-8 bytes. */
export const jsonTextBytes = (text) => escapeJsonBytes(new TextEncoder().encode(text));

const ANSWER_OPEN = new TextEncoder().encode('{"ok":"');
const LINE_BREAK = 10;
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
 * A text answer, {"ok":"..."}, decoded byte by byte as it arrives (`add`, then `end`) and handed to
 * onBytes as UTF-8 in pieces that each end with a line break, but for the last. The host writes a text answer in
 * exactly that form; any other answer (an error, or a host that words it otherwise) is read whole at
 * the end. A lone half of a surrogate pair becomes U+FFFD, as the page's own encoding would make it.
 */
export class BytesAnswer {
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
