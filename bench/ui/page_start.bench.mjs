// The panel's start with a long-term user's history, through the real program in headless Chromium:
// 90 days of one point a minute for 37 cells (about 4.8 million lines, 240 MB) and one point 91 days
// old, so that the start also rewrites the file without it. Prints the time from opening the page to
// the main view drawn for the first snapshot, the page's memory then, and when the rewrite is done;
// asserts nothing.
//   GAUGEWATCH_BIN=build/src/app/gaugewatch node bench/ui/page_start.bench.mjs
// DAYS and CELLS set the history's size.
import { existsSync } from 'node:fs';
import { open, readdir } from 'node:fs/promises';
import { join } from 'node:path';
import { performance } from 'node:perf_hooks';
import { fileURLToPath } from 'node:url';
import { browserSession } from '../../tests/e2e/main_view.js';
import { startProgram } from '../../tests/e2e/program.js';
import { launchChromium } from '../../tests/ui/support/browser.js';

const DAYS = Number(process.env.DAYS ?? 90);
const CELLS = Number(process.env.CELLS ?? 37);
const MIN = 60_000;
const DAY = 24 * 60 * MIN;

process.env.GAUGEWATCH_BIN ??= fileURLToPath(new URL('../../build/src/app/gaugewatch', import.meta.url));
if (!existsSync(process.env.GAUGEWATCH_BIN)) {
  console.log(`page start benchmark: ${process.env.GAUGEWATCH_BIN} is missing; build the program first`);
  process.exit(0);
}

/** Writes the history a day at a time; answers its size in bytes. */
async function writeHistory(path, now) {
  const file = await open(path, 'w');
  let bytes = 0;
  const write = async (lines) => {
    const text = `${lines.join('\n')}\n`;
    bytes += text.length;
    await file.write(text);
  };
  await write([JSON.stringify({ at: now - 91 * DAY, id: 'c:main:5h', left: 50 })]);
  for (let day = DAYS; day > 0; day--) {
    const lines = [];
    for (let at = now - day * DAY + MIN; at <= now - (day - 1) * DAY; at += MIN) {
      for (let cell = 0; cell < CELLS; cell++) lines.push(`{"at":${at},"id":"x:limit${cell}:300","left":${(Math.floor(at / MIN) + cell) % 101}}`);
    }
    await write(lines);
  }
  // On the disk before the page opens: the system's writing of it would otherwise fall into the start.
  await file.sync();
  await file.close();
  return bytes;
}

const program = await startProgram();
const browser = await launchChromium({ viewport: { width: 380, height: 900 } });
try {
  const invoke = await browserSession(browser, program);
  await invoke('settings_write', { text: JSON.stringify({ welcomed: true, lang: 'en' }) });
  await invoke('demo_set', { on: true });
  const dataHome = join(program.home, '.local/share');
  const folder = (await readdir(dataHome)).find((name) => name.endsWith('.meterlacing'));
  const now = Date.now();
  const bytes = await writeHistory(join(dataHome, folder, 'history.jsonl'), now);

  const page = await browser.newPage();
  let rewritten;
  const rewrite = page
    .waitForResponse((response) => response.url().endsWith('/invoke/history_replace'), { timeout: 10 * 60_000 })
    .then(() => (rewritten = performance.now() - started));
  const started = performance.now();
  await page.goto(`${program.origin}/index.html`);
  // The footer's time of the last snapshot shows once the main view is drawn for the first one.
  await page.waitForFunction(() => document.querySelector('footer .sub')?.textContent.startsWith('Updated'), null, {
    timeout: 10 * 60_000,
  });
  const drawn = performance.now() - started;
  await rewrite;
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('HeapProfiler.collectGarbage');
  const heap = await cdp.send('Runtime.getHeapUsage');
  console.log(
    `page start with ${(bytes / 1e6).toFixed(0)} MB of history (${DAYS} days, ${CELLS} cells): main view drawn after ${drawn.toFixed(0)} ms; ` +
      `page JS heap ${(heap.usedSize / 2 ** 20).toFixed(0)} MiB` +
      (heap.backingStorageSize ? `, array buffers ${(heap.backingStorageSize / 2 ** 20).toFixed(0)} MiB` : '') +
      `; old points dropped from the file after ${rewritten.toFixed(0)} ms`,
  );
  await page.close();
} finally {
  await browser.close();
  await program.stop();
}
