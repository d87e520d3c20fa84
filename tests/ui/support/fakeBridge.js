// A bridge for page tests: commands answer from a table of handlers, every call is recorded in
// order, and tests fire events at the listeners as the native side or the other page would.

/**
 * handlers maps a command name to a function (args) => answer; a handler that throws, or a command
 * without a handler, rejects with the error text as the real bridge does.
 */
export function createFakeBridge(handlers = {}) {
  const calls = [];
  const listeners = new Map();

  async function invoke(name, args = {}) {
    calls.push({ kind: 'invoke', name, args });
    const handler = handlers[name];
    if (!handler) throw `unknown command ${name}`;
    try {
      return await handler(args);
    } catch (error) {
      throw typeof error === 'string' ? error : String(error?.message ?? error);
    }
  }

  /** The text answer as UTF-8 in one piece, recorded as the call it is. */
  async function readBytes(name, args, onBytes) {
    onBytes(new TextEncoder().encode(String((await invoke(name, args)) ?? '')));
  }

  /** Recorded as a call with the text argument that the pieces make. */
  async function writeBytes(name, pieces) {
    const decoder = new TextDecoder();
    return invoke(name, { text: Array.from(pieces, (piece) => decoder.decode(piece)).join('') });
  }

  function listen(event, handler) {
    calls.push({ kind: 'listen', name: event });
    if (!listeners.has(event)) listeners.set(event, new Set());
    listeners.get(event).add(handler);
    return () => listeners.get(event).delete(handler);
  }

  async function emit(event, payload) {
    calls.push({ kind: 'emit', name: event, args: payload });
  }

  /** Delivers an event to the page's listeners, as a parsed JSON value. */
  function fire(event, payload) {
    for (const handler of [...(listeners.get(event) ?? [])]) handler(payload);
  }

  /** The names of the calls of one kind, in order. */
  const names = (kind = 'invoke') => calls.filter((call) => call.kind === kind).map((call) => call.name);

  return { invoke, readBytes, writeBytes, listen, emit, fire, calls, names };
}
