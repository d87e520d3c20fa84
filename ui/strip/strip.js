// The meter page: draws the items the panel computed, fits the window to them, follows the layout,
// room, theme and on-top events, and passes presses of its buttons on to the panel or native side.
import { redrawKeepingFocus } from '../focusKeep.js';
import { setLanguage, t } from '../strings.js';
import { applyTheme, flipIcon, layoutIcon, topIcon } from '../theme.js';
import { wireDrag } from './drag.js';
import { createFitter } from './fit.js';
import { itemsHtml } from './itemsView.js';
import { relayStartPresses } from './startPress.js';

const SCREEN_POLL_MS = 500;
const REFIT_AFTER_MS = [1500, 4000];

/** bridge: { invoke, listen, emit }; document and window of the page. */
export function createStrip({ bridge, document, window }) {
  const strip = document.getElementById('strip');
  const box = document.getElementById('items');
  const tools = {
    onTop: strip.querySelector('[data-on-top]'),
    layout: strip.querySelector('[data-layout]'),
    theme: strip.querySelector('[data-theme-flip]'),
  };
  let onTop = true;
  let themeTold = false;
  let onTopTold = false;
  let heldItems; // items that arrived during a gesture: only the last of them is drawn after it
  const ignore = () => {};
  const emit = (event, payload) => bridge.emit(event, payload).catch(ignore);

  const fitter = createFitter({
    strip,
    screen: () => ({ width: window.screen?.availWidth, height: window.screen?.availHeight }),
    nextFrame: (fn) => window.requestAnimationFrame(() => fn()),
    resize: (args) => bridge.invoke('strip_resize', args).catch(ignore),
    pixelRatio: () => window.devicePixelRatio,
  });
  const gesture = wireDrag({
    box,
    stacked: () => strip.classList.contains('vert'),
    refit: () => fitter.fit(),
    reorder: (ids) => bridge.invoke('strip_reorder', { ids }).catch(ignore),
    release() {
      if (heldItems === undefined || gesture.busy()) return;
      const items = heldItems;
      heldItems = undefined;
      draw(items);
    },
  });

  function draw(items) {
    if (gesture.busy()) {
      heldItems = items;
      return;
    }
    const { html, hasGo } = itemsHtml(items);
    redrawKeepingFocus(box, () => {
      box.innerHTML = html;
    });
    strip.classList.toggle('hasgo', hasGo);
    fitter.fit();
  }

  function label(button, text) {
    button.title = text;
    button.setAttribute('aria-label', text);
  }

  function updateTools() {
    tools.theme.innerHTML = flipIcon();
    label(tools.theme, t('themeFlip'));
    tools.onTop.innerHTML = topIcon(onTop);
    tools.onTop.setAttribute('aria-pressed', String(onTop));
    label(tools.onTop, t(onTop ? 'onTopOn' : 'onTopOff'));
    const stacked = fitter.vertical();
    tools.layout.innerHTML = layoutIcon(stacked);
    label(tools.layout, t(stacked ? 'stripRow' : 'stripVertical'));
  }

  function setVertical(on) {
    fitter.setVertical(on);
    fitter.fit();
    updateTools();
  }

  function watchScreen() {
    const check = () => {
      // Hidden at the last fit: fitted again until it is shown and can be measured.
      if (!fitter.measured()) return fitter.fit();
      if (window.screen?.availWidth === fitter.fittedFor()) return;
      fitter.fit();
      for (const ms of REFIT_AFTER_MS) window.setTimeout(() => fitter.fit(), ms);
    };
    window.setInterval(check, SCREEN_POLL_MS);
    window.addEventListener('resize', check);
  }

  function onPress(event) {
    const button = event.target.closest?.('button');
    if (!button || button.disabled) return;
    if (button.matches('[data-open]')) bridge.invoke('strip_open_panel').catch(ignore);
    else if (button === tools.theme) emit('theme-flip');
    else if (button === tools.onTop) emit('on-top-flip');
    else if (button === tools.layout) emit('layout-flip');
  }

  function applySettings(text) {
    let settings;
    try {
      settings = JSON.parse(text);
    } catch {
      return; // a settings text that does not parse leaves everything as it is
    }
    if (typeof settings?.lang === 'string') setLanguage(settings.lang);
    if (!themeTold) applyTheme(settings?.theme);
    if (!onTopTold) onTop = settings?.onTop !== false;
    updateTools();
  }

  async function start() {
    bridge.listen('strip-layout', (vertical) => setVertical(vertical === true));
    bridge.listen('strip-room', (width) => fitter.tellRoom(width) && fitter.fit());
    bridge
      .invoke('strip_layout_get')
      .then((vertical) => typeof vertical === 'boolean' && vertical !== fitter.vertical() && setVertical(vertical))
      .catch(ignore);
    watchScreen();
    updateTools();
    window.matchMedia?.('(prefers-color-scheme: dark)').addEventListener?.('change', updateTools);
    bridge.listen('theme', (theme) => {
      themeTold = true;
      applyTheme(theme);
      updateTools();
    });
    bridge.listen('on-top', (on) => {
      onTopTold = true;
      onTop = on !== false;
      updateTools();
    });
    document.addEventListener('click', onPress);
    relayStartPresses(box, bridge.emit);
    await bridge.invoke('settings_read').then(applySettings, ignore);
    // Error reports carry the pages' language, whichever page starts first.
    bridge.invoke('error_report_lang', { lang: document.documentElement.lang }).catch(ignore);
    bridge.listen('strip-items', draw);
    await bridge.invoke('strip_items').then(draw, ignore);
  }

  return { start };
}
