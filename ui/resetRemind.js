// Which 5-hour windows have just reset, remembered between checks so that a reset is announced once
// even when no reading arrives after it, and never twice for one window.

const HOUR = 3_600_000;
const LATE_LIMIT_MS = HOUR;
const SAME_RESET_MS = 4 * HOUR;
const SEEN_KEPT_MS = 7 * 24 * HOUR;

const isNumber = (value) => typeof value === 'number' && Number.isFinite(value);

/**
 * The cells whose reset is due now. cells: [{id, label, left, reset}]; upcoming: Map of cell id to a
 * future reset of a used window (updated here); seen: the stored cell id to reset last announced
 * (updated here). A reset less than 4 hours after the one last announced is the same reset moved.
 */
export function dueResets(cells, upcoming, seen, now) {
  const due = [];
  const announce = (cell, reset) => {
    const last = seen[cell.id];
    if (isNumber(last) && reset - last < SAME_RESET_MS) return;
    seen[cell.id] = reset;
    due.push(cell);
  };
  for (const cell of cells) {
    const remembered = upcoming.get(cell.id);
    if (remembered !== undefined && remembered <= now) {
      upcoming.delete(cell.id);
      announce(cell, remembered);
    }
    if (!isNumber(cell.reset)) continue;
    if (cell.reset > now) {
      // An untouched window gives no reminder when it renews.
      if (cell.left < 100) upcoming.set(cell.id, cell.reset);
      else upcoming.delete(cell.id);
    } else if (cell.left < 100 && now - cell.reset <= LATE_LIMIT_MS) {
      announce(cell, cell.reset);
    }
  }
  return due;
}

/** Drops the entries that are not times or lie more than 7 days back; tells whether any went. */
export function pruneSeen(seen, now) {
  let pruned = false;
  for (const [id, value] of Object.entries(seen)) {
    if (isNumber(value) && now - value <= SEEN_KEPT_MS) continue;
    delete seen[id];
    pruned = true;
  }
  return pruned;
}
