// The consent view: the question asked before Antigravity is first started on the user's behalf.
import { esc, t } from '../strings.js';
import { dragBar } from './frame.js';

/** The markup of the whole consent view. */
export function renderConsent(panel) {
  return (
    `${dragBar(panel)}<div class="scroll">${panel.startNow.consentHtml(panel.startCtx)}</div>` +
    `<footer><button data-do="back">${esc(t('back'))}</button><span class="sub"></span></footer>`
  );
}
