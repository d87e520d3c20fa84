// `cmake --install` into a temporary prefix: the program, the application menu's entry and its
// icons land in the XDG layout and nothing else does, nor is anything written into the build
// folder; the entry is valid and simply starts the installed program; and the autostart entry that
// launch at login writes names that program.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { access, constants, mkdtemp, readdir, readFile, rm, stat } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, relative } from 'node:path';
import { test } from 'node:test';
import { APP_ICON_SIZES } from '../../scripts/window-icon.mjs';
import { until } from './main_view.js';
import { startProgram } from './program.js';

const APP_ID = 'com.gaugewatch.meterlacing';

function buildDir() {
  const dir = process.env.GAUGEWATCH_BUILD_DIR;
  if (!dir) throw new Error('GAUGEWATCH_BUILD_DIR is not set; run this test through ctest');
  return dir;
}

function run(program, args) {
  const result = spawnSync(program, args, { encoding: 'utf8' });
  if (result.error) throw result.error;
  return result;
}

async function filesUnder(root) {
  const entries = await readdir(root, { recursive: true, withFileTypes: true });
  return entries
    .filter((entry) => !entry.isDirectory())
    .map((entry) => relative(root, join(entry.parentPath ?? entry.path, entry.name)))
    .sort();
}

/** The desktop entries under `root`, each with the time it was last written. */
async function entriesUnder(root) {
  const paths = (await filesUnder(root)).filter((path) => path.endsWith('.desktop'));
  return Object.fromEntries(await Promise.all(paths.map(async (path) => [path, (await stat(join(root, path))).mtimeMs])));
}

// The width and height a PNG file's header gives.
async function pngSize(path) {
  const bytes = await readFile(path);
  return [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];
}

function assertValidEntry(path) {
  const checked = run('desktop-file-validate', [path]);
  assert.equal(`${checked.stdout}${checked.stderr}`, '', `desktop-file-validate ${path}`);
  assert.equal(checked.status, 0);
}

// The one value of `key` in a desktop entry's text.
function entryValue(text, key) {
  const lines = text.split('\n').filter((line) => line.startsWith(`${key}=`));
  assert.equal(lines.length, 1, `${key} once in\n${text}`);
  return lines[0].slice(key.length + 1);
}

test('the install puts the program, its menu entry and icons in place, and the entry starts it', async () => {
  const prefix = await mkdtemp(join(tmpdir(), 'gw-install-'));
  try {
    const builtEntries = await entriesUnder(buildDir());
    const installed = run('cmake', ['--install', buildDir(), '--prefix', prefix]);
    assert.equal(installed.status, 0, installed.stderr);
    assert.deepEqual(await entriesUnder(buildDir()), builtEntries, 'the install wrote an entry into the build folder');

    const program = join(prefix, 'bin/gaugewatch');
    const menuEntry = join(prefix, 'share/applications', `${APP_ID}.desktop`);
    const icons = APP_ICON_SIZES.map((size) => [size, `share/icons/hicolor/${size}x${size}/apps/${APP_ID}.png`]);
    assert.deepEqual(
      await filesUnder(prefix),
      ['bin/gaugewatch', relative(prefix, menuEntry), ...icons.map(([, path]) => path)].sort(),
    );
    await access(program, constants.X_OK);
    for (const [size, path] of icons) assert.deepEqual(await pngSize(join(prefix, path)), [size, size], path);

    assertValidEntry(menuEntry);
    const entry = await readFile(menuEntry, 'utf8');
    assert.equal(entryValue(entry, 'Icon'), APP_ID);
    // The program itself, with no arguments, marked as started from the menu so that it shows
    // its panel.
    assert.equal(entryValue(entry, 'Exec'), `env GAUGEWATCH_FROM_MENU=1 "${program}"`);

    const session = await startProgram({ program });
    try {
      const autostart = join(session.home, '.config/autostart', `${APP_ID}.desktop`);
      const written = await until('the autostart entry of the first start', () =>
        readFile(autostart, 'utf8').catch(() => undefined),
      );
      assert.equal(entryValue(written, 'Exec'), `"${program}"`);
      assertValidEntry(autostart);
    } finally {
      await session.stop();
    }
  } finally {
    await rm(prefix, { recursive: true, force: true });
  }
});
