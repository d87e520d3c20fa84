// Start buttons against the real program: a fake Codex in the home folder takes the start prompt;
// the Codex card's button runs it and the card shows the outcome and, after a refusal, why.
import assert from 'node:assert/strict';
import { mkdir, readFile, rm } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { launchChromium } from '../ui/support/browser.js';
import { installTool, setCodexLimits, TOOL_PATH, writeHomeFile } from './home_tools.js';
import { browserSession, openMainView, settledView, until } from './main_view.js';
import { startProgram } from './program.js';

const ARTIFACTS = fileURLToPath(new URL('../../test-artifacts/', import.meta.url));
const SETTINGS = { welcomed: true, lang: 'en' };
const NOW_S = Math.floor(Date.now() / 1000);
const HOUR_S = 3600;

const codexLimits = {
  rateLimits: {
    limitId: 'codex',
    primary: { usedPercent: 0, windowDurationMins: 300, resetsAt: NOW_S + 5 * HOUR_S },
    secondary: { usedPercent: 10, windowDurationMins: 10080, resetsAt: NOW_S + 6 * 24 * HOUR_S },
    planType: 'plus',
  },
};

let program;
let browser;

before(async () => {
  program = await startProgram({
    env: { PATH: TOOL_PATH },
    prepareHome: async (home) => {
      await installTool(home, 'cli/fake-codex-starts', '.local/bin/codex');
      await setCodexLimits(home, codexLimits);
    },
  });
  browser = await launchChromium({ viewport: { width: 380, height: 700 } });
  await mkdir(ARTIFACTS, { recursive: true });
  const invoke = await browserSession(browser, program);
  assert.deepEqual(await invoke('settings_write', { text: JSON.stringify(SETTINGS) }), { ok: null });
});

after(async () => {
  await browser?.close();
  await program?.stop();
});

const startButton = '[data-card="x"] h2 button.go[data-target="codex"]';
const execLines = async () => (await readFile(join(program.home, 'codex-exec.log'), 'utf8')).trim().split('\n');

test("the Codex card's start button runs the tool and shows the outcome and why", async () => {
  const { page } = await openMainView(browser, `${program.origin}/index.html`, NOW_S * 1000);
  await settledView(page);
  // The button appears once the program has the reading with its 5-hour window.
  await page.locator(startButton).waitFor();
  assert.equal(await page.locator(startButton).getAttribute('title'), 'ChatGPT: start the 5-hour window now (one short request)');

  await writeHomeFile(program.home, 'codex-exec-refusal', "You've hit your usage limit. Try again later.\n");
  await page.locator(startButton).click();
  await page.locator(`${startButton}.st-fail`).waitFor();
  assert.equal(await page.locator('[data-card="x"] .stmsg').textContent(), 'Not started');
  assert.equal(
    await page.locator('[data-card="x"] .stmsg').getAttribute('title'),
    'ChatGPT: Not started (the usage limit has been reached)',
  );
  assert.equal(await page.locator('[data-card="x"] .startwhy').evaluate((line) => line.lastChild.textContent), 'The usage limit has been reached');
  // The outcome word stands beside the button when it fits there, else in bold in the explanation line.
  const shown = await page.evaluate(() => [!document.querySelector('.stmsg').hidden, !document.querySelector('.startwhy b').hidden]);
  assert.equal(shown.filter(Boolean).length, 1, `word beside the button, in the line: ${shown}`);
  await page.screenshot({ path: `${ARTIFACTS}start-now-card-refused.png`, fullPage: true });

  await rm(join(program.home, 'codex-exec-refusal'));
  await page.locator(startButton).click();
  await page.locator(`${startButton}.st-ok`).waitFor();
  assert.equal(await page.locator('[data-card="x"] .stmsg').textContent(), 'Started');
  assert.equal(await page.locator('[data-card="x"] .startwhy').count(), 0, 'a plain success needs no explanation');
  await page.screenshot({ path: `${ARTIFACTS}start-now-card-started.png`, fullPage: true });

  const lines = await until('both prompts', async () => {
    const all = await execLines().catch(() => []);
    return all.length === 2 && all;
  });
  for (const line of lines) assert.match(line, /^exec .*-s read-only .*OK$/);
  await page.close();
});
