import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  createAutoStarter,
  lastLine,
  nextLine,
  normalizeAutoStart,
  parseInterval,
  parseTime,
  perDayOf,
  typedTime,
} from '../../../ui/autoStarter.js';
import { TABLES } from '../../../ui/locales/index.js';
import { clock, dayClock } from '../../../ui/main/formats.js';
import { setLanguage } from '../../../ui/strings.js';
import { createFakeBridge } from '../support/fakeBridge.js';

process.env.TZ = 'UTC';
setLanguage('en');
const NOW = Date.UTC(2026, 11, 16, 9);
const HOUR = 3_600_000;

test('times and intervals: the accepted forms and their edges', () => {
  const times = [['07:00', 420], ['7:05', 425], [' 7:05 ', 425], ['0:00', 0], ['23:59', 1439], ['07:5', undefined], ['24:00', undefined], ['25:00', undefined], ['7:60', undefined], ['', undefined], ['7', undefined], [700, undefined]];
  for (const [text, minutes] of times) assert.equal(parseTime(text), minutes, JSON.stringify(text));
  const intervals = [['5:01', 301], ['05:01', 301], ['1:00', 60], ['24:00', 1440], ['0:59', undefined], ['24:01', undefined], ['5:60', undefined], ['5:1', undefined], [' 5:01', undefined], ['', undefined], [301, undefined]];
  for (const [text, minutes] of intervals) assert.equal(parseInterval(text), minutes, JSON.stringify(text));
});

test('stored settings are normalised on every read', () => {
  assert.deepEqual(normalizeAutoStart(undefined), {
    on: false, time: '07:00', repeat: false, interval: '5:01', targets: [], agyMode: 'remind', agyConsent: false,
  });
  assert.deepEqual(
    normalizeAutoStart({
      on: 'yes', time: ' 7:05 ', repeat: 1, interval: '0:30', agyMode: 'AUTO', agyConsent: 'true',
      targets: ['codex@codex-3', 'antigravityClaude', 'codex', 'claudeCode', 'codex', 'codex@claude-2', 'codex@codex-3', 'claudeCode@claude-2', 5],
    }),
    {
      on: false, time: '7:05', repeat: false, interval: '5:01', agyMode: 'remind', agyConsent: false,
      targets: ['claudeCode', 'codex', 'antigravityClaude', 'codex@codex-3', 'claudeCode@claude-2'],
    },
  );
  assert.equal(normalizeAutoStart({ time: '25:00' }).time, '07:00');
  assert.equal(normalizeAutoStart({ agyMode: 'auto', agyConsent: true }).agyMode, 'auto');
  assert.deepEqual([perDayOf('5:01'), perDayOf('1:00'), perDayOf('8:00'), perDayOf('24:00'), perDayOf('nonsense')], [4, 24, 3, 1, 4]);
});

test('the next start: today or tomorrow, never before now', () => {
  const tomorrow = Date.UTC(2026, 11, 17, 6, 59);
  assert.equal(nextLine({ now: NOW, next: tomorrow }), `Next start: tomorrow at ${clock(tomorrow)}`);
  assert.equal(nextLine({ now: NOW, next: NOW - HOUR }), `Next start: today at ${clock(NOW)}`);
  assert.equal(nextLine({ now: NOW, next: null }), '');
});

test('the last run: all started, partly failed with a retry, failed for good', () => {
  const name = (target) => ({ 'codex@codex-2': 'Codex · work' })[target] ?? target;
  const at = Date.UTC(2026, 11, 16, 7, 0, 30);
  const ok = { target: 'claudeCode', outcome: 'ok' };
  const retried = { target: 'codex', account: 'codex-2', outcome: 'ok', reason: 'modelUnsupported', model: 'gpt-6-luna' };
  assert.equal(
    lastLine({ last: { at, results: [ok, retried], retry: false } }, name),
    `Last start: ${dayClock(at)} (claudeCode + Codex · work) (Codex · work: sent with gpt-6-luna, because the default model is not available with this account)`,
  );
  const failed = { target: 'codex', outcome: 'timeout' };
  assert.equal(
    lastLine({ last: { at, results: [ok, failed], retry: true } }, name),
    `${dayClock(at)}: Auto-Starter sent the prompt to claudeCode, but it failed for codex: no answer within 2 minutes. ` +
      'It will try again in 30 minutes, at most 3 tries in all for this start.',
  );
  const next = Date.UTC(2026, 11, 17, 7);
  assert.equal(
    lastLine({ next, last: { at, results: [{ target: 'codex', outcome: 'exit', code: 2 }], retry: false } }, name),
    `${dayClock(at)}: Auto-Starter failed for codex: codex exited with code 2. It will not try this start again. The next start is at ${clock(next)}.`,
  );
  assert.equal(lastLine({ last: null }, name), '');
  assert.equal(lastLine({ last: { at, results: [] } }, name), '');
});

const VIEW = {
  now: NOW,
  next: NOW + HOUR,
  nextRemind: null,
  perDay: 4,
  last: null,
  offers: { antigravity: false, claudeCode: true, codex: false, accounts: { 'codex-2': true } },
};

/**
 * The block over a fake bridge and a fake document; the settings are kept in `settings` and each
 * save is recorded.
 */
function setup({ autoStart, view = VIEW } = {}) {
  const settings = autoStart === undefined ? {} : { autoStart };
  const bridge = createFakeBridge({ autostart_state: typeof view === 'function' ? view : () => view });
  const saved = [];
  let renders = 0;
  const ctx = {
    invoke: bridge.invoke,
    settings: () => settings,
    save: async () => saved.push(structuredClone(settings.autoStart)),
    render: () => (renders += 1),
    label: (target) => (target === 'codex@codex-2' ? 'Codex · work' : ''),
    canOpen: () => true,
  };
  const auto = createAutoStarter();
  const input = (as, extra = {}) => ({ dataset: { as, ...extra.dataset }, checked: extra.checked, value: extra.value });
  const press = (action, value) => auto.autoStartClick({ dataset: { do: action, value } }, ctx);
  return { auto, ctx, bridge, saved, settings, input, press, renders: () => renders };
}

const settle = () => new Promise((resolve) => setImmediate(resolve));

test('while off: the switch is disabled until something can be started, the hint only when nothing can', async () => {
  const { auto, ctx } = setup({ view: { ...VIEW, offers: { antigravity: false, claudeCode: false, codex: false } } });
  let html = auto.autoStartBlock(ctx);
  assert.match(html, /<span>Start the 5-hour window at the chosen time<\/span><input type="checkbox" data-as="on" disabled>/);
  assert.match(html, /Codex and Claude Code can be chosen here/, 'no view yet');
  assert.doesNotMatch(html, /Schedule/);
  await auto.refresh(ctx);
  assert.match(auto.autoStartBlock(ctx), /Codex and Claude Code can be chosen here/);
  const offering = setup();
  await offering.auto.refresh(offering.ctx);
  html = offering.auto.autoStartBlock(offering.ctx);
  assert.match(html, /data-as="on">/);
  assert.doesNotMatch(html, /can be chosen here/, 'off with something offered: the block ends at the switch');
});

test('while on: time, target lines in order with the accounts, their descriptions, next line and Antigravity note', async () => {
  const { auto, ctx } = setup({ autoStart: { on: true, time: '6:30', targets: ['codex'] } });
  await auto.refresh(ctx);
  const html = auto.autoStartBlock(ctx);
  assert.match(html, /data-as="time" value="06:30"/);
  const lines = [...html.matchAll(/<span>([^<]+)<\/span><input type="checkbox" data-as="target" data-target="([^"]+)"( checked)?/g)];
  assert.deepEqual(lines.map((m) => [m[1], m[2], Boolean(m[3])]), [
    ['Claude Code', 'claudeCode', false],
    ['Codex', 'codex', true],
    ['Codex · work', 'codex@codex-2', false],
  ]);
  assert.match(html, /Codex: runs &quot;codex exec&quot;/);
  assert.doesNotMatch(html, /claude -p/, 'no Claude Code target is ticked');
  assert.match(html, /Antigravity is not listed because its command-line tool, agy, was not found/);
  assert.match(html, new RegExp(`Next start: today at ${clock(NOW + HOUR)}`));
  assert.doesNotMatch(html, /Interval/);
});

test('switching on ticks the offered tools; unticking the last target is refused', async () => {
  const { auto, ctx, saved, bridge, input } = setup();
  await auto.refresh(ctx);
  auto.autoStartChange(input('on', { checked: true }), ctx);
  await settle();
  assert.deepEqual(saved.at(-1), { on: true, time: '07:00', repeat: false, interval: '5:01', targets: ['claudeCode'], agyMode: 'remind', agyConsent: false });
  assert.equal(bridge.names().at(-1), 'autostart_state', 'the view is read again after a save');

  const last = input('target', { checked: false, dataset: { target: 'claudeCode' } });
  auto.autoStartChange(last, ctx);
  await settle();
  assert.equal(last.checked, true);
  assert.equal(saved.length, 1, 'nothing stored');

  auto.autoStartChange(input('target', { checked: true, dataset: { target: 'codex@codex-2' } }), ctx);
  auto.autoStartChange(input('target', { checked: true, dataset: { target: 'antigravityGemini' } }), ctx);
  await settle();
  assert.deepEqual(saved.at(-1).targets, ['claudeCode', 'antigravityGemini', 'codex@codex-2'], 'plain targets in order, then accounts');
});

test('only Antigravity offered: switching on ticks its targets', async () => {
  const { auto, ctx, saved, input } = setup({ view: { ...VIEW, offers: { antigravity: true, claudeCode: false, codex: false } } });
  await auto.refresh(ctx);
  auto.autoStartChange(input('on', { checked: true }), ctx);
  await settle();
  assert.deepEqual(saved.at(-1).targets, ['antigravityGemini', 'antigravityClaude']);
});

test('typed times: the separators the views write, full-width forms and four digits are read; nothing else is', () => {
  const read = [
    ['19:30', '19:30'], [' 7:05 ', '7:05'], ['7.05', '7:05'], ['19.30', '19:30'], ['1930', '19:30'], ['0645', '06:45'], ['23:59', '23:59'], ['0:00', '0:00'],
    ['１９：３０', '19:30'], ['０７１５', '07:15'], ['１９．３０', '19:30'], ['\u300019:30\u3000', '19:30'],
  ];
  for (const [typed, time] of read) assert.equal(typedTime(typed), time, JSON.stringify(typed));
  for (const typed of ['', '19:3', '193', '1930:', '24:00', '2400', '25:99', '19:30:00', '07:001930', '19,30', '19 30', '7', '١٩:٣٠', 1930]) {
    assert.equal(typedTime(typed), undefined, JSON.stringify(typed));
  }
  // What every view writes as a clock time (24-hour), it reads back.
  const evening = Date.UTC(2026, 0, 5, 19, 30);
  for (const code of Object.keys(TABLES)) {
    const written = new Intl.DateTimeFormat(code, { hour: '2-digit', minute: '2-digit', hourCycle: 'h23', timeZone: 'UTC' }).format(evening);
    assert.equal(typedTime(written), '19:30', `${code} writes ${written}`);
  }
});

test('time and interval fields: valid input is stored in its form; input that cannot be read stays, with a note, and is never stored', async () => {
  const { auto, ctx, saved, input, settings, renders } = setup({ autoStart: { on: true, repeat: true, interval: '6:00', targets: ['claudeCode'] } });
  const typed = async (text) => {
    const field = input('time', { value: text });
    assert.equal(auto.autoStartChange(field, ctx), true, 'the field is the block\'s');
    await settle();
    return field;
  };
  for (const bad of ['', '19:3', '07:001930', '25:99']) {
    await typed(bad);
    const html = auto.autoStartBlock(ctx);
    assert.ok(html.includes(`data-as="time" value="${bad}"`), `${JSON.stringify(bad)} stays in the field`);
    assert.match(html, /Enter the time as HH:MM, for example 19:30\. The saved time \(07:00\) stays in use\./);
  }
  assert.equal(saved.length, 0, 'a time that cannot be read is never stored');
  for (const [text, stored] of [['1930', '19:30'], [' 7:05 ', '7:05'], ['08.45', '08:45'], ['０７１５', '07:15']]) {
    await typed(text);
    assert.equal(saved.at(-1).time, stored, JSON.stringify(text));
    const html = auto.autoStartBlock(ctx);
    assert.ok(html.includes(`data-as="time" value="${stored.padStart(5, '0')}"`), `${stored} drawn`);
    assert.doesNotMatch(html, /Enter the time as/, 'mended: the note is gone');
  }
  assert.equal((await typed('7.15')).value, '07:15', 'the stored time typed again is shown as the field shows it');
  assert.equal(saved.length, 4, 'and stores nothing');

  await typed('7:5');
  const before = renders();
  auto.settingsClosed();
  assert.doesNotMatch(auto.autoStartBlock(ctx), /Enter the time as/, 'the settings left: the note goes');
  assert.match(auto.autoStartBlock(ctx), /data-as="time" value="07:15"/);
  assert.equal(renders(), before);
  assert.equal(saved.length, 4);

  auto.autoStartChange(input('interval', { value: '24:01' }), ctx);
  let html = auto.autoStartBlock(ctx);
  assert.match(html, /data-as="interval" value="24:01"/, 'the rejected input stays in the field');
  assert.match(html, /The saved interval \(6:00\) stays in use/);
  assert.equal(settings.autoStart.interval, '6:00');
  auto.autoStartChange(input('interval', { value: '05:01' }), ctx);
  await settle();
  assert.equal(saved.at(-1).interval, '5:01');
  html = auto.autoStartBlock(ctx);
  assert.doesNotMatch(html, /stays in use/);
  assert.match(html, /Starts per day with this interval: at most 4/);
  assert.match(html, /started again every 5:01 \(hours:minutes\)/);

  auto.autoStartChange(input('interval', { value: '0:59' }), ctx);
  auto.autoStartChange(input('repeat', { checked: false }), ctx);
  auto.autoStartChange(input('repeat', { checked: true }), ctx);
  await settle();
  assert.doesNotMatch(auto.autoStartBlock(ctx), /stays in use/, 'switching repeat forgets a rejected input');
});

test('without a view the per-day count comes from the interval', () => {
  const { auto, ctx } = setup({ autoStart: { on: true, repeat: true, interval: '1:00', targets: ['codex'] } });
  assert.match(auto.autoStartBlock(ctx), /at most 24\./);
});

test('Antigravity mode: "auto" needs consent first; the consent stores both; "remind" withdraws it', async () => {
  const { auto, ctx, saved, press } = setup({ autoStart: { on: true, targets: ['antigravityGemini'], agyMode: 'auto' } });
  let html = auto.autoStartBlock(ctx);
  assert.match(html, /data-value="remind" aria-pressed="true"/, 'auto without consent shows as remind');
  assert.match(html, /With “Only remind me”/);
  press('as-mode', 'auto');
  assert.equal(saved.length, 0);
  html = auto.autoStartBlock(ctx);
  assert.match(html, /Allow Auto-Starter to send prompts\?.*data-do="as-consent-yes"/s);
  press('as-consent-yes');
  await settle();
  assert.deepEqual([saved.at(-1).agyMode, saved.at(-1).agyConsent], ['auto', true]);
  html = auto.autoStartBlock(ctx);
  assert.match(html, /data-value="auto" aria-pressed="true"/);
  assert.doesNotMatch(html, /as-consent-yes/);
  press('as-mode', 'remind');
  await settle();
  assert.deepEqual([saved.at(-1).agyMode, saved.at(-1).agyConsent], ['remind', false]);
});

test('a failed view read keeps the previous one', async () => {
  const answers = [VIEW];
  const { auto, ctx, bridge } = setup({
    autoStart: { on: true, targets: ['claudeCode'] },
    view: () => {
      if (answers.length === 0) throw 'gone';
      return answers.shift();
    },
  });
  await auto.refresh(ctx);
  const before = auto.autoStartBlock(ctx);
  assert.match(before, /Next start/);
  await auto.refresh(ctx);
  assert.equal(bridge.names().length, 2);
  assert.equal(auto.autoStartBlock(ctx), before);
});
