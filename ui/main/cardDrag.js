// Moving cards on the main view by dragging their headings with the pointer.
import { newCardOrder } from './limits.js';

const START_PX = 4;
const EDGE_PX = 24;
const SCROLL_STEP_PX = 12;
const NOT_A_HANDLE = 'button, a, input, select, textarea, label';

const cardKeys = (root) => [...root.querySelectorAll('[data-card]')].map((card) => card.dataset.card);

/** Places the dragged card before the first other card whose middle lies below the pointer. */
function place(root, card, y) {
  const others = [...root.querySelectorAll('[data-card]')].filter((other) => other !== card);
  const below = others.find((other) => {
    const box = other.getBoundingClientRect();
    return box.top + box.height / 2 > y;
  });
  if (below) below.before(card);
  else others.at(-1)?.after(card);
}

function scrollNearEdge(root, y) {
  const area = root.querySelector('.scroll');
  if (!area) return;
  const box = area.getBoundingClientRect();
  if (y - box.top < EDGE_PX) area.scrollTop -= SCROLL_STEP_PX;
  else if (box.bottom - y < EDGE_PX) area.scrollTop += SCROLL_STEP_PX;
}

/** Wires pointer dragging of the cards; the panel holds renders back while a young drag lasts. */
export function wireCardDrag(panel, window, root) {
  let press;

  /**
   * A render held back too long replaces the cards and ends the drag: the pressed card is then no
   * longer the page's, and moving it would put it back beside its own replacement.
   */
  const outlived = () => !press.card.isConnected || (press.drag !== undefined && panel.state.drag !== press.drag);

  function end() {
    if (!press) return;
    const { card, drag, before } = press;
    const stale = outlived();
    press = undefined;
    if (!drag || stale) return;
    card.classList.remove('dragging');
    panel.state.drag = undefined;
    const after = cardKeys(root);
    if (after.join('\n') !== before.join('\n')) {
      panel.state.settings.cardOrder = newCardOrder(after, panel.state.settings.cardOrder);
      panel.saveSettings();
    }
    if (panel.state.renderDue) {
      panel.state.renderDue = false;
      panel.render();
    }
  }

  root.addEventListener('pointerdown', (event) => {
    const head = event.target.closest?.('[data-card-head]');
    if (event.button !== 0 || !head || event.target.closest(NOT_A_HANDLE)) return;
    head.setPointerCapture?.(event.pointerId);
    press = { card: head.closest('[data-card]'), y: event.clientY, before: cardKeys(root), drag: undefined };
  });
  root.addEventListener('pointermove', (event) => {
    if (!press) return;
    if (outlived()) {
      press = undefined;
      return;
    }
    if (!press.drag) {
      if (Math.abs(event.clientY - press.y) < START_PX) return;
      press.drag = { startedAt: panel.now() };
      panel.state.drag = press.drag;
      press.card.classList.add('dragging');
    }
    scrollNearEdge(root, event.clientY);
    place(root, press.card, event.clientY);
  });
  root.addEventListener('pointerup', end);
  root.addEventListener('pointercancel', end);
  window.addEventListener('blur', end);
}
