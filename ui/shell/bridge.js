// The page side of the bridge to the native program, spoken over the page host's own origin:
// commands are POSTs answered with {"ok": value} or {"err": text} (the history's long text goes as
// plain text, both ways), and so are the desk page's actions; events from the native side and from
// the other pages arrive over one Server-Sent Events stream per page, read with fetch. Every request
// carries the session's secret in a header (session.js says why not a cookie), which the browser's
// EventSource cannot send.
import { SESSION_HEADER, createSession } from './session.js';

/** Which page this is, as the event stream names it. */
export function pageName(pathname) {
  return /(^|\/)strip\.html$/.test(pathname) ? 'strip' : 'main';
}

/** The page's local storage; none where the browser refuses it to the page. */
function localStorageOrNone() {
  try {
    return globalThis.localStorage;
  } catch {
    return undefined;
  }
}

/**
 * Makes a bridge over the given fetch (the browser's by default), so that tests can hand in fakes. A
 * failed command rejects with its error text, a plain string, as the native side words it; transport
 * failures are worded the same way.
 */
export function createBridge({
  fetch = globalThis.fetch,
  page = pageName(globalThis.location?.pathname ?? ''),
  session = createSession({ storage: localStorageOrNone(), location: globalThis.location, history: globalThis.history }),
  timers = globalThis,
  packedAnswers = unpacksAnswersBest(),
} = {}) {
  let stream = null;
  const handlers = new Map();
  const runningWatchers = new Set();
  let running = true;
  // The page's stream as its first frame names it, and the role the host gave it.
  let streamId = null;
  let role;
  const roleWatchers = new Set();

  /** What the requests tell of the program: reached, or gone (no answer, or a session it does not know). */
  function observe(reached) {
    if (reached === running) return;
    running = reached;
    for (const watcher of [...runningWatchers]) watcher(reached);
  }

  /**
   * fetch with the session's secret. A secret the program refuses is traded once for the one the
   * browser keeps, when that differs (a page still open from an earlier session of this browser).
   */
  async function request(path, options) {
    for (let tries = 0; ; tries++) {
      const secret = session.secret();
      const headers = { ...options.headers };
      if (secret) headers[SESSION_HEADER] = secret;
      if (streamId) headers[STREAM_HEADER] = streamId;
      let response;
      try {
        response = await fetch(path, { ...options, headers, credentials: 'same-origin' });
      } catch (error) {
        observe(false);
        throw error;
      }
      if (response.status !== 401) {
        if (response.ok) session.took(secret);
        observe(true);
        return response;
      }
      if (tries > 0 || !session.refused(secret)) {
        observe(false);
        return response;
      }
    }
  }

  async function post(path, body, what, headers = JSON_HEADERS) {
    return send(path, JSON.stringify(body ?? null), what, headers);
  }

  async function send(path, body, what, headers = JSON_HEADERS) {
    let response;
    try {
      response = await request(path, { method: 'POST', headers, body });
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
   * packed with gzip, or as it stands, when asked; it is read into one buffer used again for every piece, so a piece is
   * only valid during its call, and the text is never held whole nor made a string: it may be
   * longer than the longest string a page can make. Any other answer (an error, no text) is the
   * usual JSON one.
   */
  async function readBytes(name, args, onBytes) {
    const headers = packedAnswers ? PACKED_ANSWER_HEADERS : PLAIN_ANSWER_HEADERS;
    const response = await post(`/invoke/${encodeURIComponent(name)}`, args ?? {}, name, headers);
    const type = response.headers.get('Content-Type') ?? '';
    if (type.startsWith(GZIP)) return readLines(name, response.body.pipeThrough(new DecompressionStream('gzip')), onBytes);
    if (type.startsWith('text/plain')) return readLines(name, response.body, onBytes);
    const text = await answerOf(name, response);
    if (typeof text === 'string' && text !== '') onBytes(new TextEncoder().encode(text));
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

  /** One of the desk page's actions: its answer's value, or its error text thrown. */
  async function desk(action, body = {}) {
    return answerOf(action, await post(`/desk/${encodeURIComponent(action)}`, body, action));
  }

  /** The host names the page's stream and tells its role when the stream opens and as the role changes. */
  function streamTold({ id, role: told } = {}) {
    if (typeof id !== 'string') return;
    streamId = id;
    role = told ?? null;
    for (const watcher of [...roleWatchers]) watcher(role);
  }

  /** Whether the page takes this event: the stream's own, or one a handler listens to. */
  function listenedTo(event) {
    return event === STREAM_EVENT || handlers.get(event)?.size > 0;
  }

  function deliver({ event, data }) {
    if (!listenedTo(event)) return;
    let payload;
    try {
      payload = JSON.parse(data);
    } catch {
      return; // the host only sends JSON; anything else is not an event of ours
    }
    if (event === STREAM_EVENT) return streamTold(payload);
    for (const handler of [...(handlers.get(event) ?? [])]) {
      // A handler's fault is the page's to report, as the browser reports any listener's; the
      // stream and the other handlers go on.
      try {
        handler(payload);
      } catch (error) {
        (globalThis.reportError ?? console.error)(error);
      }
    }
  }

  /** Reads the page's stream until it ends (the page's role with it); answers whether it opened. */
  async function readStream() {
    try {
      const response = await request(`/events?page=${encodeURIComponent(page)}`, {
        method: 'GET',
        headers: { Accept: 'text/event-stream' },
      });
      if (!response.ok) return false;
      const take = eventFrames(deliver, listenedTo);
      const reader = response.body.pipeThrough(new TextDecoderStream()).getReader();
      for (;;) {
        const { value, done } = await reader.read();
        if (done) return true;
        take(value);
      }
    } finally {
      streamId = null;
    }
  }

  /**
   * Keeps the stream open for the page's life. The program may end it (when the page fell far
   * behind, or when the program ends): it is opened again shortly, and an attempt that finds no
   * program tells the page so.
   */
  async function keepStreamOpen() {
    for (;;) {
      try {
        await readStream();
      } catch {
        // cut off, or no program to open it from
      }
      await new Promise((resolve) => timers.setTimeout(resolve, REOPEN_MS));
    }
  }

  /** Calls handler(payload) for every event of that name; answers a function that stops listening. */
  function listen(event, handler) {
    stream ??= keepStreamOpen();
    if (!handlers.has(event)) handlers.set(event, new Set());
    handlers.get(event).add(handler);
    return () => handlers.get(event).delete(handler);
  }

  /**
   * Calls handler(false) once the program is found gone (a request went unanswered, or the program
   * answering does not know this session) and handler(true) when it answers again; answers a
   * function that stops watching.
   */
  function watchRunning(handler) {
    runningWatchers.add(handler);
    if (!running) handler(false);
    return () => runningWatchers.delete(handler);
  }

  /**
   * Calls handler(role) with the role the host gives this page's stream, each time it tells it:
   * "panel" or "desk" while the page does that work, "standby" while another page does it, null
   * for a page without such work. Opens the stream; answers a function that stops watching.
   */
  function watchRole(handler) {
    stream ??= keepStreamOpen();
    roleWatchers.add(handler);
    if (role !== undefined) handler(role);
    return () => roleWatchers.delete(handler);
  }

  return { invoke, readBytes, writeBytes, listen, emit, desk, watchRunning, watchRole };
}

/**
 * Splits a Server-Sent Events text, handed over in pieces of any length, into { event, data }
 * frames: "event:" names the frame, its "data:" lines are joined with line feeds, lines that start
 * with ":" are comments, and a blank line ends the frame. A frame whose name `wanted` refuses is
 * dropped with its data unkept: the stream carries every page's events, some of them large. A long
 * line cut into many pieces is joined once, when its end comes.
 */
export function eventFrames(onFrame, wanted = () => true) {
  const held = []; // the pieces of the line not yet ended
  let event = 'message';
  let data = [];
  let dropped = false;

  function takeLine(raw) {
    const line = raw.endsWith('\r') ? raw.slice(0, -1) : raw;
    if (line === '') {
      if (data.length > 0 && !dropped) onFrame({ event, data: data.join('\n') });
      event = 'message';
      data = [];
      dropped = false;
      return;
    }
    if (line.startsWith(':')) return;
    const colon = line.indexOf(':');
    const field = colon < 0 ? line : line.slice(0, colon);
    if (field === 'data' && dropped) return;
    const value = colon < 0 ? '' : line.slice(colon + 1).replace(/^ /, '');
    if (field === 'event') {
      event = value;
      dropped = !wanted(event);
      if (dropped) data = [];
    } else if (field === 'data') {
      data.push(value);
    }
  }

  return (piece) => {
    let start = 0;
    for (let end = piece.indexOf('\n'); end >= 0; end = piece.indexOf('\n', start)) {
      const rest = piece.slice(start, end);
      if (held.length === 0) {
        takeLine(rest);
      } else {
        held.push(rest);
        takeLine(held.join(''));
        held.length = 0;
      }
      start = end + 1;
    }
    if (start < piece.length) held.push(piece.slice(start));
  };
}

const JSON_HEADERS = { 'Content-Type': 'application/json' };
// The page names its stream with every request, so that the host knows the role it comes with.
const STREAM_HEADER = 'Gaugewatch-Stream';
const STREAM_EVENT = 'stream';
// How long a page waits before it opens its ended stream again.
const REOPEN_MS = 1000;
// A long text goes as it stands, either way, without JSON's escapes to make or undo: sent as a
// plain text body, and answered so when plain text is asked for first.
const PLAIN_TEXT = 'text/plain; charset=utf-8';
const PLAIN_BODY_HEADERS = { 'Content-Type': PLAIN_TEXT };
const PLAIN_ANSWER_HEADERS = { ...JSON_HEADERS, Accept: 'text/plain, application/json' };
const GZIP = 'application/gzip';
const PACKED_ANSWER_HEADERS = { ...JSON_HEADERS, Accept: `${GZIP}, text/plain, application/json` };
const LINE_BREAK = 10;
// Read into at a time: large enough that the browser hands over few pieces, each read straight into
// it (fresh arrays for every piece cost the page more than the bytes themselves).
const PIECE_BYTES = 4 << 20;

/**
 * Whether a long text is best asked for packed with gzip: where the browser can unpack it and its
 * answer bodies are plain streams. WebKit's are, and its network process hands an answer over 8 KiB
 * at a time, each piece a round through two processes: a long history's ten times fewer bytes save
 * many times what packing and unpacking cost. Chromium hands its byte streams over in large pieces,
 * and packing would only add work there.
 */
function unpacksAnswersBest() {
  if (!globalThis.DecompressionStream || !globalThis.Response) return false;
  try {
    new Response(new Uint8Array(0)).body.getReader({ mode: 'byob' }).releaseLock();
    return false;
  } catch {
    return true;
  }
}

/** Hands the body to onBytes in pieces of whole lines (but for the last), as readBytes tells. */
async function readLines(name, body, onBytes) {
  const readInto = bytesInto(body);
  let buffer = new ArrayBuffer(PIECE_BYTES);
  let held = 0; // the bytes of an unfinished line, at the buffer's start
  for (;;) {
    if (held === buffer.byteLength) buffer = grown(buffer);
    let read;
    try {
      read = await readInto(new Uint8Array(buffer, held));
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

/**
 * Reads a body into the view it is handed each time: with the body's own reader for that where the
 * body is a byte stream (Chromium's), else by copying its pieces in as they come (WebKit's bodies
 * are plain streams). Answers as the reader does: { done, value }, value the view's filled part.
 */
function bytesInto(body) {
  try {
    const reader = body.getReader({ mode: 'byob' });
    return (view) => reader.read(view);
  } catch {
    const reader = body.getReader();
    let rest = new Uint8Array(0);
    return async (view) => {
      if (rest.length === 0) {
        const { done, value } = await reader.read();
        if (done) return { done: true, value: undefined };
        rest = value;
      }
      const length = Math.min(rest.length, view.length);
      view.set(rest.subarray(0, length));
      rest = rest.subarray(length);
      return { done: false, value: view.subarray(0, length) };
    };
  }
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
export const watchRunning = (handler) => bridge().watchRunning(handler);
export const watchRole = (handler) => bridge().watchRole(handler);
