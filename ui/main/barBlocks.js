// The "Tray" and "Floating meter" blocks of the settings: which groups the status item and the
// meter show, the meter itself, its layout and whether it also shows far reset times.
import { blockHead, groupLabel, switchLine } from '../settingsBlocks.js';
import { esc, t } from '../strings.js';
import { barShown, stripMax, stripShown } from './items.js';

const info = (key, values) => `<div class="info">${esc(t(key, values))}</div>`;
const heading = (key) => `<div class="seth">${esc(t(key))}</div>`;

/** The markup of the "Menu bar" block. */
export function menubarBlock(panel) {
  const { settings } = panel.state;
  const groups = panel.groups();
  const shown = barShown(groups, settings);
  const hide = settings.strip === true ? `<div class="ilist">${switchLine('hide-tray', t('hideTray'), settings.hideTray === true)}</div>` : '';
  const picks = groups.map((group) => switchLine('bar', groupLabel(group), shown.includes(group.id), group.id)).join('');
  return (
    blockHead('menubar', t('sbMenuBar')) +
    hide +
    (groups.length > 0 ? `${heading('barPick')}<div class="ilist">${picks}</div>` : '') +
    info('barEmpty')
  );
}

/**
 * The markup of the "Floating meter" block; its choices only while the meter is on screen. Its
 * switch is the user's choice, also while the meter stands in for a status item no tray shows.
 */
export function meterBlock(panel) {
  const { settings, screen, trayMissing } = panel.state;
  const head =
    blockHead('meter', t('sbMeter')) +
    info('stripHelp') +
    `<div class="ilist">${switchLine('strip', t('stripOn'), settings.strip === true)}</div>` +
    (trayMissing ? info('stripForTray') : '');
  if (!panel.meterShown()) return head;
  const groups = panel.groups();
  const max = stripMax(settings, screen?.width);
  const shown = stripShown(groups, settings, screen?.width).map((group) => group.id);
  const full = shown.length >= max;
  const picks = groups.map((group) => {
    const ticked = shown.includes(group.id);
    return switchLine('strip-group', groupLabel(group), ticked, group.id, !ticked && full);
  });
  return (
    head +
    `<div class="ilist">${switchLine('strip-vertical', t('stripVertical'), settings.stripVertical === true)}` +
    `${switchLine('strip-week-reset', t('stripWeekReset'), settings.stripWeekReset !== false)}</div>` +
    (Number.isFinite(max) ? info('stripMaxSmall', { n: max }) : '') +
    (groups.length > 0 ? `${heading('stripPick')}<div class="ilist">${picks.join('')}</div>` : '')
  );
}

/** A change of one of these blocks' switches; true when it was one. */
export function barBlocksChange(panel, input) {
  const { state, invoke } = panel;
  const { settings } = state;
  const id = input.dataset.id;
  const saveAndRender = () => {
    panel.saveSettings();
    panel.render();
  };
  switch (input.dataset.set) {
    case 'hide-tray':
      settings.hideTray = input.checked;
      panel.applyTray();
      panel.saveSettings();
      return true;
    case 'bar': {
      const groups = panel.groups();
      if (input.checked) settings.bar = [...barShown(groups, settings).filter((shown) => shown !== id), id];
      else settings.bar = (Array.isArray(settings.bar) ? settings.bar : []).filter((kept) => kept !== id);
      saveAndRender();
      return true;
    }
    case 'strip':
      settings.strip = input.checked;
      if (!input.checked) settings.hideTray = false;
      panel.applyTray();
      invoke('strip_set', { on: input.checked });
      saveAndRender();
      return true;
    case 'strip-vertical':
      settings.stripVertical = input.checked;
      invoke('strip_layout', { vertical: input.checked });
      saveAndRender();
      return true;
    case 'strip-week-reset':
      settings.stripWeekReset = input.checked;
      panel.saveSettings();
      return true;
    case 'strip-group': {
      const shown = stripShown(panel.groups(), settings, state.screen?.width).map((group) => group.id);
      settings.stripBar = input.checked ? [...shown.filter((kept) => kept !== id), id] : shown.filter((kept) => kept !== id);
      saveAndRender();
      return true;
    }
    default:
      return false;
  }
}
