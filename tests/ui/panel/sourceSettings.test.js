import assert from 'node:assert/strict';
import { test } from 'node:test';
import { migrateSettings, sourcesSettings, validFlow } from '../../../ui/providers/settings.js';
import { setLanguage } from '../../../ui/strings.js';
import { noTerminalAnswer } from '../support/nativeAnswers.js';
import { HOSTILE, fakeTimers, sourcesCtx, sourcesSnapshot } from './fixtures/sources.js';

setLanguage('en');

const settle = () => new Promise((resolve) => setImmediate(resolve));
const textOf = (html) => html.replace(/<[^>]*>/g, ' ').replace(/\s+/g, ' ');
const press = (action, data = {}, ownerDocument) => ({ dataset: { do: action, ...data }, ownerDocument });

/** The status words of the rows, by row id, and which rows stand in the section of more sources. */
function rows(html) {
  const [found, more = ''] = html.split('<details');
  const words = (part) =>
    Object.fromEntries([...part.matchAll(/data-src-row="([^"]+)"[^>]*>.*?<\/b> — ([^<]*)<\/label>/g)].map((m) => [m[1], m[2]]));
  return { found: words(found), more: words(more) };
}

function setup(handlers = {}, options = {}) {
  const timers = fakeTimers();
  const sources = sourcesSettings({ now: timers.now, timers });
  return { sources, timers, ...sourcesCtx(handlers, options) };
}

test('rows: found sources with switches, the others under "More sources you can add", each with its state in words', () => {
  const { sources, ctx } = setup({}, { settings: { providers: { kimi: 'hide' } } });
  const html = sources.sourcesBlock(ctx);
  const { found, more } = rows(html);
  assert.deepEqual(found, {
    a: 'Not open right now',
    x: 'Found, waiting for the first reading',
    c: 'Sign-in needed',
    openrouter: 'Found, needs your key',
    deepseek: 'Could not read just now',
    kimi: 'Off, not read',
    copilot: 'No personal Copilot usage',
    kiro: 'Answer changed, an update will fix it',
  });
  assert.deepEqual(Object.keys(more), ['m', 'g', 'minimax', 'openai', 'anthropic', 'jetbrains']);
  assert.equal(more.m, 'Not found');
  assert.match(html, /<h3 id="sb-sources">Sources<\/h3>/);
  assert.match(html, /data-src-switch="kimi" aria-label="Show Kimi"/, 'a hidden source is unticked');
  assert.match(html, /data-src-switch="x" checked aria-label="Show ChatGPT and Codex"/);
  assert.doesNotMatch(html.split('<details')[1], /data-src-switch/, 'more sources have no switch');
  assert.doesNotMatch(html, /<details class="srcmore" open/);
});

test('row states: checking before a snapshot, a reading makes "Working", a stored key ends "needs your key", Kiro managed', async () => {
  const snapshot = sourcesSnapshot();
  snapshot.providers[2].state = 'ok';
  snapshot.providers[2].reading = { windows: [{ id: 'x', kind: 's', leftPct: 50 }] };
  snapshot.providers[12].state = 'managed_by_org';
  const { sources, ctx } = setup({ provider_key_state: ({ id }) => ({ set: id === 'openrouter', masked: 'sk-…abcd' }), manus_key_state: () => ({ set: false, masked: null }), github_device_state: () => ({ available: false }) }, { snapshot });
  await sources.loadKeys(ctx);
  const { found } = rows(sources.sourcesBlock(ctx));
  assert.equal(found.x, 'Working');
  assert.equal(found.openrouter, 'Found, waiting for the first reading');
  assert.equal(found.kiro, 'Managed by your organization');
  const empty = setup({}, { snapshot: null });
  const before = rows(empty.sources.sourcesBlock(empty.ctx));
  assert.deepEqual(before.found, {}, 'before the first snapshot only hidden sources count as found');
  assert.ok(Object.values(before.more).every((word) => word === 'Checking…'));
  assert.ok(empty.sources.sourcesBlock(empty.ctx).includes('Nothing found on this computer yet.'));
});

test('detection is asked once per visit; its answer redraws unless the user is typing a key', async () => {
  let typing = true;
  const { sources, ctx, bridge, events } = setup(
    { providers_detect: () => [{ id: 'm', name: 'manus', state: 'detected_not_configured', detected: true }] },
    { typing: () => typing },
  );
  sources.sourcesBlock(ctx);
  sources.sourcesBlock(ctx);
  await settle();
  assert.equal(bridge.names().filter((name) => name === 'providers_detect').length, 1);
  assert.deepEqual(events, [], 'typing: no redraw');
  assert.equal(rows(sources.sourcesBlock(ctx)).found.m, 'Found, needs your key', 'the next redraw shows the fresh state');
  sources.settingsClosed();
  typing = false;
  sources.sourcesBlock(ctx);
  await settle();
  assert.equal(bridge.names().filter((name) => name === 'providers_detect').length, 2);
  assert.deepEqual(events, ['render']);
});

function keyRig(saveAnswer) {
  const stored = new Map();
  const env = setup({
    provider_key_save: ({ id, key }) => {
      const answer = saveAnswer(id, key);
      stored.set(id, key);
      return answer;
    },
    provider_key_remove: ({ id }) => {
      if (id === 'deepseek') throw 'deepseek: keychain locked';
      stored.delete(id);
      return null;
    },
    provider_key_state: ({ id }) => (stored.has(id) ? { set: true, masked: `${HOSTILE}…` } : { set: false, masked: null }),
    manus_key_state: () => (stored.has('manus') ? { set: true, masked: 'mk-…1' } : { set: false }),
    github_device_state: () => ({ available: false }),
  });
  const field = { value: '' };
  const doc = { querySelector: (selector) => (selector.startsWith('[data-src-key=') ? field : null) };
  return { ...env, field, doc, stored };
}

test('saving a key: blanks send nothing; the field empties before the answer; success shows the key in use', async () => {
  const rig = keyRig(() => 'sk-…abcd');
  const { sources, ctx, bridge, field, doc, events } = rig;
  sources.sourceClick(ctx, press('src-how', { src: 'openrouter' }));
  sources.sourcesBlock(ctx);
  await settle();
  field.value = '   ';
  sources.sourceClick(ctx, press('src-key-save', { src: 'openrouter' }, doc));
  await settle();
  assert.equal(bridge.names().includes('provider_key_save'), false);
  assert.ok(!textOf(sources.sourcesBlock(ctx)).includes('Checking the key'), 'and shows nothing');

  field.value = ' sk-or-v1-secret ';
  events.length = 0;
  sources.sourceClick(ctx, press('src-key-save', { src: 'openrouter' }, doc));
  assert.equal(field.value, '', 'emptied at once');
  assert.ok(textOf(sources.sourcesBlock(ctx)).includes('Checking the key with OpenRouter…'));
  await settle();
  assert.deepEqual(bridge.calls.find((c) => c.name === 'provider_key_save').args, { id: 'openrouter', key: ' sk-or-v1-secret ' });
  const text = textOf(sources.sourcesBlock(ctx));
  assert.ok(text.includes('Saved. OpenRouter now shows on the main page.'));
  assert.ok(sources.sourcesBlock(ctx).includes('Key in use: &lt;img'));
  assert.ok(!text.includes('Create a new API key'), 'the steps go once a key is stored');
  assert.match(sources.sourcesBlock(ctx), /data-do="src-key-remove" data-src="openrouter"/);
  assert.equal(sources.keyStored('openrouter'), true);
  assert.deepEqual(events, ['render', 'render']);
});

test('a failed save is worded by its error text; a failed removal shows the reason', async () => {
  const cases = [
    ['openai', 'OpenAI API key is not an admin key', 'This is not an admin key, so Gaugewatch did not send it anywhere.'],
    ['openai', 'OpenAI API key not accepted', 'OpenAI API did not accept this key. Organization costs need an admin key'],
    ['kimi', 'Kimi key not accepted', 'Kimi did not accept this key. Check that you copied all of it'],
    ['m', 'Manus key looks wrong', 'That does not look like an API key. Paste it without spaces.'],
    ['m', 'manus key not accepted', 'Manus did not accept this API key.'],
    ['deepseek', `deepseek: ${HOSTILE}`, `Could not read the limits: deepseek: ${HOSTILE}`],
  ];
  for (const [id, error, shown] of cases) {
    const { sources, ctx, field, doc } = keyRig(() => {
      throw error;
    });
    sources.sourceClick(ctx, press('src-how', { src: id }));
    field.value = 'key';
    sources.sourceClick(ctx, press('src-key-save', { src: id }, doc));
    await settle();
    const html = sources.sourcesBlock(ctx);
    const decoded = textOf(html).replaceAll('&lt;', '<').replaceAll('&gt;', '>').replaceAll('&quot;', '"').replaceAll('&#39;', "'").replaceAll('&amp;', '&');
    assert.ok(decoded.includes(shown), `${id}: ${error}`);
    assert.ok(!html.includes(HOSTILE), 'error texts are escaped');
    assert.equal(sources.keyStored(id), false);
  }
  const { sources, ctx, field, doc } = keyRig(() => 'ok');
  // Removal fails for DeepSeek (its key stays) and works for OpenRouter.
  const removals = [
    ['deepseek', 'Could not read the limits: deepseek: keychain locked', true],
    ['openrouter', 'The key is removed from this computer. To cancel it for good, delete it at OpenRouter too.', false],
  ];
  for (const [id, shown, stillStored] of removals) {
    sources.sourceClick(ctx, press('src-how', { src: id }));
    field.value = 'sk-1';
    sources.sourceClick(ctx, press('src-key-save', { src: id }, doc));
    await settle();
    sources.sourceClick(ctx, press('src-key-remove', { src: id }));
    await settle();
    assert.ok(textOf(sources.sourcesBlock(ctx)).includes(shown), id);
    assert.equal(sources.keyStored(id), stillStored, id);
  }
});

test('key states: only an answer with a boolean `set` counts; failures count as no key', async () => {
  const answers = { openrouter: { set: true, masked: 'sk…1' }, deepseek: { set: 'yes' }, kimi: null, minimax: { set: true } };
  const { sources, ctx, bridge } = setup({
    provider_key_state: ({ id }) => {
      if (id === 'openai') throw 'locked';
      return answers[id] ?? { set: false };
    },
    manus_key_state: () => ({ set: true, masked: null }),
    github_device_state: () => ({ available: true, signedIn: true, flow: { state: 'idle' } }),
  });
  await sources.loadKeys(ctx);
  const stored = ['m', 'openrouter', 'deepseek', 'kimi', 'minimax', 'openai', 'anthropic'].filter(sources.keyStored);
  assert.deepEqual(stored, ['m', 'openrouter', 'minimax']);
  assert.deepEqual(bridge.calls.find((c) => c.name === 'manus_key_state').args, { id: 'manus' });
  assert.ok(bridge.names().includes('github_device_state'));
});

test('switches store "auto" or "hide" (Grok also its older flag); the native answer replaces `providers`', async () => {
  const settings = { providers: { kimi: 'show' } };
  let answer = null;
  const { sources, ctx, bridge, events } = setup({ provider_visibility_set: () => answer }, { settings });
  await sources.sourceSwitch(ctx, { dataset: { srcSwitch: 'g' }, checked: false });
  assert.deepEqual(settings, { providers: { kimi: 'show', grok: 'hide' }, grok: false });
  assert.deepEqual(bridge.calls.at(-1).args, { id: 'grok', visibility: 'hide' });
  assert.deepEqual(events, ['render', 'save', 'render']);
  answer = { grok: 'auto', kimi: 'show', codex: 'auto' };
  await sources.sourceSwitch(ctx, { dataset: { srcSwitch: 'g' }, checked: true });
  assert.deepEqual(settings, { providers: answer, grok: true });
  const failing = setup({ provider_visibility_set: () => Promise.reject('down') }, { settings: {} });
  await failing.sources.sourceSwitch(failing.ctx, { dataset: { srcSwitch: 'kimi' }, checked: true });
  assert.deepEqual(failing.settings, { providers: { kimi: 'auto' } }, 'switching on never stores "show"');
  assert.deepEqual(failing.events, ['render', 'save', 'render'], 'saved even when the command fails');
  assert.equal(await sources.sourceSwitch(ctx, { dataset: {} }), false);
});

test('an older Grok switch that is off carries over to `providers` once', () => {
  const cases = [
    [{ grok: false }, true, { grok: false, providers: { grok: 'hide' } }],
    [{ grok: false, providers: { grok: 'auto' } }, false, { grok: false, providers: { grok: 'auto' } }],
    [{ grok: true }, false, { grok: true }],
    [{}, false, {}],
  ];
  for (const [settings, changed, after] of cases) {
    assert.equal(migrateSettings(settings), changed);
    assert.deepEqual(settings, after);
  }
});

test('device flows are validated: unknown states idle, bad codes make a waiting flow idle, reasons cut', () => {
  const cases = [
    [{ state: 'waiting', userCode: 'ABCD-1234', expiresAt: 5 }, { state: 'waiting', userCode: 'ABCD-1234' }],
    [{ state: 'waiting', userCode: 'abcd-1234' }, { state: 'idle' }],
    [{ state: 'waiting', userCode: 'A'.repeat(17) }, { state: 'idle' }],
    [{ state: 'waiting', userCode: '<b>' }, { state: 'idle' }],
    [{ state: 'weird' }, { state: 'idle' }],
    [null, { state: 'idle' }],
    [{ state: 'failed', why: 'x'.repeat(300) }, { state: 'failed', why: 'x'.repeat(200) }],
  ];
  for (const [flow, valid] of cases) assert.deepEqual(validFlow(flow), valid, JSON.stringify(flow));
});

test('GitHub sign-in: start shows the code, the watch reads again every 2 s, cancel, sign out and failures', async () => {
  let state = { available: true, signedIn: false, flow: { state: 'idle' } };
  let startAnswer = { state: 'waiting', userCode: 'WDJB-MJHT', expiresAt: 9 };
  const { sources, ctx, bridge, events, timers } = setup({
    github_device_state: () => state,
    github_device_start: () => {
      if (startAnswer instanceof Error) throw startAnswer.message;
      return startAnswer;
    },
    github_device_cancel: () => null,
    github_sign_out: () => {
      state = { available: true, signedIn: false, flow: { state: 'idle' } };
      return null;
    },
    provider_key_state: () => ({ set: false }),
    manus_key_state: () => ({ set: false }),
  });
  const snapshot = ctx.snapshot();
  snapshot.providers[11] = { ...snapshot.providers[11], state: 'auth_needed', error: null };
  await sources.loadKeys(ctx);
  sources.sourceClick(ctx, press('src-how', { src: 'copilot' }));
  let text = textOf(sources.sourcesBlock(ctx));
  assert.ok(text.includes('No GitHub CLI? Sign in with GitHub instead.'));

  sources.sourceClick(ctx, press('src-device-start', { src: 'copilot' }));
  assert.ok(textOf(sources.sourcesBlock(ctx)).includes('Checking…'), 'starting');
  await settle();
  const html = sources.sourcesBlock(ctx);
  assert.match(html, /<div class="ghcode">WDJB-MJHT<\/div>/);
  assert.match(html, /data-do="link" data-link="github-device">Open github.com\/login\/device/);
  assert.equal(timers.pending(), 1, 'one watch timer');

  state = { available: true, signedIn: false, flow: { state: 'waiting', userCode: 'WDJB-MJHT' } };
  events.length = 0;
  await timers.advance(2000);
  assert.deepEqual(events, [], 'no change, no redraw');
  assert.equal(timers.pending(), 1);
  state = { available: true, signedIn: true, flow: { state: 'done' } };
  await timers.advance(2000);
  assert.deepEqual(events, ['render']);
  assert.equal(timers.pending(), 0, 'the watch ends with the wait');
  text = textOf(sources.sourcesBlock(ctx));
  assert.ok(text.includes('Signed in with GitHub.'));

  // Copilot says the app sign-in expired: offer to sign in again, even though a sign-in is stored.
  snapshot.providers[11] = { ...snapshot.providers[11], state: 'auth_needed', error: 'github: app sign-in expired' };
  text = textOf(sources.sourcesBlock(ctx));
  assert.ok(text.includes('has expired or was revoked on GitHub. Sign in again.'));
  assert.match(sources.sourcesBlock(ctx), /data-do="src-device-start" data-src="copilot">Sign in again</);
  snapshot.providers[11].error = null;

  sources.sourceClick(ctx, press('src-device-signout', { src: 'copilot' }));
  await settle();
  assert.ok(textOf(sources.sourcesBlock(ctx)).includes('Signed out. Gaugewatch no longer keeps a GitHub sign-in.'));

  startAnswer = new Error(`github: ${HOSTILE}`);
  sources.sourceClick(ctx, press('src-device-start', { src: 'copilot' }));
  await settle();
  const failed = sources.sourcesBlock(ctx);
  assert.ok(textOf(failed).includes('Could not sign in with GitHub: github: &lt;img'));
  assert.ok(!failed.includes('Signed out.'), 'a new start clears the signed-out mark');

  startAnswer = { state: 'waiting', userCode: 'ABCD-EFGH' };
  sources.sourceClick(ctx, press('src-device-start', { src: 'copilot' }));
  await settle();
  sources.sourceClick(ctx, press('src-device-cancel', { src: 'copilot' }));
  assert.ok(textOf(sources.sourcesBlock(ctx)).includes('Sign in with GitHub'));
  await settle();
  assert.equal(bridge.names().at(-1), 'github_device_cancel');
});

test('GitHub sign-in is not drawn when not available or its state cannot be read', async () => {
  for (const answer of [() => ({ available: false, signedIn: true }), () => Promise.reject('down')]) {
    const { sources, ctx } = setup({ github_device_state: answer, provider_key_state: () => ({ set: false }), manus_key_state: () => ({ set: false }) });
    await sources.loadKeys(ctx);
    sources.sourceClick(ctx, press('src-how', { src: 'copilot' }));
    const html = sources.sourcesBlock(ctx);
    assert.doesNotMatch(html, /src-device/);
    assert.ok(textOf(html).includes('Install the GitHub CLI'), 'the guide itself is there');
  }
});

test('terminal and open actions: the opened note once the command says so, else its answer; the failure note after a failed open', async () => {
  let openFails = true;
  let terminal = false;
  const { sources, ctx, bridge } = setup({
    claude_login: () => {
      if (!terminal) throw noTerminalAnswer('noTerminal', "'/usr/bin/claude' auth login --claudeai");
      return null;
    },
    provider_open_app: () => {
      if (openFails) throw 'cannot';
      return null;
    },
  });
  sources.sourceClick(ctx, press('src-how', { src: 'c' }));
  sources.sourceClick(ctx, press('src-how', { src: 'a' }));
  assert.match(sources.sourcesBlock(ctx), /data-do="src-terminal" data-src="c">Sign in to Claude Code/);
  sources.sourceClick(ctx, press('src-terminal', { src: 'c' }));
  await settle();
  assert.match(
    sources.sourcesBlock(ctx),
    /<div class="info err">No terminal program was found\. Run <code class="cmd">&#39;\/usr\/bin\/claude&#39; auth login --claudeai<\/code> in a terminal\.<\/div>/,
  );
  assert.ok(!textOf(sources.sourcesBlock(ctx)).includes('A terminal window has opened'));
  terminal = true;
  sources.sourceClick(ctx, press('src-terminal', { src: 'c' }));
  await settle();
  assert.ok(textOf(sources.sourcesBlock(ctx)).includes('A terminal window has opened'));
  assert.ok(!textOf(sources.sourcesBlock(ctx)).includes('No terminal program'));
  sources.sourceClick(ctx, press('src-open', { src: 'a' }));
  await settle();
  assert.deepEqual(bridge.calls.find((c) => c.name === 'provider_open_app').args, { id: 'antigravity' });
  assert.ok(textOf(sources.sourcesBlock(ctx)).includes('Could not open Antigravity. Open it yourself from your application menu.'));
  assert.ok(textOf(sources.openChip(ctx, 'a', '<button>extra</button>')).includes('Could not open Antigravity.'));
  openFails = false;
  sources.sourceClick(ctx, press('src-open', { src: 'a' }));
  await settle();
  assert.ok(!textOf(sources.sourcesBlock(ctx)).includes('Could not open'));
  assert.match(sources.openChip(ctx, 'a', '<button>extra</button>'), /^<button data-do="src-open" data-src="a">Open Antigravity<\/button><button>extra<\/button>$/);
  assert.equal(sources.openChip(ctx, 'x'), '', 'no open action');
  // A row whose state is outside its action's states shows no button.
  ctx.snapshot().providers[3].state = 'ok';
  assert.doesNotMatch(sources.sourcesBlock(ctx), /src-terminal/);
});

test('"Set up" opens the named guides, marks them and holds the scroll for 2 seconds', async () => {
  const { sources, ctx, timers } = setup();
  sources.sourceClick(ctx, press('src-how', { src: 'x' }));
  assert.equal(sources.revealFrom({ dataset: { do: 'settings', srcOpenGuides: 'openai,nope,m' } }), true);
  const html = sources.sourcesBlock(ctx);
  assert.match(html, /<details class="srcmore" open/, 'a revealed row among the more sources opens them');
  assert.match(html, /class="src revealed" data-src-row="openai"/);
  assert.match(html, /class="src revealed" data-src-row="m"/);
  assert.doesNotMatch(html, /data-src-row="x"[^]*?<div class="guide">[^]*?data-src-row="a"/, 'other guides closed');
  assert.equal(sources.takeSourcesScroll(false), false, 'not while the block is off the page');
  assert.equal(sources.takeSourcesScroll(true), true);
  await timers.advance(1999);
  assert.equal(sources.takeSourcesScroll(true), true);
  await timers.advance(1);
  assert.equal(sources.takeSourcesScroll(true), false);
  assert.doesNotMatch(sources.sourcesBlock(ctx), /revealed/);
  assert.equal(sources.takeSourcesScroll(true), false);
  assert.equal(sources.revealFrom({ dataset: { do: 'settings' } }), false);
});

test('main-view pieces: the also line, set-up chips and the welcome rows', async () => {
  const snapshot = sourcesSnapshot();
  snapshot.providers[5] = { ...snapshot.providers[5], state: 'detected_not_configured' };
  snapshot.providers[7] = { ...snapshot.providers[7], state: 'detected_not_configured', detected: true };
  const { sources, ctx } = setup({ provider_key_state: () => ({ set: false }), manus_key_state: () => ({ set: false }), github_device_state: () => ({}) }, { snapshot });
  await sources.loadKeys(ctx);
  assert.equal(
    sources.alsoLine(ctx),
    '<div class="info">Also on this computer: OpenRouter and Kimi. <button class="link" data-do="settings" data-src-open-guides="openrouter,kimi">Set up in Settings</button></div>',
  );
  assert.equal(sources.setUpChip('m'), '<button class="chip" data-do="settings" data-src-open-guides="m">Set up</button>');
  const welcome = sources.toolsBlock(ctx);
  const words = Object.fromEntries([...welcome.matchAll(/data-tool-row="([^"]+)"><span>[^<]*<\/span><span class="state"><span class="ready">([^<]*)<\/span>(<button)?/g)].map((m) => [m[1], `${m[2]}${m[3] ? ' +Set up' : ''}`]));
  assert.deepEqual(words, { c: 'Sign-in needed +Set up', x: '✓ Ready', a: 'Not open +Set up', g: 'Not installed +Set up', m: 'API key needed +Set up' });
  snapshot.providers[0] = { ...snapshot.providers[0], state: 'detected_not_configured', detected: true };
  assert.match(sources.toolsBlock(ctx), /data-tool-row="m"><span>Manus<\/span><span class="state"><span class="ready">API key needed/, 'found or not');
  ctx.settings().providers = { codex: 'hide' };
  assert.match(sources.toolsBlock(ctx), /data-tool-row="x"><span>ChatGPT and Codex<\/span><span class="state"><span class="ready">Off, not read<\/span><button/);
  assert.equal(sources.offButFound(ctx), true);
  assert.equal(sources.mainShows(ctx, 'x'), false);
});
