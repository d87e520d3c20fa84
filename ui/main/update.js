// The update check the user asks for and the install of a newer version; their outcome is the update
// text that the About block and the main view's update line show.
import { t } from '../strings.js';

/** "Check for updates": says it is checking, then what the check found. */
export async function checkUpdate(panel) {
  const { state } = panel;
  state.update = { ...state.update, text: t('checking'), newer: false, installing: false };
  panel.render();
  try {
    const answer = await panel.invoke('check_update');
    const newer = answer?.newer === true;
    let text;
    if (newer) text = t('updateReady', { v: typeof answer.latest === 'string' ? answer.latest : '' });
    else if (answer?.noBuild === true) text = t('updateNoBuild');
    else text = t('upToDate', { v: answer?.current ?? '' });
    state.update = { ...state.update, newer, text };
  } catch {
    state.update = { ...state.update, newer: false, text: t('updateFailed') };
  }
  panel.render();
}

/** "Update now": the native side installs and restarts; only a failure comes back here. */
export async function installUpdate(panel) {
  const { state } = panel;
  state.update = { ...state.update, installing: true, newer: false, text: t('updating') };
  panel.render();
  try {
    await panel.invoke('install_update');
  } catch {
    state.update = { ...state.update, installing: false, text: t('updateInstallFailed') };
    panel.render();
  }
}
