// The frame of every settings block: a section labelled by its heading, headed by an icon tile;
// the labelled switch most blocks are made of; and the chip that opens a link.
import { esc } from './strings.js';

const svg = (body) =>
  `<svg viewBox="0 0 16 16" width="16" height="16" fill="none" stroke="currentColor" stroke-width="1.5"` +
  ` stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">${body}</svg>`;

/** The 16 x 16 line drawing of each block. */
export const BLOCK_ICONS = Object.freeze({
  menubar: svg('<rect x="1.5" y="2.5" width="13" height="11" rx="1.5"/><path d="M1.5 5.5h13M11.5 4h1.5"/>'),
  meter: svg('<rect x="2" y="3.5" width="12" height="9" rx="2"/><path d="M5 10V8M8 10V6.5M11 10V7.5"/>'),
  limits: svg('<path d="M2 4h12M2 8h12M2 12h12"/><path d="M2 4h8M2 8h5M2 12h10" stroke-width="2.5"/>'),
  alerts: svg('<path d="M4 11V7a4 4 0 0 1 8 0v4l1 1.5H3z"/><path d="M6.5 14a1.5 1.5 0 0 0 3 0"/>'),
  phone: svg('<rect x="4.5" y="1.5" width="7" height="13" rx="1.5"/><path d="M7 12.5h2"/>'),
  autostart: svg('<circle cx="8" cy="8" r="6.5"/><path d="M6.5 5.5v5l4-2.5z"/>'),
  general: svg('<path d="M2 5h12M2 11h12"/><circle cx="5.5" cy="5" r="1.6"/><circle cx="10.5" cy="11" r="1.6"/>'),
  sources: svg('<path d="M8 2 14 5 8 8 2 5z"/><path d="M2 8l6 3 6-3M2 11l6 3 6-3"/>'),
  accounts: svg('<circle cx="8" cy="5.5" r="3"/><path d="M2.5 14a5.5 5.5 0 0 1 11 0"/>'),
  about: svg('<circle cx="8" cy="8" r="6.5"/><path d="M8 7.5v4M8 5v.01"/>'),
});

/** A block's head: its icon tile and its level-3 heading "sb-<key>"; attributes go on the head. */
export function blockHead(key, title, attributes = '') {
  return (
    `<div class="sbhead"${attributes ? ` ${attributes}` : ''}><span class="sbicon">${BLOCK_ICONS[key] ?? ''}</span>` +
    `<h3 id="sb-${esc(key)}">${esc(title)}</h3></div>`
  );
}

/** A settings block around a body; an empty or blank body gives no block at all. */
export function block(key, body) {
  if (typeof body !== 'string' || body.trim() === '') return '';
  return `<section class="sblock" data-block="${esc(key)}" aria-labelledby="sb-${esc(key)}">${body}</section>`;
}

/** The label of a group's switch: its tool, or its tool and name. */
export const groupLabel = (group) => (group.name ? `${group.tool}: ${group.name}` : group.tool);

/** A labelled switch; `set` names what it changes, `id` the group or value it stands for. */
export function switchLine(set, label, on, id, disabled = false) {
  const idAttr = id === undefined ? '' : ` data-id="${esc(id)}"`;
  return (
    `<label class="line"><span>${esc(label)}</span><input type="checkbox" data-set="${set}"${idAttr}` +
    `${on ? ' checked' : ''}${disabled ? ' disabled' : ''}></label>`
  );
}

/** A chip that opens the link key; none when this build has no address behind the key. */
export function linkChip(canOpen, key, label) {
  return canOpen(key) ? `<button class="chip" data-do="link" data-link="${esc(key)}">${esc(label)}</button>` : '';
}
