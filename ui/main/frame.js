// The frame around the panel's views: the drag bar on top, the update line and the footer.
import { esc, t } from '../strings.js';
import { flipIcon, layoutIcon, topIcon } from '../theme.js';
import { clock } from './formats.js';

const button = (action, label, content, extra = '') =>
  `<button data-do="${action}" title="${esc(label)}" aria-label="${esc(label)}"${extra}>${content}</button>`;

/**
 * The bar that moves the window, with the on-top, layout, theme, unpin and close buttons; under it,
 * for a while, the note that a link could not be opened.
 */
export function dragBar(panel) {
  const { settings, pinned } = panel.state;
  const onTop = settings.onTop !== false;
  const stacked = settings.stripVertical === true;
  return (
    `<div class="grab" title="${esc(t('dragHere'))}"><span class="dots" aria-hidden="true">⠿⠿</span>` +
    `<span class="hint">${esc(t(pinned ? 'pinnedInfo' : 'dragHere'))}</span>` +
    button('on-top', t(onTop ? 'onTopOn' : 'onTopOff'), topIcon(onTop), ` class="flip${onTop ? ' on' : ''}" aria-pressed="${onTop}"`) +
    (panel.meterShown() ? button('layout-flip', t(stacked ? 'stripRow' : 'stripVertical'), layoutIcon(stacked), ' class="flip"') : '') +
    button('theme-flip', t('themeFlip'), flipIcon(), ' class="flip"') +
    (pinned ? button('unpin', t('backToBar'), '↩︎') : '') +
    button('close', t('closeWin'), '✕') +
    `</div>` +
    linkNote(panel.linkNote())
  );
}

/** The note that a link could not be opened, with its address to copy when there is one. */
function linkNote(note) {
  if (!note) return '';
  const text = note.address === undefined ? esc(t('linkFailed')) : `${esc(t('linkAddress'))} <code class="cmd">${esc(note.address)}</code>`;
  return `<div class="info err linknote" role="status">${text}</div>`;
}

/** The update line under the main view's scroll area while a newer version is offered or installs. */
export function updateLine(panel) {
  const { update } = panel.state;
  if (!update.newer && !update.installing) return '';
  const now = update.newer ? ` <button class="link" data-do="install-update">${esc(t('updateNow'))}</button>` : '';
  return `<div class="updline">${esc(update.text)}${now}</div>`;
}

/** The main view's footer: the time of the last snapshot, History, Refresh and Settings. */
export function footer(panel) {
  const { last, refreshing } = panel.state;
  const updated = last ? esc(t('updated', { clock: clock(last.at) })) : '';
  const busy = refreshing ? ' disabled aria-busy="true"' : '';
  return (
    `${updateLine(panel)}<footer><span class="sub" title="${updated}">${updated}</span>` +
    `<button class="iconb" data-do="history">${esc(t('historyTitle'))}</button>` +
    `<button class="iconb" data-do="refresh"${busy}>${esc(t('refresh'))}</button>` +
    (panel.hasView('settings') ? `<button class="iconb" data-do="settings">${esc(t('settings'))}</button>` : '') +
    `</footer>`
  );
}
