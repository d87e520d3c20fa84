import assert from 'node:assert/strict';
import { test } from 'node:test';
import { domSurface } from '../../../ui/main/surface.js';

const surfaceWith = (active, focused) => domSurface({ getElementById: () => ({}), activeElement: active, hasFocus: () => focused }, { addEventListener() {} });

test('only a text field with the focus counts as typing: a focused switch, chip or list does not', () => {
  const cases = [
    [{ tagName: 'INPUT', type: 'text', value: '' }, true, true],
    [{ tagName: 'INPUT', type: 'password', value: 'sk-' }, true, true],
    [{ tagName: 'INPUT', type: 'time', value: '07:00' }, true, true],
    [{ tagName: 'TEXTAREA', value: '' }, true, true],
    [{ tagName: 'INPUT', type: 'checkbox', value: 'on' }, true, false],
    [{ tagName: 'INPUT', type: 'radio', value: 'on' }, true, false],
    [{ tagName: 'BUTTON', value: 'x' }, true, false],
    [{ tagName: 'SELECT', value: 'x' }, true, false],
    [{ tagName: 'INPUT', type: 'text', value: 'Work' }, false, false],
    [null, true, false],
  ];
  for (const [active, focused, typing] of cases) assert.equal(surfaceWith(active, focused).typing(), typing, JSON.stringify({ active, focused }));
});

test('typing into a text field counts only while it holds text; a focused switch does not count', () => {
  const cases = [
    [{ tagName: 'INPUT', type: 'password', value: 'sk-' }, true, true],
    [{ tagName: 'INPUT', type: 'password', value: '' }, true, false],
    [{ tagName: 'INPUT', type: 'checkbox', value: 'on' }, true, false],
    [{ tagName: 'BUTTON', value: 'x' }, true, false],
    [{ tagName: 'INPUT', type: 'text', value: 'Work' }, false, false],
  ];
  for (const [active, focused, typing] of cases) assert.equal(surfaceWith(active, focused).typingText(), typing, JSON.stringify({ active, focused }));
});
