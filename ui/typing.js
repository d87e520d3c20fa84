// What is typed into a text field is the user's until they are done with it: until the field is
// left or Enter is pressed in it. Only then is it taken (stored, or refused with a note), and
// until then a redraw gives the field drawn anew the text being typed (see focusKeep.js).
//
// The browser's change event cannot tell when typing is done: once a redraw has given the new
// field the text, the browser counts that text as the field's own, and a field left without
// another key would tell no change.

// Inputs that take typed text; switches, buttons and the like only take a press.
const TEXT_INPUTS = new Set(['text', 'password', 'search', 'email', 'url', 'tel', 'number', 'time', 'date']);

/** Whether the element is a field the user types into. */
export const isTextField = (element) =>
  element?.tagName === 'TEXTAREA' || (element?.tagName === 'INPUT' && TEXT_INPUTS.has(String(element.type ?? 'text').toLowerCase()));

// The fields typed in whose typing is not done yet: a field drawn anew in place of one of them
// joins them.
const unfinished = new WeakSet();

/** Gives `drawn`, the field drawn in place of `field`, the text being typed in `field`, if any. */
export function carryTyping(field, drawn) {
  if (!unfinished.has(field) || !isTextField(drawn)) return;
  drawn.value = field.value;
  unfinished.add(drawn);
}

/**
 * Hears typing in the text fields of `page`, and calls `done(field)` once a field typed in is left
 * or Enter is pressed in it. A redraw that removes a field may fire its blur: whether the field
 * was left is told once the redraw is done, by the field still being on the page.
 */
export function watchTyping(page, done) {
  const finish = (field) => {
    if (!unfinished.delete(field)) return;
    done(field);
  };
  page.addEventListener('input', (event) => {
    if (isTextField(event.target)) unfinished.add(event.target);
  });
  page.addEventListener('keydown', (event) => {
    if (event.key === 'Enter' && !event.isComposing) finish(event.target);
  });
  page.addEventListener(
    'blur',
    (event) => {
      const field = event.target;
      queueMicrotask(() => field.isConnected && finish(field));
    },
    true,
  );
}
