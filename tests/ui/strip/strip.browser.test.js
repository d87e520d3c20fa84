// The meter page in headless Chromium against a stand-in host: drawing, fitting to the screen,
// the layout's shift, reordering, presses and the start-up's settings.
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { launchChromium } from '../support/browser.js';
import { startPageHost } from '../support/pageHost.js';
import { countSentCalls, sentAfterTwoFrames } from '../support/sentCalls.js';
import { until } from '../support/until.js';

const ARTIFACTS = fileURLToPath(new URL('../../../test-artifacts/', import.meta.url));
let browser;
// Strips still open when a test fails before closing its own: closed at the end, so that a
// failure ends the run instead of leaving a host that keeps it alive.
const openStrips = new Set();

before(async () => {
  browser = await launchChromium({ viewport: { width: 1600, height: 300 } });
  await mkdir(ARTIFACTS, { recursive: true });
});

after(async () => {
  for (const strip of [...openStrips]) await strip.close();
  await browser?.close();
});

const gauge = (letter, level, reset) => ({ letter, level, pace: 0.2, mark: 40, text: `${level}%`, ...(reset ? { reset } : {}) });

/** A meter item of one group as the panel builds it. */
function item(id, name, extra = {}) {
  return {
    id,
    name,
    title: `${name} 60%`,
    level: 60,
    pace: 0.2,
    tip: `${name} — 5-hour limit: 60% left`,
    used: false,
    grey: false,
    gauges: [gauge('S', 60, '14:30'), gauge('W', 80, 'Mon 09:00')],
    ...extra,
  };
}

const SIX = ['claude', 'codex', 'gemini', 'agy-claude', 'grok', 'kiro'].map((id, i) =>
  item(id, ['Claude Code', 'ChatGPT', 'Gemini models', 'Claude models', 'Grok', 'Kiro'][i], { start: { target: `t-${id}`, label: `Start ${id}` } }),
);

/** Opens the strip over a stand-in host; `screen` is the available screen size the page sees. */
async function openStrip({ items = SIX, settings = { lang: 'en' }, vertical = false, screen = { width: 1600, height: 900 }, commands = {} } = {}) {
  const host = await startPageHost({
    commands: {
      settings_read: () => JSON.stringify(settings),
      strip_items: () => items,
      strip_layout_get: () => vertical,
      strip_resize: () => null,
      strip_reorder: () => null,
      strip_open_panel: () => null,
      error_report_lang: () => null,
      ...commands,
    },
  });
  const page = await browser.newPage();
  const resizes = () => host.calls.filter((call) => call.name === 'strip_resize').map((call) => call.args);
  const strip = {
    host,
    page,
    resizes,
    async close() {
      openStrips.delete(strip);
      await page.close();
      await host.close();
    },
  };
  openStrips.add(strip);
  await page.addInitScript((size) => {
    window.screenSize = size;
    Object.defineProperty(Screen.prototype, 'availWidth', { get: () => window.screenSize.width });
    Object.defineProperty(Screen.prototype, 'availHeight', { get: () => window.screenSize.height });
  }, screen);
  await countSentCalls(page, 'strip_resize');
  await page.goto(`${host.url}/strip.html`);
  await host.streamsOpen(1);
  // Open means drawn, and the window asked for once the items were drawn has reached the host (a
  // window asked for before they came, empty, may come first).
  await page.waitForFunction(() => document.querySelector('#items > *'));
  const sent = await sentAfterTwoFrames(page);
  await until(() => resizes().length >= sent, 'the window asked for once the items were drawn');
  return strip;
}

const classes = (page) => page.evaluate(() => [...document.getElementById('strip').classList].sort().join(' '));

test('each item is drawn with its name, start button, rings, numbers and reset times; odd items never break the page', async () => {
  const odd = [
    { ...item('claude', 'Claude Code'), lead: 'Left:' },
    { title: 'Grok …', level: null, pace: null, tip: 'Grok — Has reset, waiting for a new reading' },
    { id: 'kiro', title: 'Kiro Sign in', grey: true, gauges: [{ letter: 'S', level: 0, text: 'Sign in' }], name: 'Kiro' },
    {},
    null,
    'not an item',
    { ...item('codex', 'ChatGPT'), title: 'ChatGPT 60% left', tail: 'left', start: { target: 'codex', label: 'Start', kind: 'fail', full: 'Codex could not start', why: 'no network' } },
  ];
  const strip = await openStrip({ items: odd });
  const { page } = strip;
  const drawn = await page.$$eval('#items .item', (all) =>
    all.map((el) => ({
      id: el.dataset.id ?? null,
      name: el.querySelector('.name')?.textContent ?? null,
      rings: el.querySelectorAll('svg.ring').length,
      letters: [...el.querySelectorAll('svg.ring text')].map((letter) => letter.textContent).join(''),
      nums: [...el.querySelectorAll('.num')].map((num) => num.textContent),
      resets: [...el.querySelectorAll('.rst')].map((rst) => `${rst.textContent}${rst.classList.contains('far') ? ' far' : ''}`),
      tail: el.querySelector('.tail')?.textContent ?? null,
      go: el.querySelector('.go')?.className ?? null,
    })),
  );
  assert.deepEqual(drawn, [
    { id: 'claude', name: 'Claude Code', rings: 2, letters: 'SW', nums: ['60%', '80%'], resets: ['14:30', 'Mon 09:00 far'], tail: null, go: null },
    { id: null, name: null, rings: 1, letters: '', nums: ['Grok …'], resets: [], tail: null, go: null },
    { id: 'kiro', name: 'Kiro', rings: 1, letters: 'S', nums: ['Sign in'], resets: [], tail: null, go: null },
    { id: null, name: null, rings: 1, letters: '', nums: [''], resets: [], tail: null, go: null },
    { id: 'codex', name: 'ChatGPT', rings: 2, letters: 'SW', nums: ['60%', '80%'], resets: ['14:30', 'Mon 09:00 far'], tail: 'left', go: 'go st-fail' },
  ]);
  assert.equal(await page.locator('#items > .lead').textContent(), 'Left:');
  assert.equal(await page.locator('#items .item').nth(1).getAttribute('title'), 'Grok — Has reset, waiting for a new reading');
  // The rings: the level arc in the pace's colour, the empty one grey with no arc.
  const arcs = await page.$$eval('svg.ring', (rings) => rings.map((ring) => ring.querySelectorAll('circle[stroke-dasharray]').length));
  assert.deepEqual(arcs, [1, 1, 0, 0, 0, 1, 1]);
  assert.equal(await page.locator('.go[data-why]').count(), 1, 'a failed start shows why instead of starting again');
  assert.ok((await page.locator('.go').getAttribute('title')).includes('Click to see it in the panel'));
  assert.equal(await page.evaluate(() => document.getElementById('strip').classList.contains('hasgo')), true);
  assert.ok(strip.resizes().at(-1).width > 200, 'the window is sized to the bar');

  // A later list that is no list at all empties the bar instead of breaking it.
  strip.host.emit('strip-items', { not: 'a list' });
  await page.waitForFunction(() => document.querySelectorAll('#items .item').length === 0);
  await strip.close();
});

test('a narrow screen tightens the row, drops start buttons, then far resets, then all resets, and stacks last', async () => {
  const strip = await openStrip();
  const { page } = strip;
  // The bar's width under each step, measured once on a wide screen.
  const widths = await page.evaluate(() => {
    const bar = document.getElementById('strip');
    const steps = [[], ['tight'], ['tight', 'nogo'], ['tight', 'nogo', 'norf'], ['tight', 'nogo', 'nors']];
    return steps.map((step) => {
      bar.classList.remove('tight', 'nogo', 'norf', 'nors');
      bar.classList.add(...step);
      return bar.getBoundingClientRect().width;
    });
  });
  for (let i = 1; i < widths.length; i++) assert.ok(widths[i] < widths[i - 1], `step ${i} is narrower: ${widths}`);
  const expected = ['hasgo', 'hasgo tight', 'hasgo nogo tight', 'hasgo nogo norf tight', 'hasgo nogo nors tight'];
  for (const [i, width] of widths.entries()) {
    await page.evaluate((w) => (window.screenSize = { width: w, height: 900 }), Math.ceil(width) + 24);
    await until(async () => (await classes(page)) === expected[i], `classes ${expected[i]}`);
  }
  await page.evaluate((w) => (window.screenSize = { width: w, height: 900 }), Math.floor(widths.at(-1)) + 10);
  await until(async () => (await classes(page)) === 'hasgo vert', 'the stacked layout');
  // The resize that the new layout sends comes after the class has changed.
  await until(() => typeof strip.resizes().at(-1)?.height === 'number', 'a stacked bar to send its height');
  await page.screenshot({ path: `${ARTIFACTS}strip-narrow-stacked.png` });
  await strip.close();
});

test('a room told for another screen width is ignored; zero, negative and missing rooms are no room', async () => {
  const wide = { width: 2400, height: 900 };
  const strip = await openStrip({ screen: wide });
  const { page, host } = strip;
  assert.equal(await classes(page), 'hasgo', 'the whole row fits a wide screen');
  const full = await page.evaluate(() => document.getElementById('strip').getBoundingClientRect().width);
  for (const room of [0, -50, null, 'wide']) host.emit('strip-room', room);
  host.emit('strip-room', Math.floor(full)); // told for this screen width: the bar must shrink
  await until(async () => (await classes(page)).includes('tight'), 'the told room to count');
  // The screen changes width: the room told for the other width no longer counts.
  await page.evaluate(() => (window.screenSize = { width: 2500, height: 900 }));
  await until(async () => (await classes(page)) === 'hasgo', 'the room to be ignored');
  await page.evaluate((size) => (window.screenSize = size), wide);
  await until(async () => (await classes(page)).includes('tight'), 'the room to count again');
  await strip.close();
});

test('flipping between stacked and row keeps the bottom edge: the shift is the height difference, both ways', async () => {
  const strip = await openStrip({ vertical: true });
  const { page, host, resizes } = strip;
  await until(async () => (await classes(page)).includes('vert'), 'the stacked start');
  // The layout's answer may be drawn before the items are, so the first stacked window can be empty.
  await until(async () => (await page.locator('#items .item').count()) === SIX.length, 'the six items');
  // Windows for the items drawn so far may come first: wait for the one sized for all six.
  await until(() => resizes().at(-1)?.height > 100, 'the stacked window of six items');
  await page.screenshot({ path: `${ARTIFACTS}strip-stacked-light.png` });

  // The first resize after the flip that changes the layout; a late one of the old layout may come
  // first. The shift is measured against the window the resize before it asked for.
  const flipped = async (from) => {
    const flip = await until(() => resizes().slice(from).find((args) => args.shift !== null), 'the flip');
    const all = resizes();
    return { flip, before: all[all.indexOf(flip) - 1] };
  };
  const count = resizes().length;
  host.emit('strip-layout', false);
  const toRow = await flipped(count);
  const hostHeight = Math.max(36, toRow.before.height);
  assert.ok(hostHeight > 100, `six stacked items are tall: ${toRow.before.height}`);
  assert.equal(toRow.flip.shift, hostHeight - 36);
  assert.equal(toRow.flip.height, null);
  assert.equal(await page.locator('[data-layout]').getAttribute('title'), 'Stack models vertically');

  const again = resizes().length;
  host.emit('strip-layout', true);
  const toStacked = await flipped(again);
  assert.equal(toStacked.before.height, null);
  assert.equal(toStacked.flip.shift, 36 - Math.max(36, toStacked.flip.height));
  assert.equal(toStacked.flip.height, toRow.before.height);
  assert.equal(await page.locator('[data-layout]').getAttribute('title'), 'Show models in one row');
  await strip.close();
});

async function centreOf(page, selector) {
  const box = await page.locator(selector).boundingBox();
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

test('dragging a name reorders and reports the order once; a short press or the same order sends nothing', async () => {
  const strip = await openStrip({ items: SIX.slice(0, 3) });
  const { page, host } = strip;
  const reorders = () => host.calls.filter((call) => call.name === 'strip_reorder');
  const first = await centreOf(page, '.item[data-id="claude"] .name');

  // Less than 4 px: no drag.
  await page.mouse.move(first.x, first.y);
  await page.mouse.down();
  await page.mouse.move(first.x + 3, first.y);
  await page.mouse.up();
  // Out and back to the same place: no new order.
  const second = await centreOf(page, '.item[data-id="codex"]');
  await page.mouse.move(first.x, first.y);
  await page.mouse.down();
  await page.mouse.move(second.x + 80, first.y, { steps: 5 });
  await page.mouse.move(first.x - 30, first.y, { steps: 5 });
  await page.mouse.up();
  assert.equal(reorders().length, 0);

  // A real move past the second item; new items arriving meanwhile wait for the drop.
  await page.mouse.move(first.x, first.y);
  await page.mouse.down();
  await page.mouse.move(second.x + 60, first.y, { steps: 5 });
  await until(async () => (await page.locator('.item.dragging').count()) === 1, 'the drag');
  host.emit('strip-items', [item('grok', 'Grok')]);
  // Events arrive in order: once the theme that follows the items is applied, the items have arrived.
  host.emit('theme', 'dark');
  await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark');
  assert.equal(await page.locator('#items .item').count(), 3, 'nothing is redrawn under the pointer');
  await page.mouse.up();
  await until(() => reorders().length === 1);
  assert.deepEqual(reorders()[0].args, { ids: ['codex', 'claude', 'gemini'] });
  await page.waitForFunction(() => document.querySelectorAll('#items .item').length === 1);
  assert.equal(await page.locator('#items .item').getAttribute('data-id'), 'grok');
  await strip.close();
});

test('a drag ends however it ends: let go outside the meter, cancelled or the window left; later items are drawn', async () => {
  const strip = await openStrip({ items: SIX.slice(0, 3) });
  const { page, host } = strip;
  const reorders = () => host.calls.filter((call) => call.name === 'strip_reorder');
  const itemIds = () => page.$$eval('#items .item', (all) => all.map((el) => el.dataset.id).join(','));
  const endings = {
    // Past the second item, so that the dragged one moves in the page, then down off the bar.
    'let go outside': async (at) => {
      await page.mouse.move(at.x, 280, { steps: 5 });
      await page.mouse.up();
    },
    cancelled: async () => {
      await page.evaluate(() => document.getElementById('items').dispatchEvent(new PointerEvent('pointercancel', { pointerId: 1, bubbles: true })));
      await page.mouse.up();
    },
    'window left': async () => {
      await page.evaluate(() => window.dispatchEvent(new Event('blur')));
      await page.mouse.up();
    },
  };
  let round = 0;
  for (const [how, end] of Object.entries(endings)) {
    const first = await centreOf(page, '#items .item:first-of-type .name');
    const second = await centreOf(page, '#items .item:nth-of-type(2)');
    await page.mouse.move(first.x, first.y);
    await page.mouse.down();
    await page.mouse.move(second.x + 60, first.y, { steps: 5 });
    await until(async () => (await page.locator('.item.dragging').count()) === 1, `${how}: the drag`);
    await end({ x: second.x + 60 });
    await until(() => reorders().length === round + 1, `${how}: the new order sent`);
    round += 1;
    // New figures after the drag are drawn, as they are when no drag ever was.
    const fresh = [item('grok', 'Grok'), item('kiro', 'Kiro'), item(`round-${round}`, 'Gemini')];
    host.emit('strip-items', fresh);
    await until(async () => (await itemIds()) === fresh.map((each) => each.id).join(','), `${how}: the items drawn`);
    assert.equal(await page.locator('.item.dragging').count(), 0, how);
  }
  await page.screenshot({ path: `${ARTIFACTS}strip-after-drags.png` });
  await strip.close();
});

test('presses reach the panel: open, the three tool buttons and the start button, which shows why after a failure', async () => {
  const items = [item('claude', 'Claude Code', { start: { target: 'claudeCode', label: 'Start' } }), item('codex', 'ChatGPT', { start: { target: 'codex', label: 'Start', kind: 'out', out: true, full: 'Signed out', why: 'x' } })];
  const strip = await openStrip({ items });
  const { page, host } = strip;
  await page.locator('[data-open]').click();
  await until(() => host.calls.some((call) => call.name === 'strip_open_panel'));
  await page.locator('[data-theme-flip]').click();
  await page.locator('[data-on-top]').click();
  await page.locator('[data-layout]').click();
  await page.locator('.item[data-id="claude"] .go').click();
  await page.locator('.item[data-id="codex"] .go').click();
  await until(() => host.emits.length === 5, 'five emits');
  assert.deepEqual(host.emits, [
    { name: 'theme-flip', payload: null },
    { name: 'on-top-flip', payload: null },
    { name: 'layout-flip', payload: null },
    { name: 'start-now', payload: 'claudeCode' },
    { name: 'start-why', payload: 'codex' },
  ]);
  assert.equal(await page.locator('.item[data-id="codex"] .go').getAttribute('class'), 'go out st-out');
  await strip.close();
});

test('a start button with the keyboard focus keeps it when new items are drawn, whatever its target says', async () => {
  const odd = 'x"]\n[\\';
  const items = [...SIX.slice(0, 2), item('odd', 'Odd', { start: { target: odd, label: 'Start' } })];
  const strip = await openStrip({ items });
  const { page, host } = strip;
  for (const [target, count] of [['t-codex', 4], [odd, 3]]) {
    await page.locator('#items .go').nth(target === odd ? 2 : 1).focus();
    await page.evaluate(() => (window.drawnButton = document.activeElement));
    host.emit('strip-items', [...items, ...SIX.slice(2, count - 1)]);
    await page.waitForFunction((n) => document.querySelectorAll('#items .item').length === n, count);
    assert.equal(await page.evaluate(() => document.activeElement !== window.drawnButton && document.activeElement.dataset.target), target);
  }
  await strip.close();
});

// Where no compositor runs, the native side cuts the window to the bar's size as the page tells
// it (the window's size less its room of 2 pixels): that bar must be painted to its last column
// and row, whatever fraction of a pixel its width and height end in, and nothing beyond.
test('the window asked for is the bar as painted and its room, the bar ending in any fraction of a pixel', async () => {
  for (const vertical of [false, true]) {
    const strip = await openStrip({ items: SIX.slice(0, 2), vertical });
    const { page } = strip;
    for (const fraction of [0.1, 0.3, 0.5, 0.7, 0.9]) {
      const before = strip.resizes().length;
      // The bar's size made to end in the fraction; a new list of items has it fitted again.
      await page.evaluate((size) => {
        const style = document.createElement('style');
        style.textContent = `#strip { width: ${size.width}px !important; ${size.vertical ? `height: ${size.height}px !important;` : ''} }`;
        document.head.append(style);
      }, { width: 600 + fraction, height: 90 + fraction, vertical });
      strip.host.emit('strip-items', SIX.slice(0, 2));
      await until(() => strip.resizes().length > before, 'the bar fitted again');
      const asked = strip.resizes().at(-1);
      const cut = { width: asked.width - 2, height: vertical ? asked.height - 2 : 36 };
      // The bar alone, over nothing: the last column and row of the cut are painted whole, the room beyond them not at all.
      const shot = await page.screenshot({ omitBackground: true, clip: { x: 0, y: 0, width: cut.width + 2, height: cut.height + 2 } });
      const alphaAt = await page.evaluate(async ({ png, points }) => {
        const image = new Image();
        image.src = `data:image/png;base64,${png}`;
        await image.decode();
        const canvas = new OffscreenCanvas(image.width, image.height);
        const context = canvas.getContext('2d');
        context.drawImage(image, 0, 0);
        return points.map(([x, y]) => context.getImageData(x, y, 1, 1).data[3]);
      }, { png: shot.toString('base64'), points: [[cut.width - 1, Math.floor(cut.height / 2)], [cut.width, Math.floor(cut.height / 2)], [40, cut.height - 1], [40, cut.height]] });
      const what = `${vertical ? 'stacked' : 'in a row'}, ${600 + fraction} wide`;
      assert.ok(alphaAt[0] > 200, `${what}: the cut's last column is painted (${alphaAt})`);
      assert.equal(alphaAt[1], 0, `${what}: the room right of the cut is empty`);
      assert.ok(alphaAt[2] > 200, `${what}: the cut's last row is painted (${alphaAt})`);
      assert.equal(alphaAt[3], 0, `${what}: the room below the cut is empty`);
    }
    await strip.close();
  }
});

test('a meter hidden while the screen narrows sends no empty size, and comes back at its real size when shown', async () => {
  // The desk shows the meter in a frame that it hides while the meter is off.
  const host = await startPageHost({
    commands: { settings_read: () => '{"lang":"en"}', strip_items: () => SIX.slice(0, 2), strip_layout_get: () => false, strip_resize: () => null, error_report_lang: () => null },
    extraFiles: { '/desk.html': '<!doctype html><body style="margin:0"><div id="window"><iframe src="/strip.html" style="width:1200px;height:60px;border:0"></iframe></div></body>' },
  });
  const page = await browser.newPage();
  await page.clock.install();
  await page.addInitScript(() => {
    window.screenSize = { width: 1600, height: 900 };
    Object.defineProperty(Screen.prototype, 'availWidth', { get: () => window.screenSize.width });
    Object.defineProperty(Screen.prototype, 'availHeight', { get: () => window.screenSize.height });
  });
  await page.goto(`${host.url}/desk.html`);
  const widths = () => host.calls.filter((call) => call.name === 'strip_resize').map((call) => call.args.width);
  const meter = await until(() => page.frames().find((frame) => frame.url().endsWith('/strip.html')), 'the meter frame');
  await meter.waitForFunction(() => document.querySelectorAll('#items .item').length === 2);
  await until(async () => {
    await page.clock.runFor(100);
    return widths().length > 0;
  }, 'the first fit');
  const real = await meter.evaluate(() => Math.round(document.getElementById('strip').getBoundingClientRect().width) + 2);
  assert.equal(widths().at(-1), real);

  await page.evaluate(() => (document.getElementById('window').hidden = true));
  await meter.evaluate(() => (window.screenSize = { width: 1300, height: 900 }));
  await page.clock.runFor(10_000); // every screen check and late refit while it is hidden
  await page.evaluate(() => (document.getElementById('window').hidden = false));
  await until(async () => {
    await page.clock.runFor(500);
    return widths().at(-1) === real;
  }, 'the real size once shown');
  assert.deepEqual(widths().filter((width) => width < real), [], 'never a size measured while hidden');
  await page.screenshot({ path: `${ARTIFACTS}strip-shown-again.png` });
  await page.close();
  await host.close();
});

test('start-up: language, theme and on-top from the settings, unless the panel told them first', async () => {
  const plain = await openStrip({ settings: { lang: 'de', theme: 'dark', onTop: false } });
  await until(async () => (await plain.page.locator('[data-on-top]').getAttribute('aria-pressed')) === 'false');
  assert.equal(await plain.page.evaluate(() => document.documentElement.dataset.theme), 'dark');
  assert.equal(await plain.page.evaluate(() => document.documentElement.lang), 'de');
  await until(() => plain.host.calls.find((call) => call.name === 'error_report_lang'));
  assert.deepEqual(plain.host.calls.find((call) => call.name === 'error_report_lang').args, { lang: 'de' });
  await plain.page.screenshot({ path: `${ARTIFACTS}strip-row-dark.png` });
  await plain.close();

  let answerSettings;
  const held = new Promise((resolve) => (answerSettings = resolve));
  // The panel tells on-top and theme before the settings answer.
  const host = await startPageHost({
    commands: {
      settings_read: () => held,
      strip_items: () => SIX.slice(0, 2),
      strip_layout_get: () => false,
      strip_resize: () => null,
      error_report_lang: () => null,
    },
  });
  const page = await browser.newPage();
  await page.goto(`${host.url}/strip.html`);
  await host.streamsOpen(1);
  await until(() => host.calls.some((call) => call.name === 'settings_read'));
  host.emit('on-top', true);
  host.emit('theme', 'light');
  await page.waitForFunction(() => document.documentElement.dataset.theme === 'light');
  answerSettings(JSON.stringify({ onTop: false, theme: 'dark' }));
  await until(() => host.calls.some((call) => call.name === 'strip_items'));
  assert.equal(await page.locator('[data-on-top]').getAttribute('aria-pressed'), 'true');
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'light');
  await page.screenshot({ path: `${ARTIFACTS}strip-row-light.png` });
  await page.close();
  await host.close();
});
