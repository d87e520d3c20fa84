// Draws the desk scene: the menu bar with the status item as the tray would show it, and the
// program's windows as frames at their model positions and sizes.
import { itemLeft } from './geometry.js';

const PAGES = { popover: '/index.html', strip: '/strip.html' };

function decodeBase64(text) {
  const raw = atob(text);
  const bytes = new Uint8ClampedArray(raw.length);
  for (let i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
  return bytes;
}

// A picture of the title: its pixels exactly as drawn, shown at 19 x 19 points, its bottom 4
// points below the baseline, with its letter in the centre.
function ringElement(document, image) {
  const holder = document.createElement('span');
  holder.className = 'ring';
  const canvas = document.createElement('canvas');
  canvas.width = image.width;
  canvas.height = image.height;
  if (image.width > 0 && image.height > 0) {
    const pixels = decodeBase64(image.rgba);
    if (pixels.length === image.width * image.height * 4) {
      canvas.getContext('2d').putImageData(new ImageData(pixels, image.width, image.height), 0, 0);
    }
  }
  holder.append(canvas);
  if (image.letter) {
    const letter = document.createElement('span');
    letter.className = 'letter';
    letter.textContent = image.letter;
    holder.append(letter);
  }
  return holder;
}

function fillItem(document, element, item) {
  element.replaceChildren();
  if (item.icon) element.append(ringElement(document, item.icon));
  for (const run of item.runs) {
    if (run.image) element.append(ringElement(document, run.image));
    else element.append(document.createTextNode(run.text));
  }
  element.title = item.tooltip;
}

/** Keeps the desk's elements in step with scenes; answers the status item's rectangle when it moved. */
export function createDeskView(document, { onFrameLoaded }) {
  const item = document.getElementById('item');
  const desk = document.getElementById('desk');
  const frames = new Map();
  let drawnItem = '';
  let reportedRect = '';

  function frameOf(label) {
    if (!frames.has(label)) {
      const frame = document.createElement('div');
      frame.className = 'window';
      frame.dataset.label = label;
      const page = document.createElement('iframe');
      page.title = label;
      page.src = PAGES[label] ?? 'about:blank';
      // Marked `data-wired` once its page's presses reach the desk.
      page.addEventListener('load', () => onFrameLoaded(label, page));
      frame.append(page);
      desk.append(frame);
      frames.set(label, frame);
    }
    return frames.get(label);
  }

  function placeWindows(windows) {
    for (const window of windows) {
      if (!(window.label in PAGES)) continue;
      const frame = frameOf(window.label);
      frame.style.left = `${window.x}px`;
      frame.style.top = `${window.y}px`;
      frame.style.width = `${window.width}px`;
      frame.style.height = `${window.height}px`;
      frame.style.zIndex = window.label === 'popover' ? '3' : window.onTop ? '2' : '1';
      frame.hidden = !window.visible;
      frame.classList.toggle('focused', window.focused);
    }
  }

  /** Draws `scene`; answers the item's new rectangle (logical points) when it differs from the last one. */
  function draw(scene, displayWidth) {
    placeWindows(scene.windows);
    const shown = scene.item && scene.item.visible;
    item.hidden = !shown;
    if (!shown) return null;
    const key = JSON.stringify(scene.item);
    if (key !== drawnItem) {
      fillItem(document, item, scene.item);
      drawnItem = key;
    }
    const width = Math.ceil(item.getBoundingClientRect().width);
    const left = itemLeft(displayWidth, scene.item.place, width);
    item.style.left = `${left}px`;
    const rect = { x: left, y: 0, width, height: item.parentElement.clientHeight };
    const rectKey = JSON.stringify(rect);
    if (rectKey === reportedRect && scene.item.rect) return null;
    reportedRect = rectKey;
    return rect;
  }

  function frameAt(label) {
    return frames.get(label) ?? null;
  }

  return { draw, frameAt };
}
