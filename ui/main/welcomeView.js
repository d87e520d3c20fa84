// The welcome view of the first start: what the rings' colours mean, the user's tools with their
// set-up buttons, allowing notifications, and the start button that leads to the main view.
import { esc, t } from '../strings.js';
import { dragBar } from './frame.js';

const note = (key) => `<p class="note">${esc(t(key))}</p>`;

/** The markup of the whole welcome view. */
export function renderWelcome(panel) {
  const { sources, sourcesCtx, state } = panel;
  return (
    `${dragBar(panel)}<div class="scroll"><section class="tool welcome"><h2><span>${esc(t('welcomeTitle'))}</span></h2>` +
    note('welcomeLogo') +
    sources.toolsBlock(sourcesCtx) +
    note('welcomeNotify') +
    `<button class="primary" data-do="allow-notify">${esc(t('allowNotify'))}</button>` +
    (state.notifyAsked ? `<p class="info">${esc(t('notifySent'))}</p>` : '') +
    note('welcomeLogin') +
    `</section></div><footer><span class="sub"></span><button class="primary" data-do="welcome-done">${esc(t('welcomeStart'))}</button></footer>`
  );
}

/** The handlers of the welcome view's own buttons, by action name. */
export function welcomeActions(panel) {
  const { state } = panel;
  return {
    'allow-notify'() {
      state.notifyAsked = true;
      panel.render();
      panel.alerts.testNotification();
    },
    'welcome-done'() {
      state.settings.welcomed = true;
      state.view = 'main';
      panel.saveSettings();
      panel.render();
    },
  };
}
