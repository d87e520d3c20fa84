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
    let response;
    try {
      response = await fetch(path, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        credentials: 'same-origin',
        body: JSON.stringify(body ?? null),
      });
    } catch (error) {
      throw `${what}: the program cannot be reached (${error?.message ?? error})`;
    }
    if (!response.ok) throw `${what}: the program refused the request (HTTP ${response.status})`;
    return response;
  }

  async function invoke(name, args = {}) {
    const response = await post(`/invoke/${encodeURIComponent(name)}`, args, name);
    let answer;
    try {
      answer = await response.json();
    } catch {
      throw `${name}: the answer is not JSON`;
    }
    if (answer !== null && typeof answer === 'object' && 'err' in answer) throw String(answer.err);
    return answer?.ok ?? null;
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

  return { invoke, listen, emit };
}

let shared = null;

/** The page's own bridge, made on first use. */
export function bridge() {
  shared ??= createBridge();
  return shared;
}

export const invoke = (name, args) => bridge().invoke(name, args);
export const listen = (event, handler) => bridge().listen(event, handler);
export const emit = (event, payload) => bridge().emit(event, payload);
