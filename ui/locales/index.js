// The locale tables by language code, and the languages a picker offers besides "auto".
import { DE } from './de.js';
import { EN } from './en.js';
import { ES } from './es.js';
import { ET } from './et.js';
import { FI } from './fi.js';
import { JA } from './ja.js';
import { KO } from './ko.js';
import { LANGUAGE_LIST } from './languages.js';
import { LV } from './lv.js';
import { SV } from './sv.js';
import { ZH_CN } from './zh-CN.js';

export { EN };

/** English is the reference: its table stays empty so that every lookup falls through to EN. */
export const TABLES = Object.freeze({
  en: Object.freeze({}),
  et: ET,
  de: DE,
  fi: FI,
  es: ES,
  sv: SV,
  lv: LV,
  ja: JA,
  'zh-CN': ZH_CN,
  ko: KO,
});

export const LANGUAGES = Object.freeze(LANGUAGE_LIST.filter(({ code }) => Object.hasOwn(TABLES, code)));
