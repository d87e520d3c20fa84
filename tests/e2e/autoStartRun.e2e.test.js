// A scheduled start against the real program: its scheduler runs on a clock moved to just before
// six in the morning (UTC) and checks often, a fake Codex takes the prompt, and the auto-starter
// block shows the next and the last start as `autostart_state` tells them.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { test } from 'node:test';
import { installStartingCodex, TOOL_PATH } from './home_tools.js';
import { openMainView, until, WAIT_MS } from './main_view.js';
import { ARTIFACTS, programSession } from './program_session.js';

const SETTINGS = { welcomed: true, lang: 'en' };
const MINUTE = 60_000;
const DAY = 24 * 60 * MINUTE;
const TODAY = Math.floor(Date.now() / DAY) * DAY;
// The scheduler's clock starts at 05:59 today, UTC.
const CLOCK_START = TODAY + (5 * 60 + 59) * MINUTE;
const NOW_S = Math.floor(Date.now() / 1000);

const codexLimits = {
  rateLimits: {
    limitId: 'codex',
    primary: { usedPercent: 0, windowDurationMins: 300, resetsAt: NOW_S + 5 * 3600 },
    secondary: { usedPercent: 10, windowDurationMins: 10080, resetsAt: NOW_S + 6 * 86400 },
  },
};

const clockText = (ms) => new Intl.DateTimeFormat('en', { hour: '2-digit', minute: '2-digit', timeZone: 'UTC' }).format(ms);

const e2e = programSession({
  program: {
    env: {
      PATH: TOOL_PATH,
      TZ: 'UTC',
      GAUGEWATCH_AUTOSTART_PERIOD_MS: '200',
      GAUGEWATCH_AUTOSTART_CLOCK_OFFSET_MS: String(CLOCK_START - Date.now()),
    },
    prepareHome: (home) => installStartingCodex(home, codexLimits),
  },
  browser: { viewport: { width: 380, height: 1400 }, timezoneId: 'UTC', locale: 'en-US' },
  settings: SETTINGS,
});

const nextLineOf = async (block) => (await block.locator('.info', { hasText: 'Next start:' }).textContent()) ?? '';

test('a daily start set for a time just passed fires, and the block shows it as the program tells it', async () => {
  const { program, browser, invoke } = e2e;
  const { page } = await openMainView(browser, `${program.origin}/index.html`, Date.now());
  await page.locator('footer button[data-do="settings"]').click();
  const block = page.locator('[data-block="autostart"]');
  await block.locator('input[data-as="on"]:not([disabled])').waitFor();

  // Switched on, Codex (the only tool offered) is ticked and the default 07:00 is an hour ahead.
  await block.locator('input[data-as="on"]').check();
  await block.locator('input[data-as="target"][data-target="codex"]:checked').waitFor();
  // The program plans the start once the page's settings reach it.
  const planned = await until('the planned start', async () => {
    const answer = (await invoke('autostart_state', {})).ok;
    return answer.next && answer;
  });
  assert.equal(planned.next, TODAY + 7 * 60 * MINUTE);
  await until('the next start', async () => (await nextLineOf(block)) === `Next start: today at ${clockText(planned.next)}`);
  await page.screenshot({ path: `${ARTIFACTS}autostart-planned.png`, fullPage: true });

  // 05:30 lies within the three hours after which a missed start is still made: it starts now.
  const time = block.locator('input[data-as="time"]');
  await time.fill('05:30');
  await time.press('Enter');
  const last = block.locator('.aslast');
  await last.waitFor({ timeout: WAIT_MS });
  const view = (await invoke('autostart_state', {})).ok;
  assert.deepEqual(view.last.results, [{ outcome: 'ok', target: 'codex' }]);
  assert.match(await last.textContent(), /^Last start: .* \(Codex\)$/);
  assert.equal(view.next, TODAY + DAY + (5 * 60 + 30) * MINUTE, 'done for today: tomorrow at 05:30');
  await until('the next line', async () => (await nextLineOf(block)) === `Next start: tomorrow at ${clockText(view.next)}`);
  const prompts = (await readFile(join(program.home, 'codex-exec.log'), 'utf8')).trim().split('\n');
  assert.equal(prompts.length, 1);
  assert.match(prompts[0], /^exec .*OK$/);

  // Repeating every 5:01 brings the next start forward to 5 hours and a minute after this one.
  await block.locator('input[data-as="repeat"]').check();
  await block.getByText('at most 4.', { exact: false }).waitFor();
  const repeating = await until('the repeat start', async () => {
    const answer = (await invoke('autostart_state', {})).ok;
    return answer.next < view.next && answer;
  });
  assert.ok(Math.abs(repeating.next - (view.last.at + 301 * MINUTE)) < MINUTE, `next ${repeating.next}, last ${view.last.at}`);
  await until('the repeat line', async () => (await nextLineOf(block)) === `Next start: today at ${clockText(repeating.next)}`);
  await page.screenshot({ path: `${ARTIFACTS}autostart-started.png`, fullPage: true });
  await page.close();
});
