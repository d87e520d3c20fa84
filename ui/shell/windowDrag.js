// Added to the pages in the program's own windows: a press on a page's drag bar moves the window,
// as the title bar of a decorated window would. The page only says so; the native side starts the
// move while the button is still held, and the window system carries it out.
import { startsDrag } from '../desk/geometry.js';

document.addEventListener('mousedown', (event) => {
  if (event.button === 0 && startsDrag(event.target)) {
    globalThis.webkit?.messageHandlers?.windowDrag?.postMessage('');
  }
});
