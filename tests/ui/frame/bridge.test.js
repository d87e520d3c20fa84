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
