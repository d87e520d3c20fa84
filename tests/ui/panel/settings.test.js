import assert from 'node:assert/strict';
import { test } from 'node:test';
import { loadSettings, settingsText } from '../../../ui/main/settings.js';

test('keys keep their order: defaults, then the file order, then new keys; unknown keys stay', () => {
  const settings = loadSettings('{"zeta":{"deep":[1,"x"]},"bar":["x:codex"],"theme":"dark","alpha":7}');
  settings.cardOrder = ['c'];
  assert.equal(
    settingsText(settings),
    '{"hidden":[],"bar":["x:codex"],"lang":"auto","welcomed":false,"alerts":[90,95],"strip":false,"hideTray":false,' +
      '"ntfyTopic":"","zeta":{"deep":[1,"x"]},"theme":"dark","alpha":7,"cardOrder":["c"]}',
  );
});

test('types are normalised at load', () => {
  const cases = [
    ['{"menu":"c","bar":["a:x"]}', { bar: ['c:main'] }, ['menu']],
    ['{"menu":"other"}', {}, ['menu']],
    ['{"lang":"xx"}', { lang: 'auto' }, []],
    ['{"lang":"fi"}', { lang: 'fi' }, []],
    ['{"bar":"c:main","hidden":[1,"a"],"alerts":"90"}', { bar: [], hidden: ['a'], alerts: [90, 95] }, []],
    ['{"alerts":[75,"x",95]}', { alerts: [75, 95] }, []],
    ['{"strip":"yes","onTop":1,"dock":false}', { strip: false, dock: false }, ['onTop']],
    ['{"resetAs":"later","theme":"dark","providers":[]}', { theme: 'dark' }, ['resetAs', 'providers']],
    ['{"ntfyTopic":5,"stripBar":null}', { ntfyTopic: '' }, ['stripBar']],
  ];
  for (const [text, expected, absent] of cases) {
    const settings = loadSettings(text);
    for (const [key, value] of Object.entries(expected)) assert.deepEqual(settings[key], value, `${text} ${key}`);
    for (const key of absent) assert.equal(key in settings, false, `${text} ${key}`);
  }
});

test('text that is not a JSON object leaves the defaults', () => {
  for (const text of ['', 'nope', '[1]', 'null', '\uFEFF\uFEFF{"strip":true']) {
    assert.deepEqual(loadSettings(text), loadSettings('{}'), text);
  }
  assert.equal(loadSettings('\uFEFF\uFEFF{"strip":true}').strip, true);
});
