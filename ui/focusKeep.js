// Redrawing a view replaces its markup, and with it the control that had the keyboard focus: the
// focus would fall to the page body. Controls are told apart by their data attributes, so the same
// control is found again in the new markup and given the focus back, with the text being typed in
// it and its caret; an option of a list that the redraw closed gives it to the list's button.
import { carryTyping } from './typing.js';

const quoted = (value) => `"${CSS.escape(String(value))}"`;
// Data attributes that tell a control's state rather than which control it is.
const STATE_ATTRIBUTES = new Set(['data-why']);

/** A selector for the control, from its tag, id and data attributes; none when it has neither. */
export function selectorOf(element) {
  const names = element
    .getAttributeNames()
    .filter((name) => name === 'id' || (name.startsWith('data-') && !STATE_ATTRIBUTES.has(name)));
  if (names.length === 0) return undefined;
  return element.tagName.toLowerCase() + names.map((name) => `[${name}=${quoted(element.getAttribute(name))}]`).join('');
}

// The controls the keyboard reaches.
const FOCUSABLE = 'button, input, select, textarea, a[href], [tabindex="0"]';

/**
 * A selector for the control a keyboard user goes on to when `part`, which holds the focused
 * control `gone`, is removed: the first control after it outside `part`, else the last one before
 * it; none when there is no such control that can be found again.
 */
export function neighbourOf(gone, part) {
  const controls = [...gone.ownerDocument.querySelectorAll(FOCUSABLE)].filter(
    (control) => !part.contains(control) && !control.disabled && selectorOf(control),
  );
  const after = (control) => gone.compareDocumentPosition(control) & Node.DOCUMENT_POSITION_FOLLOWING;
  const next = controls.find(after) ?? controls.filter((control) => !after(control)).at(-1);
  return next && selectorOf(next);
}

/** Where the focus goes after a redraw, in order of choice. */
function focusPlaces(root, element) {
  const own = selectorOf(element);
  const places = [];
  if (own) places.push({ selector: own, index: [...root.querySelectorAll(own)].indexOf(element) });
  if (element.closest('[role="listbox"]')) places.push({ selector: '[aria-haspopup="listbox"]', index: 0 });
  return places;
}

/**
 * Runs draw(), which replaces what `root` holds, and gives the focus back to the control that had
 * it, with the text being typed in it and its caret.
 */
export function redrawKeepingFocus(root, draw) {
  const active = root.ownerDocument.activeElement;
  const places = active && active !== root && root.contains(active) ? focusPlaces(root, active) : [];
  const selection = typeof active?.selectionStart === 'number' ? [active.selectionStart, active.selectionEnd] : undefined;
  draw();
  for (const { selector, index } of places) {
    const found = root.querySelectorAll(selector);
    const control = found[Math.min(index, found.length - 1)];
    if (!control) continue;
    carryTyping(active, control);
    control.focus({ preventScroll: true });
    if (selection && control.setSelectionRange) {
      try {
        control.setSelectionRange(...selection);
      } catch {
        // a field that keeps no caret
      }
    }
    return;
  }
}
