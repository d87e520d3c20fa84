import assert from 'node:assert/strict';
import { test } from 'node:test';
import { gzipSync } from 'node:zlib';
import { createBridge, eventFrames, pageName } from '../../../ui/shell/bridge.js';
import { createSession } from '../../../ui/shell/session.js';

function fakeFetch(answer) {
  const requests = [];
  async function fetch(path, options) {
    requests.push({ path, ...options, body: options.body === undefined ? undefined : JSON.parse(options.body) });
    return answer(path, options);
  }
  return { fetch, requests };
}

const SECRET = 'a'.repeat(64);
const OTHER = 'b'.repeat(64);

/** localStorage's interface over a plain map, its entries readable as `entries`. */
function memoryStorage(initial = {}) {
  const entries = { ...initial };
  return {
    entries,
    getItem: (key) => (Object.hasOwn(entries, key) ? entries[key] : null),
    setItem: (key, value) => (entries[key] = String(value)),
  };
}

const json = (value, status = 200) =>
  new Response(JSON.stringify(value), { status, headers: { 'Content-Type': 'application/json; charset=utf-8' } });

test('invoke posts the arguments and answers the value', async () => {
  const { fetch, requests } = fakeFetch(() => json({ ok: { version: '1.0.37' } }));
  const bridge = createBridge({ fetch, page: 'main' });
  assert.deepEqual(await bridge.invoke('app_version', { a: 1 }), { version: '1.0.37' });
  assert.deepEqual(await bridge.invoke('ready'), { version: '1.0.37' });
  assert.equal(requests[0].path, '/invoke/app_version');
  assert.equal(requests[0].method, 'POST');
  assert.equal(requests[0].headers['Content-Type'], 'application/json');
  assert.equal(requests[0].credentials, 'same-origin');
  assert.deepEqual(requests[0].body, { a: 1 });
  assert.deepEqual(requests[1].body, {}, 'no arguments send an empty object');
});

test('invoke answers null and false as they are', async () => {
  for (const value of [null, false, 0, '']) {
    const bridge = createBridge({ fetch: fakeFetch(() => json({ ok: value })).fetch, page: 'main' });
    assert.equal(await bridge.invoke('x'), value);
  }
});

test('failures reject with a plain error text', async () => {
  const cases = [
    [() => json({ err: 'unknown command foo' }), 'unknown command foo'],
    [() => json({}, 401), 'foo: the program refused the request (HTTP 401)'],
    [() => new Response('<html>', { status: 200 }), 'foo: the answer is not JSON'],
    [
      () => {
        throw new TypeError('Failed to fetch');
      },
      'foo: the program cannot be reached (Failed to fetch)',
    ],
  ];
  for (const [answer, text] of cases) {
    const bridge = createBridge({ fetch: fakeFetch(answer).fetch, page: 'main' });
    await assert.rejects(bridge.invoke('foo'), (reason) => reason === text);
  }
});

test('emit posts the payload to the event path', async () => {
  const { fetch, requests } = fakeFetch(() => new Response(null, { status: 204 }));
  const bridge = createBridge({ fetch, page: 'strip' });
  await bridge.emit('theme-flip');
  await bridge.emit('start-now', 'claudeCode');
  assert.deepEqual(
    requests.map(({ path, body }) => [path, body]),
    [
      ['/emit/theme-flip', null],
      ['/emit/start-now', 'claudeCode'],
    ],
  );
  const refusing = createBridge({ fetch: fakeFetch(() => json({}, 403)).fetch, page: 'strip' });
  await assert.rejects(refusing.emit('theme', 'dark'), (reason) => reason.includes('HTTP 403'));
});

/** An event stream answer whose text the test writes as it goes; end() closes it. */
function eventStream() {
  let controller;
  const body = new ReadableStream({ start: (c) => (controller = c) });
  const encoder = new TextEncoder();
  return {
    response: new Response(body, { status: 200, headers: { 'Content-Type': 'text/event-stream' } }),
    write: (text) => controller.enqueue(encoder.encode(text)),
    end: () => controller.close(),
  };
}

/** Timers whose waits run when the test says so. */
function manualTimers() {
  const due = [];
  return {
    setTimeout: (fn) => due.push(fn),
    runAll: () => due.splice(0).forEach((fn) => fn()),
    pending: () => due.length,
  };
}

const settle = () => new Promise((resolve) => setImmediate(resolve));

async function until(check) {
  for (let i = 0; i < 1000 && !check(); i++) await settle();
  assert.ok(check(), 'the condition never came');
}

test('an event stream is split into frames wherever its pieces are cut', () => {
  const text =
    ': keep-alive\n\nevent: theme\ndata: "dark"\n\nevent: snapshot\r\ndata: {"a":\ndata: 1}\r\n\r\n' +
    'data: no name\n\nevent: empty\n\nevent: last\ndata\n\n';
  const expected = [
    { event: 'theme', data: '"dark"' },
    { event: 'snapshot', data: '{"a":\n1}' },
    { event: 'message', data: 'no name' },
    { event: 'last', data: '' },
  ];
  for (const cut of [1, 2, 5, text.length]) {
    const frames = [];
    const take = eventFrames((frame) => frames.push(frame));
    for (let at = 0; at < text.length; at += cut) take(text.slice(at, at + cut));
    assert.deepEqual(frames, expected, `cut every ${cut} characters`);
  }
});

test('frames of events that are not wanted are dropped, their data unkept, wherever the pieces are cut', () => {
  const text =
    'event: desk-scene\ndata: {"rgba":"AAAA"}\n\nevent: theme\ndata: "dark"\n\n' +
    'data: before its name\nevent: desk-scene\ndata: more\n\ndata: no name\n\n';
  for (const cut of [1, 3, text.length]) {
    const frames = [];
    const take = eventFrames((frame) => frames.push(frame), (event) => event !== 'desk-scene');
    for (let at = 0; at < text.length; at += cut) take(text.slice(at, at + cut));
    assert.deepEqual(
      frames,
      [
        { event: 'theme', data: '"dark"' },
        { event: 'message', data: 'no name' },
      ],
      `cut every ${cut} characters`,
    );
  }
});

test('an event the page does not listen to is not parsed, however large', async () => {
  const stream = eventStream();
  const bridge = createBridge({ fetch: async () => stream.response, page: 'main' });
  const seen = [];
  bridge.listen('theme', (payload) => seen.push(payload));
  const parse = JSON.parse;
  const parsed = [];
  JSON.parse = (text, ...rest) => {
    parsed.push(text);
    return parse(text, ...rest);
  };
  try {
    const scene = `{"rgba":"${'A'.repeat(100_000)}"}`;
    for (let at = 0; at < scene.length; at += 4096) stream.write(`${at === 0 ? 'event: desk-scene\ndata: ' : ''}${scene.slice(at, at + 4096)}`);
    stream.write('\n\ndata: {}\n\nevent: theme\ndata: "dark"\n\n');
    await until(() => seen.length === 1);
  } finally {
    JSON.parse = parse;
  }
  assert.deepEqual(seen, ['dark']);
  assert.deepEqual(parsed, ['"dark"']);
});

test('listen reads one stream for the page, with the session, and hands over parsed payloads', async () => {
  const stream = eventStream();
  const { fetch, requests } = fakeFetch(() => stream.response);
  const session = createSession({ storage: memoryStorage({ 'gaugewatch-session': SECRET }) });
  const bridge = createBridge({ fetch, page: 'strip', session });
  const seen = [];
  const stop = bridge.listen('theme', (payload) => seen.push(['first', payload]));
  bridge.listen('theme', (payload) => seen.push(['second', payload]));
  bridge.listen('strip-items', (payload) => seen.push(['items', payload]));
  bridge.listen('broken', () => {
    throw new Error('a faulty handler');
  });
  assert.equal(requests.length, 1);
  assert.equal(requests[0].path, '/events?page=strip');
  assert.equal(requests[0].headers['Gaugewatch-Session'], SECRET);

  stream.write('event: theme\ndata: "dark"\n\nevent: broken\ndata: 1\n\nevent: strip-items\ndata: [{"title":"5h 40%"}]\n\n');
  stream.write('event: theme\ndata: not json\n\n');
  await until(() => seen.length === 3);
  stop();
  stream.write('event: theme\ndata: "light"\n\n');
  await until(() => seen.length === 4);
  assert.deepEqual(seen, [
    ['first', 'dark'],
    ['second', 'dark'],
    ['items', [{ title: '5h 40%' }]],
    ['second', 'light'],
  ]);
});

test('an ended stream is opened again, and the page is told when no program answers', async () => {
  const timers = manualTimers();
  const streams = [];
  let gone = false;
  const fetch = async () => {
    if (gone) throw new TypeError('Failed to fetch');
    const stream = eventStream();
    streams.push(stream);
    return stream.response;
  };
  const bridge = createBridge({ fetch, page: 'main', timers });
  const running = [];
  bridge.watchRunning((value) => running.push(value));
  const seen = [];
  bridge.listen('snapshot', (payload) => seen.push(payload));
  await until(() => streams.length === 1);

  // Ended by the program while it runs (a page that fell behind): opened again, nothing said.
  streams[0].end();
  await until(() => timers.pending() === 1);
  timers.runAll();
  await until(() => streams.length === 2);
  streams[1].write('event: snapshot\ndata: 2\n\n');
  await until(() => seen.length === 1);
  assert.deepEqual(running, []);

  // The program ends: its stream closes, and opening it again finds nobody.
  gone = true;
  streams[1].end();
  await until(() => timers.pending() === 1);
  timers.runAll();
  await until(() => running.length === 1);
  assert.deepEqual(running, [false]);
  const late = [];
  bridge.watchRunning((value) => late.push(value));
  assert.deepEqual(late, [false], 'a watcher that comes late is told at once');
  await assert.rejects(bridge.invoke('refresh'), (reason) => reason.startsWith('refresh: the program cannot be reached'));

  // Back again (a test build on a fixed port): the page is told that too.
  gone = false;
  await until(() => timers.pending() === 1);
  timers.runAll();
  await until(() => running.length === 2);
  assert.deepEqual(running, [false, true]);
});

test('a failed call and a session the program does not know both say the program is gone', async () => {
  for (const answer of [
    () => {
      throw new TypeError('Failed to fetch');
    },
    () => json({}, 401),
  ]) {
    const bridge = createBridge({ fetch: fakeFetch(answer).fetch, page: 'main' });
    const running = [];
    bridge.watchRunning((value) => running.push(value));
    await assert.rejects(bridge.invoke('refresh'));
    assert.deepEqual(running, [false]);
  }
});

test('desk actions post their body and answer the value or reject with the error text', async () => {
  const { fetch, requests } = fakeFetch((path) => (path === '/desk/drag' ? json({ err: 'Desk "drag": no such window' }) : json({ ok: { x: 1 } })));
  const bridge = createBridge({ fetch, page: 'desk' });
  assert.deepEqual(await bridge.desk('display', { width: 800 }), { x: 1 });
  await assert.rejects(bridge.desk('drag', { label: 'x' }), (reason) => reason === 'Desk "drag": no such window');
  assert.deepEqual(
    requests.map(({ path, body }) => [path, body]),
    [
      ['/desk/display', { width: 800 }],
      ['/desk/drag', { label: 'x' }],
    ],
  );
});

test('the page name comes from the document path', () => {
  assert.equal(pageName('/strip.html'), 'strip');
  assert.equal(pageName('/index.html'), 'main');
  assert.equal(pageName('/'), 'main');
});

/**
 * A plain text answer whose body arrives in pieces of `cut` bytes, failing after `failAt` bytes when
 * given; a byte stream (as Chromium's bodies are) unless `plain` (as WebKit's are).
 */
function streamed(bytes, cut, failAt = Infinity, { plain = false, type = 'text/plain; charset=utf-8' } = {}) {
  let at = 0;
  const body = new ReadableStream({
    type: plain ? undefined : 'bytes',
    pull(controller) {
      if (at >= failAt) return controller.error(new TypeError('network error'));
      if (at >= bytes.length) {
        // A read waiting in the reader's own buffer is answered at the end, as a browser does.
        controller.close();
        return controller.byobRequest?.respond(0);
      }
      const next = Math.min(bytes.length, at + cut, failAt);
      controller.enqueue(bytes.slice(at, next));
      at = next;
    },
  });
  return new Response(body, { status: 200, headers: { 'Content-Type': type } });
}

const utf8 = (text) => new TextEncoder().encode(text);

/** Reads the command's text with the bridge; answers the pieces as texts, each copied as it came. */
async function readPieces(answer, { packedAnswers = false } = {}) {
  const requests = [];
  const fetch = async (path, options) => {
    requests.push({ path, ...options });
    return answer();
  };
  const pieces = [];
  await createBridge({ fetch, page: 'main', packedAnswers }).readBytes('history_read', {}, (piece) =>
    pieces.push(new TextDecoder().decode(piece)),
  );
  return { pieces, requests };
}

test('readBytes asks for plain text and hands it over as UTF-8 in pieces of whole lines, whatever the cuts', async () => {
  const long = 'x'.repeat(9 << 20); // longer than the bridge's buffer
  const texts = [
    'line "one" \\ / \u00e9\u20ac\n\ttwo \u0001 \ud83d\ude00\r\nthree\n\nlast without a break',
    `a\n${long}\nb\n`,
  ];
  for (const text of texts) {
    const bytes = utf8(text);
    for (const cut of text.length > 1000 ? [1 << 16, bytes.length] : [1, 2, 3, 7, bytes.length]) {
      for (const plain of [false, true]) {
        const { pieces, requests } = await readPieces(() => streamed(bytes, cut, Infinity, { plain }));
        assert.ok(pieces.join('') === text, `cut every ${cut} bytes${plain ? ', plain stream' : ''}`);
        for (const piece of pieces.slice(0, -1)) assert.ok(piece.endsWith('\n'), `a piece ends inside a line (cut ${cut})`);
        assert.match(requests[0].headers.Accept, /^text\/plain,/);
        assert.equal(requests[0].headers['Content-Type'], 'application/json');
      }
    }
  }
});

test('readBytes unpacks a gzip answer and hands it over in pieces of whole lines', async () => {
  const text = `${'{"at":1797000000000,"id":"x:limit0:300","left":55}\n'.repeat(200_000)}last`;
  const packed = Uint8Array.from(gzipSync(text));
  for (const cut of [1000, packed.length]) {
    for (const plain of [false, true]) {
      const { pieces } = await readPieces(() => streamed(packed, cut, Infinity, { plain, type: 'application/gzip' }));
      assert.ok(pieces.join('') === text, `cut every ${cut} bytes`);
      for (const piece of pieces.slice(0, -1)) assert.ok(piece.endsWith('\n'), 'a piece ends inside a line');
    }
  }
  const cutShort = () => streamed(packed.subarray(0, packed.length >> 1), 1000, Infinity, { type: 'application/gzip' });
  await assert.rejects(readPieces(cutShort), (error) => error === 'history_read: the answer was cut off');
});

test('readBytes asks for gzip first where it is told to', async () => {
  const { pieces, requests } = await readPieces(() => streamed(utf8('a\nb\n'), 3), { packedAnswers: true });
  assert.deepEqual(pieces.join(''), 'a\nb\n', 'and takes plain text all the same');
  assert.match(requests[0].headers.Accept, /^application\/gzip, text\/plain,/);
});

test('readBytes takes the usual JSON answer too, and rejects as invoke does', async () => {
  assert.deepEqual((await readPieces(() => json({ ok: '' }))).pieces, []);
  assert.deepEqual((await readPieces(() => json({ ok: 'a\nb' }))).pieces, ['a\nb']);
  const cases = [
    [() => json({ err: 'history.jsonl: Is a directory' }), 'history.jsonl: Is a directory'],
    [() => json({}, 413), 'history_read: the program refused the request (HTTP 413)'],
    [() => streamed(utf8('one\ntwo\nthree'), 4, 6), 'history_read: the answer was cut off'],
    [() => new Response('{"ok', { headers: { 'Content-Type': 'application/json' } }), 'history_read: the answer is not JSON'],
  ];
  for (const [answer, text] of cases) await assert.rejects(readPieces(answer), (error) => error === text, text);
});

test('writeBytes sends the pieces as one plain text body, each copied as it comes', async () => {
  const sent = [];
  const fetch = async (path, options) => {
    sent.push({ path, type: options.headers['Content-Type'], body: await options.body.text() });
    return json({ ok: null });
  };
  const bridge = createBridge({ fetch, page: 'main' });
  const texts = ['{"at":1,"id":"c:5h","left":5}', '\n', 'two "q" \\ \u0001\b\f\r\t\u001f \u00e9\ud83d\ude00', '\n'];
  // One array filled again for every piece, as the history's rewrite does.
  function* pieces() {
    const room = new Uint8Array(256);
    for (const text of texts) {
      const bytes = utf8(text);
      room.set(bytes);
      yield room.subarray(0, bytes.length);
    }
  }
  assert.equal(await bridge.writeBytes('history_replace', pieces()), null);
  assert.equal(sent[0].path, '/invoke/history_replace');
  assert.equal(sent[0].type, 'text/plain; charset=utf-8');
  assert.equal(sent[0].body, texts.join(''));
});

/** A page's address as the session's landing leaves it, and the history that records its clean-up. */
function landedAt(hash) {
  const replaced = [];
  const location = { pathname: '/index.html', search: '', hash };
  const history = { state: null, replaceState: (state, title, url) => replaced.push(url) };
  return { location, history, replaced };
}

test('the secret a landing brings is sent, taken out of the address and kept once the program takes it', async () => {
  const storage = memoryStorage({ 'gaugewatch-session': OTHER });
  const { location, history, replaced } = landedAt(`#session=${SECRET}`);
  const session = createSession({ storage, location, history });
  assert.deepEqual(replaced, ['/index.html'], 'the fragment leaves the address at once');
  const { fetch, requests } = fakeFetch(() => json({ ok: 1 }));
  const bridge = createBridge({ fetch, page: 'main', session });
  await bridge.invoke('app_version');
  assert.equal(requests[0].headers['Gaugewatch-Session'], SECRET);
  assert.equal(storage.entries['gaugewatch-session'], SECRET);
});

test('a made-up landing secret is dropped for the kept one, which it never replaces', async () => {
  const storage = memoryStorage({ 'gaugewatch-session': OTHER });
  const session = createSession({ storage, ...landedAt(`#session=${SECRET}`) });
  const { fetch, requests } = fakeFetch((path, options) => json({ ok: 1 }, options.headers['Gaugewatch-Session'] === OTHER ? 200 : 401));
  const bridge = createBridge({ fetch, page: 'main', session });
  assert.equal(await bridge.invoke('app_version'), 1);
  assert.deepEqual(
    requests.map((request) => request.headers['Gaugewatch-Session']),
    [SECRET, OTHER],
  );
  assert.equal(storage.entries['gaugewatch-session'], OTHER);
  await bridge.invoke('app_version');
  assert.equal(requests[2].headers['Gaugewatch-Session'], OTHER);

  // Only a secret of the program's own form is taken from the address.
  const odd = landedAt('#session=planted');
  assert.equal(createSession({ storage: memoryStorage(), ...odd }).secret(), null);
  assert.deepEqual(odd.replaced, []);
});

test('the kept secret is read for every request, and a browser without storage keeps it in the page', async () => {
  const storage = memoryStorage({ 'gaugewatch-session': SECRET });
  const session = createSession({ storage });
  assert.equal(session.secret(), SECRET);
  // Another tab of this browser opened a newer session.
  storage.setItem('gaugewatch-session', OTHER);
  assert.equal(session.secret(), OTHER);

  const refusing = {
    getItem() {
      throw new Error('SecurityError');
    },
    setItem() {
      throw new Error('SecurityError');
    },
  };
  const alone = createSession({ storage: refusing, ...landedAt(`#session=${SECRET}`) });
  alone.took(SECRET);
  assert.equal(alone.secret(), SECRET);
});

test('the stream names itself and tells its role; requests name the stream once it has', async () => {
  const streams = [];
  const requests = [];
  const fetch = async (path, options) => {
    requests.push({ path, stream: options.headers['Gaugewatch-Stream'] });
    if (path.startsWith('/events')) {
      streams.push(eventStream());
      return streams.at(-1).response;
    }
    return json({ ok: null });
  };
  const timers = manualTimers();
  const bridge = createBridge({ fetch, page: 'main', timers });
  const roles = [];
  bridge.watchRole((role) => roles.push(role));
  await until(() => streams.length === 1);
  await bridge.invoke('app_version');
  streams[0].write('event: stream\ndata: {"id":"s1","role":"standby"}\n\n');
  await until(() => roles.length === 1);
  await bridge.invoke('ready');
  streams[0].write('event: stream\ndata: {"id":"s1","role":"panel"}\n\n');
  await until(() => roles.length === 2);

  // A stream opened again is named anew; until then, requests name none.
  streams[0].end();
  await until(() => timers.pending() === 1);
  await bridge.invoke('ack', { at: 1 });
  timers.runAll();
  await until(() => streams.length === 2);
  streams[1].write('event: stream\ndata: {"id":"s2","role":"panel"}\n\n');
  await until(() => roles.length === 3);
  await bridge.invoke('ack', { at: 2 });
  assert.deepEqual(roles, ['standby', 'panel', 'panel']);
  assert.deepEqual(
    requests.map(({ path, stream }) => [path, stream]),
    [
      ['/events?page=main', undefined],
      ['/invoke/app_version', undefined],
      ['/invoke/ready', 's1'],
      ['/invoke/ack', undefined],
      ['/events?page=main', undefined],
      ['/invoke/ack', 's2'],
    ],
  );
  const late = [];
  bridge.watchRole((role) => late.push(role));
  assert.deepEqual(late, ['panel'], 'a watcher that comes late is told the role at once');
});
