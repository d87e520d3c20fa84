// Markup of one limit group and its cells: bars coloured by pace, time marks, reset times, the
// group's warnings and forecast, and its detail with small history lines when opened.
import { esc, t } from '../strings.js';
import { paceRgb } from '../colors.js';
import { clockOrDay, fmtRemaining, fullKind, kindLabel, pctText, resetText, shownPct, showsUsed } from './formats.js';
import { startName } from './groups.js';
import { forecastLine, sparkPath } from './history.js';
import { cellPace, counts, markPos } from './limits.js';

const DAY = 86_400_000;

function cellHtml(cell, group, old, panel) {
  const { settings } = panel.state;
  const now = panel.now();
  const label = `<div class="l"><span class="k">${esc(kindLabel(cell.kind))}</span>`;
  if (cell.pending) {
    return (
      `<div class="cell" title="${esc(fullKind(cell.kind))}">${label}</div>` +
      `<div class="cbar"><div class="bar"></div></div><div class="rt">${esc(t('renewedWaiting'))}</div></div>`
    );
  }
  const used = showsUsed(group.toolKey, settings);
  const pace = cellPace(cell, now);
  const colour = paceRgb(pace);
  // A greyed group tells no pace: its track stays plain.
  const track = pace >= 0.5 && !old ? ` style="background:${colour.replace('rgb(', 'rgba(').replace(')', ',0.3)')}"` : '';
  const mark = markPos(cell, group.toolKey, settings, now);
  // The mark's tooltip is for the pointer; read out, it would repeat in every cell of the group's
  // button name, which already holds the reset time.
  const markHtml =
    mark === undefined
      ? ''
      : `<span class="mark" aria-hidden="true" style="left:${Math.min(98.5, Math.max(0.7, mark))}%" title="${esc(t(used ? 'timeTickUsed' : 'timeTick'))}"></span>`;
  const reset = counts(cell, now) ? `<div class="rt">${esc(resetText(cell.resetsAt, settings, now))}</div>` : '';
  return (
    `<div class="cell" title="${esc(fullKind(cell.kind))}" data-pace="${pace.toFixed(2)}">` +
    `${label}<b class="p">${esc(pctText(cell.left, used))}</b></div>` +
    `<div class="cbar"><div class="bar"${track}><i class="i" style="width:${shownPct(cell.left, used)}%;background:${colour}"></i></div>${markHtml}</div>` +
    `${reset}</div>`
  );
}

function spark(cell, used, span, key, panel) {
  const path = sparkPath(panel.state.history, cell.id, span, panel.now(), used);
  if (!path) return '';
  const label = esc(t(key));
  return (
    `<div class="sub">${label}</div><svg class="spark" viewBox="0 0 100 26" preserveAspectRatio="none" role="img" aria-label="${label}">` +
    `<path d="${path}" fill="none" stroke="currentColor" stroke-opacity="0.55" stroke-width="1" vector-effect="non-scaling-stroke"/></svg>`
  );
}

function detailHtml(group, panel) {
  const now = panel.now();
  const used = showsUsed(group.toolKey, panel.state.settings);
  return group.cells
    .map((cell) => {
      const renews = counts(cell, now)
        ? `: ${t('resetsIn', { time: fmtRemaining(cell.resetsAt - now), clock: clockOrDay(cell.resetsAt, now) })}`
        : '';
      return (
        `<div class="detail">${esc(fullKind(cell.kind) + renews)}</div>` +
        spark(cell, used, DAY, 'history', panel) +
        spark(cell, used, 7 * DAY, 'history7', panel)
      );
    })
    .join('');
}

/**
 * The markup of a group. Its cells are the button that opens or closes its detail: they hold no
 * other control, so the name row's buttons stay buttons of their own to assistive technology. A
 * named group's button is named by the group's name followed by its own figures, so a screen reader
 * tells which group it is. A click anywhere in the group that is not on a button opens or closes it
 * as well, hence the group's own `data-do`.
 */
export function groupHtml(group, panel) {
  const old = panel.isOld(group);
  // Ids hold no blanks, which would split the list of ids that names the button.
  const id = `grp-${encodeURIComponent(group.id)}`;
  const nameId = `${id}-name`;
  const name = group.name
    ? `<div class="gname"><b id="${esc(nameId)}">${esc(group.name)}</b>${panel.startNow.startButton(group.wake, startName(group))}` +
      `<button class="x" data-do="hide" data-id="${esc(group.id)}" title="${esc(t('hide'))}" aria-label="${esc(t('hideGroup', { name: group.name }))}">✕</button></div>` +
      panel.startNow.startWhyLine(group.wake)
    : '';
  const opened = panel.state.opened.has(group.id);
  const labelled = group.name ? ` aria-labelledby="${esc(`${nameId} ${id}`)}"` : '';
  const toggle = `id="${esc(id)}" data-do="group" data-id="${esc(group.id)}" role="button" tabindex="0" aria-expanded="${opened}"${labelled}`;
  const cells = `<div class="cells${group.cells.length === 1 ? ' one' : ''}" ${toggle}>${group.cells.map((cell) => cellHtml(cell, group, old, panel)).join('')}</div>`;
  const warnings = (group.warn ?? []).map((text) => `<div class="info warnline">${esc(text)}</div>`).join('');
  const forecast = forecastLine(group, panel.state.history, panel.now(), old);
  const forecastHtml = forecast ? `<div class="info${forecast.warn ? ' warnline' : ''}">${esc(forecast.text)}</div>` : '';
  const detail = opened ? detailHtml(group, panel) : '';
  return (
    `<div class="grp${old ? ' old' : ''}" data-do="group" data-id="${esc(group.id)}">` +
    `${name}${cells}${warnings}${forecastHtml}${detail}</div>`
  );
}

/** The left/used switch of a tool's card. */
export function modeSwitch(toolKey, settings) {
  const used = showsUsed(toolKey, settings);
  const button = (mode, pressed) =>
    `<button data-do="mode" data-key="${esc(toolKey)}" data-mode="${mode}" aria-pressed="${pressed}"${pressed ? ' class="on"' : ''}>${esc(t(mode === 'used' ? 'modeUsed' : 'modeLeft'))}</button>`;
  return `<span class="mode" role="group" aria-label="${esc(t('modeAria'))}">${button('left', !used)}${button('used', used)}</span>`;
}
