// The page side of the bridge to the native program, spoken over the page host's own origin:
// commands are POSTs answered with {"ok": value} or {"err": text} (the history's long text goes as
// plain text, both ways); events from the native side and from the other page arrive over one
// Server-Sent Events stream; the session cookie travels by itself.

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

  async function post(path, body, what, headers = JSON_HEADERS) {
    return send(path, JSON.stringify(body ?? null), what, headers);
  }

  async function send(path, body, what, headers = JSON_HEADERS) {
    let response;
    try {
      response = await fetch(path, { method: 'POST', headers, credentials: 'same-origin', body });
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
   * bytes, in pieces that each end with a line break but for the last. The host sends such a text
   * as it stands when asked; it is read into one buffer used again for every piece, so a piece is
   * only valid during its call, and the text is never held whole nor made a string: it may be
   * longer than the longest string a page can make. Any other answer (an error, no text) is the
   * usual JSON one.
   */
  async function readBytes(name, args, onBytes) {
    const response = await post(`/invoke/${encodeURIComponent(name)}`, args ?? {}, name, PLAIN_ANSWER_HEADERS);
    if (!response.headers.get('Content-Type')?.startsWith('text/plain')) {
      const text = await answerOf(name, response);
      if (typeof text === 'string' && text !== '') onBytes(new TextEncoder().encode(text));
      return;
    }
    await readLines(name, response.body, onBytes);
  }

  /**
   * Calls a command with one long text argument, `text`, given as the pieces of its UTF-8 bytes,
   * from any iterable; the text goes as it stands, as the body. Each piece is copied as it comes, so
   * an iterator may fill the same array again for the next one; the page's other work is let in
   * before each piece.
   */
  async function writeBytes(name, pieces) {
    // The body is a blob of bytes: made of strings, it takes the browser seven times as long to
    // build. Pieces of a few MiB each: the browser makes many small blobs slowly.
    const parts = [];
    const iterator = pieces[Symbol.iterator]();
    for (;;) {
      await new Promise((resolve) => setTimeout(resolve, 0));
      const { done, value } = iterator.next();
      if (done) break;
      parts.push(new Blob([value]));
    }
    const body = new Blob(parts, { type: PLAIN_TEXT });
    return answerOf(name, await send(`/invoke/${encodeURIComponent(name)}`, body, name, PLAIN_BODY_HEADERS));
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

const JSON_HEADERS = { 'Content-Type': 'application/json' };
// A long text goes as it stands, either way, without JSON's escapes to make or undo: sent as a
// plain text body, and answered so when plain text is asked for first.
const PLAIN_TEXT = 'text/plain; charset=utf-8';
const PLAIN_BODY_HEADERS = { 'Content-Type': PLAIN_TEXT };
const PLAIN_ANSWER_HEADERS = { ...JSON_HEADERS, Accept: 'text/plain, application/json' };
const LINE_BREAK = 10;
// Read into at a time: large enough that the browser hands over few pieces, each read straight into
// it (fresh arrays for every piece cost the page more than the bytes themselves).
const PIECE_BYTES = 4 << 20;

/** Hands the body to onBytes in pieces of whole lines (but for the last), as readBytes tells. */
async function readLines(name, body, onBytes) {
  const reader = body.getReader({ mode: 'byob' });
  let buffer = new ArrayBuffer(PIECE_BYTES);
  let held = 0; // the bytes of an unfinished line, at the buffer's start
  for (;;) {
    if (held === buffer.byteLength) buffer = grown(buffer);
    let read;
    try {
      read = await reader.read(new Uint8Array(buffer, held));
    } catch {
      throw `${name}: the answer was cut off`;
    }
    if (read.value) buffer = read.value.buffer;
    if (read.done) break;
    const filled = new Uint8Array(buffer, 0, held + read.value.length);
    const end = filled.lastIndexOf(LINE_BREAK) + 1;
    if (end > 0) {
      onBytes(filled.subarray(0, end));
      filled.copyWithin(0, end);
    }
    held = filled.length - end;
  }
  if (held > 0) onBytes(new Uint8Array(buffer, 0, held));
}

/** A buffer twice as long holding the same bytes: for a line longer than the buffer. */
function grown(buffer) {
  const bigger = new Uint8Array(buffer.byteLength * 2);
  bigger.set(new Uint8Array(buffer));
  return bigger.buffer;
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
