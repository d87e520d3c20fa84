import assert from 'node:assert/strict';
import { afterEach, beforeEach, test } from 'node:test';
import { applyTheme, asTheme, flipIcon, flipped, isDark, layoutIcon, topIcon } from '../../../ui/theme.js';
import { installFakeDom } from '../support/dom.js';

let dom;
beforeEach(() => {
  dom = installFakeDom();
});
afterEach(() => dom.restore());

test('asTheme keeps the three themes and turns anything else into auto', () => {
  for (const value of ['auto', 'light', 'dark']) assert.equal(asTheme(value), value);
  for (const value of ['Dark', '', null, undefined, 1, {}]) assert.equal(asTheme(value), 'auto');
});

test('applyTheme sets data-theme only for light and dark', () => {
  applyTheme('dark');
  assert.equal(dom.root.getAttribute('data-theme'), 'dark');
  applyTheme('light');
  assert.equal(dom.root.getAttribute('data-theme'), 'light');
  applyTheme('sepia');
  assert.equal(dom.root.hasAttribute('data-theme'), false);
});

test('isDark and flipped follow the stored theme before the system', () => {
  const cases = [
    // stored theme, system prefers dark, dark now
    ['auto', true, true],
    ['auto', false, false],
    ['light', true, false],
    ['dark', false, true],
  ];
  for (const [theme, systemDark, dark] of cases) {
    dom.scheme.dark = systemDark;
    applyTheme(theme);
    assert.equal(isDark(), dark, `${theme} with the system ${systemDark ? 'dark' : 'light'}`);
    assert.equal(flipped(), dark ? 'light' : 'dark');
  }
});

test('icons show what a press switches to', () => {
  applyTheme('dark');
  const sun = flipIcon();
  applyTheme('light');
  const moon = flipIcon();
  assert.notEqual(sun, moon);
  assert.match(sun, /<circle/, 'the sun has a disc');
  assert.notEqual(topIcon(true), topIcon(false));
  assert.match(topIcon(true), /fill="currentColor"/, 'on top draws a filled pin');
  assert.doesNotMatch(topIcon(false), /fill="currentColor"/);
  assert.notEqual(layoutIcon(true), layoutIcon(false));
  for (const svg of [sun, moon, topIcon(true), layoutIcon(true), layoutIcon(false)]) {
    assert.match(svg, /^<svg width="16" height="16" [^>]*stroke-width="1.5"[^>]*stroke-linecap="round"/);
  }
});
