import assert from 'node:assert/strict';
import { afterEach, test } from 'node:test';
import { EN } from '../../../ui/locales/index.js';
import * as strings from '../../../ui/strings.js';
import { installFakeDom } from '../support/dom.js';

const { esc, setLanguage, systemLanguage, t } = strings;

let dom;
afterEach(() => {
  dom?.restore();
  dom = undefined;
  setLanguage('en');
});

test('t fills every occurrence of each placeholder and leaves unknown ones', () => {
  assert.equal(t('leftPct', { pct: 42 }), '42% left');
  assert.equal(t('tipCell', { kind: 'Week', left: 30, used: 70 }), 'Week: 30% left, 70% used');
  const repeated = EN.asRepeatDesc.split('{time}').length - 1;
  assert.ok(repeated >= 2);
  const filled = t('asRepeatDesc', { time: '07:00', interval: '5:01' });
  assert.equal(filled.match(/07:00/g).length, repeated);
  assert.doesNotMatch(filled, /\{time\}|\{interval\}/);
  assert.equal(t('resetsIn', { time: '2h 5m' }), 'Resets in 2h 5m ({clock})');
  assert.equal(t('plan', { plan: '{pct}' }), 'Plan: {pct}', 'a value is not filled again');
  assert.equal(t('checking'), 'Checking…');
});

test('systemLanguage maps browser tags to language codes', () => {
  const cases = [
    ['zh-Hant-TW', 'zh-TW'],
    ['zh-HK', 'zh-TW'],
    ['zh-MO', 'zh-TW'],
    ['zh-Hans-CN', 'zh-CN'],
    ['zh', 'zh-CN'],
    ['pt-PT', 'pt-PT'],
    ['pt-BR', 'pt-BR'],
    ['pt', 'pt-BR'],
    ['nb-NO', 'en'],
    ['no', 'en'],
    ['de-AT', 'de'],
    ['EN-us', 'en'],
    ['fi', 'fi'],
  ];
  for (const [tag, code] of cases) assert.equal(systemLanguage(tag), code, tag);
});

test('setLanguage sets the root language, the locale and falls back to English', () => {
  dom = installFakeDom({ language: 'fr-CA' });
  setLanguage('auto');
  assert.equal(dom.root.lang, 'en', 'French has no table');
  assert.equal(strings.currentLocale, 'en', 'English texts come with English formats');
  assert.equal(t('refresh'), EN.refresh);

  setLanguage('fi');
  assert.equal(strings.currentLocale, 'fi');
  assert.equal((1234.5).toLocaleString(strings.currentLocale), (1234.5).toLocaleString('fi'));

  setLanguage('pt-BR');
  assert.equal(dom.root.lang, 'en');
  assert.equal(strings.currentLocale, 'en');
  assert.equal(t('settings'), EN.settings);
});

test('auto picks the table of the browser language, and numbers and dates follow that table', () => {
  const cases = [
    // browser tag, root language, a text of its table, the locale of numbers and dates
    ['de-AT', 'de', 'Aktualisieren', 'de-AT'],
    ['zh-Hans-CN', 'zh-CN', '刷新', 'zh-Hans-CN'],
    ['ja-JP', 'ja', '更新', 'ja-JP'],
    ['en-GB', 'en', 'Refresh', 'en-GB'],
    ['zh-Hant-TW', 'en', 'Refresh', 'en'],
    ['nb-NO', 'en', 'Refresh', 'en'],
    ['pt-BR', 'en', 'Refresh', 'en'],
    ['ar-EG', 'en', 'Refresh', 'en'],
  ];
  for (const [tag, lang, refresh, locale] of cases) {
    dom = installFakeDom({ language: tag });
    setLanguage('auto');
    assert.equal(dom.root.lang, lang, tag);
    assert.equal(t('refresh'), refresh, tag);
    assert.equal(strings.currentLocale, locale, tag);
    dom.restore();
  }
  dom = undefined;
});

test('a chosen language wins over the browser and fills placeholders in its own words', () => {
  dom = installFakeDom({ language: 'ja-JP' });
  setLanguage('de');
  assert.equal(dom.root.lang, 'de');
  assert.equal(strings.currentLocale, 'de');
  assert.equal(t('leftPct', { pct: 42 }), '42\u00a0% übrig');
  setLanguage('zh-CN');
  assert.equal(t('leftPct', { pct: 42 }), '剩余 42%');
});

test('auto without a browser language is English', () => {
  dom = installFakeDom({ language: undefined });
  setLanguage('auto');
  assert.equal(dom.root.lang, 'en');
});

test('esc escapes markup characters and both quotes', () => {
  assert.equal(esc(`<img src=x onerror="a('b')">&`), '&lt;img src=x onerror=&quot;a(&#39;b&#39;)&quot;&gt;&amp;');
  assert.equal(esc(42), '42');
  assert.equal(esc('plain'), 'plain');
});

test('on Windows a key with a Win variant takes it, other keys stay', async () => {
  dom = installFakeDom({ platform: 'Win32' });
  const windows = await import('../../../ui/strings.js?windows');
  assert.equal(windows.t('backToBar'), EN.backToBarWin);
  assert.equal(windows.t('closeWin'), 'Close');
  assert.equal(windows.t('refresh'), EN.refresh);
  assert.equal(t('backToBar'), EN.backToBar, 'elsewhere the plain key stays');
});
