// The meter's items as markup: per item its name (the drag handle), its start button and, per
// window, a ring with its number and reset time; or, for an item without those, its rings and title.
import { startButtonHtml } from '../startNow.js';
import { esc } from '../strings.js';
import { ringSvg } from './ring.js';

// Items come from another page through the native side; a list longer than any screen could show is cut.
export const MAX_ITEMS = 40;
const MAX_GAUGES = 4;
const FAR_LETTERS = new Set(['W', 'M']);

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const text = (value) => (typeof value === 'string' ? value : '');
const numberOr = (value, fallback) => (typeof value === 'number' && Number.isFinite(value) ? value : fallback);

/** The rings of an item: its gauges, or one ring of its own level (empty and grey without one). */
function gaugesOf(item) {
  const gauges = Array.isArray(item.gauges) ? item.gauges.filter(isObject).slice(0, MAX_GAUGES) : [];
  if (gauges.length > 0) return gauges;
  return [{ level: numberOr(item.level, null), pace: item.pace, mark: null }];
}

function ring(item, gauge) {
  return ringSvg({
    level: numberOr(gauge.level, null),
    pace: numberOr(gauge.pace, null),
    used: item.used === true,
    grey: item.grey === true,
    mark: numberOr(gauge.mark, null),
    letter: text(gauge.letter) || undefined,
  });
}

function itemHtml(item, last) {
  const start = isObject(item.start) ? startButtonHtml(item.start, true) : '<span class="go-spacer"></span>';
  const hover = esc(text(item.tip) || text(item.title));
  const id = typeof item.id === 'string' ? ` data-id="${esc(item.id)}"` : '';
  const gauges = Array.isArray(item.gauges) ? item.gauges.filter(isObject) : [];
  const full = text(item.name) !== '' && gauges.length > 0 && gauges.every((gauge) => text(gauge.text) !== '');
  if (!full) {
    const rings = gaugesOf(item).map((gauge) => ring(item, gauge)).join('');
    const button = isObject(item.start) ? start : '';
    return `<span class="item"${id} title="${hover}">${rings}<span class="num">${esc(text(item.title))}</span>${button}</span>`;
  }
  const parts = gauges.slice(0, MAX_GAUGES).map((gauge) => {
    const reset = text(gauge.reset);
    const far = FAR_LETTERS.has(gauge.letter) ? ' far' : '';
    return `${ring(item, gauge)}<span class="num">${esc(gauge.text)}</span>${reset ? `<span class="rst${far}">${esc(reset)}</span>` : ''}`;
  });
  const tail = last && text(item.tail) ? `<span class="tail">${esc(item.tail)}</span>` : '';
  return `<span class="item"${id} title="${hover}"><span class="name">${esc(item.name)}</span>${start}${parts.join('')}${tail}</span>`;
}

/** The items box's markup and whether any item has a start button; anything not a list draws nothing. */
export function itemsHtml(items) {
  const list = (Array.isArray(items) ? items : []).filter(isObject).slice(0, MAX_ITEMS);
  const lead = text(list[0]?.lead);
  const html = (lead ? `<span class="lead">${esc(lead)}</span>` : '') + list.map((item, i) => itemHtml(item, i === list.length - 1)).join('');
  return { html, hasGo: list.some((item) => isObject(item.start)) };
}
