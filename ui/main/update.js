// The update check the user asks for and the install of a newer version; their outcome is the update
// text that the About block and the main view's update line show.
import { t } from '../strings.js';

// What the native side answers when this build has no update address or key: no check can work.
const UNSET_ANSWERS = ['no update address is set', 'no update public key is set'];

/** Marks the update check as impossible in this build when the failure says so; true when it did. */
export function noteUpdatesUnset(panel, error) {
  if (!UNSET_ANSWERS.includes(error)) return false;
  panel.state.updatesCheckable = false;
  return true;
}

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
  } catch (error) {
    // Without an address there is nothing to try again later: the button goes, and its text.
    const text = noteUpdatesUnset(panel, error) ? '' : t('updateFailed');
    state.update = { ...state.update, newer: false, text };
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
