// Start of the strip page. The strip's drawing joins here; the frame stays as it is: the error
// catcher first, then the language and theme from the stored settings and the panel's theme event.
import { catchErrors } from '../errorCatch.js';
import { emit, invoke, listen } from '../shell/bridge.js';
import { setLanguage } from '../strings.js';
import { applyTheme } from '../theme.js';
import { relayStartPresses } from './startPress.js';

catchErrors('strip');
setLanguage('auto');

relayStartPresses(document.getElementById('items'), emit);

let themeTold = false;
listen('theme', (theme) => {
  themeTold = true;
  applyTheme(theme);
});

invoke('settings_read')
  .then((text) => {
    const settings = JSON.parse(text);
    if (typeof settings?.lang === 'string') setLanguage(settings.lang);
    if (!themeTold) applyTheme(settings?.theme);
  })
  .catch(() => {}); // an unreadable settings text leaves language and theme as they are
