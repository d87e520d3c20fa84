// Start of the panel page. The panel's views replace the body of start(); the frame stays as it is:
// the error catcher first, then the language and theme from the stored settings.
import { catchErrors } from '../errorCatch.js';
import { invoke } from '../shell/bridge.js';
import { esc, setLanguage, t } from '../strings.js';
import { applyTheme } from '../theme.js';

catchErrors('main');
setLanguage('auto');

function parseSettings(text) {
  try {
    const value = JSON.parse(text);
    return value !== null && typeof value === 'object' && !Array.isArray(value) ? value : {};
  } catch {
    return {};
  }
}

async function start() {
  const settings = parseSettings(await invoke('settings_read'));
  if (typeof settings.lang === 'string') setLanguage(settings.lang);
  applyTheme(settings.theme);
  const version = await invoke('app_version');
  document.getElementById('app').innerHTML = `<p>Gaugewatch · ${esc(t('version', { v: version }))}</p>`;
}

start();
