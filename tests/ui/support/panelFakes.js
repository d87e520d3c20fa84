// Fakes for tests of the panel page's state and views: a surface, timers and a bridge answering the
// commands of the page's start-up.
import { createPanel } from '../../../ui/main/panel.js';
import { createFakeBridge } from './fakeBridge.js';

/** A drawing surface that records what is drawn and runs animation frames on flush(). */
export function fakeSurface() {
  const frames = [];
  return {
    draws: [],
    frames,
    screenSize: { width: 1000, height: 800 },
    draw(html) {
      this.draws.push(html);
    },
    languageTag: () => globalThis.document?.documentElement?.lang || 'en',
    scrollOffset: () => 0,
    setScrollOffset() {},
    capScrollArea() {},
    measure: () => ({ content: 300, chrome: 80, screenHeight: 800, viewHeight: 380 }),
    nextFrame: (fn) => frames.push(fn),
    flush() {
      while (frames.length) frames.shift()();
    },
    screen() {
      return this.screenSize;
    },
    typing: () => false,
    typingText: () => false,
    onScreenChange() {},
    endDrag() {},
    fitMessages() {},
    revealed: [],
    revealStart(target) {
      this.revealed.push(target);
    },
    showsSources: () => false,
    scrollToSources() {},
    // The addresses opened in a new tab; the browser opens them while tabOpens is true.
    tabs: [],
    tabOpens: true,
    openTab(address) {
      this.tabs.push(address);
      return this.tabOpens;
    },
  };
}

/** Timers that only record; tests run the recorded functions themselves. */
export function fakeTimers() {
  return { intervals: [], timeouts: [], setInterval(fn, ms) { this.intervals.push({ fn, ms }); }, setTimeout(fn, ms) { this.timeouts.push({ fn, ms }); } };
}

/**
 * A panel over a fake bridge that answers every start-up command, a fake surface and fake timers;
 * handlers add or replace command answers. Answers { bridge, surface, timers, panel, written }.
 */
export function panelSetup({ settings = '{"welcomed":true}', history = '', handlers = {}, views, now }) {
  const written = [];
  const bridge = createFakeBridge({
    settings_read: () => settings,
    settings_write: ({ text }) => {
      written.push(text);
      return null;
    },
    error_report_lang: () => null,
    app_version: () => '1.0.37',
    is_store: () => false,
    error_reports_available: () => ({ reports: true, missingLinks: [] }),
    strip_layout: () => null,
    strip_set: () => null,
    tray_visible: () => null,
    tray_shown: () => true,
    set_tray_items: () => null,
    set_strip_items: () => null,
    is_pinned: () => false,
    history_read: () => history,
    history_replace: () => null,
    history_append: () => null,
    ready: () => null,
    refresh: () => null,
    ack: () => null,
    resize_popover: () => null,
    check_update: () => ({ current: '1.0.37', newer: false }),
    notify: () => null,
    start_now_state: () => ({ antigravity: 'no', agyConsent: false, claudeCode: 'no', codex: 'no' }),
    ...handlers,
  });
  const surface = fakeSurface();
  const timers = fakeTimers();
  const panel = createPanel({ bridge, now, timers, surface, views });
  return { bridge, surface, timers, panel, written };
}
