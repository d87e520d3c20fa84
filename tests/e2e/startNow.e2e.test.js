// Start buttons against the real program: a fake Codex in the home folder takes the start prompt;
// the Codex card's button and the meter's run it through the panel page, and both show the outcome
// and, after a refusal, why.
import assert from 'node:assert/strict';
import { readFile, rm } from 'node:fs/promises';
import { join } from 'node:path';
import { test } from 'node:test';
import { installStartingCodex, TOOL_PATH, writeHomeFile } from './home_tools.js';
import { openMainView, settledView, until } from './main_view.js';
import { ARTIFACTS, programSession } from './program_session.js';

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

const e2e = programSession({
  program: { env: { PATH: TOOL_PATH }, prepareHome: (home) => installStartingCodex(home, codexLimits) },
  browser: { viewport: { width: 380, height: 700 } },
  settings: SETTINGS,
});

const startButton = '[data-card="x"] h2 button.go[data-target="codex"]';
const execLines = async () => (await readFile(join(e2e.program.home, 'codex-exec.log'), 'utf8')).trim().split('\n');

test("the Codex card's start button runs the tool and shows the outcome and why", async () => {
  const { program, browser } = e2e;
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

test("the meter's start button starts the window through the panel, and after a refusal asks the panel why", async () => {
  const { program, browser } = e2e;
  const { page: panel } = await openMainView(browser, `${program.origin}/index.html`, NOW_S * 1000);
  await panel.locator(startButton).waitFor();
  const meter = await browser.newPage();
  await meter.setViewportSize({ width: 900, height: 120 });
  await meter.goto(`${program.origin}/strip.html`);
  const meterButton = meter.locator('#items button.go[data-target="codex"]');
  await meterButton.waitFor();
  const promptsBefore = (await execLines()).length;

  await meterButton.click();
  await meter.locator('#items button.go.st-ok[data-target="codex"]').waitFor();
  assert.equal(await meterButton.getAttribute('data-why'), null, 'a success has nothing to explain');
  await panel.locator(`${startButton}.st-ok`).waitFor();
  await meter.screenshot({ path: `${ARTIFACTS}start-now-meter-started.png` });

  await writeHomeFile(program.home, 'codex-exec-refusal', "You've hit your usage limit. Try again later.\n");
  await meterButton.click();
  await meter.locator('#items button.go.st-fail[data-why]').waitFor();
  assert.equal(
    await meterButton.getAttribute('title'),
    'ChatGPT: Not started (the usage limit has been reached)\nClick to see it in the panel',
  );
  await panel.locator('[data-card="x"] .startwhy').waitFor();
  await meter.screenshot({ path: `${ARTIFACTS}start-now-meter-refused.png` });
  assert.equal((await execLines()).length, promptsBefore + 2);

  // A press on a refused start shows the reason in the panel instead of trying again.
  await meterButton.click();
  await until('the panel brought up', () => panel.evaluate(() => window.invoked.some((call) => call.name === 'strip_show_panel')));
  assert.equal((await execLines()).length, promptsBefore + 2);
  await rm(join(program.home, 'codex-exec-refusal'));
  await meter.close();
  await panel.close();
});
