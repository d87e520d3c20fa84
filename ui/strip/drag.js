// Reordering the meter's items by dragging their names, and the press of a start button, which
// holds new items back until the pointer is let go so that nothing is redrawn under it. A gesture
// ends however the pointer leaves it: let go anywhere, cancelled, its capture lost or the window
// left; one that never ended would hold every later redraw back.

const DRAG_FROM_PX = 4;

const idsOf = (box) => [...box.querySelectorAll('.item[data-id]')].map((item) => item.dataset.id);

/**
 * box: the items box; stacked(): whether the layout is a column; refit(): fits again;
 * reorder(ids): sends the new order; release(): draws items held back meanwhile.
 * Answers { busy(): whether a moved drag or a pressed start button holds drawing back }.
 */
export function wireDrag({ box, stacked, refit, reorder, release }) {
  let drag; // { item, x, y, moved, before }
  let pressing = false;

  function placeAt(position) {
    const others = [...box.querySelectorAll('.item')].filter((item) => item !== drag.item);
    const middle = (item) => {
      const rect = item.getBoundingClientRect();
      return stacked() ? rect.top + rect.height / 2 : rect.left + rect.width / 2;
    };
    const beyond = others.find((item) => middle(item) > position);
    const firstBefore = box.querySelector('.item');
    if (beyond) {
      if (beyond !== drag.item.nextElementSibling) box.insertBefore(drag.item, beyond);
    } else if (box.lastElementChild !== drag.item) {
      box.appendChild(drag.item);
    }
    if (stacked() && box.querySelector('.item') !== firstBefore) refit();
  }

  box.addEventListener('pointerdown', (event) => {
    if (event.button !== 0) return;
    if (event.target.closest('.go')) {
      pressing = true;
      event.target.closest('.go').setPointerCapture?.(event.pointerId);
      return;
    }
    const item = event.target.closest('.name')?.closest('.item[data-id]');
    if (!item) return;
    drag = { item, x: event.clientX, y: event.clientY, moved: false, before: idsOf(box) };
    // The box holds the capture: the dragged item leaves the page and comes back at every move,
    // which would release a capture of its own.
    box.setPointerCapture?.(event.pointerId);
    event.preventDefault();
  });

  box.addEventListener('pointermove', (event) => {
    if (!drag) return;
    if (!drag.moved) {
      if (Math.hypot(event.clientX - drag.x, event.clientY - drag.y) < DRAG_FROM_PX) return;
      drag.moved = true;
      drag.item.classList.add('dragging');
    }
    placeAt(stacked() ? event.clientY : event.clientX);
  });

  function end() {
    if (pressing) {
      pressing = false;
      // The click that follows the release is handled first; then what arrived meanwhile is drawn.
      setTimeout(release, 0);
    }
    if (!drag) return;
    const { item, moved, before } = drag;
    drag = undefined;
    item.classList.remove('dragging');
    const after = idsOf(box);
    if (moved && JSON.stringify(after) !== JSON.stringify(before)) reorder(after);
    release();
  }
  const view = box.ownerDocument.defaultView;
  view.addEventListener('pointerup', end);
  view.addEventListener('pointercancel', end);
  view.addEventListener('blur', end);
  box.addEventListener('lostpointercapture', end);

  return { busy: () => pressing || drag?.moved === true };
}
