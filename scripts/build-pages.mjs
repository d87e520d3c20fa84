// Builds the pages into dist/: one self-contained script per page, the page files beside them and
// the default window icon.
import { build } from 'esbuild';
import { copyFile, mkdir, writeFile } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { ICON_SIZE, drawWindowIcon, encodePng } from './window-icon.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const dist = join(root, 'dist');

await mkdir(dist, { recursive: true });
await build({
  entryPoints: {
    main: join(root, 'ui/main/index.js'),
    strip: join(root, 'ui/strip/index.js'),
    desk: join(root, 'ui/desk/index.js'),
  },
  outdir: dist,
  bundle: true,
  format: 'iife',
  target: 'es2022',
  charset: 'utf8',
  legalComments: 'none',
  logLevel: 'warning',
});
for (const page of ['index.html', 'strip.html', 'desk.html', 'app.css']) {
  await copyFile(join(root, 'ui', page), join(dist, page));
}
await mkdir(join(dist, 'icons'), { recursive: true });
await writeFile(join(dist, 'icons/32x32.png'), encodePng(drawWindowIcon(), ICON_SIZE, ICON_SIZE));
