// The locale tables by language code, and the languages a picker offers besides "auto".
import { EN } from './en.js';
import { LANGUAGE_LIST } from './languages.js';

export { EN };

/** English is the reference: its table stays empty so that every lookup falls through to EN. */
export const TABLES = Object.freeze({ en: Object.freeze({}) });

export const LANGUAGES = Object.freeze(LANGUAGE_LIST.filter(({ code }) => Object.hasOwn(TABLES, code)));
