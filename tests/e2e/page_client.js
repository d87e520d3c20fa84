// Speaks to the program's page host the way a page does, without a browser: exchanges the printed
// token for a session, calls commands and reads a page's event stream frame by frame, with the
// session's secret.
import { landingSecret } from './main_view.js';

/** One Server-Sent Events block as { event, data }, data being the text exactly as sent. */
function parseFrame(block) {
  let event = 'message';
  const data = [];
  for (const line of block.split('\n')) {
    if (line === '' || line.startsWith(':')) continue;
    const colon = line.indexOf(':');
    const field = colon < 0 ? line : line.slice(0, colon);
    const value = colon < 0 ? '' : line.slice(colon + 1).replace(/^ /, '');
    if (field === 'event') event = value;
    if (field === 'data') data.push(value);
  }
  return data.length ? { event, data: data.join('\n') } : null;
}

/** A page's event stream: next(name) answers the next frame of that event. */
async function openEvents(origin, headers, page) {
  const controller = new AbortController();
  const response = await fetch(`${origin}/events?page=${page}`, { headers, signal: controller.signal });
  if (response.status !== 200) throw new Error(`the event stream answered HTTP ${response.status}`);
  const reader = response.body.getReader();
  const decoder = new TextDecoder();
  let buffer = '';

  async function nextFrame() {
    for (;;) {
      const end = buffer.indexOf('\n\n');
      if (end >= 0) {
        const frame = parseFrame(buffer.slice(0, end));
        buffer = buffer.slice(end + 2);
        if (frame) return frame;
        continue;
      }
      const { value, done } = await reader.read();
      if (done) throw new Error('the event stream ended');
      buffer += decoder.decode(value, { stream: true });
    }
  }

  async function next(name, timeoutMs = 30_000) {
    let timer;
    const timeout = new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`no "${name}" event within ${timeoutMs} ms`)), timeoutMs);
    });
    try {
      for (;;) {
        const frame = await Promise.race([nextFrame(), timeout]);
        if (frame.event === name) return frame;
      }
    } finally {
      clearTimeout(timer);
    }
  }

  return { next, close: () => controller.abort() };
}

/**
 * The headers of the program's session: its token is exchanged once, and the session's secret (from
 * the address the exchange sends the browser on to) kept for every later page.
 */
function sessionHeaders(program) {
  program.sessionHeaders ??= fetch(program.sessionUrl, { redirect: 'manual' }).then((session) => {
    if (session.status !== 303) throw new Error(`the token exchange answered HTTP ${session.status}`);
    return { 'gaugewatch-session': landingSecret(session.headers.get('location')) };
  });
  return program.sessionHeaders;
}

/**
 * The id of the panel page's own stream: one per program, opened by the first page connected to
 * it and read to its end, as the panel page reads its own. Its first frame gives the panel role.
 */
function panelStreamId(program, session) {
  program.panelStreamId ??= (async () => {
    const response = await fetch(`${program.origin}/events?page=main`, { headers: session });
    if (response.status !== 200) throw new Error(`the panel's event stream answered HTTP ${response.status}`);
    const reader = response.body.getReader();
    const decoder = new TextDecoder();
    let text = '';
    let frame = null;
    while (!frame) {
      const { value, done } = await reader.read();
      if (done) throw new Error('the panel stream ended before it was named');
      text += decoder.decode(value, { stream: true });
      frame = text.split('\n\n').map(parseFrame).find((found) => found?.event === 'stream');
    }
    const { id, role } = JSON.parse(frame.data);
    if (role !== 'panel') throw new Error(`the panel stream was given the role ${role}`);
    // Read to its end, as a page does: frames left unread would pile up in the program.
    (async () => {
      while (!(await reader.read().catch(() => ({ done: true }))).done);
    })();
    return id;
  })();
  return program.panelStreamId;
}

/**
 * Answers { invoke(name, args), emit(name, payload), openEvents(page) } for a program started by
 * startProgram. The connection is the panel page: its commands carry the panel's stream, which
 * holds the panel role.
 */
export async function connectAsPage(program) {
  const session = await sessionHeaders(program);
  return pageCalls(program, session, { 'gaugewatch-stream': await panelStreamId(program, session) });
}

/**
 * The same for a page that holds no role, as a browser tab beside the program's own panel view
 * is: the commands of the panel's own work are refused to it, all the others answered.
 */
export async function connectAsGuest(program) {
  return pageCalls(program, await sessionHeaders(program), {});
}

function pageCalls(program, session, streamHeaders) {
  /** The command's answer as the host sends it: { ok: value } or { err: text }. */
  async function invoke(name, args = {}) {
    const response = await fetch(`${program.origin}/invoke/${name}`, {
      method: 'POST',
      headers: { ...session, ...streamHeaders, 'content-type': 'application/json' },
      body: JSON.stringify(args),
    });
    if (response.status !== 200) throw new Error(`${name} answered HTTP ${response.status}`);
    return response.json();
  }

  /** Relays a page-to-page event, as a page does. */
  async function emit(name, payload = null) {
    const response = await fetch(`${program.origin}/emit/${name}`, {
      method: 'POST',
      headers: { ...session, 'content-type': 'application/json' },
      body: JSON.stringify(payload),
    });
    if (response.status !== 200) throw new Error(`emit ${name} answered HTTP ${response.status}`);
  }

  return { invoke, emit, openEvents: (page = 'main') => openEvents(program.origin, session, page) };
}
