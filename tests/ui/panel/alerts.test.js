import assert from 'node:assert/strict';
import { test } from 'node:test';
import { setLanguage } from '../../../ui/strings.js';
import { createAlerts } from '../../../ui/main/alerts.js';
import { cleanTopic, newTopic } from '../../../ui/main/alertsPhone.js';
import { createPanel } from '../../../ui/main/panel.js';
import { dueResets, pruneSeen } from '../../../ui/resetRemind.js';
import { createFakeBridge } from '../support/fakeBridge.js';
import { installFakeDom } from '../support/dom.js';

const dom = installFakeDom();
process.on('exit', () => dom.restore());
setLanguage('en');

const T14 = Date.UTC(2026, 11, 16, 14, 0, 0);
const MIN = 60_000;
const HOUR = 60 * MIN;
const DAY = 24 * HOUR;

/** Alerts over a settings object of their own; `sent` lists [command, title, body or message]. */
function setup(settings = {}, handlers = {}) {
  const bridge = createFakeBridge({ notify: () => null, ntfy_send: () => null, ...handlers });
  const state = { settings: { alerts: [90, 95], ntfyTopic: '', ...settings }, saves: 0 };
  const alerts = createAlerts({ invoke: bridge.invoke, settings: () => state.settings, save: () => state.saves++ });
  const sent = () => bridge.calls.map((call) => [call.name, call.args.title, call.args.body ?? call.args.message]);
  return { alerts, bridge, state, sent };
}

const claudeGroup = (cell) => ({ id: 'c:main', tool: 'Claude Code', toolKey: 'c', name: '', cells: [{ id: 'c:5h', kind: '5h', ...cell }] });
const geminiGroup = (cell) => ({
  id: 'a:Gemini models', tool: 'Antigravity', toolKey: 'a', name: 'Gemini models', cells: [{ id: 'a:gw', kind: 'w', ...cell }],
});

test('threshold alerts: one per crossing, re-armed 5 points above the mark', () => {
  const cases = [
    { alerts: [90, 95], lefts: [12, 8, 4, 12, 3], bodies: [[], ['8% left.'], ['4% left.'], [], ['3% left.']] },
    { alerts: [75, 90, 95], lefts: [50, 3], bodies: [[], ['3% left.']] },
    { alerts: [75, 90, 95], lefts: [50, 3, 9, 22, 31, 24], bodies: [[], ['3% left.'], [], [], [], ['24% left.']] },
    // The first reading after a load has nothing to compare with.
    { alerts: [90, 95], lefts: [3, 2], bodies: [[], []] },
    { alerts: [], lefts: [50, 3], bodies: [[], []] },
    { alerts: [95], lefts: [6, 5, 5, 4], bodies: [[], ['5% left.'], [], []] },
  ];
  for (const { alerts: thresholds, lefts, bodies } of cases) {
    const { alerts, bridge } = setup({ alerts: thresholds });
    const seen = lefts.map((left) => {
      const before = bridge.calls.length;
      alerts.checkAlerts([claudeGroup({ left })]);
      return bridge.calls.slice(before).filter((call) => call.name === 'notify').map((call) => call.args.body);
    });
    assert.deepEqual(seen, bodies, `${thresholds} ${lefts}`);
  }
});

test('alert titles name the tool, the group and the full kind', () => {
  const { alerts, sent } = setup();
  alerts.checkAlerts([claudeGroup({ left: 20 }), geminiGroup({ left: 20 })]);
  alerts.checkAlerts([claudeGroup({ left: 9 }), geminiGroup({ left: 9 })]);
  assert.deepEqual(sent(), [
    ['notify', 'Claude Code: 5-hour limit', '9% left.'],
    ['notify', 'Antigravity: Gemini models, Weekly limit', '9% left.'],
  ]);
});

test('full again: only after the cell was at 90 or less, once, worded for the used display', () => {
  const cases = [
    { used: [], lefts: [100, 95, 100], bodies: [] },
    { used: [], lefts: [100, 90, 100, 100], bodies: ['100% left again.'] },
    { used: [], lefts: [100, 90, 100, 80, 100], bodies: ['100% left again.', '100% left again.'] },
    { used: ['c'], lefts: [50, 3, 100], bodies: ['97% used.', 'The limit has reset. 0% used.'] },
    // With no thresholds the full-again notice still works.
    { used: [], alerts: [], lefts: [40, 100], bodies: ['100% left again.'] },
  ];
  for (const { used, alerts: thresholds = [90, 95], lefts, bodies } of cases) {
    const { alerts, sent } = setup({ used, alerts: thresholds });
    for (const left of lefts) alerts.checkAlerts([claudeGroup({ left })]);
    assert.deepEqual(sent().map(([, , body]) => body), bodies, `${used} ${lefts}`);
  }
});

test('a pending cell is skipped and keeps its memory', () => {
  const { alerts, sent } = setup();
  alerts.checkAlerts([claudeGroup({ left: 12 })]);
  alerts.checkAlerts([claudeGroup({ left: 8, pending: true, passed: T14 })]);
  assert.deepEqual(sent(), []);
  alerts.checkAlerts([claudeGroup({ left: 8 })]);
  assert.deepEqual(sent(), [['notify', 'Claude Code: 5-hour limit', '8% left.']]);
});

test('alerts also go to the phone when a topic is set; a failed push changes nothing', async () => {
  const failing = setup({ ntfyTopic: 'limits-abc' }, { ntfy_send: () => { throw 'error sending request'; } });
  failing.alerts.checkAlerts([claudeGroup({ left: 12 })]);
  failing.alerts.checkAlerts([claudeGroup({ left: 8 })]);
  failing.alerts.checkAlerts([claudeGroup({ left: 7 })]);
  await new Promise((resolve) => setImmediate(resolve));
  assert.deepEqual(failing.bridge.calls.map((call) => [call.name, call.args]), [
    ['notify', { title: 'Claude Code: 5-hour limit', body: '8% left.' }],
    ['ntfy_send', { topic: 'limits-abc', title: 'Claude Code: 5-hour limit', message: '8% left.' }],
  ]);
  const { alerts, sent } = setup({ ntfyTopic: '' });
  alerts.sendAlert('a', 'b');
  assert.deepEqual(sent(), [['notify', 'a', 'b']]);
});

/** Runs reset checks at the given minutes after 14:00; answers the bodies sent at each. */
function resetRun(steps, settings = {}) {
  const run = setup(settings);
  const bodies = steps.map(({ at, groups }) => {
    const before = run.bridge.calls.length;
    run.alerts.checkResets(groups, T14 + at * MIN);
    return run.bridge.calls.slice(before).map((call) => call.args.body);
  });
  return { ...run, bodies };
}

test('a used 5-hour window is announced once when it resets, even without a new reading', () => {
  const used = [claudeGroup({ left: 40, resetsAt: T14 })];
  const { bodies, state } = resetRun([
    { at: -60, groups: used },
    { at: -1, groups: used },
    { at: 0, groups: used },
    { at: 1, groups: used },
    { at: 5, groups: [claudeGroup({ left: 40, pending: true, passed: T14 })] },
  ]);
  assert.deepEqual(bodies, [[], [], ['Claude Code: your 5-hour limit has reset. Start now so the next one starts sooner.'], [], []]);
  assert.deepEqual(state.settings.resetSeen, { 'c:5h': T14 });
});

test('reset reminders: labels, untouched windows, late readings and moved resets', () => {
  const gemini = {
    id: 'a:Gemini models', tool: 'Antigravity', toolKey: 'a', name: 'Gemini models',
    cells: [{ id: 'a:g5', kind: '5h', left: 10, resetsAt: T14 }, { id: 'a:gw', kind: 'w', left: 10, resetsAt: T14 }],
  };
  const cases = [
    { name: 'group name joined with a dot', steps: [{ at: -5, groups: [gemini] }, { at: 0, groups: [gemini] }],
      bodies: [[], ['Antigravity · Gemini models: your 5-hour limit has reset. Start now so the next one starts sooner.']] },
    { name: 'a full window gives none', steps: [{ at: -5, groups: [claudeGroup({ left: 100, resetsAt: T14 })] }, { at: 1, groups: [claudeGroup({ left: 100, resetsAt: T14 })] }],
      bodies: [[], []] },
    { name: 'a window used and then seen full forgets its reset', steps: [{ at: -9, groups: [claudeGroup({ left: 60, resetsAt: T14 })] }, { at: -5, groups: [claudeGroup({ left: 100, resetsAt: T14 })] }, { at: 1, groups: [claudeGroup({ left: 100, resetsAt: T14 })] }],
      bodies: [[], [], []] },
    { name: 'first reading 70 minutes after the reset', steps: [{ at: 70, groups: [claudeGroup({ left: 40, pending: true, passed: T14 })] }], bodies: [[]] },
    { name: 'first reading 50 minutes after the reset', steps: [{ at: 50, groups: [claudeGroup({ left: 40, pending: true, passed: T14 })] }], bodies: [['Claude Code: your 5-hour limit has reset. Start now so the next one starts sooner.']] },
    { name: 'a reset that moved by minutes', steps: [{ at: -30, groups: [claudeGroup({ left: 40, resetsAt: T14 })] }, { at: 0, groups: [claudeGroup({ left: 40, resetsAt: T14 })] }, { at: 6, groups: [claudeGroup({ left: 40, pending: true, passed: T14 + 4 * MIN })] }],
      bodies: [[], ['Claude Code: your 5-hour limit has reset. Start now so the next one starts sooner.'], []] },
    { name: 'a pending cell without a reset time', steps: [{ at: 0, groups: [claudeGroup({ left: 40 })] }], bodies: [[]] },
  ];
  for (const { name, steps, bodies } of cases) assert.deepEqual(resetRun(steps).bodies, bodies, name);
});

test('reset reminders survive a reload through resetSeen, and the next window is announced again', () => {
  const first = resetRun([{ at: 10, groups: [claudeGroup({ left: 40, pending: true, passed: T14 })] }]);
  assert.equal(first.bodies[0].length, 1);
  const reloaded = resetRun([{ at: 20, groups: [claudeGroup({ left: 40, pending: true, passed: T14 + 3 * MIN })] }], { resetSeen: first.state.settings.resetSeen });
  assert.deepEqual(reloaded.bodies, [[]]);
  const nextWindow = resetRun([{ at: 5 * 60 + 10, groups: [claudeGroup({ left: 40, pending: true, passed: T14 + 5 * HOUR })] }], { resetSeen: { 'c:5h': T14 } });
  assert.equal(nextWindow.bodies[0].length, 1);
});

test('with reminders off a due reset is recorded and saved but not sent', () => {
  const { bodies, state } = resetRun([{ at: 10, groups: [claudeGroup({ left: 40, pending: true, passed: T14 })] }], { resetRemind: false });
  assert.deepEqual(bodies, [[]]);
  assert.deepEqual(state.settings.resetSeen, { 'c:5h': T14 });
  assert.equal(state.saves, 1);
});

test('resetSeen is created when absent, pruned after 7 days, and saved only when it changed', () => {
  const quiet = resetRun([{ at: 0, groups: [] }]);
  assert.deepEqual(quiet.state.settings.resetSeen, {});
  assert.equal(quiet.state.saves, 0);
  const old = resetRun([{ at: 0, groups: [] }], { resetSeen: { keep: T14 - 7 * DAY, old: T14 - 7 * DAY - 1, bad: 'x', none: null } });
  assert.deepEqual(old.state.settings.resetSeen, { keep: T14 - 7 * DAY });
  assert.equal(old.state.saves, 1);
});

test('dueResets and pruneSeen keep their own books', () => {
  const upcoming = new Map();
  const seen = {};
  assert.deepEqual(dueResets([{ id: 'x', left: 50, reset: T14 }], upcoming, seen, T14 - MIN), []);
  assert.deepEqual([...upcoming], [['x', T14]]);
  // Two checks close together (the snapshot and the timer) announce the reset once.
  assert.deepEqual(dueResets([{ id: 'x', left: 50, reset: T14 }], upcoming, seen, T14).map((cell) => cell.id), ['x']);
  assert.deepEqual(dueResets([{ id: 'x', left: 50, reset: T14 }], upcoming, seen, T14 + 1), []);
  assert.deepEqual(seen, { x: T14 });
  assert.equal(pruneSeen(seen, T14 + 7 * DAY), false);
  assert.equal(pruneSeen(seen, T14 + 7 * DAY + 1), true);
  assert.deepEqual(seen, {});
});

const claudeSnapshot = (error) => ({ at: T14, claude: { fiveHour: { used_percentage: 10 } }, providers: [{ id: 'c', name: 'claude', error }] });

test('the Claude Code sign-out is told once and forgotten only after a reading without an error', () => {
  const { alerts, state, sent } = setup({ ntfyTopic: 'limits-abc' });
  alerts.checkClaudeOut(claudeSnapshot('Claude Code: not signed in'));
  alerts.checkClaudeOut(claudeSnapshot('Claude Code: Not Signed In'));
  const told = [
    ['notify', 'Claude Code is signed out', 'Claude limits are no longer updating. Open Gaugewatch and sign in again.'],
    ['ntfy_send', 'Claude Code is signed out', 'Claude limits are no longer updating. Open Gaugewatch and sign in again.'],
  ];
  assert.deepEqual(sent(), told);
  assert.equal(state.settings.claudeOutTold, true);
  alerts.checkClaudeOut(claudeSnapshot('Claude Code: timed out'));
  assert.equal(state.settings.claudeOutTold, true, 'an error of another kind keeps it');
  alerts.checkClaudeOut(claudeSnapshot(null));
  assert.equal(state.settings.claudeOutTold, false);
  assert.equal(state.saves, 2);
  alerts.checkClaudeOut(claudeSnapshot('Claude Code: not signed in'));
  assert.deepEqual(sent(), [...told, ...told]);
});

test('the Claude Code sign-out: silent when nothing is wanted, nothing at all without a reading', () => {
  const cases = [
    { name: 'no thresholds, no reminders', settings: { alerts: [], resetRemind: false }, snapshot: claudeSnapshot('not signed in'), sent: 0, told: true },
    { name: 'no thresholds, reminders on', settings: { alerts: [] }, snapshot: claudeSnapshot('not signed in'), sent: 1, told: true },
    { name: 'source hidden', settings: { providers: { claude: 'hide' } }, snapshot: claudeSnapshot('not signed in'), sent: 0, told: undefined },
    { name: 'no reading', settings: {}, snapshot: { ...claudeSnapshot('not signed in'), claude: null }, sent: 0, told: undefined },
  ];
  for (const { name, settings, snapshot, sent: count, told } of cases) {
    const { alerts, state, sent } = setup(settings);
    alerts.checkClaudeOut(snapshot);
    assert.equal(sent().length, count, name);
    assert.equal(state.settings.claudeOutTold, told, name);
    assert.equal(state.saves, told ? 1 : 0, name);
  }
});

test('the panel checks alerts at each snapshot and reset reminders every minute', async () => {
  let now = T14 - 30 * MIN;
  const written = [];
  const bridge = createFakeBridge({
    settings_read: () => '{"welcomed":true,"ntfyTopic":"limits-abc"}',
    settings_write: ({ text }) => written.push(text),
    ...Object.fromEntries(
      ['error_report_lang', 'app_version', 'is_store', 'error_reports_available', 'strip_layout', 'tray_visible', 'set_tray_items',
        'set_strip_items', 'is_pinned', 'history_read', 'history_append', 'ready', 'ack', 'resize_popover', 'check_update', 'notify', 'ntfy_send']
        .map((name) => [name, () => (name === 'history_read' ? '' : null)]),
    ),
  });
  const timers = { intervals: [], setInterval(fn, ms) { this.intervals.push({ fn, ms }); }, setTimeout() {} };
  const surface = {
    draw() {}, languageTag: () => 'en', scrollOffset: () => 0, setScrollOffset() {}, capScrollArea() {}, nextFrame() {},
    measure: () => ({}), screen: () => ({ width: 1000, height: 800 }), typing: () => false, onScreenChange() {}, endDrag() {}, fitMessages() {},
  };
  const panel = createPanel({ bridge, now: () => now, timers, surface, views: { main: { render: () => '' } } });
  await panel.start();
  const reading = (used) => ({ at: now, claude: { fiveHour: { used_percentage: used, resets_at: T14 / 1000 } }, providers: [] });
  await panel.onSnapshot(reading(85));
  await panel.onSnapshot(reading(92));
  const pushes = () => bridge.calls.filter((call) => call.name === 'notify' || call.name === 'ntfy_send').map((call) => [call.name, call.args]);
  assert.deepEqual(pushes(), [
    ['notify', { title: 'Claude Code: 5-hour limit', body: '8% left.' }],
    ['ntfy_send', { topic: 'limits-abc', title: 'Claude Code: 5-hour limit', message: '8% left.' }],
  ]);
  const minutely = timers.intervals.find((interval) => interval.ms === MIN).fn;
  now = T14 + 20_000;
  minutely();
  assert.deepEqual(pushes().at(-1), ['notify', { title: 'Gaugewatch', body: 'Claude Code: your 5-hour limit has reset. Start now so the next one starts sooner.' }]);
  assert.equal(pushes().length, 3, 'reset reminders go to the desktop alone');
  await new Promise((resolve) => setImmediate(resolve));
  assert.deepEqual(JSON.parse(written.at(-1)).resetSeen, { 'c:5h': T14 });
});

test('the test buttons: a desktop notification alone, a push alone with its outcome', async () => {
  const { alerts, sent } = setup({ ntfyTopic: 'limits-abc' });
  alerts.testNotification();
  assert.equal(await alerts.testPush(), 'Sent. Check your phone.');
  assert.deepEqual(sent(), [['notify', 'Gaugewatch', 'Notifications are on.'], ['ntfy_send', 'Gaugewatch', 'Notifications are on.']]);
  const failing = setup({ ntfyTopic: 'bad topic' }, { ntfy_send: () => { throw 'invalid topic'; } });
  assert.equal(await failing.alerts.testPush(), 'Could not send. Check the channel name and your connection.');
});

test('a typed channel name keeps only what a topic may hold', () => {
  const cases = [
    ['https://ntfy.sh/my topic!', 'mytopic'],
    ['  HTTP://NTFY.SH/limits-1_a  ', 'limits-1_a'],
    ['https://example.com/x', 'httpsexamplecomx'],
    ['ntfy.sh/abc', 'ntfyshabc'],
    ['grüße-à', 'gre-'],
    ['', ''],
  ];
  for (const [typed, topic] of cases) assert.equal(cleanTopic(typed), topic, typed);
});

test('a created channel name is random hex after "limits-"', () => {
  const bytes = [0, 1, 0x0f, 0x10, 0x7f, 0x80, 0xab, 0xcd, 0xef, 0xff];
  assert.equal(newTopic(() => Uint8Array.from(bytes)), 'limits-00010f107f80abcdefff');
  assert.match(newTopic(), /^limits-[0-9a-f]{20}$/);
  assert.notEqual(newTopic(), newTopic());
});
