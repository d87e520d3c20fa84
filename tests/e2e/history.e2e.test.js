// A long-term user's history through the real program: past the bridge's usual 1 MiB body limit,
// holding a point older than 90 days and bad lines, the panel still starts, the file is rewritten
// without what the page drops, and nothing of the good history is lost.
import assert from 'node:assert/strict';
import { mkdir, readdir, readFile, rm, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { launchChromium } from '../ui/support/browser.js';
import { browserSession, openMainView, WAIT_MS } from './main_view.js';
import { startProgram } from './program.js';

const DAY = 24 * 60 * 60 * 1000;

let program;
let browser;
let history;

before(async () => {
  program = await startProgram();
  browser = await launchChromium({ viewport: { width: 380, height: 900 } });
  const invoke = await browserSession(browser, program);
  assert.deepEqual(await invoke('settings_write', { text: JSON.stringify({ welcomed: true, lang: 'en' }) }), { ok: null });
  assert.deepEqual(await invoke('demo_set', { on: true }), { ok: null });
  const dataHome = join(program.home, '.local/share');
  const folder = (await readdir(dataHome)).find((name) => name.endsWith('.meterlacing'));
  history = join(dataHome, folder, 'history.jsonl');
});

after(async () => {
  await browser?.close();
  await program?.stop();
});

const line = (at, id, left) => JSON.stringify({ at, id, left });

test('a history past 1 MiB with a point 91 days old: the panel starts and keeps every good point', async () => {
  const now = Date.now();
  const good = [];
  for (let i = 0; i < 30_000; i++) good.push(line(now - DAY + i * 1000, `c:main:${i % 7}`, i % 101));
  const goodText = `${good.join('\n')}\n`;
  const text = [
    line(now - 91 * DAY, 'c:main:0', 50),
    'not json',
    '{}',
    ...good.slice(0, 10_000),
    line(now + DAY, 'c:main:1', 40), // from the future
    ...good.slice(10_000),
  ].join('\n');
  assert.ok(text.length > 1 << 20, `${text.length} bytes`);
  await writeFile(history, `${text}\n`);

  const rewrite = browser.context.waitForEvent('response', {
    predicate: (response) => response.url().endsWith('/invoke/history_replace'),
    timeout: WAIT_MS,
  });
  // The main view drawn for the first snapshot: the start-up went through.
  const { page } = await openMainView(browser, `${program.origin}/index.html`, now);
  assert.deepEqual(await (await rewrite).json(), { ok: null });

  // The snapshot's points come after the kept ones.
  const stored = await readFile(history, 'utf8');
  assert.ok(stored.startsWith(goodText), 'every good point is kept, in its order');
  assert.equal(stored.includes('not json'), false);
  await page.close();
});

test('a history that is a folder reads as none and the panel still starts', async () => {
  await rm(history, { force: true });
  await mkdir(history);
  try {
    const page = await browser.newPage();
    const started = page.waitForRequest((request) => request.url().endsWith('/invoke/ready'), { timeout: WAIT_MS });
    const replaced = [];
    page.on('request', (request) => request.url().endsWith('/invoke/history_replace') && replaced.push(request));
    await page.goto(`${program.origin}/index.html`);
    await started;
    assert.equal(replaced.length, 0, 'nothing was dropped, so nothing is rewritten');
    await page.close();
  } finally {
    await rm(history, { recursive: true, force: true });
  }
});
