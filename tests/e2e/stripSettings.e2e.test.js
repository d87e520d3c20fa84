// The floating meter and the new settings blocks against the real program, with a fake Codex in
// its home folder and a fake ntfy server on loopback: the meter draws the program's items, its
// buttons reach the panel and what they change persists; the menu-bar, meter, notifications and
// phone blocks change what they should.
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { createServer } from 'node:http';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { launchChromium } from '../ui/support/browser.js';
import { readQrCodes } from '../ui/support/qrRead.js';
import { installCodex, setCodexLimits, TOOL_PATH } from './home_tools.js';
import { WAIT_MS, browserSession, openMainView, pressRefresh, recordCommands, until } from './main_view.js';
import { startProgram } from './program.js';

const ARTIFACTS = fileURLToPath(new URL('../../test-artifacts/', import.meta.url));
const BASE = { welcomed: true, lang: 'en', alerts: [] };
const NOW_S = Math.floor(Date.now() / 1000);

function codexLimits(sessionUsed) {
  const codex = {
    limitId: 'codex',
    primary: { usedPercent: sessionUsed, windowDurationMins: 300, resetsAt: NOW_S + 4 * 3600 },
    secondary: { usedPercent: 10, windowDurationMins: 10080, resetsAt: NOW_S + 5 * 86400 },
  };
  const fast = { limitId: 'codex_fast', limitName: 'Fast model', primary: { usedPercent: 90, windowDurationMins: 300, resetsAt: NOW_S + 2 * 3600 } };
  return { rateLimits: { ...codex, planType: 'plus' }, rateLimitsByLimitId: { codex, codex_fast: fast } };
}

let program;
let browser;
let invoke;
let ntfy;
const pushes = [];

before(async () => {
  ntfy = createServer((request, response) => {
    let body = '';
    request.on('data', (chunk) => (body += chunk));
    request.on('end', () => {
      pushes.push(JSON.parse(body));
      response.writeHead(200, { 'Content-Type': 'application/json' }).end('{}');
    });
  });
  await new Promise((resolve) => ntfy.listen(0, '127.0.0.1', resolve));
  program = await startProgram({
    env: { PATH: TOOL_PATH, GAUGEWATCH_NTFY_URL: `http://127.0.0.1:${ntfy.address().port}` },
    prepareHome: (home) => installCodex(home, codexLimits(25)),
  });
  browser = await launchChromium({ viewport: { width: 380, height: 900 } });
  await mkdir(ARTIFACTS, { recursive: true });
  invoke = await browserSession(browser, program);
});

after(async () => {
  try {
    await browser?.close();
    await program?.stop();
  } finally {
    // Closed whatever the program's end met: an open server would keep the run from ever ending.
    await new Promise((resolve) => ntfy?.close(resolve) ?? resolve());
  }
});

const stored = async () => JSON.parse((await invoke('settings_read', {})).ok);
const writeSettings = async (settings) => assert.deepEqual(await invoke('settings_write', { text: JSON.stringify(settings) }), { ok: null });
const lastCall = (calls, name) => calls.filter((call) => call.name === name).at(-1);

/** Screenshots of a settings block in the light and the dark colours (a colour change redraws the view). */
async function shootBlock(page, key) {
  for (const scheme of ['light', 'dark']) {
    await page.emulateMedia({ colorScheme: scheme });
    const clip = await page.evaluate(
      (selector) =>
        new Promise((resolve) =>
          requestAnimationFrame(() =>
            requestAnimationFrame(() => {
              const block = document.querySelector(selector);
              block.scrollIntoView();
              const { x, y, width, height } = block.getBoundingClientRect();
              resolve({ x, y, width, height: Math.min(height, window.innerHeight - y) });
            }),
          ),
        ),
      `section[data-block="${key}"]`,
    );
    await page.screenshot({ path: `${ARTIFACTS}settings-${key}-${scheme}.png`, clip });
  }
  await page.emulateMedia({ colorScheme: 'light' });
}

test('settings blocks: the status item groups, the meter on and off, a threshold that fires, a phone channel', async () => {
  await writeSettings(BASE);
  await setCodexLimits(program.home, codexLimits(25));
  const { page, calls } = await openMainView(browser, `${program.origin}/index.html`, Date.now());
  await page.locator('button[data-do="settings"]').click();
  const menubar = page.locator('section[data-block="menubar"]');
  await menubar.waitFor();

  // Menu bar: ticking the fast model's group puts exactly that group in the status item.
  const fastSwitch = menubar.getByLabel('ChatGPT: Fast model');
  const fastId = await fastSwitch.getAttribute('data-id');
  await fastSwitch.check();
  await until('the bar choice stored', async () => (await stored()).bar?.[0] === fastId);
  const tray = await until('the new status items', () => {
    const items = lastCall(calls, 'set_tray_items')?.args.items;
    return items?.length === 1 && items[0].tip.includes('Fast model') && lastCall(calls, 'set_tray_items');
  });
  assert.deepEqual(tray.answer, { ok: null });
  await shootBlock(page, 'menubar');

  // Floating meter: on, then its choices, then off again.
  const meter = page.locator('section[data-block="meter"]');
  await meter.getByLabel('Show a floating meter').check();
  await until('the meter switched on', () => calls.some((call) => call.name === 'strip_set' && call.args.on === true && call.answer.ok === null));
  // The page switches the meter before it stores the choice.
  await until('the meter stored on', async () => (await stored()).strip === true);
  await meter.getByLabel('Stack models vertically').waitFor();
  assert.equal(await meter.getByLabel('ChatGPT: Fast model').isChecked(), true, 'without a choice the meter shows every group');
  await shootBlock(page, 'meter');
  await meter.getByLabel('Show a floating meter').uncheck();
  await until('the meter switched off', () => calls.some((call) => call.name === 'strip_set' && call.args.on === false));
  await until('the meter stored off', async () => (await stored()).strip === false);

  // Notifications: 75% used chosen; the next reading at 80% used fires an alert through notify.
  const alerts = page.locator('section[data-block="alerts"]');
  await alerts.getByLabel('75%').check();
  await until('the threshold stored', async () => JSON.stringify((await stored()).alerts) === '[75]');
  await shootBlock(page, 'alerts');

  // Phone: a typed address is cleaned to a topic; a made one gets QR codes and a test push.
  const phone = page.locator('section[data-block="phone"]');
  await phone.getByRole('button', { name: "I'll type my own" }).click();
  const field = phone.getByLabel('Channel name');
  await field.fill('https://ntfy.sh/my topic/ü!');
  await field.press('Tab');
  await until('the typed topic cleaned', async () => (await stored()).ntfyTopic === 'mytopic');
  await phone.getByRole('button', { name: 'Create one for me' }).click();
  const topic = await until('a made topic', async () => /^limits-[0-9a-f]{20}$/.test((await stored()).ntfyTopic ?? '') && (await stored()).ntfyTopic);
  await phone.getByText('Add the channel with a QR code instead').click();
  const codes = await readQrCodes(phone.locator('details.qrfold').nth(1).locator('.qrbox svg'));
  assert.deepEqual(codes, [`ntfy://ntfy.sh/${topic}?display=Gaugewatch`, `https://ntfy.sh/${topic}`]);
  assert.equal(await phone.locator('details.qrfold').nth(0).getAttribute('open'), null, 'the store codes fold away once a topic is set');
  await phone.getByRole('button', { name: 'Save and send a test notification' }).click();
  await phone.getByText('Sent. Check your phone.').waitFor();
  assert.deepEqual(pushes.at(-1), { topic, title: 'Gaugewatch', message: 'Notifications are on.' });
  await shootBlock(page, 'phone');

  await page.locator('button[data-do="back"]').click();
  await setCodexLimits(program.home, codexLimits(80));
  await pressRefresh(page, calls);
  const alert = await until('the threshold alert', () => calls.find((call) => call.name === 'notify' && call.args.body === '20% left.'));
  assert.equal(alert.args.title, 'ChatGPT: 5-hour limit');
  await until('the phone copy of the alert', () => pushes.some((push) => push.message === '20% left.' && push.topic === topic));
  await page.close();
});

async function openStrip() {
  // Wide enough for the bar, as the native side sizes the strip's window to it.
  const strip = await browser.newPage();
  await strip.setViewportSize({ width: 900, height: 200 });
  strip.calls = recordCommands(strip);
  await strip.goto(`${program.origin}/strip.html`);
  await strip.waitForFunction(() => document.querySelectorAll('#items .item[data-id]').length === 2, null, { timeout: WAIT_MS });
  return strip;
}

test('the meter draws the program\'s items; its buttons reach the panel and what they change persists', async () => {
  await writeSettings({ ...BASE, strip: true, theme: 'light' });
  await setCodexLimits(program.home, codexLimits(25));
  const { page, calls } = await openMainView(browser, `${program.origin}/index.html`, Date.now());
  await until('the meter switched on at start', () => calls.some((call) => call.name === 'strip_set' && call.args.on === true));
  const strip = await openStrip();
  const items = await strip.$$eval('#items .item', (all) =>
    all.map((item) => ({ name: item.querySelector('.name')?.textContent, rings: item.querySelectorAll('svg.ring').length })),
  );
  assert.deepEqual(items, [
    { name: 'ChatGPT', rings: 2 },
    { name: 'ChatGPT Fast model', rings: 1 },
  ]);
  assert.ok(items.every((item) => item.rings >= 1), JSON.stringify(items));
  await strip.screenshot({ path: `${ARTIFACTS}strip-program-light.png` });

  // Open: the program takes the press (where the panel goes is the window tests' part).
  await strip.locator('[data-open]').click();
  const open = await until('the open press', () => strip.calls.find((call) => call.name === 'strip_open_panel'));
  assert.deepEqual(open.answer, { ok: null });

  // Layout, on top and theme: the panel decides, tells the strip, and stores the choice.
  await strip.locator('[data-layout]').click();
  await strip.waitForFunction(() => document.getElementById('strip').classList.contains('vert'));
  await until('the stacked layout stored', async () => (await stored()).stripVertical === true);
  await strip.locator('[data-on-top]').click();
  await strip.waitForFunction(() => document.querySelector('[data-on-top]').getAttribute('aria-pressed') === 'false');
  await until('on-top stored', async () => (await stored()).onTop === false);
  await strip.locator('[data-theme-flip]').click();
  await strip.waitForFunction(() => document.documentElement.dataset.theme === 'dark');
  await until('the theme stored', async () => (await stored()).theme === 'dark');
  await strip.screenshot({ path: `${ARTIFACTS}strip-program-stacked-dark.png` });

  // Reorder, stacked: the second item dragged above the first; the panel stores the order.
  const ids = await strip.$$eval('#items .item[data-id]', (all) => all.map((item) => item.dataset.id));
  const box = async (id) => strip.locator(`.item[data-id="${id}"] .name`).boundingBox();
  const second = await box(ids[1]);
  const first = await box(ids[0]);
  await strip.mouse.move(second.x + 5, second.y + second.height / 2);
  await strip.mouse.down();
  await strip.mouse.move(second.x + 5, first.y, { steps: 6 });
  await strip.mouse.up();
  await until('the new order stored', async () => JSON.stringify((await stored()).stripOrder) === JSON.stringify([ids[1], ids[0]]));

  // A new strip page, as after a restart of the meter, comes up in the stored layout and order.
  await strip.close();
  const again = await openStrip();
  await again.waitForFunction(() => document.getElementById('strip').classList.contains('vert'));
  // The panel hands the program the items in the new order just after it stores the order.
  await again.waitForFunction(
    (order) => [...document.querySelectorAll('#items .item[data-id]')].map((item) => item.dataset.id).join() === order,
    [ids[1], ids[0]].join(),
    { timeout: WAIT_MS },
  );
  await again.close();
  await page.close();
});
