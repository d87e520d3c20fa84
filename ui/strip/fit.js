// Fits the meter to the screen: in a row it first tightens, then drops the start buttons and the
// reset times, and stacks the items only when nothing else makes it fit; then it asks the native
// side for a window of the bar's size, keeping the window's bottom edge when the layout flips.

const EDGE = 24;
// The room the window keeps right of the bar and below it.
const ROOM = 2;
const ROW_HEIGHT = 36;
const BUTTON = 24;
const MIN_FLIP_TOP = 6;
const SHRINK_CLASSES = ['tight', 'nogo', 'norf', 'nors'];
/** The steps tried in turn while a row is wider than its room. */
export const SHRINK_STEPS = Object.freeze([['tight'], ['tight', 'nogo'], ['tight', 'nogo', 'norf'], ['tight', 'nogo', 'nors']]);

const usable = (value) => typeof value === 'number' && Number.isFinite(value) && value > 0;

/**
 * strip: the bar element; screen(): {width, height} available; nextFrame(fn); resize(args): sends
 * strip_resize; pixelRatio(): the screen's pixels to a CSS pixel. Answers { fit(), setVertical(on),
 * vertical(), tellRoom(width), fittedFor(), measured() }.
 */
export function createFitter({ strip, screen, nextFrame, resize, pixelRatio = () => 1 }) {
  let vertical = false;
  let told; // { width, forScreen }: the room the native side told, for the screen width of then
  let fittedFor;
  let host; // { height, stacked } of the last fit
  let measured = false; // whether the last fit found a bar to measure
  let sending; // the layout (stacked or not) whose size goes out at the next frame, while one is awaited

  const box = () => strip.getBoundingClientRect();

  function alignNames() {
    strip.style.setProperty('--nmw', '0px');
    const widths = [...strip.querySelectorAll('.item .name')].map((name) => Math.max(name.getBoundingClientRect().width, name.scrollWidth));
    strip.style.setProperty('--nmw', `${Math.ceil(Math.max(0, ...widths))}px`);
  }

  function placeTools() {
    const first = strip.querySelector('#items > *');
    if (!first) return strip.style.removeProperty('--fliptop');
    const line = first.getBoundingClientRect();
    const offset = Math.round(line.top - box().top + (line.height - BUTTON) / 2);
    strip.style.setProperty('--fliptop', `${Math.max(MIN_FLIP_TOP, offset)}px`);
  }

  function stackedFit(room) {
    alignNames();
    if (box().height > room.height - EDGE) strip.classList.add('tight');
    placeTools();
  }

  function rowFit(width) {
    if (box().width <= width) return true;
    for (const step of SHRINK_STEPS) {
      strip.classList.remove(...SHRINK_CLASSES);
      strip.classList.add(...step);
      if (box().width <= width) return true;
    }
    strip.classList.remove(...SHRINK_CLASSES);
    return false;
  }

  function send(stacked) {
    const bar = box();
    // A hidden page lays nothing out: its size of nothing is not the meter's.
    measured = bar.width > 0;
    if (!measured) return;
    // The bar is painted with its edges on the nearest pixels of the screen, which are half a
    // CSS pixel at a scale of 2; the window is that bar and ROOM more, and where no compositor
    // runs the native side cuts it to the bar as told, so a size off by one of the screen's
    // pixels would leave a column of the window's black beside the bar.
    const ratio = usable(pixelRatio()) ? pixelRatio() : 1;
    const painted = (length) => Math.round(length * ratio) / ratio;
    const height = painted(bar.height) + ROOM;
    const hostHeight = stacked ? Math.max(ROW_HEIGHT, height) : ROW_HEIGHT;
    const shift = host && host.stacked !== stacked ? host.height - hostHeight : null;
    host = { height: hostHeight, stacked };
    resize({ width: painted(bar.width) + ROOM, height: stacked ? height : null, shift });
  }

  function fit() {
    const room = screen();
    fittedFor = room.width;
    strip.classList.toggle('vert', vertical);
    strip.classList.remove(...SHRINK_CLASSES);
    const toldWidth = told && told.forScreen === room.width ? told.width : Infinity;
    const width = Math.min(usable(room.width) ? room.width : Infinity, toldWidth) - EDGE;
    let stacked = vertical;
    if (!stacked && !rowFit(width)) {
      strip.classList.add('vert');
      stacked = true;
    }
    if (stacked) stackedFit(room);
    // One size per frame, of the latest fit: a page whose frames wait (hidden) piles none up.
    if (sending === undefined) {
      nextFrame(() => {
        const layout = sending;
        sending = undefined;
        send(layout);
      });
    }
    sending = stacked;
  }

  return {
    fit,
    vertical: () => vertical,
    setVertical(on) {
      vertical = on === true;
    },
    /** The room told by "strip-room"; anything but a positive width is no room at all and is ignored. */
    tellRoom(width) {
      if (!usable(width)) return false;
      told = { width, forScreen: screen().width };
      return true;
    },
    fittedFor: () => fittedFor,
    /** Whether the last fit found the bar laid out; until one does, the window keeps its size. */
    measured: () => measured,
  };
}
