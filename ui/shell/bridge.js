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
   * Calls a command that answers a long text (the history) and hands the text to onText in pieces
   * that each end with a line break, but for the last: the text is never held whole, so it may be
   * longer than the longest string a page can make.
   */
  async function readText(name, args, onText) {
    const response = await post(`/invoke/${encodeURIComponent(name)}`, args ?? {}, name);
    const answer = new TextAnswer(name, onText);
    const decoder = new TextDecoder();
    const reader = response.body.getReader();
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      answer.add(decoder.decode(value, { stream: true }));
    }
    answer.add(decoder.decode());
    answer.end();
  }

  /** Calls a command with one long text argument, `text`, given as the list of its pieces. */
  async function writeText(name, pieces) {
    // The blob is made of bytes: made of the strings themselves, it takes the browser seven times
    // as long to build (about 2.4 s for 83 MB of history).
    const encoder = new TextEncoder();
    const escaped = pieces.map((piece) => encoder.encode(JSON.stringify(piece).slice(1, -1)));
    const body = new Blob(['{"text":"', ...escaped, '"}'], { type: 'application/json' });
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

  return { invoke, readText, writeText, listen, emit };
}

const TEXT_OPEN = '{"ok":"';
const TEXT_CLOSE = '"}';

/**
 * A text answer, {"ok":"..."}, decoded as it arrives. The host writes a text answer in exactly that
 * form; any other answer (an error, or a host that words it otherwise) is read whole at the end.
 */
class TextAnswer {
  constructor(name, onText) {
    this.name = name;
    this.onText = onText;
    this.raw = ''; // received and not yet decoded
    this.streaming = undefined; // known once the opening is in
    this.line = ''; // decoded text after the last line break
  }

  add(chunk) {
    this.raw += chunk;
    if (this.streaming === undefined) {
      if (this.raw.length < TEXT_OPEN.length) return;
      this.streaming = this.raw.startsWith(TEXT_OPEN);
      if (this.streaming) this.raw = this.raw.slice(TEXT_OPEN.length);
    }
    if (!this.streaming) return;
    // The closing quote and brace stay back until the end, and so does an escape cut in two.
    const cut = safeEnd(this.raw, this.raw.length - TEXT_CLOSE.length);
    if (cut <= 0) return;
    this.deliver(decodeJsonText(this.raw.slice(0, cut), this.name));
    this.raw = this.raw.slice(cut);
  }

  end() {
    if (!this.streaming) {
      let answer;
      try {
        answer = JSON.parse(this.raw);
      } catch {
        throw `${this.name}: the answer is not JSON`;
      }
      if (answer !== null && typeof answer === 'object' && 'err' in answer) throw String(answer.err);
      this.deliver(String(answer?.ok ?? ''));
    } else if (this.raw.endsWith(TEXT_CLOSE)) {
      this.deliver(decodeJsonText(this.raw.slice(0, -TEXT_CLOSE.length), this.name));
    } else {
      throw `${this.name}: the answer was cut off`;
    }
    if (this.line) this.onText(this.line);
    this.line = '';
  }

  deliver(text) {
    const lastBreak = text.lastIndexOf('\n');
    if (lastBreak < 0) {
      this.line += text;
      return;
    }
    this.onText(this.line + text.slice(0, lastBreak + 1));
    this.line = text.slice(lastBreak + 1);
  }
}

/** Where the JSON string content raw[0, limit) can be cut without cutting an escape in two. */
function safeEnd(raw, limit) {
  const backslash = raw.lastIndexOf('\\', limit - 1);
  if (backslash < 0 || backslash < limit - 6) return limit;
  let run = 1;
  while (backslash - run >= 0 && raw[backslash - run] === '\\') run++;
  if (run % 2 === 0) return limit; // the last backslash is itself escaped
  const needed = raw[backslash + 1] === 'u' ? 6 : 2;
  return backslash + needed <= limit ? limit : backslash;
}

function decodeJsonText(content, name) {
  try {
    return JSON.parse(`"${content}"`);
  } catch {
    throw `${name}: the answer is not JSON`;
  }
}

let shared = null;

/** The page's own bridge, made on first use. */
export function bridge() {
  shared ??= createBridge();
  return shared;
}

export const invoke = (name, args) => bridge().invoke(name, args);
export const readText = (name, args, onText) => bridge().readText(name, args, onText);
export const writeText = (name, pieces) => bridge().writeText(name, pieces);
export const listen = (event, handler) => bridge().listen(event, handler);
export const emit = (event, payload) => bridge().emit(event, payload);
