import assert from 'node:assert/strict';
import { test } from 'node:test';
import { EN, LANGUAGES, TABLES } from '../../../ui/locales/index.js';
import { LANGUAGE_LIST } from '../../../ui/locales/languages.js';

const placeholders = (text) => [...new Set(text.match(/\{[A-Za-z]+\}/g) ?? [])].sort();

test('the language list names 37 languages and the picker offers those with a table, in list order', () => {
  assert.equal(LANGUAGE_LIST.length, 37);
  assert.equal(new Set(LANGUAGE_LIST.map(({ code }) => code)).size, 37);
  const order = LANGUAGE_LIST.map(({ code }) => code);
  const offered = LANGUAGES.map(({ code }) => code);
  assert.deepEqual(offered, order.filter((code) => Object.hasOwn(TABLES, code)));
  assert.deepEqual(offered, ['en', 'et', 'de', 'fi', 'es', 'sv', 'lv', 'ja', 'zh-CN', 'ko']);
  assert.deepEqual(TABLES.en, {}, 'English lookups fall through to the reference texts');
});

test('every English text is a string and every Windows variant has its plain key', () => {
  const notVariants = new Set(['closeWin', 'barMaxWin', 'welcomeTrayWin']);
  for (const [key, text] of Object.entries(EN)) {
    assert.equal(typeof text, 'string', key);
    if (key.endsWith('Win') && !notVariants.has(key)) assert.ok(Object.hasOwn(EN, key.slice(0, -3)), key);
  }
  for (const key of notVariants) assert.ok(Object.hasOwn(EN, key), key);
});

test('every other table holds exactly the English keys and keeps their placeholders', () => {
  const keys = Object.keys(EN).sort();
  for (const [code, table] of Object.entries(TABLES)) {
    if (code === 'en') continue;
    assert.deepEqual(Object.keys(table).sort(), keys, `${code}: key set`);
    for (const key of keys) {
      assert.equal(typeof table[key], 'string', `${code}.${key}`);
      assert.deepEqual(placeholders(table[key]), placeholders(EN[key]), `${code}.${key}: placeholders`);
    }
  }
});

test('no table leaves English words in place of a translation', () => {
  // Names, formats without words and empty lead words read the same in every language.
  const neutral = [
    'antigravity',
    'claude',
    'windowShort',
    'pct',
    'tipHead',
    'tipJoin',
    'barLead',
    'barLeadUsed',
    'lowTitle',
    'themeAuto',
    'srcCpInstall',
    'srcGhAppAuthorizations',
    'srcKrDocs',
    'srcJbDocs',
  ];
  // Words that the language shares with English.
  const cognates = {
    de: ['sbLimits', 'sbAutoStart', 'website', 'version', 'acctNick'],
    es: ['plan', 'sbGeneral'],
    sv: ['version'],
  };
  for (const [code, table] of Object.entries(TABLES)) {
    if (code === 'en') continue;
    const allowed = new Set([...neutral, ...(cognates[code] ?? [])]);
    const leftovers = Object.keys(EN).filter((key) => table[key] === EN[key] && !allowed.has(key));
    assert.deepEqual(leftovers, [], `${code}: texts still in English`);
  }
});

test('no table names a macOS part that this build replaces', () => {
  // Names that read the same in every language: the Dock, the notch's MacBook, macOS, its keys.
  const everywhere = [/Keychain/, /\bDock\b/, /MacBook/, /macOS/, /\bMac\b/, /⌥/, /⌘/, /System Settings/];
  // Each language's own words for the menu bar (the tray here), the Keychain, the Terminal app, the
  // notch, the Applications folder, System Settings, and the Mac or the Dock where the language bends them.
  const words = {
    en: [/menu bar/i, /\bTerminal\b/, /\bnotch\b/i, /Applications folder/],
    et: [/menüüri/i, /Võtmehoidja/, /[Ss]älg/, /kaustast Rakendused/, /Macis\b/, /Dockis\b/],
    de: [/Menüleiste/, /Schlüsselbund/, /\bim Terminal\b/, /\bNotch\b/, /„Programme“/, /Systemeinstellungen/],
    fi: [/valikkori/i, /Avainnippu/, /Päätteessä/, /Lovellise|\bloven\b/, /Ohjelmat-kansio/, /Macissa\b/, /Dockissa\b/],
    es: [/barra de menús/i, /Llavero/, /\ben Terminal\b/, /\bnotch\b/, /carpeta Aplicaciones/, /Ajustes del Sistema/],
    sv: [/menyrad/i, /Nyckelring på/, /\bi Terminal\b/, /\bnotch\b/, /mappen Program\b/, /Systeminställningar/],
    lv: [/izvēlņu josl/i, /Atslēgu ķēd/, /izgriezum/, /mapes Programmas/, /Mac datorā/],
    ja: [/メニューバー/, /キーチェーン/, /ターミナル/, /ノッチ/, /アプリケーションフォルダ/, /システム設定/],
    'zh-CN': [/菜单栏/, /钥匙串/, /刘海/, /程序坞/, /“应用程序”文件夹/, /系统设置/],
    ko: [/메뉴 막대/, /키체인/, /노치/, /응용 프로그램 폴더/, /시스템 설정/],
  };
  assert.deepEqual(Object.keys(words).sort(), Object.keys(TABLES).sort(), 'a word list for every table');
  for (const [code, own] of Object.entries(words)) {
    const table = code === 'en' ? EN : TABLES[code];
    const found = Object.entries(table).flatMap(([key, text]) =>
      [...everywhere, ...own].filter((word) => word.test(text)).map((word) => `${key}: ${word}`),
    );
    assert.deepEqual(found, [], `${code} names macOS parts`);
  }
});

test('no table parts a number from its % sign where a line may break', () => {
  for (const [code, table] of Object.entries({ ...TABLES, en: EN })) {
    // A white space other than a no-break one between a number (or its placeholder) and %.
    const breakable = Object.entries(table)
      .filter(([, text]) => /(\d|\})[^\S\u00a0\u202f]%/.test(text))
      .map(([key]) => key);
    assert.deepEqual(breakable, [], `${code}: a breaking space before %`);
  }
});
