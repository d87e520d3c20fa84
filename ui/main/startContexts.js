// The operations the start buttons and the auto-starter get over the panel's state.
import { accountLabel, extraAccounts } from './accountLabels.js';

const TOOL_OF_TARGET = { claudeCode: 'claude', codex: 'codex' };

/** The commands, the settings and whether a link can open: what both contexts share. */
function sharedAccess(panel) {
  return { invoke: panel.invoke, settings: () => panel.state.settings, save: () => panel.saveSettings(), canOpen: panel.canOpen };
}

/** The start context: a consent request shows the consent view, none goes back to the main view. */
export function startContext(panel) {
  const { state } = panel;
  return {
    ...sharedAccess(panel),
    render() {
      if (state.view === 'main' || state.view === 'consent') panel.render();
      // The meter's buttons show the same states, whatever view the panel shows.
      if (state.last) panel.updateTray();
    },
    consent(target) {
      state.consentTarget = target;
      state.view = target ? 'consent' : 'main';
      panel.render();
    },
  };
}

/** The start context of presses relayed from the meter: a consent request also brings the panel up beside it. */
export function meterStartContext(panel) {
  const start = startContext(panel);
  return {
    ...start,
    consent(target) {
      start.consent(target);
      if (target) panel.invoke('strip_show_panel').catch(() => {});
    },
  };
}

/** The auto-starter context: a target is named after its account while its tool has extra accounts. */
export function autoStartContext(panel) {
  const { state } = panel;
  return {
    ...sharedAccess(panel),
    render() {
      if (state.view === 'settings') panel.render();
    },
    label(target) {
      const [plain, id] = String(target).split('@');
      const tool = TOOL_OF_TARGET[plain];
      if (!tool || (!id && extraAccounts(state.last, tool).length === 0)) return '';
      const toolName = tool === 'claude' ? 'Claude Code' : 'Codex';
      return `${toolName} · ${accountLabel(state.settings, state.last, tool, id)}`;
    },
  };
}
