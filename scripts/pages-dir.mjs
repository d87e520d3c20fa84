// Where `npm test` builds the pages and the page tests serve them from: the pages folder of the
// default build folder, which the test build's own page build fills too.
import { fileURLToPath } from 'node:url';

export const PAGES_DIR = fileURLToPath(new URL('../build/pages/', import.meta.url));
