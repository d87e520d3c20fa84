import assert from 'node:assert/strict';
import { test } from 'node:test';
import { domSurface } from '../../../ui/main/surface.js';

test('typing into a text field counts only while it holds text; a focused switch does not count', () => {
  const cases = [
    [{ tagName: 'INPUT', type: 'password', value: 'sk-' }, true, true],
    [{ tagName: 'INPUT', type: 'password', value: '' }, true, false],
    [{ tagName: 'INPUT', type: 'checkbox', value: 'on' }, true, false],
    [{ tagName: 'BUTTON', value: 'x' }, true, false],
    [{ tagName: 'INPUT', type: 'text', value: 'Work' }, false, false],
  ];
  for (const [active, focused, typing] of cases) {
    const document = { getElementById: () => ({}), activeElement: active, hasFocus: () => focused };
    assert.equal(domSurface(document, { addEventListener() {} }).typingText(), typing, JSON.stringify({ active, focused }));
  }
});
