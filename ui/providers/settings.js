// The sources block of the settings view: every source with its switch, its state in words and a guide
// with its set-up steps, links and action (an API key, opening the app, a terminal sign-in, or the
// GitHub device sign-in). It also gives the main and welcome views their set-up pieces, and keeps the
// key states and the GitHub sign-in state that the cards need.
import { currentLocale, esc, t } from '../strings.js';
import { blockHead } from '../settingsBlocks.js';
import { openSignIn, signInNote } from '../signIn.js';
import { foundNotSetUp, onMain, sourceViews, splitFound } from './cards.js';
import { activeSources, needsSetup, sourceOf } from './registry.js';

const WATCH_MS = 2000;
const SCROLL_HOLD_MS = 2000;
const WHY_MAX = 200;
const FLOW_STATES = ['idle', 'waiting', 'done', 'denied', 'expired', 'failed'];
const USER_CODE = /^[A-Z0-9-]{4,16}$/;
const WELCOME_ROWS = ['c', 'x', 'a', 'g', 'm'];

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const says = (text, phrase) => String(text ?? '').toLowerCase().includes(phrase);
const div = (cls, text) => `<div class="${cls}">${esc(text)}</div>`;

/** The older `grok` switch, when off and not yet carried over, becomes the `providers` entry "hide". */
export function migrateSettings(settings) {
  const providers = settings.providers;
  if (settings.grok !== false || (isObject(providers) && 'grok' in providers)) return false;
  settings.providers = { ...(isObject(providers) ? providers : {}), grok: 'hide' };
  return true;
}

/** A device flow as the page trusts it: known state, a well-formed code, a short reason. */
export function validFlow(flow) {
  const state = FLOW_STATES.includes(flow?.state) ? flow.state : 'idle';
  const userCode = typeof flow?.userCode === 'string' && USER_CODE.test(flow.userCode) ? flow.userCode : undefined;
  if (state === 'waiting' && !userCode) return { state: 'idle' };
  const valid = { state };
  if (userCode) valid.userCode = userCode;
  if (typeof flow?.why === 'string') valid.why = flow.why.slice(0, WHY_MAX);
  return valid;
}

/** A list of names joined in the page's locale ("A, B and C"); ", " where the locale cannot. */
function joinNames(names) {
  try {
    return new Intl.ListFormat(currentLocale, { type: 'conjunction' }).format(names);
  } catch {
    return names.join(', ');
  }
}

/** The source context over the panel's state; typing() tells whether the user is typing in a field. */
export function sourcesContext(panel, typing) {
  const { state } = panel;
  return {
    invoke: panel.invoke,
    settings: () => state.settings,
    snapshot: () => state.last,
    render: () => panel.render(),
    save: () => panel.saveSettings(),
    typing,
  };
}

/**
 * The source settings with their page-wide state.
 * ctx: { invoke, settings(), snapshot(), render(), save(), typing() }.
 */
export function sourcesSettings({ now = () => Date.now(), timers = globalThis } = {}) {
  const keys = new Map();
  const keyMessages = new Map();
  const openGuides = new Set();
  const revealed = new Set();
  const terminalOutcomes = new Map();
  const openFailed = new Set();
  let moreOpen = false;
  let fresh;
  let detectionAsked = false;
  let device = { available: false, signedIn: false, flow: { state: 'idle' } };
  let signedOut = false;
  let scroll = { pending: false, holdUntil: undefined };
  let lastCtx;
  let watchTimer;

  const keyStored = (id) => keys.get(id)?.set === true;
  const views = (ctx) => sourceViews(ctx.snapshot(), ctx.settings(), fresh, keyStored);
  const viewOf = (ctx, id) => views(ctx).find((view) => view.src.id === id);

  function rowStatus(view) {
    const { src, state } = view;
    if (view.visibility === 'hide') return t('srcOff');
    switch (state) {
      case 'checking':
        return t('checking');
      case 'ok':
        return t(view.hasReading ? 'srcOk' : 'srcWaiting');
      case 'auth_needed':
        return t('signInNeeded');
      case 'format_changed':
        return t('srcFormat');
      case 'not_running':
        return t('srcNotRunning');
      case 'detected_not_configured':
        return t(needsSetup(src) && !keyStored(src.id) ? 'srcNeedsKey' : 'srcWaiting');
      case 'managed_by_org':
        return t(src.org?.status ?? 'srcOrg');
      case 'not_detected':
        return t('notFound');
      default:
        return t('srcError');
    }
  }

  // Key states ------------------------------------------------------------------------------------

  async function loadKey(ctx, row) {
    let answer;
    try {
      answer = await ctx.invoke(row.action.stateCmd, { id: row.name });
    } catch {
      answer = undefined;
    }
    keys.set(
      row.id,
      typeof answer?.set === 'boolean'
        ? { set: answer.set, masked: typeof answer.masked === 'string' ? answer.masked : undefined }
        : { set: false, masked: undefined },
    );
  }

  /** Reads every key state and the GitHub sign-in state. */
  async function loadKeys(ctx) {
    const rows = activeSources();
    const reads = rows.filter(needsSetup).map((row) => loadKey(ctx, row));
    if (rows.some((row) => row.action.kind === 'device')) reads.push(loadDevice(ctx));
    await Promise.all(reads);
  }

  function failureMessage(row, error) {
    const text = String(error);
    const msgs = row.action.msgs ?? {};
    if (says(text, 'not an admin key')) return { k: 'srcAdminNotAdmin' };
    if (says(text, 'not accepted')) return { k: msgs.rejected ?? 'srcKeyRejected' };
    if (says(text, 'looks wrong')) return { k: msgs.wrong ?? 'srcKeyWrong' };
    return { k: 'readFailed', why: text };
  }

  async function saveKey(ctx, row, field) {
    if (!field) return;
    const value = String(field.value);
    field.value = '';
    if (value.trim() === '') return;
    const msgs = row.action.msgs ?? {};
    keyMessages.set(row.id, { k: msgs.checking ?? 'srcKeyChecking' });
    ctx.render();
    try {
      await ctx.invoke('provider_key_save', { id: row.name, key: value });
      keyMessages.set(row.id, { k: msgs.saved ?? 'srcKeySaved' });
      await loadKey(ctx, row);
    } catch (error) {
      keyMessages.set(row.id, failureMessage(row, error));
    }
    ctx.render();
  }

  async function removeKey(ctx, row) {
    try {
      await ctx.invoke('provider_key_remove', { id: row.name });
      keyMessages.set(row.id, { k: row.action.msgs?.removed ?? 'srcKeyRemoved' });
      await loadKey(ctx, row);
    } catch (error) {
      keyMessages.set(row.id, { k: 'readFailed', why: String(error) });
    }
    ctx.render();
  }

  // GitHub device sign-in -------------------------------------------------------------------------

  async function readDevice(ctx) {
    try {
      const answer = await ctx.invoke('github_device_state');
      if (answer?.available === true) {
        device = { available: true, signedIn: answer.signedIn === true, flow: validFlow(answer.flow) };
        return;
      }
    } catch {
      // Counts as not available.
    }
    device = { available: false, signedIn: false, flow: { state: 'idle' } };
  }

  async function loadDevice(ctx) {
    await readDevice(ctx);
    watch(ctx);
  }

  /** While the flow waits, one timer at a time reads the state again and redraws on a change. */
  function watch(ctx) {
    if (device.flow.state !== 'waiting' || watchTimer !== undefined) return;
    watchTimer = timers.setTimeout(async () => {
      const before = JSON.stringify(device);
      await readDevice(ctx);
      watchTimer = undefined;
      if (JSON.stringify(device) !== before) (lastCtx ?? ctx).render();
      watch(ctx);
    }, WATCH_MS);
  }

  async function startDevice(ctx) {
    signedOut = false;
    device.flow = { state: 'starting' };
    ctx.render();
    try {
      device.flow = validFlow(await ctx.invoke('github_device_start'));
      watch(ctx);
    } catch (error) {
      device.flow = { state: 'failed', why: String(error).slice(0, WHY_MAX) };
    }
    ctx.render();
  }

  function cancelDevice(ctx) {
    device.flow = { state: 'idle' };
    ctx.render();
    ctx.invoke('github_device_cancel').catch(() => {});
  }

  async function signOut(ctx) {
    try {
      await ctx.invoke('github_sign_out');
      signedOut = true;
      await loadDevice(ctx);
    } catch (error) {
      device.flow = { state: 'failed', why: String(error).slice(0, WHY_MAX) };
    }
    ctx.render();
  }

  function appSignInExpired(ctx) {
    const copilot = viewOf(ctx, 'copilot');
    return copilot?.state === 'auth_needed' && says(copilot.error, 'app sign-in expired');
  }

  function deviceHtml(ctx, id) {
    if (!device.available) return '';
    const { flow } = device;
    const src = esc(id);
    const action = (name, label, cls = '') => `<button${cls} data-do="${name}" data-src="${src}">${esc(t(label))}</button>`;
    const link = (key, label) => `<button data-do="link" data-link="${key}">${esc(t(label))}</button>`;
    if (flow.state === 'starting') return div('note', t('checking'));
    if (flow.state === 'waiting' && flow.userCode) {
      return (
        div('info', t('srcGhAppCode')) +
        div('ghcode', flow.userCode) +
        `<div class="srcbtns">${link('github-device', 'srcGhAppOpen')}${action('src-device-cancel', 'srcGhAppCancel')}</div>` +
        div('note', t('srcGhAppWaiting'))
      );
    }
    const expired = appSignInExpired(ctx);
    if (device.signedIn && !expired) {
      return (
        div('info', t('srcGhAppSignedIn')) +
        `<div class="srcbtns">${action('src-device-signout', 'srcGhAppSignOut')}${link('github-authorizations', 'srcGhAppAuthorizations')}</div>` +
        div('note', t('srcGhAppRevoke'))
      );
    }
    let html = expired
      ? div('info', t('srcGhAppAgain')) + action('src-device-start', 'srcGhAppAgainBtn', ' class="primary"')
      : div('info', t('srcGhAppOr')) + action('src-device-start', 'srcGhAppSignIn', ' class="primary"');
    if (flow.state === 'denied') html += div('info', t('srcGhAppDenied'));
    else if (flow.state === 'expired') html += div('info', t('srcGhAppExpired'));
    else if (flow.state === 'failed') html += div('info err', t('srcGhAppFailed', { why: flow.why ?? '' }));
    else if (signedOut) html += div('okmsg', t('srcGhAppSignedOut'));
    return html;
  }

  // Rows and guides -------------------------------------------------------------------------------

  function actionHtml(ctx, view) {
    const { src } = view;
    const { action } = src;
    const id = esc(src.id);
    const name = src.label();
    switch (action.kind) {
      case 'key': {
        const stored = keys.get(src.id);
        if (stored?.set) {
          return div('info', t('manusKeyInUse', { key: stored.masked ?? '' })) + `<button data-do="src-key-remove" data-src="${id}">${esc(t('manusRemove'))}</button>`;
        }
        const placeholder = esc(t(action.placeholder));
        return (
          `<div class="keyrow"><input class="keyfield" type="password" data-src-key="${id}" placeholder="${placeholder}"` +
          ` aria-label="${placeholder}" spellcheck="false" autocomplete="off">` +
          `<button class="primary" data-do="src-key-save" data-src="${id}">${esc(t('manusSave'))}</button></div>`
        );
      }
      case 'terminal':
        if (!action.when.includes(view.state)) return '';
        return (
          `<button data-do="src-terminal" data-src="${id}">${esc(t(action.label))}</button>` +
          signInNote(terminalOutcomes.get(src.id), { opened: t(action.opened), name })
        );
      case 'open':
        if (!action.when.includes(view.state)) return '';
        return `<button data-do="src-open" data-src="${id}">${esc(t(action.label))}</button>${openFailedNote(src.id, name)}`;
      case 'device':
        return deviceHtml(ctx, src.id);
      default:
        return '';
    }
  }

  const openFailedNote = (id, name) => (openFailed.has(id) ? div('info err', t('srcOpenFailed', { name })) : '');

  function guideHtml(ctx, view) {
    const { src } = view;
    const name = src.label();
    let html = div('note', t(src.why));
    if (!keyStored(src.id)) {
      html += `<ol class="steps">${src.steps.map((step) => `<li>${esc(t(step))}</li>`).join('')}</ol>`;
      const links = src.links.map((link) => `<button data-do="link" data-link="${esc(link.key)}">${esc(t(link.label))}</button>`);
      if (links.length > 0) html += `<div class="srcbtns">${links.join('')}</div>`;
    }
    if (src.note) html += div('info', t(src.note));
    html += actionHtml(ctx, view);
    const message = keyMessages.get(src.id);
    if (message) html += div(message.k === 'readFailed' ? 'info err' : 'info', t(message.k, { name, why: message.why ?? '' }));
    if (src.warn) html += div('info warnline', t(src.warn));
    return `<div class="guide">${html}</div>`;
  }

  function rowHtml(ctx, view, withSwitch) {
    const { src } = view;
    const id = esc(src.id);
    const name = src.label();
    const open = openGuides.has(src.id);
    const head = `<b>${esc(name)}</b> — ${esc(rowStatus(view))}`;
    const label = withSwitch
      ? `<input type="checkbox" id="src-sw-${id}" data-src-switch="${id}"${view.visibility === 'hide' ? '' : ' checked'}` +
        ` aria-label="${esc(t('srcSwitchAria', { name }))}"><label for="src-sw-${id}">${head}</label>`
      : `<label>${head}</label>`;
    return (
      `<div class="src${revealed.has(src.id) ? ' revealed' : ''}" data-src-row="${id}" data-state="${esc(view.state)}"` +
      ` data-visibility="${esc(view.visibility)}"><div class="srcrow">${label}` +
      `<button class="link" data-do="src-how" data-src="${id}" aria-expanded="${open}">${esc(t('srcHow'))} ${open ? '▾' : '▸'}</button>` +
      `</div>${open ? guideHtml(ctx, view) : ''}</div>`
    );
  }

  function askDetection(ctx) {
    if (detectionAsked) return;
    detectionAsked = true;
    ctx.invoke('providers_detect').then(
      (list) => {
        if (!Array.isArray(list)) return;
        fresh = list;
        if (!ctx.typing?.()) ctx.render();
      },
      () => {},
    );
  }

  /** The sources block's inner markup; asks for a fresh detection once per visit of the settings. */
  function sourcesBlock(ctx) {
    lastCtx = ctx;
    askDetection(ctx);
    const { found, more } = splitFound(views(ctx));
    if (more.some((view) => revealed.has(view.src.id))) moreOpen = true;
    let html = blockHead('sources', t('srcTitle'), 'data-sources') + `<p class="sbdesc">${esc(t('srcIntro'))}</p>` + div('srcfound', t('foundTitle'));
    html += found.length > 0 ? found.map((view) => rowHtml(ctx, view, true)).join('') : div('note', t('srcNoneFound'));
    if (more.length > 0) {
      html +=
        `<details class="srcmore"${moreOpen ? ' open' : ''}><summary data-do="src-more">${esc(t('srcMore'))}</summary>` +
        `${more.map((view) => rowHtml(ctx, view, false)).join('')}</details>`;
    }
    return html;
  }

  // Pieces of the main and welcome views ----------------------------------------------------------

  /** The button that opens the settings at a row's guide. */
  function setUpChip(id) {
    return `<button class="chip" data-do="settings" data-src-open-guides="${esc(id)}">${esc(t('srcSetUp'))}</button>`;
  }

  /** The line naming further sources found that still need a key. */
  function alsoLine(ctx) {
    const waiting = foundNotSetUp(views(ctx)).filter((view) => !keyStored(view.src.id));
    if (waiting.length === 0) return '';
    const names = joinNames(waiting.map((view) => view.src.label()));
    const ids = waiting.map((view) => view.src.id).join(',');
    return (
      `<div class="info">${esc(t('srcAlso', { names }))} ` +
      `<button class="link" data-do="settings" data-src-open-guides="${esc(ids)}">${esc(t('srcAlsoSetup'))}</button></div>`
    );
  }

  /** The open button of a row whose app is not running, the extra buttons, and a failed open's note. */
  function openChip(ctx, id, extra = '') {
    const view = viewOf(ctx, id);
    if (!view || view.src.action.kind !== 'open' || view.state !== 'not_running') return '';
    return (
      `<button data-do="src-open" data-src="${esc(id)}">${esc(t(view.src.action.label))}</button>${extra}` +
      openFailedNote(id, view.src.label())
    );
  }

  function toolWord(view) {
    const keyed = needsSetup(view.src);
    if (view.visibility === 'hide') return { key: 'srcOff' };
    switch (view.state) {
      case 'checking':
        return { key: 'checking', settled: true };
      case 'ok':
        return { key: 'srcStateReady', settled: true, ready: true };
      case 'auth_needed':
        return { key: keyed ? 'srcStateKey' : 'srcStateSignedOut' };
      case 'not_running':
        return { key: 'srcStateClosed' };
      case 'detected_not_configured':
        return keyed && !keyStored(view.src.id) ? { key: 'srcStateKey' } : { key: 'found', settled: true };
      case 'not_detected':
        return { key: keyed ? 'srcStateKey' : 'srcStateMissing' };
      default:
        return { text: rowStatus(view) };
    }
  }

  /** The "Your tools" rows of the welcome view. */
  function toolsBlock(ctx) {
    const all = views(ctx);
    const rows = WELCOME_ROWS.map((id) => all.find((view) => view.src.id === id)).filter(Boolean);
    const lines = rows.map((view) => {
      const word = toolWord(view);
      const text = word.text ?? t(word.key);
      return (
        `<div class="line" data-tool-row="${esc(view.src.id)}"><span>${esc(view.src.label())}</span><span class="state">` +
        `<span class="ready">${word.ready ? '✓ ' : ''}${esc(text)}</span>${word.settled ? '' : setUpChip(view.src.id)}</span></div>`
      );
    });
    return (
      `<div class="wtools"><div class="seth">${esc(t('welcomeToolsTitle'))}</div>` +
      div('note', t('welcomeToolsIntro')) +
      div('note', t('welcomeToolsBrowser')) +
      `${lines.join('')}</div>`
    );
  }

  // Input -----------------------------------------------------------------------------------------

  const rowOf = (element) => sourceOf(element?.dataset?.src);

  const ACTIONS = {
    'src-how'(ctx, row) {
      if (openGuides.has(row.id)) openGuides.delete(row.id);
      else openGuides.add(row.id);
      ctx.render();
    },
    'src-key-save': (ctx, row, button) =>
      saveKey(ctx, row, button.ownerDocument?.querySelector(`[data-src-key="${row.id}"]`)),
    'src-key-remove': (ctx, row) => removeKey(ctx, row),
    async 'src-terminal'(ctx, row) {
      terminalOutcomes.set(row.id, await openSignIn(ctx.invoke, row.action.cmd));
      ctx.render();
    },
    'src-open'(ctx, row) {
      openFailed.delete(row.id);
      ctx.invoke('provider_open_app', { id: row.name }).catch(() => {
        openFailed.add(row.id);
        ctx.render();
      });
    },
    'src-device-start': (ctx) => startDevice(ctx),
    'src-device-cancel': (ctx) => cancelDevice(ctx),
    'src-device-signout': (ctx) => signOut(ctx),
  };

  /** Handles a press on a source action; true when it was one. */
  function sourceClick(ctx, button) {
    const name = button?.dataset?.do;
    if (name === 'src-more') {
      moreOpen = !moreOpen; // the section opens and closes by itself; this keeps it so across redraws
      return true;
    }
    const action = ACTIONS[name];
    const row = rowOf(button);
    if (!action || !row) return false;
    action(ctx, row, button);
    return true;
  }

  /** A row's switch: on stores "auto", off "hide"; the native side's answer replaces `providers`. */
  async function sourceSwitch(ctx, input) {
    const row = sourceOf(input?.dataset?.srcSwitch);
    if (!row) return false;
    const visibility = input.checked ? 'auto' : 'hide';
    const settings = ctx.settings();
    settings.providers = { ...(isObject(settings.providers) ? settings.providers : {}), [row.name]: visibility };
    if (row.name === 'grok') settings.grok = visibility !== 'hide';
    ctx.render();
    try {
      const answer = await ctx.invoke('provider_visibility_set', { id: row.name, visibility });
      if (isObject(answer)) settings.providers = answer;
    } catch {
      // The page's own choice stands; the native side reads it from the saved settings.
    }
    await ctx.save();
    ctx.render();
    return true;
  }

  /** A press on "Set up": opens the guides it names and asks for the scroll to them. */
  function revealFrom(element) {
    const list = element?.dataset?.srcOpenGuides;
    if (list === undefined) return false;
    openGuides.clear();
    revealed.clear();
    for (const id of String(list).split(',')) {
      if (!sourceOf(id)) continue;
      openGuides.add(id);
      revealed.add(id);
    }
    scroll = { pending: true, holdUntil: undefined };
    return true;
  }

  /** Whether the panel should scroll to the revealed rows now: true for 2 seconds after the first ask. */
  function takeSourcesScroll(blockOnPage) {
    if (!scroll.pending || !blockOnPage) return false;
    if (scroll.holdUntil === undefined) scroll.holdUntil = now() + SCROLL_HOLD_MS;
    if (now() < scroll.holdUntil) return true;
    scroll = { pending: false, holdUntil: undefined };
    revealed.clear();
    return false;
  }

  /** The settings view was left: the next visit asks for detection again. */
  function settingsClosed() {
    detectionAsked = false;
    revealed.clear();
  }

  return {
    sourcesBlock,
    toolsBlock,
    alsoLine,
    openChip,
    setUpChip,
    sourceClick,
    sourceSwitch,
    revealFrom,
    loadKeys,
    settingsClosed,
    takeSourcesScroll,
    keyStored,
    viewOf,
    mainShows: (ctx, id) => onMain(viewOf(ctx, id)),
    offButFound: (ctx) => views(ctx).some((view) => view.visibility === 'hide' && view.detected),
  };
}
