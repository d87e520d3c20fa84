import assert from 'node:assert/strict';
import { test } from 'node:test';
import { displayOf, draggedTo, itemLeft, MENU_BAR_HEIGHT, startsDrag } from '../../../ui/desk/geometry.js';

test('the browser window is the display, in whole points at its pixel ratio', () => {
  assert.deepEqual(displayOf({ innerWidth: 1199.6, innerHeight: 800.2, devicePixelRatio: 2 }), {
    width: 1200,
    height: 800,
    scale: 2,
    menuBar: MENU_BAR_HEIGHT,
  });
  assert.equal(displayOf({ innerWidth: 800, innerHeight: 600 }).scale, 1, 'no ratio reported');
});

test('the status item sits its place from the right edge and stays whole on the display', () => {
  const cases = [
    { width: 1200, place: 420, item: 90, left: 780 },
    { width: 1200, place: 30, item: 90, left: 1110 }, // would hang over the right edge
    { width: 300, place: 420, item: 90, left: 0 }, // the place lies left of a narrow display
    { width: 60, place: 10, item: 90, left: 0 }, // an item wider than the display
    { width: 1000, place: 420.4, item: 50, left: 580 },
  ];
  for (const { width, place, item, left } of cases) {
    assert.equal(itemLeft(width, place, item), left, JSON.stringify({ width, place, item }));
  }
});

test('a dragged window follows the pointer from where it was', () => {
  assert.deepEqual(draggedTo({ x: 500, y: 680 }, { x: 510, y: 690 }, { x: 200.4, y: 480.6 }), { x: 190, y: 471 });
});

test('only presses on a drag bar start a drag, never those on its controls', () => {
  // A stand-in for an element: `closest` finds the first of its ancestors' tags that matches.
  const element = (...chain) => ({
    closest: (selectors) => (selectors.split(', ').some((s) => chain.includes(s)) ? {} : null),
  });
  assert.equal(startsDrag(element('.grab')), true);
  assert.equal(startsDrag(element('[data-drag-region]')), true);
  assert.equal(startsDrag(element('button', '[data-drag-region]')), false);
  assert.equal(startsDrag(element('[data-do]', '.grab')), false);
  assert.equal(startsDrag(element('main')), false);
  assert.equal(startsDrag(null), false);
});
