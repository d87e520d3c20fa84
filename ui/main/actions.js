// What the buttons, switches and keys of the panel's views do; one delegated listener per kind of
// input dispatches on the pressed element's `data-do`.
import { neighbourOf, selectorOf } from '../focusKeep.js';
import { openSignIn } from '../signIn.js';
import { isStartTarget } from '../startNow.js';
import { flipped } from '../theme.js';
import { isTextField, watchTyping } from '../typing.js';
import { newCardOrder } from './limits.js';
import { goBack, openSettings, settingsActions, settingsChange } from './settingsView.js';
import { installUpdate } from './update.js';
import { welcomeActions } from './welcomeView.js';

function toggleIn(list, value, on) {
  const rest = (Array.isArray(list) ? list : []).filter((item) => item !== value);
  return on ? [...rest, value] : rest;
}

/** The handlers by action name; each gets the pressed element. */
export function mainActions(panel) {
  const { state } = panel;
  const saveAndRender = () => {
    panel.saveSettings();
    panel.render();
  };
  return {
    refresh: () => panel.refresh(),
    history() {
      state.historyChoice.group ??= panel.groups()[0]?.id;
      panel.show('history');
    },
    'history-group'(el) {
      state.historyChoice.group = el.dataset.id;
      panel.render();
    },
    'history-days'(el) {
      state.historyChoice.days = Number(el.dataset.id);
      panel.render();
    },
    back: () => goBack(panel),
    settings: () => panel.hasView('settings') && openSettings(panel),
    mode(el) {
      state.settings.used = toggleIn(state.settings.used, el.dataset.key, el.dataset.mode === 'used');
      saveAndRender();
    },
    hide(el) {
      const page = el.ownerDocument;
      // Hidden from the keyboard, the group takes its focus with it: a neighbour gets it instead of the page.
      const next = page.activeElement === el ? neighbourOf(el, el.closest('.grp') ?? el) : undefined;
      state.settings.hidden = toggleIn(state.settings.hidden, el.dataset.id, true);
      saveAndRender();
      if (next) page.querySelector(next)?.focus();
    },
    group(el) {
      const id = el.dataset.id;
      if (state.opened.has(id)) state.opened.delete(id);
      else state.opened.add(id);
      panel.render();
    },
    async 'claude-login'() {
      state.claudeLogin = await openSignIn(panel.invoke, 'claude_login');
      panel.render();
    },
    'on-top': () => panel.setOnTop(state.settings.onTop === false),
    'theme-flip': () => panel.setTheme(flipped()),
    'layout-flip': () => panel.flipLayout(),
    close: () => panel.invoke('close_panel'),
    async unpin() {
      state.pinned = false;
      panel.render();
      await panel.invoke('set_pinned', { on: false });
      panel.invoke('close_panel');
    },
    'install-update': () => installUpdate(panel),
    async link(el) {
      try {
        await panel.invoke('open_link', { what: el.dataset.link });
      } catch {
        panel.openLinkHere(el.dataset.link);
      }
    },
    'start-now'(el) {
      if (isStartTarget(el.dataset.target)) panel.startNow.startNow(el.dataset.target, panel.startCtx);
    },
    'start-consent-yes'() {
      if (isStartTarget(state.consentTarget)) panel.startNow.consentGiven(state.consentTarget, panel.startCtx);
    },
    ...settingsActions(panel),
    ...welcomeActions(panel),
  };
}

/**
 * Routes a press: a set-up button first opens its guides, then the source settings and the accounts
 * have the first look, then the views' own actions.
 */
export function pressed(panel, actions, element) {
  panel.sources.revealFrom(element);
  if (panel.sources.sourceClick(panel.sourcesCtx, element)) return;
  if (panel.accounts.accountsClick(element, panel.accountsCtx)) return;
  if (panel.autoStarter.autoStartClick(element, panel.autoCtx)) return;
  actions[element.dataset.do]?.(element);
}

/** Routes a change of a switch, or a text field typed in and done with, to the block it belongs to. */
export function changed(panel, input) {
  if (panel.accounts.accountsChange(input, panel.accountsCtx)) return;
  if (panel.autoStarter.autoStartChange(input, panel.autoCtx)) return;
  if (input?.dataset?.srcSwitch !== undefined) {
    panel.sources.sourceSwitch(panel.sourcesCtx, input);
    return;
  }
  settingsChange(panel, input);
}

/** Moves a card one place up or down (Alt with an arrow on its heading) and stores the order. */
export function moveCard(panel, root, key, step) {
  const keys = [...root.querySelectorAll('[data-card]')].map((card) => card.dataset.card);
  const from = keys.indexOf(key);
  const to = from + step;
  if (from < 0 || to < 0 || to >= keys.length) return false;
  [keys[from], keys[to]] = [keys[to], keys[from]];
  panel.state.settings.cardOrder = newCardOrder(keys, panel.state.settings.cardOrder);
  panel.saveSettings();
  panel.render();
  root.querySelector(`[data-card-head="${CSS.escape(key)}"]`)?.focus();
  return true;
}

/** Wires the page's click and key listeners to the actions. */
export function wireActions(panel, document, root) {
  const actions = mainActions(panel);
  document.addEventListener('click', (event) => {
    const target = event.target.closest?.('[data-do]');
    if (!target || target.disabled) return;
    // A click inside a group that lands on one of its buttons is that button's, not the group's.
    if (target.dataset.do === 'group' && event.target.closest('button, a, input, select, label')) return;
    pressed(panel, actions, target);
  });
  // A redraw (a reading coming in, an answer to the view's calls) that replaces the markup between
  // a press and its release leaves the browser no control to click, and the press would be lost:
  // a release on the same control, found again in the new markup, is its click.
  let pressedControl;
  document.addEventListener('pointerdown', (event) => {
    pressedControl = event.button === 0 ? event.target.closest?.('[data-do]') : undefined;
  });
  document.addEventListener('pointerup', (event) => {
    const before = pressedControl;
    pressedControl = undefined;
    if (!before || before.isConnected) return;
    const target = event.target.closest?.('[data-do]');
    if (target && selectorOf(target) === selectorOf(before)) target.click();
  });
  // A text field's text is taken once the typing is done (typing.js), not at each change the browser tells.
  document.addEventListener('change', (event) => {
    if (!isTextField(event.target)) changed(panel, event.target);
  });
  watchTyping(document, (field) => changed(panel, field));
  document.addEventListener('mousedown', (event) => {
    // A click into a field that holds one value, such as a time, selects all of it, as a time control
    // does: what is typed then replaces it, where a caret would have put it beside the old value.
    const whole = event.button === 0 ? event.target.closest?.('input[data-whole]') : undefined;
    if (!whole || whole === document.activeElement) return;
    event.preventDefault();
    whole.focus();
    whole.select();
  });
  document.addEventListener('mousedown', (event) => {
    if (panel.state.pinned || !event.target.closest?.('.grab') || event.target.closest('button')) return;
    panel.state.pinned = true;
    panel.invoke('set_pinned', { on: true });
    setTimeout(() => panel.render(), 800);
  });
  document.addEventListener('keydown', (event) => {
    // A group's cells are the button that opens or closes it: Enter and Space work them.
    if (event.target.dataset?.do === 'group' && (event.key === 'Enter' || event.key === ' ')) {
      event.preventDefault();
      pressed(panel, actions, event.target);
      return;
    }
    const head = event.target.closest?.('[data-card-head]');
    if (!head || !event.altKey || (event.key !== 'ArrowUp' && event.key !== 'ArrowDown')) return;
    event.preventDefault();
    moveCard(panel, root, head.dataset.cardHead, event.key === 'ArrowUp' ? -1 : 1);
  });
}
