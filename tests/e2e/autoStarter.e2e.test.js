// The auto-starter block of the settings against the real program: the daily time, the repeat
// interval and the Antigravity consent are stored in settings.json as the user sets them.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { TOOL_PATH } from './home_tools.js';
import { openMainView, until } from './main_view.js';
import { ARTIFACTS, programSession } from './program_session.js';

const SETTINGS = { welcomed: true, lang: 'en', autoStart: { on: true, targets: ['antigravityGemini'] } };

const e2e = programSession({
  program: { env: { PATH: TOOL_PATH } },
  browser: { viewport: { width: 380, height: 1400 } },
  settings: SETTINGS,
});

/** The stored auto-start settings once `check` accepts them. */
async function storedAutoStart(what, check) {
  return until(what, async () => {
    const { ok } = await e2e.invoke('settings_read', {});
    const autoStart = JSON.parse(ok).autoStart;
    return check(autoStart) && autoStart;
  });
}

test('the auto-starter stores the daily time, the repeat interval and the consent to start Antigravity', async () => {
  const { program, browser } = e2e;
  // Once the main view is drawn, its buttons answer.
  const { page } = await openMainView(browser, `${program.origin}/index.html`, Date.now());
  await page.locator('footer button[data-do="settings"]').click();
  const block = page.locator('[data-block="autostart"]');
  await block.waitFor();

  const time = block.locator('input[data-as="time"]');
  await time.fill('08:30');
  await time.press('Enter');
  await storedAutoStart('the time', (auto) => auto.time === '08:30');

  await block.locator('input[data-as="repeat"]').check();
  await storedAutoStart('repeat on', (auto) => auto.repeat === true);
  const interval = block.locator('input[data-as="interval"]');
  await interval.fill('4:5');
  await interval.press('Enter');
  await block.getByText('The saved interval (5:01) stays in use.', { exact: false }).waitFor();
  await interval.fill('4:05');
  await interval.press('Enter');
  const stored = await storedAutoStart('the interval', (auto) => auto.interval === '4:05');
  assert.equal(stored.time, '08:30', 'earlier changes are kept');
  await block.getByText('at most 5.', { exact: false }).waitFor();

  // Starting Antigravity automatically needs the user's consent first; until then nothing is stored.
  await block.locator('button[data-do="as-mode"][data-value="auto"]').click();
  const consent = block.locator('.asconsent');
  await consent.waitFor();
  assert.match(await consent.innerText(), /Allow Auto-Starter to send prompts\?/);
  assert.equal((await storedAutoStart('the settings', () => true)).agyConsent, false);
  await page.screenshot({ path: `${ARTIFACTS}autostarter-consent.png`, fullPage: true });

  await consent.locator('button[data-do="as-consent-yes"]').click();
  const agreed = await storedAutoStart('the consent', (auto) => auto.agyConsent === true);
  assert.deepEqual(agreed, {
    on: true, time: '08:30', repeat: true, interval: '4:05', targets: ['antigravityGemini'], agyMode: 'auto', agyConsent: true,
  });
  // The block is drawn again after the settings are stored, so the choice shows a moment later.
  await block.locator('button[data-do="as-mode"][data-value="auto"][aria-pressed="true"]').waitFor();
  await page.screenshot({ path: `${ARTIFACTS}autostarter-settings.png`, fullPage: true });
  await page.close();
});
