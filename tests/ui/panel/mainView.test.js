import assert from 'node:assert/strict';
import { test } from 'node:test';
import { setLanguage } from '../../../ui/strings.js';
import { History } from '../../../ui/main/history.js';
import { renderMain } from '../../../ui/main/mainView.js';
import { ADDRESS_NOTE_MS, LINK_NOTE_MS, createPanel } from '../../../ui/main/panel.js';
import { installFakeDom } from '../support/dom.js';
import { createFakeBridge } from '../support/fakeBridge.js';
import { noTerminalAnswer } from '../support/nativeAnswers.js';
import { panelSetup } from '../support/panelFakes.js';
import { mainActions, pressed } from '../../../ui/main/actions.js';

const dom = installFakeDom();
process.on('exit', () => dom.restore());
process.env.TZ = 'UTC';
setLanguage('en');
const NOW = Date.UTC(2026, 11, 16, 12);
const S = NOW / 1000;

function render(last, { settings = {}, history = [], views = {} } = {}) {
  const panel = createPanel({ bridge: {}, now: () => NOW, surface: {}, views });
  panel.state.last = { at: NOW, providers: [], ...last };
  Object.assign(panel.state.settings, settings);
  panel.state.history = new History(history);
  const html = renderMain(panel);
  const cards = [...html.matchAll(/data-card="([^"]+)"/g)].map((match) => match[1]);
  return { html, cards };
}

const claudeReading = { fiveHour: { used_percentage: 10, resets_at: S + 3600 }, ageSeconds: 5 };

test('which tool cards show', () => {
  const cases = [
    ['Claude not installed, no groups', { claudeError: 'Claude Code is not installed' }, {}, []],
    [
      'Claude not installed but used before',
      { claudeError: 'Claude Code is not installed', providers: [{ id: 'c', name: 'claude', state: 'not_detected' }] },
      { history: [{ at: NOW - 1000, id: 'c:5h', left: 50 }] },
      ['c'],
    ],
    ['Antigravity reading without usable groups', { antigravity: { quotaSummary: { groups: [] } } }, {}, []],
    ['Antigravity not running', { antigravityError: 'Antigravity is not running' }, {}, ['a']],
    ['Manus with an error only', { manusError: 'manus: timed out' }, {}, ['m']],
    ['Grok not installed', { grokError: 'Grok CLI not installed' }, {}, []],
    ['Grok hidden', { grok: { usedPercent: 5 } }, { settings: { providers: { grok: 'hide' } } }, []],
    ['Claude groups', { claude: claudeReading }, {}, ['c']],
  ];
  for (const [name, last, options, cards] of cases) assert.deepEqual(render(last, options).cards, cards, name);
  assert.ok(render(cases[1][1], cases[1][2]).html.includes('Install the Claude app or Claude Code to see these limits.'));
  assert.ok(render({}).html.includes('No supported tool was found on this computer yet.'));
});

test('account lines: the usual Codex sign-in names its plan as the extra accounts do, Claude Code names none; a first reading awaited is no error', () => {
  const window = { usedPercent: 5, windowDurationMins: 300, resetsAt: S + 60 };
  const { html } = render({
    codex: { rateLimitsByLimitId: { codex: { primary: window } } },
    claude: claudeReading,
    accountDefault: { codex: { email: 'me@example.com', plan: 'pro' }, claude: { email: 'me@example.com', plan: 'max' } },
    accounts: [
      { id: 'codex-2', tool: 'codex', email: 'work@example.com', data: { rateLimits: { planType: 'plus', primary: window } }, ageS: 5 },
      { id: 'codex-3', tool: 'codex', email: null, data: null, error: null },
      { id: 'claude-2', tool: 'claude', email: 'team@example.com', data: claudeReading, ageS: 5 },
    ],
  });
  const lineOf = (card) => new RegExp(`data-card="${card}">.*?<div class="acctline"[^>]*>([^<]*)</div>`).exec(html)?.[1];
  assert.deepEqual(
    ['x', 'x@codex-2', 'c', 'c@claude-2'].map(lineOf),
    ['me@… · Plan: pro', 'work@… · Plan: plus', 'me@…', 'team@…'],
  );
  assert.match(html, /data-card="x@codex-3">.*?<div class="info">Waiting for the first reading<\/div><button data-do="acct-login" data-id="codex-3">/);
});

test('card texts', () => {
  const codex = { rateLimits: { primary: { usedPercent: 5, windowDurationMins: 300, resetsAt: S + 60 } } };
  const stale = (age) => render({ codex, codexAge: age }).html.includes('ChatGPT is not responding. These figures are 10m old.');
  assert.equal(stale(600), true);
  assert.equal(stale(599), false);
  assert.ok(render({ codex }).html.includes('title="Drag to move this card. Keyboard: Alt+↑ Alt+↓"'), 'the keys that move a card, as this keyboard names them');
  const manus = (refresh) => render({ manus: { total_credits: 500, refresh_credits: refresh } }).html;
  assert.ok(manus(300).includes('Credits left: 200'));
  assert.ok(manus(600).includes('Credits left: 500'));
  const free = render({ grok: { tier: 'FREE', period: 'weekly', periodEnd: S + 7200 } }).html;
  assert.ok(free.includes('Grok gives no usage percentage on the Free plan.'));
  assert.ok(free.includes('Weekly limit: Resets in 2h 0m (02:00 PM)'));
  const models = render({ claude: { ...claudeReading, models: [{ name: 'Opus', used_percentage: 1, resets_at: S + 60 }] } }).html;
  assert.equal((models.match(/data-do="hide"/g) ?? []).length, 1, 'only the named group has a hide button');
  assert.ok(models.includes('data-id="c:m:Opus"'));
  const signedOut = render({ claude: { ...claudeReading, ageSeconds: 120 }, providers: [{ id: 'c', name: 'claude', state: 'auth_needed', error: 'not signed in' }] }).html;
  assert.ok(signedOut.includes('Signed out, last updated 2m ago'));
  assert.ok(signedOut.includes('data-do="claude-login"'));
});

test('a missing card offers its set-up; a Grok group hidden by the user takes its card along; a stale Codex is named as the tool', () => {
  const notInstalled = { claudeError: 'Claude Code is not installed', providers: [{ id: 'c', name: 'claude', state: 'not_detected' }] };
  const used = { history: [{ at: NOW - 1000, id: 'c:5h', left: 50 }], views: { settings: { render: () => '' } } };
  const missing = render(notInstalled, used).html;
  assert.match(missing, /Install the Claude app or Claude Code to see these limits\.<\/div><button class="chip" data-do="settings" data-src-open-guides="c">Set up<\/button><\/section>/);

  const grok = { grok: { usedPercent: 5, tier: 'pro' } };
  assert.deepEqual(render(grok).cards, ['g']);
  const hidden = render(grok, { settings: { hidden: ['g:main'] } });
  assert.deepEqual(hidden.cards, [], 'the user hid the only group: no card, and no claim that Grok gave no percentage');
  assert.doesNotMatch(hidden.html, /no usage percentage/);
  assert.ok(render({ grok: { tier: 'pro' } }).html.includes('Grok gave no usage percentage for this plan.'), 'a reading without one still says so');

  const codex = { rateLimits: { primary: { usedPercent: 5, windowDurationMins: 300, resetsAt: S + 60 } } };
  const accounts = [{ id: 'codex-2', tool: 'codex', data: codex }];
  for (const [codexName, tool] of [[undefined, 'ChatGPT'], ['codex', 'Codex']]) {
    const html = render({ codex, codexAge: 900, accounts }, { settings: { codexName } }).html;
    assert.ok(html.includes(`${tool} is not responding. These figures are 15m old.`), tool);
    assert.doesNotMatch(html, /Account 1 is not responding/);
  }
});

test('the footer and the refresh button', () => {
  const { html } = render({ claude: claudeReading });
  assert.ok(html.includes('Updated 12:00 PM'));
  assert.ok(html.includes('data-do="refresh"'));
});

test('a closed Antigravity offers its open button; a failed open says so on the card', async () => {
  const bridge = createFakeBridge({ provider_open_app: () => Promise.reject('cannot open') });
  const drawn = [];
  const surface = { draw: (html) => drawn.push(html), scrollOffset: () => 0, capScrollArea() {}, nextFrame() {}, typing: () => false, fitMessages() {} };
  const panel = createPanel({ bridge, now: () => NOW, surface, views: { main: { render: renderMain } } });
  panel.state.last = {
    at: NOW,
    antigravityError: 'Antigravity is not running',
    providers: [{ id: 'a', name: 'antigravity', state: 'not_running', detected: true, error: 'Antigravity is not running' }],
  };
  const html = renderMain(panel);
  assert.match(html, /data-card="a".*<button data-do="src-open" data-src="a">Open Antigravity<\/button>/);
  pressed(panel, mainActions(panel), { dataset: { do: 'src-open', src: 'a' } });
  await new Promise((resolve) => setImmediate(resolve));
  assert.deepEqual(bridge.calls.at(-1).args, { id: 'antigravity' });
  assert.ok(drawn.at(-1).includes('Could not open Antigravity. Open it yourself from your application menu.'));
});

/** A panel that draws the main view over a fake bridge, with a movable clock and recorded timers. */
function drawnPanel(handlers, last) {
  const bridge = createFakeBridge(handlers);
  const drawn = [];
  const timeouts = [];
  const clock = { now: NOW };
  const surface = { draw: (html) => drawn.push(html), scrollOffset: () => 0, capScrollArea() {}, nextFrame() {}, typing: () => false, fitMessages() {} };
  const timers = { setTimeout: (fn, ms) => timeouts.push({ fn, ms }), setInterval() {} };
  const panel = createPanel({ bridge, now: () => clock.now, timers, surface, views: { main: { render: renderMain } } });
  panel.state.last = { at: NOW, providers: [], ...last };
  return { bridge, drawn, timeouts, clock, panel, actions: mainActions(panel) };
}

test('the Claude sign-in says a terminal opened only when it did, else why not, with the command to run where it names one', async () => {
  const noTerminal = noTerminalAnswer('noTerminal', "'/usr/bin/claude' auth login --claudeai");
  let answer = noTerminal;
  const claude_login = () => {
    if (answer) throw answer;
    return null;
  };
  const { drawn, actions, bridge } = drawnPanel({ claude_login }, { claudeError: 'not signed in' });
  await actions['claude-login']();
  assert.deepEqual(bridge.names(), ['claude_login']);
  const command = `<code class="cmd">&#39;/usr/bin/claude&#39; auth login --claudeai</code>`;
  assert.ok(drawn.at(-1).includes(`<div class="info err">No terminal program was found. Run ${command} in a terminal.</div>`), drawn.at(-1));
  assert.ok(!drawn.at(-1).includes('A terminal window has opened'));
  answer = 'Claude Code is not installed';
  await actions['claude-login']();
  assert.ok(
    drawn.at(-1).includes('<div class="info err">The Claude Code sign-in could not be started. Try again, or check that Claude Code is installed.</div>'),
    drawn.at(-1),
  );
  answer = null;
  await actions['claude-login']();
  assert.ok(drawn.at(-1).includes('A terminal window has opened'));
  assert.ok(!drawn.at(-1).includes('No terminal program'));
  assert.ok(!drawn.at(-1).includes('could not be started'));
});

test('a link the program cannot open opens in a new tab of this page; else a note says so for a while, with the address to copy', async () => {
  const website = 'https://gaugewatch.example/';
  const cases = [
    { key: 'website', tabOpens: true, tabs: [website], note: undefined },
    { key: 'website', tabOpens: false, tabs: [website], note: `Copy its address: <code class="cmd">${website}</code>`, ms: ADDRESS_NOTE_MS },
    { key: 'notifications', tabOpens: true, tabs: [], note: 'could not be opened.</div>', ms: LINK_NOTE_MS },
    { key: 'odd', tabOpens: true, tabs: [], note: 'could not be opened.</div>', ms: LINK_NOTE_MS },
  ];
  for (const { key, tabOpens, tabs, note, ms } of cases) {
    const clock = { now: NOW };
    const { panel, bridge, surface, timers } = panelSetup({
      now: () => clock.now,
      views: { main: { render: renderMain } },
      handlers: {
        // Addresses of the program's link keys; one that is not a text is never opened.
        error_reports_available: () => ({ reports: true, missingLinks: [], links: { website, odd: 5 } }),
        open_link: () => {
          throw '/usr/bin/xdg-open: No such file or directory (os error 2)';
        },
      },
    });
    surface.tabOpens = tabOpens;
    await panel.start();
    const drawn = () => surface.draws.at(-1);
    await mainActions(panel).link({ dataset: { link: key } });
    assert.deepEqual(bridge.calls.at(-1).args, { what: key });
    assert.deepEqual(surface.tabs, tabs, key);
    assert.ok(!bridge.names().includes('report_js_error'));
    if (note === undefined) {
      assert.ok(!drawn().includes('linknote'), 'no note when the tab opened');
      continue;
    }
    assert.ok(drawn().includes('<div class="info err linknote" role="status">'), drawn());
    assert.ok(drawn().includes(note), `${key}: ${drawn()}`);
    assert.ok(!drawn().includes('os error'));
    // The note goes with the redraw once its time is over.
    const redraw = timers.timeouts.find((timeout) => timeout.ms === ms);
    clock.now += ms - 1;
    panel.render();
    assert.ok(drawn().includes('linknote'), `${key}: still shown just before its time`);
    clock.now += 1;
    redraw.fn();
    assert.ok(!drawn().includes('linknote'), `${key}: gone after its time`);
  }
});
