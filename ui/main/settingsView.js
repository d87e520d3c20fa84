// The settings view: the blocks in their order, the "Limits", "General" and "About" blocks, the quit
// question, and the way into the settings and back out of them.
import { LANGUAGES } from '../locales/index.js';
import { block, blockHead, groupLabel, linkChip, switchLine } from '../settingsBlocks.js';
import { esc, t } from '../strings.js';
import { asTheme } from '../theme.js';
import { alertBlockActions, alertBlocksChange, alertsBlock, phoneBlock } from './alertBlocks.js';
import { barBlocksChange, menubarBlock, meterBlock } from './barBlocks.js';
import { dragBar } from './frame.js';
import { checkUpdate } from './update.js';

// The product's name, which reads the same in every language; the texts around it are translated.
const PRODUCT = 'Gaugewatch';

function chip(action, value, label, current) {
  const on = value === current;
  return `<button class="chip${on ? ' on' : ''}" data-do="${action}" data-value="${esc(value)}" aria-pressed="${on}">${esc(label)}</button>`;
}

function chips(title, action, options, current) {
  const row = options.map(([value, label]) => chip(action, value, label, current)).join('');
  return `<div class="seth">${esc(t(title))}</div><div class="chips" role="group" aria-label="${esc(t(title))}">${row}</div>`;
}

function limitsBlock(panel) {
  const { settings } = panel.state;
  const hidden = settings.hidden ?? [];
  const groups = panel.groups();
  const switches = groups.map((group) => switchLine('limit', groupLabel(group), !hidden.includes(group.id), group.id)).join('');
  return (
    blockHead('limits', t('sbLimits')) +
    (groups.length > 0 ? `<div class="seth">${esc(t('showLimits'))}</div><div class="ilist">${switches}</div>` : '') +
    chips('resetAsTitle', 'reset-as', [['clock', t('resetAsClock')], ['left', t('resetAsLeft')]], settings.resetAs === 'left' ? 'left' : 'clock') +
    chips('codexNameTitle', 'codex-name', [['chatgpt', 'ChatGPT'], ['codex', 'Codex']], settings.codexName === 'codex' ? 'codex' : 'chatgpt') +
    `<div class="info">${esc(t('codexNameHelp'))}</div>`
  );
}

function languageName(code) {
  if (code === 'auto') return t('langAuto');
  return LANGUAGES.find((language) => language.code === code)?.name ?? t('langAuto');
}

function languagePicker(panel) {
  const { settings, langOpen } = panel.state;
  const current = LANGUAGES.some((language) => language.code === settings.lang) ? settings.lang : 'auto';
  const button =
    `<button class="select" data-do="lang" aria-haspopup="listbox" aria-expanded="${langOpen}">` +
    `<span>${esc(languageName(current))}</span><span aria-hidden="true">▾</span></button>`;
  if (!langOpen) return button;
  const options = [{ code: 'auto', name: t('langAuto') }, ...LANGUAGES].map(
    ({ code, name }) =>
      `<button role="option" data-do="lang-pick" data-value="${esc(code)}" aria-selected="${code === current}">${esc(name)}</button>`,
  );
  return `${button}<div class="menu" role="listbox" aria-label="${esc(t('language'))}">${options.join('')}</div>`;
}

function generalBlock(panel) {
  const { settings, loginOn } = panel.state;
  return (
    blockHead('general', t('sbGeneral')) +
    chips('themeTitle', 'theme', [['auto', t('themeAuto')], ['light', t('themeLight')], ['dark', t('themeDark')]], asTheme(settings.theme)) +
    `<div class="seth">${esc(t('language'))}</div>${languagePicker(panel)}` +
    `<div class="ilist">${switchLine('login', t('launchAtLogin'), loginOn === true)}</div>`
  );
}

/** The About block's chips: a link only when this build has its address, the check only when it can run. */
function aboutChips(panel) {
  const check = panel.state.updatesCheckable ? `<button class="chip" data-do="check-update">${esc(t('checkUpdates'))}</button>` : '';
  const row = linkChip(panel.canOpen, 'website', t('website')) + linkChip(panel.canOpen, 'support', t('reportProblem')) + check;
  return row ? `<div class="chips">${row}</div>` : '';
}

function aboutBlock(panel) {
  const { settings, version, reportsAvailable, update, quitAsked } = panel.state;
  const note = [`${PRODUCT} · ${t('version', { v: version })}`, t('madeBy', { name: PRODUCT }), t(reportsAvailable ? 'localOnlyReports' : 'localOnly')];
  const reports = reportsAvailable
    ? `<div class="ilist">${switchLine('reports', t('errorReports'), settings.errorReports !== false)}</div><div class="info">${esc(t('errorReportsHelp'))}</div>`
    : '';
  const updateNow = update.newer ? ` <button class="link" data-do="install-update">${esc(t('updateNow'))}</button>` : '';
  return (
    blockHead('about', t('about')) +
    note.map((text) => `<p class="note">${esc(text)}</p>`).join('') +
    reports +
    aboutChips(panel) +
    (update.text ? `<div class="info" role="status">${esc(update.text)}${updateNow}</div>` : '') +
    (quitAsked ? `<p class="note warnline">${esc(t('quitAsk'))}</p>` : '')
  );
}

/** The blocks in their order; a block whose module gives no markup is left out. */
function blocks(panel) {
  const { sources, sourcesCtx, accounts, accountsCtx, autoStarter, autoCtx } = panel;
  return [
    ['menubar', menubarBlock(panel)],
    ['meter', meterBlock(panel)],
    ['limits', limitsBlock(panel)],
    ['autostart', autoStarter.autoStartBlock(autoCtx)],
    ['alerts', alertsBlock(panel)],
    ['phone', phoneBlock(panel)],
    ['general', generalBlock(panel)],
    ['sources', sources.sourcesBlock(sourcesCtx)],
    ['accounts', accounts.accountsBlock(accountsCtx)],
    ['about', aboutBlock(panel)],
  ];
}

/** The markup of the whole settings view. */
export function renderSettings(panel) {
  const { quitAsked } = panel.state;
  const body = blocks(panel)
    .map(([key, html]) => block(key, html))
    .join('');
  return (
    `${dragBar(panel)}<div class="scroll sbpage"><h1>${esc(t('settings'))}</h1>${body}</div>` +
    `<footer><button data-do="back">${esc(t('back'))}</button><span class="sub"></span>` +
    `<button data-do="${quitAsked ? 'quit-yes' : 'quit'}"${quitAsked ? ' class="primary"' : ''}>${esc(t(quitAsked ? 'quitYes' : 'quit'))}</button></footer>`
  );
}

/** Opens the settings: the accounts, launch at login and, once it answers, a redraw with it. */
export async function openSettings(panel) {
  const { state } = panel;
  state.fromWelcome = state.view === 'welcome';
  panel.show('settings');
  panel.autoStarter.refresh(panel.autoCtx);
  panel.accounts.refreshAccounts(panel.accountsCtx);
  let on;
  try {
    on = await panel.invoke('autostart_get');
  } catch {
    return;
  }
  state.loginOn = on === true;
  if (state.view === 'settings') panel.render();
}

/** Back from the settings, history or consent view: to the welcome view when the settings came from it. */
export function goBack(panel) {
  const { state } = panel;
  state.quitAsked = false;
  state.consentTarget = undefined;
  if (state.view === 'settings') {
    panel.sources.settingsClosed();
    panel.autoStarter.settingsClosed();
  }
  const toWelcome = state.view === 'settings' && state.fromWelcome && state.settings.welcomed !== true;
  state.fromWelcome = false;
  panel.show(toWelcome ? 'welcome' : 'main');
}

/** The handlers of the settings view's own buttons, by action name. */
export function settingsActions(panel) {
  const { state } = panel;
  const store = (key, value) => {
    state.settings[key] = value;
    panel.saveSettings();
    panel.render();
  };
  return {
    'reset-as': (el) => store('resetAs', el.dataset.value === 'left' ? 'left' : 'clock'),
    'codex-name': (el) => store('codexName', el.dataset.value === 'codex' ? 'codex' : 'chatgpt'),
    theme: (el) => panel.setTheme(asTheme(el.dataset.value)),
    lang() {
      state.langOpen = !state.langOpen;
      panel.render();
    },
    'lang-pick'(el) {
      const code = el.dataset.value;
      state.settings.lang = LANGUAGES.some((language) => language.code === code) ? code : 'auto';
      state.langOpen = false;
      panel.applyLanguage();
      panel.saveSettings();
      panel.render();
    },
    'check-update': () => checkUpdate(panel),
    quit() {
      state.quitAsked = true;
      panel.render();
    },
    'quit-yes': () => panel.invoke('quit'),
    ...alertBlockActions(panel),
  };
}

async function setLogin(panel, input) {
  const { state } = panel;
  state.loginOn = input.checked;
  try {
    await panel.invoke('autostart_set', { on: input.checked });
  } catch {
    // Put the switch back to what the system now says.
    state.loginOn = (await panel.invoke('autostart_get').catch(() => false)) === true;
    input.checked = state.loginOn;
  }
}

/** A change of one of the settings view's own switches; true when it was one. */
export function settingsChange(panel, input) {
  const { settings } = panel.state;
  switch (input?.dataset?.set) {
    case 'limit': {
      const id = input.dataset.id;
      const rest = (settings.hidden ?? []).filter((item) => item !== id);
      settings.hidden = input.checked ? rest : [...rest, id];
      // Only the popover's size follows; redrawing would move the list under the pointer.
      panel.saveSettings();
      panel.fit(undefined);
      return true;
    }
    case 'login':
      setLogin(panel, input);
      return true;
    case 'reports':
      settings.errorReports = input.checked;
      panel.saveSettings();
      return true;
    default:
      return input?.dataset !== undefined && (barBlocksChange(panel, input) || alertBlocksChange(panel, input));
  }
}
