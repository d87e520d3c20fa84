import assert from 'node:assert/strict';
import { test } from 'node:test';
import { setLanguage } from '../../../ui/strings.js';
import { panelSetup } from '../support/panelFakes.js';
import { installFakeDom } from '../support/dom.js';

const NOW = Date.UTC(2026, 11, 16, 12, 0, 0);
const MIN = 60_000;

function setup(options = {}) {
  return panelSetup({ now: () => NOW, views: { main: { render: (panel) => `main ${panel.state.last?.at ?? '-'}` } }, ...options });
}

const dom = installFakeDom();
process.on('exit', () => dom.restore());
setLanguage('en');

test('start-up runs its steps in order', async () => {
  const { bridge, panel, timers, surface } = setup({ settings: '{"welcomed":true,"strip":true,"hideTray":true,"stripVertical":true}' });
  await panel.start();
  assert.deepEqual(
    bridge.calls.map((call) => `${call.kind}:${call.name}`),
    [
      'invoke:settings_read', 'invoke:error_report_lang', 'invoke:app_version', 'invoke:is_store', 'invoke:error_reports_available',
      'invoke:manus_key_state', ...new Array(6).fill('invoke:provider_key_state'), 'invoke:github_device_state',
      'listen:strip-order', 'invoke:strip_layout', 'invoke:strip_set', 'listen:tray-shown', 'invoke:tray_shown', 'invoke:tray_visible', 'invoke:set_tray_items',
      'invoke:set_strip_items', 'invoke:is_pinned', 'invoke:history_read', 'listen:snapshot', 'listen:refit', 'listen:theme-flip',
      'listen:on-top-flip', 'listen:layout-flip', 'listen:start-now', 'listen:start-why', 'listen:autostart', 'listen:autostart-remind',
      'invoke:start_now_state', 'invoke:ready', 'invoke:check_update',
    ],
  );
  assert.deepEqual(bridge.calls.find((call) => call.name === 'tray_visible').args, { on: false });
  assert.deepEqual(bridge.calls.find((call) => call.name === 'strip_layout').args, { vertical: true });
  const dash = [{ title: '–', level: null, pace: null, tip: 'Gaugewatch' }];
  assert.deepEqual(bridge.calls.find((call) => call.name === 'set_tray_items').args, { items: dash });
  assert.deepEqual(bridge.calls.find((call) => call.name === 'set_strip_items').args, { items: dash });
  assert.deepEqual(timers.intervals.map((i) => i.ms).sort((a, b) => a - b), [1000, 60_000, 6 * 3_600_000]);
  assert.equal(surface.draws.length, 2, 'the view, then again once the first start words differ from none');
  surface.flush();
  assert.deepEqual(bridge.calls.at(-1), { kind: 'invoke', name: 'resize_popover', args: { height: 380 } });
});

test('once a fitted view has settled, the page tells which view it drew and the height its window lays it out at', async () => {
  const { bridge, panel, surface } = setup({ settings: '{"welcomed":true}' });
  await panel.start();
  surface.flush();
  assert.equal(bridge.names().includes('panel-drawn'), false, 'not before the window has its height');
  await new Promise((resolve) => setImmediate(resolve));
  surface.flush();
  assert.deepEqual(bridge.calls.at(-1), { kind: 'emit', name: 'panel-drawn', args: { view: 'main', height: 380 } });
});

test('a new height of the window that no resize event told is found by the screen\'s poll: the scroll area is capped and the pages told, once', async () => {
  const { bridge, panel, surface, timers } = setup({ settings: '{"welcomed":true}' });
  await panel.start();
  surface.flush();
  await new Promise((resolve) => setImmediate(resolve));
  surface.flush();
  let caps = 0;
  surface.capScrollArea = () => (caps += 1);
  surface.measure = () => ({ content: 100, chrome: 80, screenHeight: 800, viewHeight: 183 });
  const poll = timers.intervals.find((interval) => interval.ms === 1000).fn;
  const told = () => bridge.calls.filter((call) => call.name === 'panel-drawn').map((call) => call.args.height);
  const before = told().length;
  assert.equal(told().at(-1), 380);
  poll();
  assert.deepEqual([told().slice(before), caps], [[183], 1]);
  poll();
  assert.deepEqual([told().slice(before), caps], [[183], 1], 'the same height is not told again');
});

test('start-up: hideTray without the meter sends no tray_visible; grok false migrates at once', async () => {
  const { bridge, panel, written } = setup({ settings: '{"welcomed":true,"hideTray":true,"grok":false,"future":{"x":1}}' });
  await panel.start();
  assert.equal(bridge.names().includes('tray_visible'), false);
  assert.equal(bridge.names().includes('strip_set'), false);
  assert.equal(written.length, 1);
  assert.deepEqual(JSON.parse(written[0]).providers, { grok: 'hide' });
  assert.deepEqual(JSON.parse(written[0]).future, { x: 1 });
  assert.ok(bridge.names().indexOf('settings_write') < bridge.names().indexOf('strip_layout'));
});

test('a failing awaited step ends start-up there; settings and report availability failures do not', async () => {
  for (const failing of ['app_version', 'is_store', 'is_pinned', 'history_read', 'ready']) {
    const { bridge, panel } = setup({ handlers: { [failing]: () => { throw 'gone'; } } });
    await assert.rejects(panel.start(), (error) => error === 'gone', failing);
    const names = bridge.names();
    assert.equal(names.at(-1), failing);
    assert.equal(names.includes('check_update'), false, failing);
  }
  const { bridge, panel } = setup({ handlers: { settings_read: () => { throw 'x'; }, error_reports_available: () => { throw 'x'; } } });
  await panel.start();
  assert.equal(panel.state.reportsAvailable, false);
  assert.equal(panel.state.view, 'welcome', 'defaults stay: not welcomed');
  assert.ok(bridge.names().includes('ready'));
});

const snapshot = (at, extra = {}) => ({
  at,
  claude: { fiveHour: { used_percentage: 40, resets_at: (NOW + 3_600_000) / 1000 }, sevenDay: { used_percentage: 20 }, ageSeconds: 10 },
  providers: [],
  demo: false,
  ...extra,
});

test('a snapshot is handled in order: future cut, history, items, ack, render', async () => {
  const kept = JSON.stringify({ at: NOW + 4 * MIN, id: 'c:5h', left: 70 });
  const history = `${kept}\n${JSON.stringify({ at: NOW + 5 * MIN, id: 'c:5h', left: 71 })}\n`;
  const { bridge, panel, surface } = setup({ history });
  await panel.start();
  bridge.calls.length = 0;
  await panel.onSnapshot(snapshot(NOW - MIN));
  assert.deepEqual(bridge.names(), ['history_replace', 'history_append', 'settings_write', 'set_tray_items', 'set_strip_items', 'start_now_state', 'ack']);
  assert.equal(bridge.calls[0].args.text, `${kept}\n`);
  assert.equal(
    bridge.calls[1].args.line,
    `${JSON.stringify({ at: NOW - MIN, id: 'c:5h', left: 60 })}\n${JSON.stringify({ at: NOW - MIN, id: 'c:w', left: 80 })}`,
  );
  assert.deepEqual(JSON.parse(bridge.calls[2].args.text).stripKnown, ['c:main'], 'first groups are recorded for the meter');
  assert.equal(bridge.calls[3].args.items[0].title, 'Claude Code 60% left');
  assert.deepEqual(bridge.calls[6].args, { at: NOW - MIN });
  assert.equal(surface.draws.at(-1), `main ${NOW - MIN}`);
  assert.equal(panel.state.history.size, 3);
  assert.equal(panel.state.history.of('c:5h', 0).length, 2);
});

test('a failed history append ends the handling of that snapshot', async () => {
  const { bridge, panel } = setup({ handlers: { history_append: () => { throw 'disk full'; } } });
  await panel.start();
  bridge.calls.length = 0;
  await assert.rejects(panel.onSnapshot(snapshot(NOW)));
  assert.deepEqual(bridge.names(), ['history_append']);
});

/** A command answer that the test gives when it chooses. */
function held() {
  let answer;
  let fail;
  const promise = new Promise((resolve, reject) => {
    answer = resolve;
    fail = reject;
  });
  return { handler: () => promise, answer, fail };
}

const old = JSON.stringify({ at: NOW - 91 * 24 * 60 * MIN, id: 'c:5h', left: 1 });
const recent = JSON.stringify({ at: NOW - MIN, id: 'c:5h', left: 70 });

test('old points are dropped from the file once the first snapshot is drawn, before any write of its points', async () => {
  const replace = held();
  const { bridge, panel, surface } = setup({ history: `${old}\n${recent}\n`, handlers: { history_replace: replace.handler } });
  await panel.start();
  assert.ok(bridge.names().includes('ready'));
  assert.equal(bridge.names().includes('history_replace'), false, 'the first refresh is not held up');
  const handled = panel.onSnapshot(snapshot(NOW));
  const later = snapshot(NOW + MIN);
  later.claude.fiveHour.used_percentage = 45;
  const second = panel.onSnapshot(later);
  await new Promise((resolve) => setImmediate(resolve));
  const replaces = bridge.calls.filter((call) => call.name === 'history_replace');
  assert.deepEqual(replaces.map((call) => call.args.text), [`${recent}\n`], 'one rewrite, without the old point');
  assert.equal(bridge.names().includes('history_append'), false, 'no append before the rewrite is done');
  assert.equal(surface.draws.at(-1), `main ${NOW + MIN}`, 'each snapshot is shown while the rewrite runs');
  assert.equal(panel.state.history.size, 1);
  replace.answer(null);
  await Promise.all([handled, second]);
  assert.deepEqual(bridge.names().filter((name) => name === 'history_append' || name === 'ack').length, 4);
  assert.equal(panel.state.history.size, 5);
  // Each snapshot's points are its own, though the second came while the first waited.
  assert.deepEqual(panel.state.history.of('c:5h', NOW).map((point) => point.left), [60, 55]);
});

test('a failed rewrite at start-up ends the handling of the snapshot that waited for it, not of later ones', async () => {
  const replace = held();
  const { bridge, panel } = setup({ history: `${old}\n${recent}\n`, handlers: { history_replace: replace.handler } });
  await panel.start();
  replace.fail('disk full');
  bridge.calls.length = 0;
  await assert.rejects(panel.onSnapshot(snapshot(NOW)), (error) => error === 'disk full');
  assert.deepEqual(bridge.names(), ['history_replace']);
  await panel.onSnapshot(snapshot(NOW + MIN));
  assert.ok(bridge.names().includes('history_append') && bridge.names().includes('ack'));
  assert.equal(bridge.names().filter((name) => name === 'history_replace').length, 1, 'the rewrite is not tried again');
});

test('an old reading gives no history points, and the view redraws only on main or welcome', async () => {
  const { bridge, panel, surface } = setup();
  await panel.start();
  panel.state.view = 'settings';
  const draws = surface.draws.length;
  bridge.calls.length = 0;
  await panel.onSnapshot(snapshot(NOW, { claude: { fiveHour: { used_percentage: 1 }, ageSeconds: 2701 } }));
  assert.equal(bridge.names().includes('history_append'), false);
  assert.ok(bridge.names().includes('set_tray_items'));
  assert.equal(surface.draws.length, draws);
});

test('saving writes the whole object and then the items; a failed write skips the items', async () => {
  const { bridge, panel } = setup();
  await panel.start();
  bridge.calls.length = 0;
  panel.state.settings.used = ['c'];
  await panel.saveSettings();
  assert.deepEqual(bridge.names(), ['settings_write', 'set_tray_items', 'set_strip_items']);
  const failing = setup({ handlers: { settings_write: () => { throw 'read-only'; } } });
  await failing.panel.start();
  failing.bridge.calls.length = 0;
  await assert.rejects(failing.panel.saveSettings());
  assert.deepEqual(failing.bridge.names(), ['settings_write']);
});

test('the refresh button marks itself busy once and clears after 45 seconds without a snapshot', async () => {
  const { bridge, panel, timers } = setup();
  await panel.start();
  panel.refresh();
  panel.refresh();
  assert.equal(bridge.names().filter((name) => name === 'refresh').length, 1);
  assert.equal(panel.state.refreshing, true);
  const timeout = timers.timeouts.at(-1);
  assert.equal(timeout.ms, 45_000);
  timeout.fn();
  assert.equal(panel.state.refreshing, false);
});

test('events: strip order is stored and the items sent; the reminder becomes a notification', async () => {
  const { bridge, panel, written } = setup();
  await panel.start();
  bridge.fire('strip-order', ['x:codex', 5, 'c:main']);
  await new Promise((resolve) => setImmediate(resolve));
  assert.deepEqual(JSON.parse(written.at(-1)).stripOrder, ['x:codex', 'c:main']);
  bridge.fire('autostart-remind', { time: '14:00' });
  assert.deepEqual(bridge.calls.at(-1).args, {
    title: '⏰ Time to start the 5-hour window (14:00)',
    body: 'Your 5-hour window can start now: send any prompt in Antigravity to start it.',
  });
});

test('the automatic update check announces a version once', async () => {
  let latest = '2.0';
  const { bridge, panel, timers } = setup({ handlers: { check_update: () => ({ newer: true, latest }) } });
  await panel.start();
  await new Promise((resolve) => setImmediate(resolve));
  const check = timers.intervals.find((i) => i.ms === 6 * 3_600_000).fn;
  await check();
  latest = '2.1';
  await check();
  assert.deepEqual(bridge.calls.filter((call) => call.name === 'notify').map((call) => call.args.body), [
    'Version 2.0 is available. To update, open Gaugewatch and go to Settings.',
    'Version 2.1 is available. To update, open Gaugewatch and go to Settings.',
  ]);
});

test('start-up reads the key states and the GitHub sign-in before it draws', async () => {
  const { bridge, panel } = setup({
    handlers: {
      provider_key_state: ({ id }) => ({ set: id === 'deepseek', masked: 'sk-…9' }),
      manus_key_state: () => ({ set: true, masked: 'mk-…1' }),
      github_device_state: () => ({ available: true, signedIn: true, flow: { state: 'idle' } }),
    },
  });
  await panel.start();
  const names = bridge.names();
  assert.ok(names.indexOf('github_device_state') < names.indexOf('strip_layout'));
  assert.equal(names.filter((name) => name === 'provider_key_state').length, 6);
  assert.deepEqual(['m', 'deepseek', 'kimi'].map(panel.sources.keyStored), [true, true, false]);
});
