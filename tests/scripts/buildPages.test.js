import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdtemp, readdir, rm, stat } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { test } from 'node:test';
import { APP_ICON_SIZES } from '../../scripts/window-icon.mjs';

const ROOT = fileURLToPath(new URL('../../', import.meta.url));
// What building and testing may write inside the checkout: the build folders, the installed
// modules and the tests' pictures.
const WRITABLE = /^(build[^/]*|node_modules|test-artifacts|\.git)(\/|$)/;

/** The files of the checkout outside WRITABLE written at or after `since` (ms). */
async function writtenSince(since) {
  const entries = await readdir(ROOT, { recursive: true, withFileTypes: true });
  const written = [];
  for (const entry of entries) {
    const path = relative(ROOT, join(entry.parentPath ?? entry.path, entry.name));
    if (entry.isDirectory() || WRITABLE.test(path)) continue;
    if ((await stat(join(ROOT, path))).mtimeMs >= since) written.push(path);
  }
  return written;
}

test('the page build writes the pages and icons into the folder it is given and nothing into the checkout', async () => {
  const out = await mkdtemp(join(tmpdir(), 'gw-pages-'));
  try {
    const began = Date.now();
    await promisify(execFile)(process.execPath, [join(ROOT, 'scripts/build-pages.mjs'), out]);
    const built = (await readdir(out, { recursive: true })).sort();
    const pages = ['app.css', 'desk.html', 'desk.js', 'index.html', 'main.js', 'strip.html', 'strip.js', 'windowDrag.js'];
    const icons = APP_ICON_SIZES.map((size) => `icons/${size}x${size}.png`);
    assert.deepEqual(built, [...pages, 'icons', ...icons].sort());
    assert.deepEqual(await writtenSince(began), []);
  } finally {
    await rm(out, { recursive: true, force: true });
  }
});
