import assert from 'node:assert/strict';
import { test } from 'node:test';
import { FAIL_SHOW_MS, SHOW_MS, createStartNow, isStartTarget, startButtonHtml } from '../../../ui/startNow.js';
import { whyText } from '../../../ui/startWhy.js';
import { setLanguage } from '../../../ui/strings.js';
import { createFakeBridge } from '../support/fakeBridge.js';
import { fakeTimers } from '../support/panelFakes.js';

setLanguage('en');
const T0 = Date.UTC(2026, 11, 16, 12);
const READY = { antigravity: 'ready', agyConsent: false, claudeCode: 'ready', codex: 'ready', accounts: { 'claude-2': 'signedOut' } };

test('the reason of a result, first match wins', () => {
  const cases = [
    [{ outcome: 'ok', reason: 'modelUnsupported', model: 'gpt-6-luna' }, 'sent with gpt-6-luna, because the default model is not available with this account'],
    [{ outcome: 'ok', reason: 'modelUnsupported' }, ''],
    [{ outcome: 'ok' }, ''],
    [{ outcome: 'exit', code: 1, reason: 'modelUnsupported' }, 'the default model is not available with this account'],
    [{ outcome: 'exit', code: 1, reason: 'signedOut' }, 'Codex is not signed in'],
    [{ outcome: 'exit', code: 1, reason: 'limit' }, 'the usage limit has been reached'],
    [{ outcome: 'exit', code: 1, reason: 'network' }, 'could not connect to the service'],
    [{ outcome: 'timeout' }, 'no answer within 2 minutes'],
    [{ outcome: 'exit', code: 3 }, 'Codex exited with code 3'],
    [{ outcome: 'exit', code: null }, 'Codex exited with code -1'],
    [{ outcome: 'noStart' }, 'Codex could not be started on this computer'],
    [{ outcome: 'notReady' }, 'Codex is not ready on this computer (not installed, not signed in, or no 5-hour window)'],
  ];
  for (const [result, expected] of cases) assert.equal(whyText(result, 'Codex'), expected, JSON.stringify(result));
});

test('start targets: the four tools and the extra accounts of Claude Code and Codex only', () => {
  for (const text of ['claudeCode', 'codex', 'antigravityGemini', 'antigravityClaude', 'claudeCode@claude-2', 'codex@codex-4']) {
    assert.equal(isStartTarget(text), true, text);
  }
  for (const text of ['claude', 'codex@claude-2', 'claudeCode@claude-1', 'claudeCode@claude-5', 'codex@codex-9', 'claudeCode@claude-10', 'antigravityGemini@x', '', 7, null]) {
    assert.equal(isStartTarget(text), false, String(text));
  }
});

/** A start-now block over a fake bridge with a movable clock; ctx records renders and consent requests. */
function setup({ states = READY, answer = () => ({ code: null, model: null, outcome: 'ok', reason: null }), settings = {} } = {}) {
  let now = T0;
  const timers = fakeTimers();
  const block = createStartNow({ now: () => now, timers });
  const bridge = createFakeBridge({ start_now_state: () => states, start_now: answer });
  const ctx = {
    invoke: bridge.invoke,
    consents: [],
    renders: 0,
    saved: [],
    settings: () => settings,
    async save() {
      this.saved.push(structuredClone(settings));
    },
    render() {
      this.renders += 1;
    },
    consent(target) {
      this.consents.push(target);
    },
  };
  return { block, bridge, ctx, timers, advance: (ms) => (now += ms), setStates: (next) => (states = next) };
}

test('a button is offered only for a target that is not "no"; signed out it says so and is marked out', async () => {
  const { block, ctx } = setup({ states: { ...READY, codex: 'no' } });
  assert.equal(block.startInfo('claudeCode', 'Claude Code'), undefined, 'before the first answer every word is "no"');
  await block.refreshStartStates(ctx);
  assert.equal(block.startInfo(undefined, 'x'), undefined);
  assert.equal(block.startInfo('codex', 'Codex'), undefined);
  assert.deepEqual(block.startInfo('claudeCode', 'Claude Code'), { target: 'claudeCode', label: 'Claude Code: start the 5-hour window now (one short request)' });
  assert.deepEqual(block.startInfo('claudeCode@claude-2', 'Claude Code'), {
    target: 'claudeCode@claude-2',
    label: 'Claude Code is signed out, so its 5-hour window cannot be started. Sign in first.',
    out: true,
  });
  assert.equal(block.startInfo('codex@codex-3', 'Codex'), undefined, 'an account the answer does not list counts as "no"');
  assert.ok(block.startInfo('antigravityClaude', 'Antigravity: Claude'), 'both Antigravity targets take its word');
});

test('a press sends one request while busy, then shows "Started" and the reason of a model retry', async () => {
  let release;
  const { block, bridge, ctx } = setup({
    answer: () => new Promise((resolve) => (release = () => resolve({ code: null, model: 'gpt-6-luna', outcome: 'ok', reason: 'modelUnsupported' }))),
  });
  await block.refreshStartStates(ctx);
  block.startInfo('codex', 'ChatGPT');
  const first = block.startNow('codex', ctx);
  assert.equal(block.startInfo('codex', 'ChatGPT').kind, 'busy');
  assert.match(block.startButton('codex', 'ChatGPT'), /disabled aria-busy="true"/);
  await block.startNow('codex', ctx);
  assert.equal(bridge.names().filter((name) => name === 'start_now').length, 1, 'the second press is ignored while busy');
  release();
  await first;
  const button = block.startInfo('codex', 'ChatGPT');
  assert.equal(button.kind, 'ok');
  assert.equal(button.short, 'Started');
  assert.equal(button.full, 'ChatGPT: Started (sent with gpt-6-luna, because the default model is not available with this account)');
  block.startWhyReset();
  const line = block.startWhyLine('codex');
  assert.match(line, /<b hidden>Started<\/b>Sent with gpt-6-luna, because/);
  assert.equal(block.startWhyLine('codex'), '', 'a target gets one explanation line per render');
  assert.deepEqual(bridge.calls.filter((call) => call.name === 'start_now').map((call) => call.args), [{ target: 'codex' }]);
  assert.equal(bridge.names().at(-1), 'start_now_state', 'the start words are read again after the answer');
});

test('outcome messages: an exit without code, a refusal, a failed command, and how long each is shown', async () => {
  const answers = [{ code: null, model: null, outcome: 'exit', reason: null }];
  const { block, ctx, advance, timers } = setup({
    answer: () => {
      const next = answers.shift();
      if (next === 'throw') throw 'bridge gone';
      return next;
    },
  });
  await block.refreshStartStates(ctx);
  block.startInfo('claudeCode', 'Claude Code');
  await block.startNow('claudeCode', ctx);
  let button = block.startInfo('claudeCode', 'Claude Code');
  assert.equal(button.kind, 'fail');
  assert.equal(button.full, 'Claude Code: Not started (Claude Code exited with code -1)');
  assert.equal(button.why, 'Claude Code exited with code -1');
  assert.equal(timers.timeouts.at(-1).ms, FAIL_SHOW_MS + 50, 'a redraw is planned just after the message expires');
  advance(FAIL_SHOW_MS - 1);
  assert.equal(block.startInfo('claudeCode', 'Claude Code').kind, 'fail');
  advance(1);
  assert.equal(block.startInfo('claudeCode', 'Claude Code').kind, undefined, 'a failure is shown for five minutes');

  answers.push('throw');
  await block.startNow('claudeCode', ctx);
  button = block.startInfo('claudeCode', 'Claude Code');
  assert.equal(button.full, 'Claude Code: Not started');
  assert.equal(button.why, undefined, 'a failed command has no reason');

  answers.push({ outcome: 'busy' });
  advance(FAIL_SHOW_MS);
  await block.startNow('claudeCode', ctx);
  assert.equal(block.startInfo('claudeCode', 'Claude Code').kind, undefined, 'another start of the target is running: no message');

  answers.push({ code: null, model: null, outcome: 'ok', reason: null });
  await block.startNow('claudeCode', ctx);
  assert.equal(block.startInfo('claudeCode', 'Claude Code').full, 'Claude Code: Started');
  advance(SHOW_MS);
  assert.equal(block.startInfo('claudeCode', 'Claude Code').kind, undefined, 'a success is shown for thirty seconds');
});

test('signed out: a press shows why without a request; a word change drops a live message', async () => {
  const { block, bridge, ctx, setStates } = setup();
  await block.refreshStartStates(ctx);
  block.startInfo('claudeCode@claude-2', 'Claude Code');
  await block.startNow('claudeCode@claude-2', ctx);
  assert.equal(bridge.names().includes('start_now'), false);
  const out = block.startInfo('claudeCode@claude-2', 'Claude Code');
  assert.equal(out.kind, 'out');
  assert.equal(out.short, 'Signed out');
  assert.equal(out.why, out.full);
  assert.match(startButtonHtml(out), /class="go out st-out"/);

  await block.startNow('codex', ctx);
  assert.equal(block.startInfo('codex', 'Codex').kind, 'ok');
  setStates({ ...READY, codex: 'signedOut' });
  await block.refreshStartStates(ctx);
  assert.equal(block.startInfo('codex', 'Codex').kind, undefined, 'the "ok" of a tool now signed out is dropped');
});

test('Antigravity asks for consent first; the answer is stored and the start follows at once', async () => {
  const settings = { autoStart: { on: true, time: '08:00' } };
  const { block, bridge, ctx, setStates } = setup({ settings });
  const save = ctx.save;
  ctx.save = async function () {
    await save.call(this);
    setStates({ ...READY, agyConsent: true });
  };
  await block.refreshStartStates(ctx);
  await block.startNow('antigravityGemini', ctx);
  assert.deepEqual(ctx.consents, ['antigravityGemini']);
  assert.equal(bridge.names().includes('start_now'), false);

  await block.consentGiven('antigravityGemini', ctx);
  assert.deepEqual(ctx.saved, [{ autoStart: { on: true, time: '08:00', agyConsent: true } }], 'the other auto-start keys are kept');
  assert.deepEqual(ctx.consents, ['antigravityGemini', undefined], 'back to the main view');
  assert.deepEqual(bridge.calls.find((call) => call.name === 'start_now').args, { target: 'antigravityGemini' });
  assert.equal(block.startInfo('antigravityGemini', 'Antigravity: Gemini models').kind, 'ok');
});

test('the native side asking for consent drops the busy message and shows the consent view', async () => {
  const { block, ctx } = setup({ answer: () => ({ outcome: 'needsConsent' }), settings: { autoStart: { agyConsent: true } } });
  await block.refreshStartStates(ctx);
  await block.startNow('antigravityClaude', ctx);
  assert.deepEqual(ctx.consents, ['antigravityClaude']);
  assert.equal(block.startInfo('antigravityClaude', 'x').kind, undefined);
});

test('button markup: classes by state, the meter points a failure to the panel', () => {
  const fail = { target: 'codex', label: 'Codex: start', kind: 'fail', short: 'Not started', full: 'Codex: Not started (why)', why: 'why' };
  const meter = startButtonHtml(fail, true);
  assert.match(meter, /class="go st-fail"/);
  assert.match(meter, /data-do="start-now" data-target="codex" data-why="why"/);
  assert.match(meter, /title="Codex: Not started \(why\)\nClick to see it in the panel"/);
  assert.doesNotMatch(startButtonHtml(fail, false), /data-why|Click to see/);
  const plain = startButtonHtml({ target: 'codex', label: 'Codex: start <now>' }, true);
  assert.match(plain, /class="go" data-do="start-now" data-target="codex" title="Codex: start &lt;now&gt;"/);
  assert.doesNotMatch(plain, /disabled|data-why/);
});
