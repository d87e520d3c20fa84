import assert from 'node:assert/strict';
import { test } from 'node:test';
import { setLanguage } from '../../../ui/strings.js';
import { allGroups, antigravityGroups, claudeGroups, codexGroups, grokGroups, hostGroups, manusGroups, visible } from '../../../ui/main/groups.js';

setLanguage('en');
const NOW = Date.UTC(2026, 11, 16, 12, 0, 0);
const S = NOW / 1000;

test('Claude plan limits, models and a passed reset', () => {
  const groups = claudeGroups(
    {
      fiveHour: { used_percentage: 40, resets_at: S - 60 },
      sevenDay: { used_percentage: 20.5, resets_at: new Date(NOW + 86_400_000).toISOString() },
      models: [{ name: 'Opus', used_percentage: 10, resets_at: S + 3600 }, { name: 'Sonnet' }, { used_percentage: 5 }],
    },
    NOW,
  );
  assert.deepEqual(groups.map((g) => g.id), ['c:main', 'c:m:Opus']);
  assert.deepEqual(groups[0].cells[0], { id: 'c:5h', kind: '5h', left: 60, pending: true, passed: (S - 60) * 1000 });
  assert.deepEqual(groups[0].cells[1], { id: 'c:w', kind: 'w', left: 79, resetsAt: NOW + 86_400_000 });
  assert.deepEqual(groups[1], {
    id: 'c:m:Opus', name: 'Opus', short: 'Claude Opus', tool: 'Claude Code', toolKey: 'c', wake: 'claudeCode',
    cells: [{ id: 'c:m:Opus:w', kind: 'w', left: 90, resetsAt: (S + 3600) * 1000 }],
  });
  const account = claudeGroups({ fiveHour: { used_percentage: 1 } }, NOW, 'claude-2');
  assert.equal(account[0].id, 'c:main@claude-2');
  assert.equal(account[0].cells[0].id, 'c:5h@claude-2');
  assert.equal(account[0].wake, 'claudeCode@claude-2');
  assert.equal(account[0].acct, 'claude-2');
});

test('Codex limits by id, single limits, warnings and the start target', () => {
  const byId = codexGroups(
    {
      rateLimitsByLimitId: {
        codex: {
          primary: { usedPercent: 30, windowDurationMins: 300, resetsAt: S + 600 },
          secondary: { usedPercent: 99.9999999999, windowDurationMins: 10080, resetsAt: 0 },
          rateLimitReachedType: 'rate_limit_reached',
          spendControlReached: true,
        },
        other: { limitName: 'Spark', primary: { usedPercent: 10, windowDurationMins: 60 } },
        empty: { primary: { usedPercent: 'x' } },
      },
    },
    { codexName: 'codex' },
  );
  assert.deepEqual(byId.map((g) => [g.id, g.short, g.name]), [['x:codex', 'Codex', ''], ['x:other', 'Codex Spark', 'Spark']]);
  assert.deepEqual(byId[0].cells, [
    { id: 'x:codex:300', kind: '5h', left: 70, resetsAt: (S + 600) * 1000 },
    { id: 'x:codex:10080', kind: 'w', left: 0 },
  ]);
  assert.deepEqual(byId[0].warn, ['Codex: a usage limit is used up until it resets.', 'Codex: you have reached the spending limit set in your workspace.']);
  assert.equal(byId[0].wake, 'codex');
  assert.equal(byId[1].wake, undefined);
  assert.equal(byId[1].cells[0].kind, '60');
  const single = codexGroups({ rateLimits: { primary: { usedPercent: 5, windowDurationMins: 10080 }, rateLimitReachedType: 'workspace_credits_depleted' } }, {});
  assert.equal(single[0].id, 'x:codex');
  assert.equal(single[0].tool, 'ChatGPT');
  assert.equal(single[0].wake, undefined, 'no 5-hour cell, no start target');
  assert.deepEqual(single[0].warn, ['ChatGPT: your workspace is out of credits.']);
  assert.deepEqual(codexGroups({}, {}), []);
});

test('Antigravity groups: names, short names, used-up buckets and full buckets', () => {
  const reset = new Date(NOW + 3_600_000).toISOString();
  const groups = antigravityGroups({
    quotaSummary: {
      groups: [
        { displayName: 'GEMINI MODELS', buckets: [{ window: '5h', remainingFraction: 0.996, bucketId: 'g5', resetTime: reset }, { window: 'weekly', resetTime: reset }] },
        { displayName: 'Claude and GPT models', buckets: [{ remainingFraction: 1 }] },
        { displayName: 'Gemini 3.5 Flash', buckets: [{ window: 'weekly', remainingFraction: 0.5 }] },
        { displayName: 'Nothing', buckets: [{ window: 'weekly', resetTime: 'not a date' }] },
      ],
    },
  });
  assert.deepEqual(groups.map((g) => [g.id, g.name, g.short, g.wake]), [
    ['a:GEMINI MODELS', 'Gemini models', 'AG Gemini', 'antigravityGemini'],
    ['a:Claude and GPT models', 'Claude and GPT models', 'AG Claude/GPT', 'antigravityClaude'],
    ['a:Gemini 3.5 Flash', 'Gemini 3.5 Flash', 'AG Flash', undefined],
  ]);
  assert.deepEqual(groups[0].cells, [
    { id: 'a:g5', kind: '5h', left: 99, resetsAt: NOW + 3_600_000 },
    { id: 'a:GEMINI MODELS:w', kind: 'w', left: 0, resetsAt: NOW + 3_600_000 },
  ]);
  assert.deepEqual(groups[1].cells, [{ id: 'a:Claude and GPT models:w', kind: 'w', left: 100 }]);
});

test('Manus and Grok cells', () => {
  const manus = manusGroups(
    { max_refresh_credits: 0, refresh_credits: 5, pro_monthly_credits: 1000, periodic_credits: 250, current_period_end: S - 10 },
    NOW,
  );
  assert.deepEqual(manus[0].cells, [{ id: 'm:month', kind: 'mo', left: 25 }]);
  const weekly = manusGroups({ max_refresh_credits: 300, refresh_credits: 150, refresh_interval: 'weekly', next_refresh_time: S + 60 }, NOW);
  assert.deepEqual(weekly[0].cells, [{ id: 'm:refresh', kind: 'w', left: 50, resetsAt: (S + 60) * 1000 }]);
  assert.deepEqual(manusGroups({ max_refresh_credits: 0 }, NOW), []);

  const cases = [
    [{ usedPercent: 10, period: 'other', periodStart: S - 1000, periodEnd: S - 1000 + 18000 }, 'g:5h'],
    [{ usedPercent: 10, period: 'daily' }, 'g:d'],
    [{ usedPercent: 10, periodStart: S, periodEnd: S + 3600 }, 'g:60'],
    [{ usedPercent: 10 }, 'g:w'],
  ];
  for (const [reading, id] of cases) assert.equal(grokGroups(reading, NOW)[0].cells[0].id, id, JSON.stringify(reading));
  assert.deepEqual(grokGroups({ usedPercent: null }, NOW), []);
  assert.equal(grokGroups({ usedPercent: 50, periodEnd: S - 5 }, NOW)[0].cells[0].pending, true);
});

test('other sources group their windows by group id in order of first appearance', () => {
  const snapshot = {
    providers: [
      {
        id: 'kimi', name: 'kimi', state: 'ok',
        reading: {
          windows: [
            { id: 'kimi:5h', kind: 's', mins: 300, leftPct: 80.7, group: 'Coding', groupId: 'kimi:coding' },
            { id: 'kimi:w', kind: 'w', leftPct: 50, resetsAt: NOW + 1000 },
            { id: 'kimi:wk', kind: 'w', leftPct: 40, group: 'Coding', groupId: 'kimi:coding' },
            { id: 'kimi:bad', kind: 'w', leftPct: 100.5 },
          ],
        },
      },
      { id: 'kiro', name: 'kiro', state: 'ok', reading: { windows: [{ id: 'kiro:mo', kind: 'mo', leftPct: 3 }] } },
    ],
  };
  const groups = hostGroups(snapshot, { providers: { kiro: 'hide' } });
  assert.deepEqual(groups.map((g) => [g.id, g.short, g.cells.map((c) => `${c.id}=${c.left}`).join(',')]), [
    ['kimi:coding', 'Kimi Coding', 'kimi:5h=80,kimi:wk=40'],
    ['kimi:main', 'Kimi', 'kimi:w=50'],
  ]);
});

test('group order, hidden sources and account labels', () => {
  const snapshot = {
    antigravity: { quotaSummary: { groups: [{ displayName: 'Gemini models', buckets: [{ remainingFraction: 0.5 }] }] } },
    codex: { rateLimits: { primary: { usedPercent: 1, windowDurationMins: 300 } } },
    claude: { fiveHour: { used_percentage: 1 } },
    manus: { pro_monthly_credits: 10, periodic_credits: 5 },
    grok: { usedPercent: 3 },
    accounts: [
      { id: 'claude-2', tool: 'claude', email: 'someone.with.long.name@example.com', data: { sevenDay: { used_percentage: 2 } } },
      { id: 'claude-3', tool: 'claude', data: null },
    ],
    accountDefault: { claude: { email: 'me@example.com' } },
  };
  const groups = allGroups(snapshot, { accountNicks: { 'claude-2': '  Work  ' } }, NOW);
  assert.deepEqual(groups.map((g) => g.id), ['a:Gemini models', 'x:codex', 'c:main', 'c:main@claude-2', 'm:main', 'g:main']);
  assert.equal(groups[1].tool, 'ChatGPT', 'no Codex accounts, no label');
  assert.deepEqual([groups[2].tool, groups[2].short], ['Claude Code · me@…', 'Claude Code · me@…']);
  assert.deepEqual([groups[3].tool, groups[3].short], ['Claude Code · Work', 'Claude Code · Work']);

  const noNick = allGroups(snapshot, {}, NOW);
  assert.equal(noNick[3].tool, 'Claude Code · someone.with.…@…');
  const hiddenSources = allGroups(snapshot, { providers: { claude: 'hide', antigravity: 'hide' }, grok: false }, NOW);
  assert.deepEqual(hiddenSources.map((g) => g.id), ['x:codex', 'm:main']);
  assert.deepEqual(visible(groups, { hidden: ['x:codex', 'm:main'] }).map((g) => g.id), ['a:Gemini models', 'c:main', 'c:main@claude-2', 'g:main']);
  assert.deepEqual(allGroups(undefined, {}, NOW), []);
});
