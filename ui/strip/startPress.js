// Presses of the meter's start buttons go to the panel page, which runs the start (or, after a
// failure or a sign-out, shows why) and sends the new states back with the next items.

/** The event a press on a start button sends: its target and whether it asks why; none when disabled. */
export function startPressEvent(button) {
  if (!button || button.disabled || !button.dataset.target) return undefined;
  return { name: button.dataset.why === undefined ? 'start-now' : 'start-why', target: button.dataset.target };
}

/** Relays presses of the start buttons inside `items` with `emit`; a failed emit is ignored. */
export function relayStartPresses(items, emit) {
  items.addEventListener('click', (event) => {
    const press = startPressEvent(event.target.closest?.('button.go'));
    if (press) emit(press.name, press.target).catch(() => {});
  });
}
