// The panel's main view drawn from what the real program sends: sample data switched on through
// the bridge, one card per tool, bars coloured by pace with time marks, the Antigravity error, the
// Refresh button's round trip, the popover fitted after `refit`, and the item lists the page hands
// to the native side accepted by its decoder. The view must equal the one drawn from the golden
// sample snapshot of the page tests at the same moment.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { paceRgb } from '../../ui/colors.js';
import { sampleSnapshot } from '../ui/panel/fixtures/snapshots.js';
import { startPageHost } from '../ui/support/pageHost.js';
import { openMainView, pressRefresh, settledView, until } from './main_view.js';
import { ARTIFACTS, programSession } from './program_session.js';

const SETTINGS = { welcomed: true, lang: 'en' };

// The panel is set up while no page is open, so that no page keeps history of the sample run
// before the views under test load.
const e2e = programSession({
  browser: { viewport: { width: 380, height: 900 } },
  settings: SETTINGS,
  setUp: async ({ invoke }) => assert.deepEqual(await invoke('demo_set', { on: true }), { ok: null }),
});

/** The same view drawn by a stand-in host from the golden sample snapshot of time `at`. */
async function goldenView(now, at) {
  const answers = { settings_read: JSON.stringify(SETTINGS), app_version: '1.0.37', is_store: false, history_read: '' };
  const host = await startPageHost({
    commands: new Proxy({}, { get: (_, name) => () => answers[name] ?? null }),
  });
  try {
    const page = await e2e.browser.newPage();
    await page.clock.setFixedTime(now);
    await page.goto(`${host.url}/index.html`);
    await host.streamsOpen(1);
    await until('the stand-in page to be ready', () => host.calls.some((call) => call.name === 'ready'));
    host.emit('snapshot', sampleSnapshot(at));
    await page.waitForFunction(() => document.querySelector('footer .sub')?.textContent.startsWith('Updated'));
    const html = await page.locator('.scroll').innerHTML();
    await page.close();
    return html;
  } finally {
    await host.close();
  }
}

/** The shortest decimal that reads back as the same 32-bit float, as the native side writes it. */
function shortestFloat32(value) {
  const single = Math.fround(value);
  for (let digits = 1; digits <= 9; digits++) {
    const candidate = Number(single.toPrecision(digits));
    if (Math.fround(candidate) === single) return candidate;
  }
  return single;
}

/** An item list as the native side keeps it: page-only keys dropped, floats as 32-bit values. */
function asKept(items) {
  const float = (value) => (typeof value === 'number' ? shortestFloat32(value) : null);
  return items.map(({ left, key, ...item }) => ({
    level: null,
    tip: null,
    lead: null,
    used: false,
    grey: false,
    ...item,
    pace: float(item.pace),
    gauges: (item.gauges ?? []).map((gauge) => ({ ...gauge, pace: float(gauge.pace), mark: float(gauge.mark) })),
  }));
}

test('sample data from the program: the main view, Refresh and refit', async () => {
  const { program, browser } = e2e;
  const now = Date.now();
  const { page, calls } = await openMainView(browser, `${program.origin}/index.html`, now);
  const view = await settledView(page);

  assert.equal(view.html, await goldenView(now, view.at), 'the view equals the golden sample snapshot drawn at the same time');

  const cards = await page.$$eval('[data-card]', (all) => all.map((card) => card.dataset.card));
  assert.deepEqual(cards, ['a', 'x', 'c'], 'Antigravity, Codex and Claude Code, one card each');
  assert.equal(await page.locator('[data-card="a"] .err').textContent(), 'Antigravity is not open. Open it to see its limits.');
  const cells = await page.$$eval('[data-card] .cell[data-pace]', (all) =>
    all.map((cell) => ({
      pace: Number(cell.dataset.pace),
      colour: cell.querySelector('.i').style.background.replaceAll(' ', ''),
      mark: Boolean(cell.querySelector('.mark')),
    })),
  );
  assert.ok(cells.length >= 3, 'both Codex windows and at least the weekly Claude Code window have bars');
  for (const cell of cells) {
    assert.equal(cell.colour, paceRgb(cell.pace));
    assert.equal(cell.mark, true);
  }
  await page.screenshot({ path: `${ARTIFACTS}panel-main-program.png`, fullPage: true });

  // Refresh reaches the program, which answers with a new snapshot that clears the busy mark.
  assert.deepEqual(await pressRefresh(page, calls), { ok: null });

  // Showing the panel emits refit; the page answers with its content height, which the program accepts.
  calls.length = 0;
  await page.evaluate(() =>
    fetch('/emit/refit', {
      method: 'POST',
      headers: { 'Gaugewatch-Session': localStorage.getItem('gaugewatch-session') },
      body: 'null',
    }),
  );
  const resize = await until('resize_popover', () => calls.find((call) => call.name === 'resize_popover'));
  const fitted = await page.evaluate(() => {
    const part = (selector) => document.querySelector(selector)?.getBoundingClientRect().height ?? 0;
    const content = document.querySelector('.scroll').scrollHeight + part('footer') + part('.grab') + part('.updline') + 2;
    return Math.min(content, Math.max(120, screen.availHeight - 12));
  });
  assert.ok(Math.abs(resize.args.height - fitted) <= 1, `${resize.args.height} vs ${fitted}`);
  assert.deepEqual(resize.answer, { ok: null });
  await page.close();
});

test('the item lists the page sends after a sample snapshot are accepted and kept as 32-bit values', async () => {
  const { program, browser, invoke } = e2e;
  const { page, calls } = await openMainView(browser, `${program.origin}/index.html`, Date.now());
  const { invoked } = await settledView(page);
  const lists = ['set_tray_items', 'set_strip_items'];
  const sentByPage = invoked.filter((call) => lists.includes(call.name));
  const answered = () => calls.filter((call) => lists.includes(call.name));
  assert.ok(lists.every((name) => sentByPage.some((call) => call.name === name)), 'both item lists were sent');
  await until('the answers to the item lists', () => answered().length >= sentByPage.length);
  for (const call of answered()) {
    assert.deepEqual(call.answer, { ok: null }, JSON.stringify(call.args));
  }

  const strip = sentByPage.filter((call) => call.name === 'set_strip_items').at(-1).args.items;
  assert.ok(strip.some((item) => item.gauges?.length), 'the sample snapshot gives rings to the meter');
  for (const item of strip) {
    for (const level of [item.level, ...(item.gauges ?? []).map((gauge) => gauge.level)]) {
      assert.ok(level === null || level === undefined || Number.isInteger(level), `level ${level}`);
    }
  }
  const kept = await invoke('strip_items', {});
  assert.deepEqual(kept.ok, asKept(strip));
  await page.close();
});
