// The session against the rest of 127.0.0.1: a browser let in to the program also visits a server
// on another port of the same address, which records everything the browser sends it and plants
// cookies of the session's name. Nothing it gets can call a command, and nothing it plants locks the
// browser out.
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { after, before, test } from 'node:test';
import { launchChromium } from '../ui/support/browser.js';
import { WAIT_MS } from './main_view.js';
import { startProgram } from './program.js';

let program;
let browser;
let other;
const received = [];

// Plants the session's cookie name for every path of 127.0.0.1 and, more precisely, for the paths
// of the program's commands and pages, which a browser then sends first.
const PLANTING_PAGE = `<!doctype html><title>another server</title><script>
for (const path of ['/', '/invoke', '/invoke/app_version', '/index.html', '/events', '/emit']) {
  document.cookie = 'gw_session=planted-by-script; Path=' + path;
}
</script>`;

before(async () => {
  program = await startProgram();
  browser = await launchChromium();
  other = createServer((request, response) => {
    received.push({ url: request.url, headers: request.headers });
    response.writeHead(200, {
      'Content-Type': 'text/html',
      'Set-Cookie': ['gw_session=planted; Path=/invoke', 'gw_session=planted-root; Path=/'],
    });
    response.end(PLANTING_PAGE);
  });
  await new Promise((resolve) => other.listen(0, '127.0.0.1', resolve));
});

after(async () => {
  try {
    await browser?.close();
    await program?.stop();
  } finally {
    // Closed whatever the program's end met: an open server would keep the run from ever ending.
    other?.closeAllConnections();
    await new Promise((resolve) => other?.close(resolve) ?? resolve());
  }
});

/** The program's answer to a call of app_version, an event stream and a page event with these headers. */
async function statuses(headers) {
  const call = await fetch(`${program.origin}/invoke/app_version`, { method: 'POST', headers, body: '{}' });
  const controller = new AbortController();
  const events = await fetch(`${program.origin}/events?page=main`, { headers, signal: controller.signal });
  controller.abort();
  const emit = await fetch(`${program.origin}/emit/door-probe`, { method: 'POST', headers, body: '1' });
  return [call.status, events.status, emit.status];
}

/** Every value in what the other server received that could be a secret: the words of its headers. */
function candidateValues() {
  const words = new Set();
  for (const { url, headers } of received) {
    for (const text of [url, ...Object.values(headers).flat()]) {
      for (const word of String(text).split(/[\s;=,&?#/:]+/)) if (word.length >= 16) words.add(word);
    }
  }
  return [...words];
}

/** The program's next answer to the page's app_version (the panel asks for it as it starts). */
function panelAnswered(page) {
  return page.waitForResponse((response) => response.url().endsWith('/invoke/app_version'), { timeout: WAIT_MS });
}

test('another port of 127.0.0.1 gets nothing from the session that opens a command, and plants nothing that locks it out', async () => {
  const desk = await browser.newPage();
  const firstAnswer = panelAnswered(desk);
  await desk.goto(program.sessionUrl);
  assert.equal((await firstAnswer).status(), 200);
  const secret = await (await desk.waitForFunction(() => localStorage.getItem('gaugewatch-session'))).jsonValue();
  assert.deepEqual(await statuses({ 'Gaugewatch-Session': secret }), [200, 200, 200], 'the secret opens the bridge');

  // The same browser visits the other server, twice: the second visit carries what the first planted.
  const visitor = await browser.newPage();
  const otherOrigin = `http://127.0.0.1:${other.address().port}`;
  await visitor.goto(`${otherOrigin}/`);
  await visitor.goto(`${otherOrigin}/invoke/app_version`);
  assert.ok(received.length >= 2, 'the other server saw both visits');
  assert.equal(JSON.stringify(received).includes(secret), false, 'the session secret never reaches another port');
  for (const value of candidateValues()) {
    for (const headers of [{ 'Gaugewatch-Session': value }, { Cookie: `gw_session=${value}` }]) {
      assert.deepEqual(await statuses(headers), [401, 401, 401], `${JSON.stringify(headers)} opens nothing`);
    }
  }
  const asSent = Object.fromEntries(Object.entries(received.at(-1).headers).filter(([name]) => name === 'cookie'));
  assert.deepEqual(await statuses(asSent), [401, 401, 401], 'the cookies as the other port got them open nothing');

  // With the cookies planted for the program's paths, the desk and its panel load and call
  // commands as before.
  const afterPlanting = panelAnswered(desk);
  const reloaded = await desk.reload();
  assert.equal(reloaded.status(), 200);
  const answer = await afterPlanting;
  assert.equal(answer.status(), 200);
  assert.deepEqual(await answer.json(), { ok: '1.0.37' });
  // A second panel tab gets in too, and finds the desk's panel doing the work.
  const tab = await browser.newPage();
  assert.equal((await tab.goto(`${program.origin}/index.html`)).status(), 200);
  await tab.getByRole('alert').filter({ hasText: /^The panel is open elsewhere/ }).waitFor();
});
