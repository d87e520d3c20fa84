import assert from 'node:assert/strict';
import { test } from 'node:test';
import { LANGUAGES } from '../../../ui/locales/index.js';
import { setLanguage, t } from '../../../ui/strings.js';
import { addNewToStrip, buildItems, saysLeft, stripShown, trayItem } from '../../../ui/main/items.js';

process.env.TZ = 'UTC';
setLanguage('en');
const NOW = Date.UTC(2026, 11, 16, 12, 0, 0);
const HOUR = 3_600_000;
const DAY = 24 * HOUR;

const claude = {
  id: 'c:main', tool: 'Claude Code', toolKey: 'c', name: '', short: 'Claude Code',
  cells: [
    { id: 'c:w', kind: 'w', left: 80, resetsAt: NOW + 3 * DAY },
    { id: 'c:5h', kind: '5h', left: 60, resetsAt: NOW + 2 * HOUR },
  ],
};
const codex = { id: 'x:codex', tool: 'ChatGPT', toolKey: 'x', name: '', short: 'ChatGPT', cells: [{ id: 'x:codex:300', kind: '5h', left: 70 }] };
const pendingGrok = { id: 'g:main', tool: 'Grok', toolKey: 'g', name: '', short: 'Grok', cells: [{ id: 'g:w', kind: 'w', left: 10, pending: true, passed: NOW - 1 }] };
const ctxOf = (settings, groups = [claude, codex], snapshot = {}) => ({ snapshot, settings, now: NOW, groups });

test('a group with two cells gives its gauges shortest first and the tail on the last item', () => {
  const { tray } = buildItems(ctxOf({ bar: ['c:main'] }));
  assert.equal(tray.length, 1);
  const [item] = tray;
  assert.equal(item.title, 'Claude Code 60% left');
  assert.equal(item.tail, 'left');
  assert.equal(item.lead, undefined);
  assert.deepEqual(item.gauges.map((g) => [g.letter, g.level, g.text]), [['S', 60, '60%'], ['W', 80, '80%']]);
  assert.equal(item.gauges[0].mark, 40);
  assert.equal(item.gauges[0].reset, '02:00 PM');
  assert.equal(item.gauges[1].reset, 'Dec 19 12:00 PM');
  assert.equal(item.tip, 'Claude Code — Weekly limit: 80% left, 20% used · 5-hour limit: 60% left, 40% used');
  assert.deepEqual([item.level, item.left, item.key, item.used, item.grey], [60, 60, 'c', false, false]);
  const noWeek = trayItem(claude, ctxOf({ stripWeekReset: false }));
  assert.deepEqual(noWeek.gauges.map((g) => g.reset), ['02:00 PM', undefined]);
});

test('the menu bar and the meter write a percentage as the panel does in every language', () => {
  try {
    for (const { code } of LANGUAGES) {
      setLanguage(code);
      const [item] = buildItems(ctxOf({ bar: ['c:main'] })).tray;
      const [sixty, eighty] = item.gauges.map((g) => g.text);
      // The panel's words around the number, whatever their order: "60 % übrig", "Queda 60 %", "残り 60%".
      assert.ok(t('leftPct', { pct: 60 }).includes(sixty), `${code}: ${sixty} in ${t('leftPct', { pct: 60 })}`);
      assert.ok(t('usedPct', { pct: 80 }).includes(eighty), `${code}: ${eighty} in ${t('usedPct', { pct: 80 })}`);
      assert.ok(item.title.includes(sixty), `${code}: ${item.title}`);
    }
    setLanguage('de');
    const [item] = buildItems(ctxOf({ bar: ['c:main'] })).tray;
    assert.deepEqual([item.title, item.gauges[0].text], ['Claude Code 60\u00a0% übrig', '60\u00a0%']);
  } finally {
    setLanguage('en');
  }
});

test('nothing ticked shows the visible group with the least left; nothing at all shows the dash', () => {
  assert.equal(buildItems(ctxOf({})).tray[0].name, 'Claude Code');
  assert.equal(buildItems(ctxOf({ hidden: ['c:main'] })).tray[0].name, 'ChatGPT');
  assert.equal(buildItems(ctxOf({ hidden: ['c:main'], bar: ['c:main'] })).tray[0].name, 'Claude Code', 'a ticked hidden group shows');
  const none = buildItems(ctxOf({}, []));
  assert.deepEqual(none.tray, [{ title: '–', level: null, pace: null, tip: 'Gaugewatch' }]);
  assert.deepEqual(none.strip, none.tray);
});

test('mixed modes word every item and gauge in its own mode, with no tail', () => {
  const items = buildItems(ctxOf({ bar: ['c:main', 'x:codex', 'g:main'], used: ['c'] }, [claude, codex, pendingGrok])).tray;
  assert.deepEqual(items.map((i) => i.title), ['Claude Code 40% used', 'ChatGPT 70% left', 'Grok …']);
  assert.deepEqual(items[0].gauges.map((g) => g.text), ['40% used', '20% used']);
  assert.deepEqual(items[1].gauges.map((g) => g.text), ['70% left']);
  assert.ok(items.every((i) => i.tail === undefined && i.lead === undefined));
  const oneMode = saysLeft([trayItem(codex, ctxOf({})), trayItem(pendingGrok, ctxOf({}))], {});
  assert.equal(oneMode[1].title, 'Grok … left', 'a tail goes on the last item whatever its kind');
  assert.deepEqual(saysLeft([trayItem(pendingGrok, ctxOf({}))], {})[0].title, 'Grok …', 'all null levels stay as they are');
});

test('a signed-out old Claude group becomes a sign-in item', () => {
  const snapshot = { claude: { ageSeconds: 3000 }, providers: [{ id: 'c', error: 'not signed in' }] };
  const item = trayItem(claude, ctxOf({}, [claude], snapshot));
  assert.deepEqual(item, {
    title: 'Claude Code Sign in', level: null, pace: null, tip: 'Claude Code — Signed out, last updated 50m ago',
    used: false, grey: true, gauges: [{ letter: 'S', level: 0, pace: null, mark: null, text: 'Sign in' }], name: 'Claude Code', key: 'c',
  });
  const old = trayItem(claude, ctxOf({}, [claude], { claude: { ageSeconds: 3000 } }));
  assert.equal(old.grey, true);
  assert.ok(old.tip.startsWith('Last updated 50m ago — Claude Code — '));
});

test('meter choice, order and capacity', () => {
  const many = ['a', 'b', 'c', 'd', 'e', 'f'].map((id) => ({ ...codex, id, short: id }));
  assert.deepEqual(stripShown(many, { stripOrder: ['e', 'b'] }, 1000).map((g) => g.id), ['e', 'b', 'a', 'c']);
  assert.equal(stripShown(many, { stripVertical: true }, 1000).length, 6);
  assert.equal(stripShown(many, {}, 1240).length, 6);
  assert.equal(stripShown(many, {}, undefined).length, 6);
  assert.deepEqual(stripShown(many, { stripBar: ['f', 'gone', 'a'], hidden: ['a'] }, 1000).map((g) => g.id), ['a', 'f']);
  const { strip } = buildItems({ ...ctxOf({ stripBar: ['x:codex'] }), startButton: (g) => ({ target: 'codex', label: `Start ${g.id}` }) });
  assert.deepEqual([strip[0].id, strip[0].start, strip[0].name], ['x:codex', { target: 'codex', label: 'Start x:codex' }, 'ChatGPT']);
});

test('groups new to the meter join the choice once', () => {
  const manus = { id: 'm:main', toolKey: 'm', cells: [] };
  const first = { stripBar: ['c:main'] };
  assert.equal(addNewToStrip([claude, manus], first), true);
  assert.deepEqual(first, { stripBar: ['c:main', 'm:main'], stripKnown: ['c:main', 'm:main'] });
  assert.equal(addNewToStrip([claude, manus], first), false);
  const ag = { id: 'a:Gemini models', toolKey: 'a', cells: [] };
  assert.equal(addNewToStrip([ag, claude, manus], first), true);
  assert.deepEqual(first.stripBar, ['c:main', 'm:main', 'a:Gemini models']);
  const unchosen = {};
  addNewToStrip([claude, manus], unchosen);
  assert.deepEqual(unchosen, { stripKnown: ['c:main', 'm:main'] }, 'no stripBar stays without one');
});
