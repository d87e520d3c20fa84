// The desk page: the desktop drawn in the browser. The browser window is the display; the native
// window model decides where the status item's popover and the strip are, and this page shows them
// there and hands back what the user does: clicks on the status item, presses outside the popover,
// presses inside a window, and drags of a window by its drag bar.
import { createBridge } from '../shell/bridge.js';
import { hostNotices } from '../shell/hostNotice.js';
import { setLanguage, t } from '../strings.js';
import { displayOf, draggedTo, startsDrag } from './geometry.js';
import { createDeskView } from './view.js';

const bridge = createBridge({ page: 'desk' });

// Actions reach the program in the order the user made them: a press outside the popover comes
// before the click that follows it on the status item.
let queue = Promise.resolve();
function act(action, body = {}) {
  const sent = queue.then(() => bridge.desk(action, body));
  queue = sent.catch(() => {});
  return sent;
}

function start() {
  setLanguage('auto');
  let scene = null;
  let display = displayOf(window);
  let drag = null;
  // The status item was pressed from the keyboard: the popover it opens takes the focus.
  let focusPopover = false;

  const view = createDeskView(document, { onFrameLoaded: wireFrame });

  function show(next) {
    scene = next;
    const rect = view.draw(scene, display.width);
    if (rect) act('item-rect', rect).catch(() => {});
    if (focusPopover && windowOf('popover')?.visible) {
      focusPopover = false;
      view.frameAt('popover')?.querySelector('iframe')?.focus();
    }
  }

  function windowOf(label) {
    return scene?.windows.find((w) => w.label === label) ?? null;
  }

  // Moves go out one at a time, the latest winning, so a fast drag never queues up behind itself;
  // the end of a drag is always sent.
  let sending = false;
  let waiting = null;
  async function sendDrag(move) {
    if (sending) {
      if (!waiting?.end) waiting = move;
      return;
    }
    sending = true;
    try {
      await act('drag', move);
    } catch {
      // refused or gone: the next scene shows where the window is
    }
    sending = false;
    if (waiting) {
      const next = waiting;
      waiting = null;
      sendDrag(next);
    }
  }

  function moveDrag(event, end) {
    if (!drag) return;
    const { label } = drag;
    const to = draggedTo(drag.start, drag.from, { x: event.screenX, y: event.screenY });
    if (end) drag = null;
    sendDrag({ label, ...to, end });
  }

  function beginDrag(label, event) {
    const at = windowOf(label);
    if (!at) return;
    drag = { label, start: { x: at.x, y: at.y }, from: { x: event.screenX, y: event.screenY } };
    event.preventDefault();
  }

  // A page in a frame is of this origin: its presses and drags are seen where they happen.
  function wireFrame(label, page) {
    const inner = page.contentDocument;
    if (!inner) return;
    page.parentElement.dataset.wired = '';
    inner.addEventListener('mousedown', (event) => {
      act('focus', { label }).catch(() => {});
      if (event.button === 0 && startsDrag(event.target)) beginDrag(label, event);
    });
    inner.addEventListener('mousemove', (event) => moveDrag(event, false));
    inner.addEventListener('mouseup', (event) => moveDrag(event, true));
  }

  document.addEventListener('mousemove', (event) => moveDrag(event, false));
  document.addEventListener('mouseup', (event) => moveDrag(event, true));
  // A press anywhere on the desk but inside a window takes the focus from the windows, as a click
  // on another application would; on the status item it comes before the item's own click.
  document.addEventListener('mousedown', (event) => {
    if (event.target.closest('.window')) return;
    act('press-outside').catch(() => {});
  });
  const item = document.getElementById('item');
  item.addEventListener('click', (event) => {
    if (event.button === 0) act('item-click').catch(() => {});
  });
  item.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter' && event.key !== ' ') return;
    event.preventDefault();
    // As a click does: a press (which takes the focus from the windows), then the click itself.
    focusPopover = !windowOf('popover')?.visible;
    act('press-outside').catch(() => {});
    act('item-click').catch(() => {});
  });

  async function reportDisplay() {
    display = displayOf(window);
    show(await act('display', display));
  }
  window.addEventListener('resize', () => reportDisplay().catch(() => {}));
  matchMedia(`(resolution: ${window.devicePixelRatio}dppx)`).addEventListener('change', () =>
    reportDisplay().catch(() => {}),
  );

  bridge.listen('desk-scene', show);
  const notice = hostNotices(document, t);
  bridge.watchRunning((running) => notice('programGone', !running));
  // One desk moves the windows; another shows where they are and waits its turn.
  bridge.watchRole((role) => {
    notice('panelElsewhere', role !== 'desk');
    if (role === 'desk') reportDisplay().catch(() => {});
  });
}

start();
