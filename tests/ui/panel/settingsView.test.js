import assert from 'node:assert/strict';
import { test } from 'node:test';
import { changed, mainActions, pressed } from '../../../ui/main/actions.js';
import { renderMain } from '../../../ui/main/mainView.js';
import { renderSettings } from '../../../ui/main/settingsView.js';
import { renderWelcome } from '../../../ui/main/welcomeView.js';
import { setLanguage } from '../../../ui/strings.js';
import { installFakeDom } from '../support/dom.js';
import { panelSetup } from '../support/panelFakes.js';
import { accountsState } from './fixtures/accounts.js';
import { sourcesSnapshot } from './fixtures/sources.js';
import { sampleSnapshot } from './fixtures/snapshots.js';
import { settingsCommands } from './fixtures/views.js';

const dom = installFakeDom();
process.on('exit', () => dom.restore());
setLanguage('en');
const NOW = Date.UTC(2026, 11, 16, 12);
const S = NOW / 1000;
const VIEWS = {
  main: { render: renderMain },
  settings: { render: renderSettings },
  welcome: { render: renderWelcome },
  history: { render: () => 'history' },
};

const settle = () => new Promise((resolve) => setImmediate(resolve));

/** A started panel with the real views; press(action, data) and change(set, data) act as the page would. */
async function started({ settings = '{"welcomed":true}', handlers = {}, snapshot } = {}) {
  const setup = panelSetup({
    now: () => NOW,
    views: VIEWS,
    settings,
    handlers: {
      ...settingsCommands(),
      ...handlers,
    },
  });
  await setup.panel.start();
  if (snapshot) setup.bridge.fire('snapshot', snapshot);
  await settle();
  const actions = mainActions(setup.panel);
  setup.press = async (action, data = {}) => {
    pressed(setup.panel, actions, { dataset: { do: action, ...data } });
    await settle();
  };
  setup.change = async (data, checked) => {
    changed(setup.panel, { dataset: data, checked });
    await settle();
  };
  setup.drawn = () => setup.surface.draws.at(-1);
  return setup;
}

const codexSnapshot = {
  at: NOW,
  codex: { rateLimits: { primary: { usedPercent: 20, windowDurationMins: 300, resetsAt: S + 3600 }, secondary: { usedPercent: 40, windowDurationMins: 10080, resetsAt: S + 86400 } } },
  providers: [],
};

test('the settings view lists its blocks in order with the back and quit footer', async () => {
  const { panel, drawn, bridge, press } = await started({ snapshot: codexSnapshot });
  await press('settings');
  const html = drawn();
  const order = [...html.matchAll(/data-block="([^"]+)"/g)].map((match) => match[1]);
  assert.deepEqual(order, ['menubar', 'meter', 'limits', 'autostart', 'alerts', 'phone', 'general', 'sources', 'accounts', 'about']);
  assert.match(html, /<h1>Settings<\/h1>/);
  assert.match(html, /<footer><button data-do="back">Back<\/button>.*data-do="quit">Quit<\/button><\/footer>$/);
  assert.ok(bridge.names().includes('accounts_state'), 'the accounts are read on opening');
  assert.ok(bridge.names().includes('providers_detect'), 'the sources ask for a fresh detection');
  assert.equal(panel.state.loginOn, true);
  assert.match(html, /<span>Open at login<\/span><input type="checkbox" data-set="login" checked>/, 'redrawn with the autostart_get answer');
});

test('limits block: a switch per group; unticking hides the group without redrawing the view', async () => {
  const setup = await started({ snapshot: codexSnapshot });
  await setup.press('settings');
  const html = setup.drawn();
  const switches = [...html.matchAll(/<span>([^<]+)<\/span><input type="checkbox" data-set="limit" data-id="([^"]+)"( checked)?/g)];
  assert.deepEqual(switches.map((match) => [match[1], match[2], Boolean(match[3])]), [['ChatGPT', 'x:codex', true]]);
  const draws = setup.surface.draws.length;
  const writes = setup.written.length;
  await setup.change({ set: 'limit', id: 'x:codex' }, false);
  assert.deepEqual(setup.panel.state.settings.hidden, ['x:codex']);
  assert.equal(setup.written.length, writes + 1);
  assert.equal(setup.surface.draws.length, draws, 'the view is not redrawn');
  setup.surface.flush();
  assert.equal(setup.bridge.names().at(-1), 'resize_popover', 'the popover is fitted again');
  assert.doesNotMatch(renderMain(setup.panel), /data-card="x"/, 'the main view no longer shows it');
  await setup.change({ set: 'limit', id: 'x:codex' }, true);
  assert.deepEqual(setup.panel.state.settings.hidden, []);
});

test('chips of the limits and general blocks store their choice and redraw', async () => {
  const setup = await started();
  await setup.press('settings');
  assert.match(setup.drawn(), /data-do="reset-as" data-value="clock" aria-pressed="true"/, 'absent counts as clock');
  assert.match(setup.drawn(), /data-do="codex-name" data-value="chatgpt" aria-pressed="true"/);
  const cases = [
    ['reset-as', 'left', 'resetAs', 'left'],
    ['reset-as', 'anything', 'resetAs', 'clock'],
    ['codex-name', 'codex', 'codexName', 'codex'],
    ['codex-name', 'x', 'codexName', 'chatgpt'],
    ['theme', 'dark', 'theme', 'dark'],
    ['theme', 'bogus', 'theme', 'auto'],
  ];
  for (const [action, value, key, stored] of cases) {
    await setup.press(action, { value });
    assert.equal(setup.panel.state.settings[key], stored, `${action} ${value}`);
    assert.equal(JSON.parse(setup.written.at(-1))[key], stored);
    assert.match(setup.drawn(), new RegExp(`data-do="${action}" data-value="${stored}" aria-pressed="true"`));
  }
});

test('language list: opens, a choice is stored, applied and reported; Automatic stores "auto"', async () => {
  const setup = await started({ settings: '{"welcomed":true,"lang":"de"}' });
  await setup.press('settings');
  assert.match(setup.drawn(), /data-do="lang" aria-haspopup="listbox" aria-expanded="false"><span>Deutsch<\/span>/);
  await setup.press('lang');
  assert.match(setup.drawn(), /data-do="lang-pick" data-value="de" aria-selected="true">Deutsch/);
  assert.match(setup.drawn(), /role="option" data-do="lang-pick" data-value="auto" aria-selected="false">Automatisch/);
  const offered = [...setup.drawn().matchAll(/data-do="lang-pick" data-value="([^"]+)"/g)].map((match) => match[1]);
  assert.deepEqual(offered, ['auto', 'en', 'et', 'de', 'fi', 'es', 'sv', 'lv', 'ja', 'zh-CN', 'ko'], 'only languages with a table');
  await setup.press('lang-pick', { value: 'fi' });
  assert.equal(setup.panel.state.settings.lang, 'fi');
  assert.equal(setup.panel.state.langOpen, false);
  assert.equal(dom.root.lang, 'fi');
  assert.equal(JSON.parse(setup.written.at(-1)).lang, 'fi');
  assert.deepEqual(setup.bridge.calls.filter((call) => call.name === 'error_report_lang').at(-1).args, { lang: 'fi' });
  await setup.press('lang');
  await setup.press('lang-pick', { value: 'auto' });
  assert.equal(JSON.parse(setup.written.at(-1)).lang, 'auto');
  setLanguage('en');
});

test('switches: a failed launch-at-login change returns to the system state; error reports store', async () => {
  let loginOn = false;
  const setup = await started({
    handlers: {
      autostart_get: () => loginOn,
      autostart_set: () => Promise.reject('not allowed'),
    },
  });
  await setup.press('settings');
  const input = { dataset: { set: 'login' }, checked: true };
  changed(setup.panel, input);
  await settle();
  await settle();
  assert.deepEqual(setup.bridge.calls.find((call) => call.name === 'autostart_set').args, { on: true });
  assert.equal(input.checked, false, 'the switch shows what autostart_get answers');
  assert.equal(setup.panel.state.loginOn, false);
  // This desktop has no Dock and no notch: no Dock switch and no notch note.
  assert.doesNotMatch(setup.drawn(), /data-set="dock"|Dock|notch|barNotch/i);
  await setup.change({ set: 'reports' }, false);
  assert.equal(JSON.parse(setup.written.at(-1)).errorReports, false);
});

test('manual update check: every answer gives its text; Update now only while newer', async () => {
  const cases = [
    [() => ({ newer: true, latest: '2.0.0', current: '1.0.37' }), 'Version 2.0.0 is available.', true],
    [() => ({ newer: false, noBuild: true, current: '1.0.37' }), 'A newer version is out, but not yet for this computer. Nothing to do for now.', false],
    [() => ({ newer: false, current: '1.0.37' }), 'You have the latest version (1.0.37).', false],
    [() => Promise.reject('offline'), 'Could not check. Try again later.', false],
  ];
  for (const [answer, text, newer] of cases) {
    let release;
    let check = () => ({ newer: false, current: '1.0.37' });
    const setup = await started({ handlers: { check_update: () => check() } });
    await setup.press('settings');
    setup.panel.state.update.installing = true;
    check = () => new Promise((resolve) => (release = resolve)).then(answer);
    pressed(setup.panel, mainActions(setup.panel), { dataset: { do: 'check-update' } });
    assert.match(setup.drawn(), /<div class="info" role="status">Checking…<\/div>/, 'says it is checking first');
    assert.equal(setup.panel.state.update.installing, false);
    release();
    await settle();
    await settle();
    assert.equal(setup.panel.state.update.text, text);
    assert.equal(setup.panel.state.update.newer, newer);
    assert.equal(/data-do="install-update"/.test(setup.drawn()), newer, text);
  }
});

test('About block: a link this build has no address for and the reports switch it cannot send are left out', async () => {
  const chipsOf = (html) => [...html.matchAll(/data-do="(link|check-update)"(?: data-link="([^"]+)")?/g)].map((match) => match[2] ?? match[1]);
  const cases = [
    [{ reports: true, missingLinks: [] }, ['website', 'support', 'check-update'], true],
    [{ reports: false, missingLinks: ['website', 'support', 'antigravity-terms'] }, ['check-update'], false],
    [{ reports: true, missingLinks: ['support'] }, ['website', 'check-update'], true],
    // A failed question leaves the links as they were and the switch out.
    [undefined, ['website', 'support', 'check-update'], false],
  ];
  for (const [offers, chips, reports] of cases) {
    const answer = offers === undefined ? () => Promise.reject('gone') : () => offers;
    const { drawn, press } = await started({ handlers: { error_reports_available: answer } });
    await press('settings');
    const about = drawn().slice(drawn().indexOf('data-block="about"'));
    assert.deepEqual(chipsOf(about), chips, JSON.stringify(offers));
    assert.equal(/data-set="reports"/.test(about), reports, JSON.stringify(offers));
    assert.equal(about.includes('Anonymous: only the version'), reports, 'the switch comes with its line');
  }
});

test('a build without an update address or key loses "Check for updates"; other failures keep it', async () => {
  const hasCheck = (html) => /data-do="check-update"/.test(html);
  for (const failure of ['no update address is set', 'no update public key is set']) {
    // Found by the automatic check at start: the view then drawn has no button.
    const auto = await started({ handlers: { check_update: () => Promise.reject(failure) } });
    await auto.press('settings');
    assert.equal(hasCheck(auto.drawn()), false, failure);
    // Found by a press before the automatic check answered: the button goes, with no "try again" text.
    let answer = () => ({ newer: false, current: '1.0.37' });
    const manual = await started({ handlers: { check_update: () => answer() } });
    await manual.press('settings');
    assert.equal(hasCheck(manual.drawn()), true);
    answer = () => Promise.reject(failure);
    await manual.press('check-update');
    assert.equal(hasCheck(manual.drawn()), false, failure);
    assert.doesNotMatch(manual.drawn(), /role="status"/, 'no update text is left');
  }
  const offline = await started({ handlers: { check_update: () => Promise.reject('error sending request') } });
  await offline.press('settings');
  assert.equal(hasCheck(offline.drawn()), true, 'the automatic check stays silent');
  await offline.press('check-update');
  assert.equal(hasCheck(offline.drawn()), true);
  assert.match(offline.drawn(), /role="status">Could not check\. Try again later\.<\/div>/);
});

test('Update now: says it is updating; a failure says so and the line stays', async () => {
  const setup = await started({ handlers: { install_update: () => Promise.reject('bad signature') } });
  setup.panel.state.update = { text: 'Version 2.0 is available.', newer: true, installing: false, announced: '2.0' };
  setup.panel.render();
  assert.match(setup.drawn(), /<div class="updline">Version 2\.0 is available\. <button class="link" data-do="install-update">Update now<\/button><\/div>/);
  pressed(setup.panel, mainActions(setup.panel), { dataset: { do: 'install-update' } });
  assert.match(setup.drawn(), /<div class="updline">Updating…<\/div>/);
  await settle();
  assert.equal(setup.panel.state.update.text, 'Update failed. Try again later.');
  assert.equal(setup.panel.state.update.newer, false);
  assert.doesNotMatch(setup.drawn(), /updline/, 'neither offered nor installing: no line');
  await setup.press('settings');
  assert.match(setup.drawn(), /role="status">Update failed\. Try again later\.<\/div>/, 'the About block keeps the text');
});

test('the automatic check announces each version once', async () => {
  let latest = '2.0';
  const setup = await started({ handlers: { check_update: () => ({ newer: true, latest, current: '1.0.37' }) } });
  const check = setup.timers.intervals.find((timer) => timer.ms === 6 * 3_600_000).fn;
  const notices = () => setup.bridge.calls.filter((call) => call.name === 'notify').map((call) => call.args.body);
  await check();
  latest = '2.1';
  await check();
  assert.deepEqual(notices(), [
    'Version 2.0 is available. To update, open Gaugewatch and go to Settings.',
    'Version 2.1 is available. To update, open Gaugewatch and go to Settings.',
  ]);
  assert.match(setup.drawn(), /<div class="updline">Version 2\.1 is available\./);
});

test('quit asks first; Yes quits; Back forgets the question', async () => {
  const setup = await started({ handlers: { quit: () => null } });
  await setup.press('settings');
  await setup.press('quit');
  assert.match(setup.drawn(), /<p class="note warnline">Quit the app\? It will disappear from the tray\. To bring it back, open Gaugewatch from your application menu\.<\/p>/);
  assert.match(setup.drawn(), /data-do="quit-yes" class="primary">Yes, quit<\/button><\/footer>$/);
  assert.equal(setup.bridge.names().includes('quit'), false);
  await setup.press('back');
  assert.equal(setup.panel.state.view, 'main');
  assert.equal(setup.panel.state.quitAsked, false);
  await setup.press('settings');
  assert.match(setup.drawn(), /data-do="quit">Quit<\/button>/);
  await setup.press('quit');
  await setup.press('quit-yes');
  assert.equal(setup.bridge.names().at(-1), 'quit');
});

test('welcome: a set-up button opens the settings at its guide; Back returns to the welcome until Start', async () => {
  const setup = await started({ settings: '{}', snapshot: sourcesSnapshot() });
  assert.equal(setup.panel.state.view, 'welcome');
  const welcome = setup.drawn();
  assert.match(welcome, /<h2><span>Welcome<\/span><\/h2>/);
  assert.match(welcome, /data-tool-row="c".*data-do="settings" data-src-open-guides="c"/, 'the tools block with set-up chips');
  assert.doesNotMatch(welcome, /If no notification appears/);
  await setup.press('allow-notify');
  assert.deepEqual(setup.bridge.calls.filter((call) => call.name === 'notify').at(-1).args, { title: 'Gaugewatch', body: 'Notifications are on.' });
  assert.match(setup.drawn(), /If no notification appears, check that Do Not Disturb is off on your desktop\./);

  await setup.press('settings', { srcOpenGuides: 'c' });
  assert.equal(setup.panel.state.view, 'settings');
  assert.match(setup.drawn(), /data-src-row="c"[^>]*><div class="srcrow">.*?aria-expanded="true"/, 'the Claude Code guide is open');
  assert.equal(setup.panel.sources.takeSourcesScroll(true), true, 'the sources block asks to be scrolled to');
  const detections = () => setup.bridge.names().filter((name) => name === 'providers_detect').length;
  assert.equal(detections(), 1);

  await setup.press('back');
  assert.equal(setup.panel.state.view, 'welcome', 'not welcomed yet: back to the welcome view');
  await setup.press('settings');
  assert.equal(detections(), 2, 'leaving the settings closed the sources block: the next visit detects again');
  await setup.press('back');
  await setup.press('welcome-done');
  assert.equal(setup.panel.state.view, 'main');
  assert.equal(JSON.parse(setup.written.at(-1)).welcomed, true);
  await setup.press('settings');
  await setup.press('back');
  assert.equal(setup.panel.state.view, 'main', 'welcomed: back goes to the main view');
});

test('a snapshot while the settings are shown reloads the accounts and redraws only when they changed', async () => {
  let state = accountsState();
  const setup = await started({ handlers: { accounts_state: () => state } });
  await setup.press('settings');
  const draws = setup.surface.draws.length;
  setup.bridge.fire('snapshot', { at: NOW, providers: [] });
  await settle();
  await settle();
  assert.equal(setup.surface.draws.length, draws, 'same accounts: no redraw');
  state = { ...accountsState(), list: [] };
  setup.bridge.fire('snapshot', { at: NOW + 1, providers: [] });
  await settle();
  await settle();
  assert.equal(setup.surface.draws.length, draws + 1);
});

test('main view entry points into the settings', async () => {
  const snapshot = sourcesSnapshot();
  snapshot.at = NOW;
  snapshot.codexError = 'Codex is not installed';
  snapshot.claudeError = 'Claude Code is not signed in';
  snapshot.providers[11] = { ...snapshot.providers[11], state: 'auth_needed', error: 'github: app sign-in expired' };
  const setup = await started({ snapshot });
  const html = renderMain(setup.panel);
  const claude = html.match(/<section class="tool" data-card="c".*?<\/section>/)[0];
  assert.match(claude, /data-do="claude-login">Sign in to Claude Code<\/button><button class="chip" data-do="settings" data-src-open-guides="c">Set up<\/button>/);
  const copilot = html.match(/<section class="tool" data-card="copilot".*?<\/section>/)[0];
  assert.match(copilot, /<button data-do="settings" data-src-open-guides="copilot">Sign in again<\/button>/);
  assert.match(html, /Also on this computer: OpenRouter\. <button class="link" data-do="settings" data-src-open-guides="openrouter">/);
  await setup.press('settings', { srcOpenGuides: 'copilot' });
  assert.equal(setup.panel.state.view, 'settings');
  assert.match(setup.drawn(), /data-src-row="copilot"[^>]*><div class="srcrow">.*?aria-expanded="true"/);
});

const twoGroups = () => sampleSnapshot(NOW);
const checkedIds = (html, set) => [...html.matchAll(new RegExp(`data-set="${set}" data-id="([^"]+)" checked`, 'g'))].map((match) => match[1]);
const lastArgs = (bridge, name) => bridge.calls.filter((call) => call.name === name).at(-1)?.args;

test('menu bar block: a group ticked joins the bar last, unticked leaves it; absent groups are kept only on untick', async () => {
  const setup = await started({ settings: '{"welcomed":true,"bar":["gone:1","c:main"]}', snapshot: twoGroups() });
  await setup.press('settings');
  assert.deepEqual(checkedIds(setup.drawn(), 'bar'), ['c:main']);
  assert.doesNotMatch(setup.drawn(), /data-set="hide-tray"/, 'hiding the status item is offered only with the meter on');
  await setup.change({ set: 'bar', id: 'x:codex' }, true);
  assert.deepEqual(setup.panel.state.settings.bar, ['c:main', 'x:codex'], 'the absent group is dropped on a tick');
  assert.deepEqual(lastArgs(setup.bridge, 'set_tray_items').items.map((item) => item.name), ['Claude Code', 'ChatGPT']);
  setup.panel.state.settings.bar = ['gone:1', 'c:main', 'x:codex'];
  await setup.change({ set: 'bar', id: 'c:main' }, false);
  assert.deepEqual(setup.panel.state.settings.bar, ['gone:1', 'x:codex']);
  assert.deepEqual(checkedIds(setup.drawn(), 'bar'), ['x:codex']);
});

test('floating meter block: on and off, layout, far resets, group choice and the narrow screen limit', async () => {
  const setup = await started({ settings: '{"welcomed":true,"hideTray":true}', snapshot: twoGroups() });
  await setup.press('settings');
  assert.doesNotMatch(setup.drawn(), /data-set="strip-group"/, 'no choices while the meter is off');

  await setup.change({ set: 'strip' }, true);
  assert.deepEqual(lastArgs(setup.bridge, 'strip_set'), { on: true });
  assert.deepEqual(lastArgs(setup.bridge, 'tray_visible'), { on: false }, 'the meter on with hideTray hides the status item');
  assert.deepEqual(checkedIds(setup.drawn(), 'strip-group'), ['x:codex', 'c:main'], 'without a choice the meter shows every visible group');
  assert.match(setup.drawn(), /data-set="hide-tray" checked/);
  assert.match(setup.drawn(), /data-set="strip-week-reset" checked/, 'far resets on unless false');

  await setup.change({ set: 'strip-group', id: 'x:codex' }, false);
  assert.deepEqual(setup.panel.state.settings.stripBar, ['c:main']);
  assert.deepEqual(lastArgs(setup.bridge, 'set_strip_items').items.map((item) => item.id), ['c:main']);
  await setup.change({ set: 'strip-group', id: 'x:codex' }, true);
  assert.deepEqual(setup.panel.state.settings.stripBar, ['c:main', 'x:codex']);

  await setup.change({ set: 'strip-vertical' }, true);
  assert.deepEqual(lastArgs(setup.bridge, 'strip_layout'), { vertical: true });
  await setup.change({ set: 'strip-week-reset' }, false);
  assert.equal(JSON.parse(setup.written.at(-1)).stripWeekReset, false);

  // A narrow screen in a row: four at most; a fifth cannot be ticked while four are shown.
  await setup.change({ set: 'strip-vertical' }, false);
  setup.panel.state.screen = { width: 1000, height: 800 };
  setup.panel.render();
  assert.match(setup.drawn(), /This screen fits up to 4 models on the meter/);

  await setup.change({ set: 'strip' }, false);
  assert.deepEqual(lastArgs(setup.bridge, 'strip_set'), { on: false });
  assert.equal(setup.panel.state.settings.hideTray, false, 'switching the meter off clears hiding the status item');
  assert.deepEqual(lastArgs(setup.bridge, 'tray_visible'), { on: true });
});

test('where no tray shows the item the meter stands in for it and the user\'s choice stays theirs: its controls shown, its switch the stored choice, with a note', async () => {
  const setup = await started({ handlers: { tray_shown: () => false }, snapshot: codexSnapshot });
  const stored = () => setup.written.map((text) => JSON.parse(text).strip);
  const layoutButton = /data-do="layout-flip"/;
  const meterChoices = /data-set="strip-vertical"/;
  const note = /No tray shows Gaugewatch on this desktop right now, so the floating meter is shown in its place/;
  assert.equal(setup.bridge.names().includes('strip_set'), false, 'the program shows it already');
  assert.ok(stored().every((strip) => strip === false), 'never stored as on');
  assert.match(setup.drawn(), layoutButton, 'the meter on screen can be laid out');
  await setup.press('settings');
  assert.match(setup.drawn(), /data-set="strip">/, 'the switch says the user has it off');
  assert.match(setup.drawn(), note);
  assert.match(setup.drawn(), meterChoices);

  // What the user switches while the tray is missing is their choice for when it is back.
  await setup.change({ set: 'strip' }, true);
  assert.deepEqual(lastArgs(setup.bridge, 'strip_set'), { on: true });
  await setup.change({ set: 'strip' }, false);
  assert.deepEqual(lastArgs(setup.bridge, 'strip_set'), { on: false });
  assert.match(setup.drawn(), meterChoices, 'the meter is still on screen');
  assert.deepEqual(stored().slice(-2), [true, false]);

  setup.bridge.fire('tray-shown', true);
  assert.doesNotMatch(setup.drawn(), note);
  assert.doesNotMatch(setup.drawn(), meterChoices);
  assert.doesNotMatch(setup.drawn(), layoutButton);

  // The tray goes again: the meter stands in, and nothing is stored for it.
  const writes = setup.written.length;
  setup.bridge.fire('tray-shown', false);
  await settle();
  assert.match(setup.drawn(), note);
  assert.match(setup.drawn(), /data-set="strip">/);
  assert.equal(setup.written.length, writes);
});

test('a full meter disables the groups it does not show', async () => {
  const setup = await started({ settings: '{"welcomed":true,"strip":true,"stripBar":["a","b","c","d"]}' });
  const groups = ['a', 'b', 'c', 'd', 'e'].map((id) => ({ id, tool: id.toUpperCase(), name: '', cells: [] }));
  setup.panel.groups = () => groups;
  setup.panel.state.screen = { width: 1000, height: 800 };
  await setup.press('settings');
  assert.match(setup.drawn(), /data-set="strip-group" data-id="e" disabled>/);
  assert.match(setup.drawn(), /data-set="strip-group" data-id="a" checked>/);
});

test('notifications block: thresholds as locale percents, stray values ignored, reminders and the test notification', async () => {
  const setup = await started({ settings: '{"welcomed":true,"alerts":[90,95]}' });
  await setup.press('settings');
  const thresholds = [...setup.drawn().matchAll(/<span>([^<]+)<\/span><input type="checkbox" data-set="alert" data-id="(\d+)"( checked)?/g)];
  assert.deepEqual(thresholds.map((match) => [match[1], match[2], Boolean(match[3])]), [['75%', '75', false], ['90%', '90', true], ['95%', '95', true]]);
  await setup.change({ set: 'alert', id: '75' }, true);
  await setup.change({ set: 'alert', id: '95' }, false);
  for (const stray of ['150', '-5', 'x', '']) await setup.change({ set: 'alert', id: stray }, true);
  assert.deepEqual(JSON.parse(setup.written.at(-1)).alerts, [90, 75]);
  await setup.change({ set: 'reset-remind' }, false);
  assert.equal(JSON.parse(setup.written.at(-1)).resetRemind, false);
  await setup.press('notify-test');
  assert.deepEqual(lastArgs(setup.bridge, 'notify'), { title: 'Gaugewatch', body: 'Notifications are on.' });
  assert.match(setup.drawn(), /is off on your desktop\. No notification appeared\? Open Notification settings and allow Gaugewatch\./);
  assert.match(setup.drawn(), /data-do="link" data-link="notifications"/);
});

test('notifications block: without a settings program on this desktop the settings button and its help are left out', async () => {
  const setup = await started({ handlers: { error_reports_available: () => ({ reports: true, missingLinks: ['notifications'] }) } });
  await setup.press('settings');
  await setup.press('notify-test');
  const alerts = setup.drawn().slice(setup.drawn().indexOf('data-block="alerts"'));
  assert.match(alerts, /data-do="notify-test"/);
  assert.doesNotMatch(alerts, /data-link="notifications"/);
  assert.match(alerts, /role="status">If no notification appears, check that Do Not Disturb is off on your desktop\.<\/div>/);
  assert.doesNotMatch(alerts, /Open Notification settings/);
});

test('phone block: a made topic, a typed one cleaned, the QR sections and the test push with its outcome', async () => {
  let push = () => null;
  const setup = await started({ handlers: { ntfy_send: (args) => push(args) } });
  await setup.press('settings');
  let html = setup.drawn();
  assert.match(html, /<details class="qrfold" open><summary data-do="qr-store">/, 'store codes open while no topic is set');
  assert.match(html, /data-do="phone-test" disabled/);
  assert.doesNotMatch(html, /data-set="ntfy-topic"/);

  await setup.press('phone-own');
  assert.match(setup.drawn(), /data-set="ntfy-topic" value=""/);
  const cases = [
    ['  https://NTFY.sh/my topic!  ', 'mytopic'],
    ['a/b c', 'abc'],
    ['grüße_-ok', 'gre_-ok'],
    ['http://example.com/x', 'httpexamplecomx'],
    ['x'.repeat(300), 'x'.repeat(300)],
  ];
  for (const [typed, stored] of cases) {
    changed(setup.panel, { dataset: { set: 'ntfy-topic' }, value: typed });
    await settle();
    assert.equal(JSON.parse(setup.written.at(-1)).ntfyTopic, stored, typed);
  }
  html = setup.drawn();
  assert.match(html, /This name is too long for a QR code/, 'a 300-character channel gets the note instead of a code');

  await setup.press('phone-auto');
  const topic = setup.panel.state.settings.ntfyTopic;
  assert.match(topic, /^limits-[0-9a-f]{20}$/);
  html = setup.drawn();
  assert.match(html, /<details class="qrfold"><summary data-do="qr-store">/, 'with a topic the store codes fold away');
  assert.match(html, /<details class="qrfold"><summary data-do="qr-topic">/);
  await setup.press('phone-test');
  assert.deepEqual(lastArgs(setup.bridge, 'ntfy_send'), { topic, title: 'Gaugewatch', message: 'Notifications are on.' });
  assert.match(setup.drawn(), /Sent\. Check your phone\./);
  push = () => Promise.reject('ntfy: HTTP 500');
  await setup.press('phone-test');
  assert.match(setup.drawn(), /Could not send\. Check the channel name and your connection\./);
});
