import assert from 'node:assert/strict';
import { test } from 'node:test';
import { createBridge, pageName } from '../../../ui/shell/bridge.js';
import { jsonTextBytes } from '../../../ui/shell/jsonBytes.js';

function fakeFetch(answer) {
  const requests = [];
  async function fetch(path, options) {
    requests.push({ path, ...options, body: JSON.parse(options.body) });
    return answer(path, options);
  }
  return { fetch, requests };
}

const json = (value, status = 200) => new Response(JSON.stringify(value), { status });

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

/** A response whose body arrives in the given byte pieces. */
function streamed(bytes, cuts) {
  let at = 0;
  const body = new ReadableStream({
    pull(controller) {
      if (at >= bytes.length) return controller.close();
      const next = Math.min(bytes.length, at + cuts);
      controller.enqueue(bytes.slice(at, next));
      at = next;
    },
  });
  return new Response(body, { status: 200 });
}

const utf8 = (text) => new TextEncoder().encode(text);
const decoded = (pieces) => pieces.map((piece) => new TextDecoder().decode(piece));

test('readBytes hands a long text over as UTF-8 in pieces of whole lines, whatever the cuts of its answer', async () => {
  const text = 'line "one" \\ / \u00e9\u20ac\n\ttwo \u0001 \ud83d\ude00\r\nthree\n\nlast without a break';
  const answers = [
    [JSON.stringify({ ok: text }), text],
    // Escapes the host does not write itself are read too; a lone surrogate half becomes U+FFFD.
    ['{"ok":"\\/\\u00E9\\ud83d\\ude00 \\ud800x \\udc00 \\ud800\\n\\ud800"}', '/\u00e9\ud83d\ude00 \ufffdx \ufffd \ufffd\n\ufffd'],
  ];
  for (const [answer, expected] of answers) {
    const bytes = utf8(answer);
    for (const cut of [1, 2, 3, 5, 7, bytes.length]) {
      const bridge = createBridge({ fetch: async () => streamed(bytes, cut), page: 'main' });
      const pieces = [];
      await bridge.readBytes('history_read', {}, (piece) => pieces.push(piece));
      assert.equal(decoded(pieces).join(''), expected, `cut every ${cut} bytes`);
      for (const piece of pieces.slice(0, -1)) assert.equal(piece.at(-1), 10, JSON.stringify(decoded([piece])));
    }
  }
});

test('readBytes rejects as invoke does, when the answer is cut off and when it is not JSON', async () => {
  const cases = [
    [() => json({ err: 'history.jsonl: Is a directory' }), 'history.jsonl: Is a directory'],
    [() => json({}, 413), 'history_read: the program refused the request (HTTP 413)'],
    [() => streamed(utf8('{"ok":"cut off\\nhere'), 4), 'history_read: the answer was cut off'],
    [() => streamed(utf8('{"ok":"done"'), 4), 'history_read: the answer was cut off'],
    [() => streamed(utf8('{"ok":"a\\qb"}'), 4), 'history_read: the answer is not JSON'],
    [() => streamed(utf8('{"ok":"a\\u12g4"}'), 4), 'history_read: the answer is not JSON'],
    [() => streamed(utf8('{"ok":"a\nb"}'), 4), 'history_read: the answer is not JSON'],
    [() => streamed(utf8('{"ok":"a"} x'), 4), 'history_read: the answer is not JSON'],
    [() => new Response('{"ok'), 'history_read: the answer is not JSON'],
  ];
  for (const [answer, text] of cases) {
    const bridge = createBridge({ fetch: async () => answer(), page: 'main' });
    await assert.rejects(bridge.readBytes('history_read', {}, () => {}), (error) => error === text, text);
  }
  // Another form of the same answer (not the host's own) is read whole.
  const spaced = createBridge({ fetch: async () => new Response('{ "ok" : "a\\nb" }'), page: 'main' });
  const pieces = [];
  await spaced.readBytes('history_read', {}, (piece) => pieces.push(piece));
  assert.deepEqual(decoded(pieces), ['a\n', 'b']);
});

test('writeBytes sends the escaped pieces as one text argument, each copied as it comes', async () => {
  const sent = [];
  const fetch = async (path, options) => {
    sent.push({ path, body: await options.body.text() });
    return json({ ok: null });
  };
  const bridge = createBridge({ fetch, page: 'main' });
  const texts = ['{"at":1,"id":"c:5h","left":5}', '\n', 'two "q" \\ \u0001\b\f\r\t\u001f \u00e9\ud83d\ude00', '\n'];
  // One array filled again for every piece, as the history's rewrite does.
  function* pieces() {
    const room = new Uint8Array(256);
    for (const text of texts) {
      const bytes = jsonTextBytes(text);
      room.set(bytes);
      yield room.subarray(0, bytes.length);
    }
  }
  assert.equal(await bridge.writeBytes('history_replace', pieces()), null);
  assert.equal(sent[0].path, '/invoke/history_replace');
  assert.deepEqual(JSON.parse(sent[0].body), { text: texts.join('') });
});
