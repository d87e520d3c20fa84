import assert from 'node:assert/strict';
import { test } from 'node:test';
import { setLanguage } from '../../../ui/strings.js';
import {
  cellKind, count, foundNotSetUp, hostView, money, onMain, readRemainingFraction, sourceViews, splitFound, visibilityOf,
} from '../../../ui/providers/cards.js';
import { SOURCES, activeSources, setStoreEdition, sourceOf, toolKeyOf } from '../../../ui/providers/registry.js';
import { stateOfError } from '../../../ui/quota/model.js';

setLanguage('en');

test('the registry has fourteen rows in order, all active outside the store edition', () => {
  assert.deepEqual(SOURCES.map((row) => row.id), [
    'm', 'a', 'x', 'c', 'g', 'openrouter', 'deepseek', 'kimi', 'minimax', 'openai', 'anthropic', 'copilot', 'kiro', 'jetbrains',
  ]);
  assert.equal(activeSources().length, 14);
  setStoreEdition(true);
  assert.equal(activeSources().some((row) => row.id === 'jetbrains'), false);
  setStoreEdition(false);
  assert.equal(sourceOf('claude').id, 'c');
  assert.equal(sourceOf('c').label(), 'Claude Code');
  assert.equal(toolKeyOf('x:codex:300@codex-2'), 'x');
  assert.equal(toolKeyOf('kimi'), 'kimi');
});

test('error phrases classify in order', () => {
  const cases = [
    ['copilot: no personal Copilot billing', 'managed_by_org'],
    ['Claude Code is not installed', 'not_detected'],
    ['codex: unexpected answer, fields a, b', 'format_changed'],
    ['Log In Required', 'auth_needed'],
    ['login required', 'auth_needed'],
    ['Antigravity is not running', 'not_running'],
    ['OpenRouter key not accepted', 'auth_needed'],
    ['timed out', 'error'],
    [undefined, 'error'],
  ];
  for (const [text, state] of cases) assert.equal(stateOfError(text), state, text);
});

test('source views before and after a snapshot', () => {
  const settings = { providers: { kiro: 'hide' } };
  const before = sourceViews(undefined, settings);
  assert.ok(before.every((view) => view.state === 'checking'));
  assert.deepEqual(splitFound(before).found.map((view) => view.src.id), ['kiro']);

  const snapshot = {
    providers: [
      { id: 'c', name: 'claude', state: 'weird', detected: false, reading: null, error: 'boom' },
      { id: 'x', name: 'codex', state: 'not_detected', detected: false, reading: { windows: [] } },
      { id: 'g', name: 'grok', state: 'not_detected', detected: false, reading: null },
    ],
  };
  const fresh = [{ id: 'g', name: 'grok', state: 'detected_not_configured', detected: false }];
  const views = sourceViews(snapshot, settings, fresh, (id) => id === 'openrouter');
  const byId = Object.fromEntries(views.map((view) => [view.src.id, view]));
  assert.deepEqual([byId.c.state, byId.c.error, byId.c.detected], ['error', 'boom', true]);
  assert.deepEqual([byId.x.state, byId.x.hasReading, byId.x.detected], ['not_detected', true, true]);
  assert.deepEqual([byId.g.state, byId.g.detected], ['detected_not_configured', true]);
  assert.deepEqual([byId.openrouter.state, byId.openrouter.detected], ['detected_not_configured', true]);
  assert.deepEqual([byId.deepseek.state, byId.deepseek.detected], ['not_detected', false]);
  assert.equal(onMain(byId.x), true, 'a reading shows even in not_detected');
  assert.equal(onMain(byId.deepseek), false);
  assert.equal(onMain(byId.kiro), false);
  assert.equal(onMain(undefined), true);
  assert.deepEqual(foundNotSetUp(views).map((view) => view.src.id), ['openrouter']);
  assert.equal(visibilityOf('grok', { grok: false }), 'hide');
  assert.equal(visibilityOf('grok', { grok: false, providers: { grok: 'show' } }), 'show');
});

test('window kinds and host views', () => {
  for (const [kind, mins, expected] of [['s', 300, '5h'], ['s', 60, '60'], ['s', undefined, '5h'], ['mo', 5, 'mo'], ['x', 5, undefined]]) {
    assert.equal(cellKind(kind, mins), expected);
  }
  const snapshot = {
    providers: [
      {
        id: 'deepseek', name: 'deepseek', state: 'ok', ageS: 12,
        reading: {
          plan: 'Pro',
          windows: [{ id: 'w1', kind: 's', leftPct: 99.9 }, { id: 'w2', kind: 'w', leftPct: -1 }, { id: 'w3', kind: 'd', leftPct: 100.5 }],
          balances: [
            { id: 'b:key-left', amount: 5, unit: 'money', currency: 'USD' },
            { id: 'b', amount: 5, unit: 'money', currency: 'usd' },
            { id: 'b2', amount: 7, unit: 'money', currency: 'EUR' },
            { id: 'c:bonus', amount: 3, unit: 'credits' },
            { id: 'c', amount: Infinity, unit: 'credits' },
          ],
          spend: [{ id: 's', amount: 2, currency: 'USD' }, { id: 's2', amount: 4, currency: 'USD', period: 'mo' }],
          used: [{ id: 'u', amount: 12, unit: 'premium_requests' }, { id: 'u2', amount: 1, unit: 'tokens' }],
          detail: ['credits_depleted'],
        },
      },
      { id: 'kimi', name: 'kimi', state: 'ok', reading: { spend: [{ id: 's', amount: 2, currency: 'USD' }] } },
      { id: 'kiro', name: 'kiro', state: 'ok', reading: {} },
    ],
  };
  const view = hostView(snapshot, 'deepseek');
  assert.deepEqual(view.windows, [{ id: 'w1', kind: '5h', left: 99, resetsAt: undefined, group: undefined, groupId: 'deepseek:main' }]);
  assert.deepEqual(view.lines.map((line) => `${line.kind}:${line.key}`), [
    'keyLeft:srcKeyLeft', 'balance:srcBalance', 'credits:srcBonusLeft', 'month:srcSpendMonth', 'count:srcCpPremium',
  ]);
  assert.deepEqual([view.plan, view.depleted, view.empty, view.ageS], ['Pro', true, false, 12]);
  assert.deepEqual(hostView(snapshot, 'kimi').lines.map((line) => line.kind), ['used']);
  assert.equal(hostView(snapshot, 'kiro').empty, true);
  assert.equal(hostView(snapshot, 'openai'), undefined);
  assert.equal(money(12.5, 'USD', 'en'), '12.50 USD');
  assert.equal(count(1234.567, 'en'), '1,234.57');
});

test('Antigravity bucket fractions', () => {
  assert.equal(readRemainingFraction({ resetTime: '2026-12-16T12:00:00Z' }), 0);
  assert.equal(readRemainingFraction({ resetTime: 'soon' }), undefined);
  assert.equal(readRemainingFraction({ remainingFraction: NaN }), undefined);
  assert.equal(readRemainingFraction({ remainingFraction: 0.25 }), 0.25);
  assert.equal(readRemainingFraction(null), undefined);
});
