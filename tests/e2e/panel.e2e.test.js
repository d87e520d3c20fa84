// The real program serves the real pages: a browser opens the printed address, is let in by the
// token, and the panel page reaches the native side through the bridge.
import assert from 'node:assert/strict';
import { readdir, readFile, stat } from 'node:fs/promises';
import { createServer } from 'node:net';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { launchChromium } from '../ui/support/browser.js';
import { until } from './main_view.js';
import { startProgram } from './program.js';

const POLICY = "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:";

let program;
let browser;

before(async () => {
  program = await startProgram();
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await program?.stop();
});

test('the printed address lands on the desk, whose panel reaches app_version through the bridge', async () => {
  const page = await browser.newPage();
  const versionAnswer = page.waitForResponse((response) => response.url().endsWith('/invoke/app_version'));
  const response = await page.goto(program.sessionUrl);
  assert.equal(response.status(), 200);
  assert.equal(response.headers()['content-security-policy'], POLICY);

  const answer = await versionAnswer;
  // The page has taken the secret out of its address by the time it calls the program.
  assert.equal(page.url(), `${program.origin}/`);
  assert.equal(answer.status(), 200);
  assert.deepEqual(await answer.json(), { ok: '1.0.37' });

  // The session is kept where only this origin reads it, and in no cookie.
  const secret = await page.evaluate(() => localStorage.getItem('gaugewatch-session'));
  assert.match(secret, /^[0-9a-f]{64}$/);
  assert.notEqual(secret, program.token);
  assert.deepEqual(await browser.context.cookies(program.origin), []);
  await page.close();
});

test('the printed address lets one browser in, once', async () => {
  const again = await fetch(program.sessionUrl, { redirect: 'manual' });
  assert.equal(again.status, 401);
  assert.equal(again.headers.get('set-cookie'), null);
});

test('a caller without the session is kept out of the bridge; the pages, which hold no secret, load', async () => {
  const call = await fetch(`${program.origin}/invoke/app_version`, { method: 'POST', body: '{}' });
  assert.equal(call.status, 401);
  const withToken = await fetch(`${program.origin}/invoke/app_version`, {
    method: 'POST',
    headers: { 'Gaugewatch-Session': program.token },
    body: '{}',
  });
  assert.equal(withToken.status, 401);
  assert.equal((await fetch(`${program.origin}/events?page=main`)).status, 401);
  assert.equal((await fetch(`${program.origin}/index.html`)).status, 200);
});

test('a used address opens a page that says so and how to get a new one', async () => {
  const page = await browser.newPage();
  const response = await page.goto(program.sessionUrl);
  assert.equal(response.status(), 401);
  const text = await page.locator('body').innerText();
  assert.match(text, /already used, or it is from an earlier start of Gaugewatch/);
  assert.match(text, /Starting Gaugewatch again prints a new address/);
  await page.close();
});

test('the address is left for tools in page-host.json and logged without the token', async () => {
  const dataHome = join(program.home, '.local/share');
  const folders = await readdir(dataHome);
  assert.deepEqual(folders.filter((name) => name.endsWith('.meterlacing')).length, 1, folders.join());
  const file = join(dataHome, folders.find((name) => name.endsWith('.meterlacing')), 'page-host.json');
  // The program writes the file and the log line just after it prints the address.
  const written = await until('page-host.json', () => readFile(file, 'utf8').catch(() => ''));
  assert.deepEqual(JSON.parse(written), { url: program.sessionUrl, token: program.token });
  assert.equal((await stat(file)).mode & 0o777, 0o600);

  const panelLine = new RegExp(`^\\d+ panel at ${program.origin.replace(/\./g, '\\.')}$`, 'm');
  const log = await until('the address logged', async () => {
    const text = await readFile(join(program.home, '.local/state/Gaugewatch/poll.log'), 'utf8').catch(() => '');
    return panelLine.test(text) && text;
  });
  assert.equal(log.includes(program.token), false);
});

async function freePort() {
  const server = createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

test('a test build serves on the port GAUGEWATCH_PORT names, and refuses a value that is no port', async () => {
  const port = await freePort();
  const fixed = await startProgram({ env: { GAUGEWATCH_PORT: String(port) } });
  try {
    assert.equal(fixed.port, port);
  } finally {
    await fixed.stop();
  }

  await assert.rejects(startProgram({ env: { GAUGEWATCH_PORT: '70000' } }), (error) => {
    assert.match(error.output, /GAUGEWATCH_PORT must be a port number from 1 to 65535, not "70000"/);
    return true;
  });
});
