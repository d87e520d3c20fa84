// The desk's arithmetic, apart from the page so that it can be tested without a browser: what the
// browser window tells the native side about the display, where the status item sits in the menu
// bar, and where a dragged window goes.

/** Height of the menu bar across the top of the desk, in CSS pixels (logical points). */
export const MENU_BAR_HEIGHT = 24;

/** The display as the browser window shows it: its size in points, its scale and its menu bar. */
export function displayOf(view) {
  return {
    width: Math.round(view.innerWidth),
    height: Math.round(view.innerHeight),
    scale: view.devicePixelRatio || 1,
    menuBar: MENU_BAR_HEIGHT,
  };
}

/**
 * The left edge of the status item: `place` points from the display's right edge (the menu bar's
 * preferred position), kept whole on the display.
 */
export function itemLeft(displayWidth, place, itemWidth) {
  const right = Math.max(0, displayWidth - itemWidth);
  return Math.min(Math.max(Math.round(displayWidth - place), 0), right);
}

/** Where a window dragged from `start` goes when the pointer moved from `from` to `to`. */
export function draggedTo(start, from, to) {
  return { x: Math.round(start.x + to.x - from.x), y: Math.round(start.y + to.y - from.y) };
}

/** Whether a press on `target` inside a page starts a drag of its window (and not a control). */
export function startsDrag(target) {
  if (!target?.closest) return false;
  if (target.closest('button, a, input, select, textarea, label, [data-do]')) return false;
  return Boolean(target.closest('.grab, [data-drag-region]'));
}
