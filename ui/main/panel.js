// The panel page's state and its fixed sequences: start-up, the answer to every snapshot, saving the
// settings, sending the status-bar and strip items, rendering and fitting the popover. The bridge,
// the clock, the timers and the drawing surface come in from outside, so all of it runs in tests.
import { t, setLanguage } from '../strings.js';
import { applyTheme, flipped } from '../theme.js';
import { setStoreEdition } from '../providers/registry.js';
import { migrateSettings, sourcesContext, sourcesSettings } from '../providers/settings.js';
import { createAutoStarter } from '../autoStarter.js';
import { createStartNow, isStartTarget } from '../startNow.js';
import { accountsContext, accountsView } from './accounts.js';
import { phoneState } from './alertBlocks.js';
import { createAlerts } from './alerts.js';
import { allGroups, startName, visible } from './groups.js';
import { History, futureCut, historyPieces, loadHistory, pointLine, snapshotPoints } from './history.js';
import { addNewToStrip, buildItems } from './items.js';
import { groupOld } from './limits.js';
import { loadSettings, settingsText } from './settings.js';
import { autoStartContext, meterStartContext, startContext } from './startContexts.js';
import { noteUpdatesUnset } from './update.js';

const UPDATE_EVERY_MS = 6 * 3_600_000;
const RESET_CHECK_MS = 60_000;
const SCREEN_POLL_MS = 1000;
const REFRESH_MARK_MS = 45_000;
export const DRAG_HOLD_MS = 10_000;
export const LINK_NOTE_MS = 10_000;
// Long enough to select the address and copy it.
export const ADDRESS_NOTE_MS = 60_000;
const linkNoteMs = (address) => (address === undefined ? LINK_NOTE_MS : ADDRESS_NOTE_MS);
const SCREEN_MARGIN = 6;
const MIN_ROOM = 120;

/** The addresses of the link keys as the program gives them: texts only. */
function linkAddresses(links) {
  if (links === null || typeof links !== 'object' || Array.isArray(links)) return {};
  return Object.fromEntries(Object.entries(links).filter(([, address]) => typeof address === 'string' && address !== ''));
}

/**
 * deps: { bridge: {invoke, listen, emit}, now(), timers: {setTimeout, setInterval}, surface, views }.
 * surface: the drawing side (draw, scroll offsets, measures, frames, screen, typing); views maps a
 * view name to (panel) => markup and handles its actions.
 */
export function createPanel({ bridge, now, timers = globalThis, surface, views }) {
  const state = {
    settings: loadSettings('{}'),
    last: undefined,
    history: new History(),
    prune: undefined, // the start-up's rewrite of the history, until the first snapshot starts it
    pruning: undefined, // that rewrite while it runs
    view: 'main',
    drawn: undefined,
    refreshing: false,
    pinned: false,
    version: '',
    store: false,
    reportsAvailable: false,
    missingLinks: [],
    linkAddresses: {},
    updatesCheckable: true,
    traySent: undefined,
    screen: undefined,
    update: { text: '', newer: false, installing: false, announced: undefined },
    drag: undefined,
    renderDue: false,
    opened: new Set(),
    historyChoice: { group: undefined, days: 7 },
    loginOn: false,
    quitAsked: false,
    langOpen: false,
    fromWelcome: false,
    notifyAsked: false,
    phone: phoneState(),
    consentTarget: undefined,
    linkNote: undefined, // { at, address } of a link that could not be opened
    trayMissing: false, // no tray shows the status item, and the meter stands in for it
  };
  const invoke = (name, args) => bridge.invoke(name, args);
  const alerts = createAlerts({ invoke, settings: () => state.settings, save: saveSettings });

  const panel = {
    state,
    invoke,
    now,
    groups: () => allGroups(state.last, state.settings, now()),
    isOld: (group) => groupOld(group, state.last),
    alerts,
    saveSettings,
    updateTray,
    applyTray,
    /** Whether the meter is on screen: switched on, or standing in for a status item no tray shows. */
    meterShown: () => state.settings.strip === true || state.trayMissing,
    render,
    fit,
    onSnapshot,
    start,
    refresh,
    setTheme,
    setOnTop,
    flipLayout,
    applyLanguage,
    /** Whether this build has an address behind the link key. */
    canOpen: (key) => !state.missingLinks.includes(key),
    /** Key states, the GitHub sign-in and the source settings' page state. */
    sources: sourcesSettings({ now, timers }),
    hasView: (name) => Boolean(views[name]),
    /**
     * Opens a link the program could not open in a new tab of the browser this page runs in; where
     * there is no address or the browser refuses, tells for a while, above the view, that the link
     * could not be opened, with its address to copy when there is one.
     */
    openLinkHere(key) {
      const address = Object.hasOwn(state.linkAddresses, key) ? state.linkAddresses[key] : undefined;
      if (address !== undefined && surface.openTab(address)) return;
      state.linkNote = { at: now(), address };
      render();
      timers.setTimeout(render, linkNoteMs(address));
    },
    /** The note that a link could not be opened while it is shown: { address } (none without one). */
    linkNote() {
      const note = state.linkNote;
      if (!note || now() - note.at >= linkNoteMs(note.address)) return undefined;
      return { address: note.address };
    },
    show(view) {
      state.view = view;
      render();
    },
  };
  panel.sourcesCtx = sourcesContext(panel, () => surface.typingText());
  panel.accounts = accountsView();
  panel.accountsCtx = accountsContext(panel);
  panel.startNow = createStartNow({ now, timers });
  panel.autoStarter = createAutoStarter();
  panel.startCtx = startContext(panel);
  panel.meterStartCtx = meterStartContext(panel);
  panel.autoCtx = autoStartContext(panel);

  /** Writes the whole settings object, then updates the items (most settings change them). */
  async function saveSettings() {
    await invoke('settings_write', { text: settingsText(state.settings) });
    updateTray();
  }

  /** Computes both item lists and sends them; neither is awaited. */
  function updateTray() {
    const groups = panel.groups();
    // The meter's bookkeeping writes directly: a save would update the items again.
    if (groups.length > 0 && addNewToStrip(groups, state.settings)) {
      invoke('settings_write', { text: settingsText(state.settings) });
    }
    const built = buildItems({
      snapshot: state.last ?? {},
      settings: state.settings,
      now: now(),
      groups,
      screenWidth: state.screen?.width,
      startButton: (group) => panel.startNow.startInfo(group.wake, startName(group)),
    });
    invoke('set_tray_items', { items: built.tray });
    invoke('set_strip_items', { items: built.strip });
  }

  /** The status item is hidden exactly while the meter is on and the user asked to hide it. */
  function applyTray() {
    const wanted = !(state.settings.strip === true && state.settings.hideTray === true);
    if (wanted === state.traySent) return;
    state.traySent = wanted;
    invoke('tray_visible', { on: wanted });
  }

  /**
   * Where no tray shows the status item the program shows the meter in its place, whatever the
   * user's meter choice says, and leaves that choice as it is: the views show the meter's
   * controls while it is on screen and say why it is there.
   */
  function onTrayShown(shown) {
    const missing = shown === false;
    if (missing === state.trayMissing) return;
    state.trayMissing = missing;
    // Before start-up's first drawing, that drawing shows it.
    if (state.drawn !== undefined) render();
  }

  function applyLanguage() {
    setLanguage(state.settings.lang);
    invoke('error_report_lang', { lang: surface.languageTag() }).catch(() => {});
  }

  async function readSettings() {
    try {
      return loadSettings(await invoke('settings_read'));
    } catch {
      return loadSettings('{}');
    }
  }

  async function start() {
    state.settings = await readSettings();
    applyLanguage();
    applyTheme(state.settings.theme);
    state.version = await invoke('app_version');
    state.store = (await invoke('is_store')) === true;
    setStoreEdition(state.store);
    const offers = await invoke('error_reports_available').catch(() => undefined);
    state.reportsAvailable = offers?.reports === true;
    state.missingLinks = Array.isArray(offers?.missingLinks) ? offers.missingLinks : [];
    state.linkAddresses = linkAddresses(offers?.links);
    if (migrateSettings(state.settings)) invoke('settings_write', { text: settingsText(state.settings) });
    await panel.sources.loadKeys(panel.sourcesCtx);
    bridge.listen('strip-order', onStripOrder);
    invoke('strip_layout', { vertical: state.settings.stripVertical === true });
    if (state.settings.strip === true) invoke('strip_set', { on: true });
    bridge.listen('tray-shown', onTrayShown);
    invoke('tray_shown').then(onTrayShown, () => {});
    state.traySent = true;
    applyTray();
    updateTray();
    if (state.settings.welcomed !== true) state.view = 'welcome';
    state.pinned = (await invoke('is_pinned')) === true;
    const { history, rewrite } = await loadHistory(bridge, now());
    state.history = history;
    // Dropping old points rewrites the whole file, which at a long user's size takes seconds: it
    // holds up neither the first refresh nor the drawing of its snapshot, but every write of the
    // history waits for it.
    state.prune = rewrite;
    bridge.listen('snapshot', onSnapshot);
    listenToOtherEvents();
    panel.startNow.refreshStartStates(panel.startCtx);
    render();
    await invoke('ready');
    autoCheckUpdate();
    timers.setInterval(autoCheckUpdate, UPDATE_EVERY_MS);
    timers.setInterval(() => state.last && alerts.checkResets(visible(panel.groups(), state.settings), now()), RESET_CHECK_MS);
    watchScreen();
  }

  async function onSnapshot(snapshot) {
    state.last = snapshot;
    state.refreshing = false;
    if (state.prune || state.pruning) {
      // The snapshot is shown at once, and drawn again with its own points once the start-up's
      // rewrite is done and they are written.
      drawIfShown();
      startPruning();
      await startPruned();
    }
    const kept = futureCut(state.history, snapshot.at);
    if (kept) {
      state.history = kept;
      await bridge.writeBytes('history_replace', historyPieces(kept));
    }
    if (state.view === 'settings') panel.accounts.refreshAccounts(panel.accountsCtx);
    // This snapshot's own groups: a later one may have come while its handling waited.
    const groups = allGroups(snapshot, state.settings, now());
    const shown = visible(groups, state.settings);
    alerts.checkAlerts(shown);
    alerts.checkResets(shown, now());
    alerts.checkClaudeOut(snapshot);
    const points = snapshotPoints(groups, snapshot.at, panel.isOld);
    if (points.length > 0) {
      state.history.add(points);
      await invoke('history_append', { line: points.map(pointLine).join('\n') });
    }
    updateTray();
    panel.startNow.refreshStartStates(panel.startCtx);
    invoke('ack', { at: snapshot.at });
    drawIfShown();
  }

  function drawIfShown() {
    if (state.view === 'main' || state.view === 'welcome') render();
  }

  /** Starts the rewrite of the history that start-up left, if it has not started yet. */
  function startPruning() {
    if (!state.prune) return;
    state.pruning = bridge.writeBytes('history_replace', state.prune());
    state.pruning.catch(() => {}); // its failure is met by the snapshot waiting for it
    state.prune = undefined;
  }

  /**
   * Waits for the rewrite of the history that start-up left; its failure ends the handling of the
   * snapshots that waited for it, as a failed write of their own would, and the file keeps its lines.
   */
  async function startPruned() {
    const pruning = state.pruning;
    if (!pruning) return;
    try {
      await pruning;
    } finally {
      if (state.pruning === pruning) state.pruning = undefined;
    }
  }

  function onStripOrder(ids) {
    state.settings.stripOrder = Array.isArray(ids) ? ids.filter((id) => typeof id === 'string') : [];
    saveSettings();
  }

  function listenToOtherEvents() {
    bridge.listen('refit', () => fit(undefined));
    bridge.listen('theme-flip', () => setTheme(flipped()));
    bridge.listen('on-top-flip', () => setOnTop(state.settings.onTop === false));
    bridge.listen('layout-flip', flipLayout);
    bridge.listen('start-now', (target) => isStartTarget(target) && panel.startNow.startNow(target, panel.meterStartCtx));
    bridge.listen('start-why', (target) => isStartTarget(target) && showStartWhy(target));
    bridge.listen('autostart', () => state.view === 'settings' && panel.autoStarter.refresh(panel.autoCtx));
    bridge.listen('autostart-remind', (payload) =>
      invoke('notify', { title: t('asReminderTitle', { time: payload?.time ?? '' }), body: t('asReminderBody') }),
    );
  }

  function setTheme(theme) {
    state.settings.theme = theme;
    applyTheme(theme);
    bridge.emit('theme', theme).catch(() => {});
    saveSettings();
    render();
  }

  function setOnTop(on) {
    state.settings.onTop = on;
    invoke('set_on_top', { on });
    bridge.emit('on-top', on).catch(() => {});
    saveSettings();
    render();
  }

  function flipLayout() {
    state.settings.stripVertical = state.settings.stripVertical !== true;
    invoke('strip_layout', { vertical: state.settings.stripVertical });
    saveSettings();
    render();
  }

  /** Refresh button: one at a time; the mark clears with the next snapshot or after 45 seconds. */
  function refresh() {
    if (state.refreshing) return;
    state.refreshing = true;
    render();
    invoke('refresh');
    const marked = state.last;
    timers.setTimeout(() => {
      if (!state.refreshing || state.last !== marked) return;
      state.refreshing = false;
      if (state.view === 'main') render();
    }, REFRESH_MARK_MS);
  }

  async function autoCheckUpdate() {
    let answer;
    try {
      answer = await invoke('check_update');
    } catch (error) {
      if (noteUpdatesUnset(panel, error) && state.view === 'settings') render();
      return;
    }
    if (!answer?.newer || !answer.latest || answer.latest === state.update.announced) return;
    state.update = { text: t('updateReady', { v: answer.latest }), newer: true, installing: false, announced: answer.latest };
    invoke('notify', { title: 'Gaugewatch', body: t('updateAuto', { v: answer.latest }) });
    if (state.view === 'settings' || state.view === 'main') render();
  }

  function watchScreen() {
    state.screen = surface.screen();
    const check = () => {
      const screen = surface.screen();
      if (screen.width === state.screen?.width && screen.height === state.screen?.height) return;
      if (surface.typing()) return;
      state.screen = screen;
      updateTray();
      render();
    };
    timers.setInterval(() => {
      check();
      followWindowHeight();
    }, SCREEN_POLL_MS);
    surface.onScreenChange(check);
    surface.onScreenChange(tellDrawn);
  }

  /**
   * The window's resize event does not come for every change of its height: WebKit sends none
   * when the window goes back to a height it had before a change it sent none for either (seen
   * under load, the panel shrunk back from the settings). The screen's poll catches such a
   * change: the scroll area is capped to the window and the pages are told its height.
   */
  function followWindowHeight() {
    if (toldHeight === undefined || surface.measure().viewHeight === toldHeight) return;
    surface.capScrollArea();
    tellDrawn();
  }

  /** Shows the main view with a target's explanation line (or its button) in the middle of it. */
  function showStartWhy(target) {
    if (state.view !== 'main') {
      state.view = 'main';
      render();
    }
    invoke('strip_show_panel').catch(() => {});
    surface.nextFrame(() => surface.revealStart(target));
  }

  function render() {
    if (state.drag) {
      if (now() - state.drag.startedAt < DRAG_HOLD_MS) {
        state.renderDue = true;
        return;
      }
      surface.endDrag(state.drag);
      state.drag = undefined;
      state.renderDue = false;
    }
    const offset = state.view === state.drawn ? surface.scrollOffset() : 0;
    const view = views[state.view] ?? views.main;
    surface.draw(view.render(panel));
    if (state.view === 'main') surface.fitMessages(panel.startNow.fitStartMsgs);
    state.drawn = state.view;
    fit(offset);
  }

  // The window's height the pages were last told the view is laid out at.
  let toldHeight;

  /**
   * Tells every page which view is drawn and the height its window lays it out at: once that is
   * the window's height, a click lands where the view shows its buttons.
   */
  function tellDrawn() {
    toldHeight = surface.measure().viewHeight;
    bridge.emit('panel-drawn', { view: state.drawn, height: toldHeight }).catch(() => {});
  }

  /** Sizes the popover to the content, within the screen's room, keeping a scroll offset. */
  function fit(offset) {
    surface.capScrollArea();
    surface.nextFrame(() => {
      const { content, chrome, screenHeight } = surface.measure();
      if (offset !== undefined) surface.setScrollOffset(offset);
      const room = screenHeight ? Math.max(MIN_ROOM, screenHeight - 2 * SCREEN_MARGIN) : Infinity;
      const settle = () =>
        surface.nextFrame(() => {
          if (panel.sources.takeSourcesScroll(surface.showsSources())) surface.scrollToSources();
          else if (offset !== undefined) surface.setScrollOffset(offset);
          tellDrawn();
        });
      invoke('resize_popover', { height: Math.min(content + chrome, room) }).then(settle, settle);
    });
  }

  return panel;
}
