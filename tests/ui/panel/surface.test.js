import assert from 'node:assert/strict';
import { test } from 'node:test';
import { domSurface } from '../../../ui/main/surface.js';

test('only a focused text field counts as typing, and as typing text while it holds some; a switch, chip or list does not', () => {
  const cases = [
    // focused element, whether the page has the focus, typing(), typingText()
    [{ tagName: 'INPUT', type: 'text', value: '' }, true, true, false],
    [{ tagName: 'INPUT', type: 'password', value: 'sk-' }, true, true, true],
    [{ tagName: 'INPUT', type: 'password', value: '' }, true, true, false],
    [{ tagName: 'INPUT', type: 'time', value: '07:00' }, true, true, true],
    [{ tagName: 'TEXTAREA', value: '' }, true, true, false],
    [{ tagName: 'INPUT', type: 'checkbox', value: 'on' }, true, false, false],
    [{ tagName: 'INPUT', type: 'radio', value: 'on' }, true, false, false],
    [{ tagName: 'BUTTON', value: 'x' }, true, false, false],
    [{ tagName: 'SELECT', value: 'x' }, true, false, false],
    [{ tagName: 'INPUT', type: 'text', value: 'Work' }, false, false, false],
    [null, true, false, false],
  ];
  for (const [active, focused, typing, typingText] of cases) {
    const surface = domSurface({ getElementById: () => ({}), activeElement: active, hasFocus: () => focused }, { addEventListener() {} });
    assert.deepEqual([surface.typing(), surface.typingText()], [typing, typingText], JSON.stringify({ active, focused }));
  }
});
