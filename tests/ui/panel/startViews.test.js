import assert from 'node:assert/strict';
import { test } from 'node:test';
import { changed, mainActions, pressed } from '../../../ui/main/actions.js';
import { renderConsent } from '../../../ui/main/consentView.js';
import { renderMain } from '../../../ui/main/mainView.js';
import { renderSettings } from '../../../ui/main/settingsView.js';
import { setLanguage } from '../../../ui/strings.js';
import { installFakeDom } from '../support/dom.js';
import { panelSetup } from '../support/panelFakes.js';
import { settingsCommands } from './fixtures/views.js';

const dom = installFakeDom();
process.on('exit', () => dom.restore());
process.env.TZ = 'UTC';
setLanguage('en');
const NOW = Date.UTC(2026, 11, 16, 12);
const S = NOW / 1000;
const VIEWS = { main: { render: renderMain }, settings: { render: renderSettings }, consent: { render: renderConsent } };
const settle = () => new Promise((resolve) => setImmediate(resolve));

const snapshot = {
  at: NOW,
  claude: { fiveHour: { used_percentage: 40, resets_at: S + 3600 }, sevenDay: { used_percentage: 20, resets_at: S + 86400 } },
  antigravity: {
    quotaSummary: {
      groups: [{ displayName: 'Gemini models', buckets: [{ window: '5h', remainingFraction: 0.5, resetTime: new Date(NOW + 3_600_000).toISOString() }] }],
    },
  },
  providers: [],
};
const STATES = { antigravity: 'ready', agyConsent: false, claudeCode: 'ready', codex: 'no' };

async function started({ handlers = {}, settings = '{"welcomed":true}' } = {}) {
  const setup = panelSetup({
    now: () => NOW,
    views: VIEWS,
    settings,
    handlers: { ...settingsCommands(), start_now_state: () => STATES, strip_show_panel: () => null, ...handlers },
  });
  await setup.panel.start();
  setup.bridge.fire('snapshot', snapshot);
  await settle();
  const actions = mainActions(setup.panel);
  setup.press = async (action, data = {}) => {
    pressed(setup.panel, actions, { dataset: { do: action, ...data } });
    await settle();
  };
  setup.drawn = () => setup.surface.draws.at(-1);
  return setup;
}

test('the Claude Code card carries its start button; a press shows the outcome and its explanation line', async () => {
  const { drawn, press, bridge } = await started({
    handlers: { start_now: () => ({ code: 1, model: null, outcome: 'exit', reason: 'limit' }) },
  });
  assert.match(drawn(), /<h2[^>]*data-card-head="c"><span class="ctitle"><span>Claude Code<\/span><button type="button" class="go" data-do="start-now" data-target="claudeCode"/);
  assert.match(drawn(), /<b[^>]*>Gemini models<\/b><button type="button" class="go" data-do="start-now" data-target="antigravityGemini" title="Antigravity: Gemini models: start/);
  await press('start-now', { target: 'claudeCode' });
  assert.deepEqual(bridge.calls.find((call) => call.name === 'start_now').args, { target: 'claudeCode' });
  const html = drawn();
  assert.match(html, /class="go st-fail"/);
  assert.match(html, /<span class="stmsg st-fail" role="status" data-start-msg="claudeCode" title="Claude Code: Not started \(the usage limit has been reached\)">Not started<\/span>/);
  assert.match(html, /<div class="startwhy st-fail" data-why-for="claudeCode"><b hidden>Not started<\/b>The usage limit has been reached<\/div>/);
});

test('the meter items carry the start state of their groups', async () => {
  const { bridge } = await started();
  const items = bridge.calls.filter((call) => call.name === 'set_strip_items').at(-1).args.items;
  const claude = items.find((item) => item.id === 'c:main');
  assert.deepEqual(claude.start, { target: 'claudeCode', label: 'Claude Code: start the 5-hour window now (one short request)' });
});

test('a start from the meter that needs consent shows the consent view beside the strip; accepting starts it', async () => {
  const { bridge, panel, drawn, press, written } = await started({ handlers: { start_now: () => ({ code: null, model: null, outcome: 'ok', reason: null }) } });
  bridge.fire('start-now', 'antigravityGemini');
  await settle();
  assert.equal(panel.state.view, 'consent');
  assert.ok(bridge.names().includes('strip_show_panel'));
  assert.match(drawn(), /Allow Gaugewatch to send a prompt to Antigravity\?.*data-do="start-consent-yes"/s);
  assert.equal(bridge.names().includes('start_now'), false);
  await press('start-consent-yes');
  assert.equal(JSON.parse(written.at(-1)).autoStart.agyConsent, true);
  assert.equal(panel.state.view, 'main');
  assert.deepEqual(bridge.calls.find((call) => call.name === 'start_now').args, { target: 'antigravityGemini' });
  bridge.fire('start-now', 'not-a-target');
  bridge.fire('start-now', { target: 'codex' });
  await settle();
  assert.equal(bridge.names().filter((name) => name === 'start_now').length, 1, 'payloads that are not targets are ignored');
});

test('both Antigravity consent cards offer the terms only when this build has their address', async () => {
  const terms = (html) => html.includes('data-do="link" data-link="antigravity-terms"');
  for (const [missingLinks, shown] of [[[], true], [['antigravity-terms'], false]]) {
    const { bridge, drawn, press } = await started({
      settings: JSON.stringify({ welcomed: true, autoStart: { on: true, targets: ['antigravityGemini'] } }),
      handlers: { error_reports_available: () => ({ reports: true, missingLinks }) },
    });
    bridge.fire('start-now', 'antigravityGemini');
    await settle();
    assert.match(drawn(), /data-do="start-consent-yes"/);
    assert.equal(terms(drawn()), shown, 'start-now consent');
    await press('back');
    await press('settings');
    await press('as-mode', { value: 'auto' });
    assert.match(drawn(), /data-do="as-consent-yes"/);
    assert.equal(terms(drawn()), shown, 'auto-starter consent');
  }
});

test('"start-why" brings the panel to the main view at the target; "autostart" reloads only an open settings view', async () => {
  const { bridge, panel, surface, press } = await started({ handlers: { autostart_state: () => ({ offers: {}, now: NOW, next: null, perDay: 4, last: null }) } });
  await press('settings');
  const reads = () => bridge.names().filter((name) => name === 'autostart_state').length;
  assert.equal(reads(), 1, 'read when the settings open');
  bridge.fire('autostart');
  await settle();
  assert.equal(reads(), 2);
  bridge.fire('start-why', 'claudeCode');
  await settle();
  assert.equal(panel.state.view, 'main');
  surface.flush();
  assert.deepEqual(surface.revealed, ['claudeCode']);
  bridge.fire('autostart');
  await settle();
  assert.equal(reads(), 2, 'not while the main view is shown');
});

test('the auto-starter block sits in the settings and its switches are routed to it', async () => {
  const { panel, drawn, press, written } = await started({
    handlers: { autostart_state: () => ({ offers: { claudeCode: true, codex: false, antigravity: false }, now: NOW, next: null, perDay: 4, last: null }) },
  });
  await press('settings');
  assert.match(drawn(), /data-block="autostart".*Auto-Starter/s);
  changed(panel, { dataset: { as: 'on' }, checked: true });
  await settle();
  assert.deepEqual(JSON.parse(written.at(-1)).autoStart.targets, ['claudeCode']);
  assert.match(drawn(), /data-as="target" data-target="claudeCode" checked/);
});

test('auto-starter names: while a tool has extra accounts, each sign-in is named', async () => {
  const { panel } = await started();
  assert.equal(panel.autoCtx.label('claudeCode'), '', 'one sign-in: the fixed name');
  panel.state.last = {
    ...snapshot,
    accounts: [{ id: 'claude-2', tool: 'claude', email: 'work@example.com' }],
    accountDefault: { claude: { email: 'me@example.com' } },
  };
  assert.equal(panel.autoCtx.label('claudeCode@claude-2'), 'Claude Code · work@…');
  assert.equal(panel.autoCtx.label('claudeCode'), 'Claude Code · me@…');
  assert.equal(panel.autoCtx.label('codex'), '');
});
