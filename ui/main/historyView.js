// The history view: a chart per cell of the chosen group over 7, 30 or 90 days.
import { esc, t } from '../strings.js';
import { dragBar } from './frame.js';
import { fullKind, showsUsed } from './formats.js';
import { chartPath } from './history.js';

const SPANS = [7, 30, 90];

function chart(cell, group, panel) {
  const used = showsUsed(group.toolKey, panel.state.settings);
  const path = chartPath(panel.state.history, cell.id, panel.state.historyChoice.days, panel.now(), used);
  if (!path) return emptyNote();
  const grid = [8, 50, 92].map((y) => `<path d="M0 ${y}H300" stroke="var(--b)" stroke-width="1" vector-effect="non-scaling-stroke"/>`).join('');
  const axis = [['100', 8], ['50', 50], ['0', 92]].map(([label, y]) => `<span class="ax" style="top:${y}%">${label}</span>`).join('');
  return (
    `<div class="chartw">${axis}<svg class="chart" viewBox="0 0 300 100" preserveAspectRatio="none" role="img" aria-label="${esc(fullKind(cell.kind))}">` +
    `${grid}<path d="${path}" fill="none" stroke="var(--a)" stroke-width="1.5" vector-effect="non-scaling-stroke"/></svg></div>` +
    `<p class="info">${esc(t(used ? 'historyAxisUsed' : 'historyAxisLeft'))}</p>`
  );
}

const chip = (action, value, label, on) =>
  `<button class="chip${on ? ' on' : ''}" data-do="${action}" data-id="${esc(value)}" aria-pressed="${on}">${esc(label)}</button>`;

const emptyNote = () => `<p class="note">${esc(t('historyEmpty'))}</p>`;

/** The chips that pick a group and a span, then the chosen group's charts. */
function groupCharts(groups, group, panel) {
  const choice = panel.state.historyChoice;
  const chips = groups.map((g) => chip('history-group', g.id, g.short, g === group)).join('');
  const spans = SPANS.map((n) => chip('history-days', String(n), t('historyDays', { n }), n === choice.days)).join('');
  const charts = group.cells.map((cell) => `<div class="seth">${esc(fullKind(cell.kind))}</div>${chart(cell, group, panel)}`).join('');
  return `<div class="chips">${chips}</div><div class="chips">${spans}</div>${charts}`;
}

/** The markup of the history view; with no limit to show yet, only the note that there are no readings. */
export function renderHistory(panel) {
  const groups = panel.groups();
  const choice = panel.state.historyChoice;
  const group = groups.find((g) => g.id === choice.group) ?? groups[0];
  return (
    `${dragBar(panel)}<div class="scroll"><section class="tool"><h2><span>${esc(t('historyTitle'))}</span></h2>` +
    `${group ? groupCharts(groups, group, panel) : emptyNote()}</section></div>` +
    `<footer><button class="iconb" data-do="back">${esc(t('back'))}</button></footer>`
  );
}
