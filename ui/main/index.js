// Start of the panel page: the error catcher first, then the panel over the real bridge and page.
import { catchErrors } from '../errorCatch.js';
import { bridge } from '../shell/bridge.js';
import { hostNotices } from '../shell/hostNotice.js';
import { setLanguage, t } from '../strings.js';
import { wireActions } from './actions.js';
import { wireCardDrag } from './cardDrag.js';
import { renderHistory } from './historyView.js';
import { renderMain } from './mainView.js';
import { renderConsent } from './consentView.js';
import { createPanel } from './panel.js';
import { renderSettings } from './settingsView.js';
import { domSurface } from './surface.js';
import { renderWelcome } from './welcomeView.js';

catchErrors('main');
setLanguage('auto');

const surface = domSurface(document, window);
const panel = createPanel({
  bridge: bridge(),
  now: () => Date.now(),
  timers: window,
  surface,
  views: {
    main: { render: renderMain },
    history: { render: renderHistory },
    settings: { render: renderSettings },
    welcome: { render: renderWelcome },
    consent: { render: renderConsent },
  },
});
wireActions(panel, document, surface.root);
wireCardDrag(panel, window, surface.root);
window.matchMedia?.('(prefers-color-scheme: dark)').addEventListener?.('change', () => panel.render());
const notice = hostNotices(document, t);
bridge().watchRunning((running) => notice('programGone', !running));
// Exactly one panel page does the panel's work; any other says where it is and waits its turn.
let started = false;
bridge().watchRole((role) => {
  notice('panelElsewhere', role !== 'panel');
  if (role !== 'panel') {
    // A page that stops doing the work starts again as one that waits.
    if (started) location.reload();
    return;
  }
  if (!started) panel.start();
  started = true;
});
