// A stand-in for the program's page host, for browser tests of the pages: it serves the pages as
// `npm test` built them with the content security policy, answers commands from a table of handlers, records
// every call and pushes events to the pages' streams, speaking the bridge's protocol.
import { readFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import { extname, join } from 'node:path';
import { PAGES_DIR } from '../../../scripts/pages-dir.mjs';
import { until } from './until.js';
export const CONTENT_SECURITY_POLICY = "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:";

const ROLES = { main: 'panel', desk: 'desk' };
const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css' };

async function bodyOf(request) {
  const chunks = [];
  for await (const chunk of request) chunks.push(chunk);
  const text = Buffer.concat(chunks).toString('utf8');
  return text ? JSON.parse(text) : null;
}

/**
 * The commands the panel page calls as it starts, answered plainly so that its start-up runs to
 * its end: version 1.0.37 with no update, no store build, not pinned, no history, a tray shown.
 */
export function panelStartCommands() {
  return {
    app_version: () => '1.0.37',
    is_store: () => false,
    error_reports_available: () => ({ reports: true, missingLinks: [] }),
    is_pinned: () => false,
    history_read: () => '',
    tray_shown: () => true,
    check_update: () => ({ current: '1.0.37', newer: false }),
    ...Object.fromEntries(
      ['error_report_lang', 'strip_layout', 'tray_visible', 'set_tray_items', 'set_strip_items', 'ready', 'resize_popover', 'ack', 'history_append'].map(
        (name) => [name, () => null],
      ),
    ),
  };
}

/**
 * commands maps a command name to (args) => answer (may be async; a throw answers {"err": text}).
 * extraFiles maps a path such as "/probe.html" to HTML served like a page.
 * Answers { url, calls, emits, emit(event, payload), close() }; `emits` records the pages' own emits.
 */
export async function startPageHost({ commands = {}, extraFiles = {}, root = PAGES_DIR } = {}) {
  const calls = [];
  const emits = [];
  const streams = new Set();

  function push(event, payload) {
    for (const stream of streams) stream.write(`event: ${event}\ndata: ${JSON.stringify(payload ?? null)}\n\n`);
  }

  async function serveFile(path, response) {
    const html = extraFiles[path];
    const body = html ?? (await readFile(join(root, path.slice(1))));
    const type = html === undefined ? TYPES[extname(path)] : TYPES['.html'];
    const headers = { 'Content-Type': type ?? 'application/octet-stream' };
    if (type === TYPES['.html']) headers['Content-Security-Policy'] = CONTENT_SECURITY_POLICY;
    response.writeHead(200, headers).end(body);
  }

  async function handle(request, response) {
    const url = new URL(request.url, 'http://localhost');
    const [, kind, name] = url.pathname.match(/^\/(invoke|emit)\/([^/]+)$/) ?? [];
    if (request.method === 'POST' && kind === 'invoke') {
      const args = await bodyOf(request);
      calls.push({ name: decodeURIComponent(name), args });
      const handler = commands[decodeURIComponent(name)];
      let answer;
      try {
        if (!handler) throw `unknown command ${name}`;
        answer = { ok: (await handler(args)) ?? null };
      } catch (error) {
        answer = { err: typeof error === 'string' ? error : String(error?.message ?? error) };
      }
      response.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify(answer));
    } else if (request.method === 'POST' && kind === 'emit') {
      const payload = await bodyOf(request);
      emits.push({ name: decodeURIComponent(name), payload });
      push(decodeURIComponent(name), payload);
      response.writeHead(204).end();
    } else if (url.pathname === '/events') {
      response.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-store' });
      // Every page is the only one of its kind here, so it holds its page's role.
      const told = { id: `stream-${streams.size + 1}`, role: ROLES[url.searchParams.get('page')] ?? null };
      response.write(`event: stream\ndata: ${JSON.stringify(told)}\n\n`);
      streams.add(response);
      request.on('close', () => streams.delete(response));
    } else if (request.method === 'GET' && url.pathname !== '/') {
      await serveFile(url.pathname, response);
    } else {
      response.writeHead(404).end();
    }
  }

  const server = createServer((request, response) => {
    handle(request, response).catch(() => {
      if (!response.headersSent) response.writeHead(404);
      response.end();
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  // A host that a failed test never closed does not keep the test run from ending.
  server.unref();
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    calls,
    emits,
    emit: push,
    /** Resolves once the pages have opened as many event streams. */
    streamsOpen(count) {
      return until(() => streams.size >= count, `${count} event streams open`);
    },
    async close() {
      for (const stream of streams) stream.end();
      server.closeAllConnections();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}

/**
 * A new page of the browser on the host's panel page, once it has said it is ready (the host's
 * recorded calls start afresh with it). `now` fixes the page's clock; `before(page)` runs before
 * the page loads.
 */
export async function readyPanelPage(host, browser, { now, before } = {}) {
  host.calls.length = 0;
  const page = await browser.newPage();
  if (now !== undefined) await page.clock.setFixedTime(now);
  await before?.(page);
  await page.goto(`${host.url}/index.html`);
  await host.streamsOpen(1);
  await until(() => host.calls.some((call) => call.name === 'ready'), 'the page to be ready');
  return page;
}
