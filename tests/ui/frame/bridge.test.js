import assert from 'node:assert/strict';
import { test } from 'node:test';
import { createBridge, pageName } from '../../../ui/shell/bridge.js';

function fakeFetch(answer) {
  const requests = [];
  async function fetch(path, options) {
    requests.push({ path, ...options, body: JSON.parse(options.body) });
    return answer(path, options);
  }
  return { fetch, requests };
}

const json = (value, status = 200) =>
  new Response(JSON.stringify(value), { status, headers: { 'Content-Type': 'application/json; charset=utf-8' } });

class FakeEventSource {
  static made = [];
  constructor(url) {
    this.url = url;
    this.target = new EventTarget();
    FakeEventSource.made.push(this);
  }
  addEventListener(name, handler) {
    this.target.addEventListener(name, handler);
  }
  send(name, data) {
    this.target.dispatchEvent(new MessageEvent(name, { data }));
  }
}

test('invoke posts the arguments and answers the value', async () => {
  const { fetch, requests } = fakeFetch(() => json({ ok: { version: '1.0.37' } }));
  const bridge = createBridge({ fetch, EventSource: FakeEventSource, page: 'main' });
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

test('listen opens one stream for the page and hands over parsed payloads', () => {
  FakeEventSource.made = [];
  const bridge = createBridge({ fetch: fakeFetch(() => json({})).fetch, EventSource: FakeEventSource, page: 'strip' });
  const seen = [];
  const stop = bridge.listen('theme', (payload) => seen.push(['first', payload]));
  bridge.listen('theme', (payload) => seen.push(['second', payload]));
  bridge.listen('strip-items', (payload) => seen.push(['items', payload]));
  assert.equal(FakeEventSource.made.length, 1);
  assert.equal(FakeEventSource.made[0].url, '/events?page=strip');

  const stream = FakeEventSource.made[0];
  stream.send('theme', '"dark"');
  stream.send('strip-items', '[{"title":"5h 40%"}]');
  stream.send('theme', 'not json');
  stop();
  stream.send('theme', '"light"');
  assert.deepEqual(seen, [
    ['first', 'dark'],
    ['second', 'dark'],
    ['items', [{ title: '5h 40%' }]],
    ['second', 'light'],
  ]);
});

test('the page name comes from the document path', () => {
  assert.equal(pageName('/strip.html'), 'strip');
  assert.equal(pageName('/index.html'), 'main');
  assert.equal(pageName('/'), 'main');
});

/** A plain text answer whose body arrives in pieces of `cut` bytes, failing after `failAt` bytes when given. */
function streamed(bytes, cut, failAt = Infinity) {
  let at = 0;
  const body = new ReadableStream({
    type: 'bytes',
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
  return new Response(body, { status: 200, headers: { 'Content-Type': 'text/plain; charset=utf-8' } });
}

const utf8 = (text) => new TextEncoder().encode(text);

/** Reads the command's text with the bridge; answers the pieces as texts, each copied as it came. */
async function readPieces(answer) {
  const requests = [];
  const fetch = async (path, options) => {
    requests.push({ path, ...options });
    return answer();
  };
  const pieces = [];
  await createBridge({ fetch, page: 'main' }).readBytes('history_read', {}, (piece) =>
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
      const { pieces, requests } = await readPieces(() => streamed(bytes, cut));
      assert.ok(pieces.join('') === text, `cut every ${cut} bytes`);
      for (const piece of pieces.slice(0, -1)) assert.ok(piece.endsWith('\n'), `a piece ends inside a line (cut ${cut})`);
      assert.match(requests[0].headers.Accept, /^text\/plain,/);
      assert.equal(requests[0].headers['Content-Type'], 'application/json');
    }
  }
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
