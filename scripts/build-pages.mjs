// Builds the pages into the folder given (the default build folder's pages when none is): one
// self-contained script per page, the page files beside them and the program's icon at each of its
// sizes (icons/<size>x<size>.png). Nothing is written anywhere else.
//   node scripts/build-pages.mjs [FOLDER]
import { build } from 'esbuild';
import { copyFile, mkdir, rm, writeFile } from 'node:fs/promises';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { PAGES_DIR } from './pages-dir.mjs';
import { APP_ICON_SIZES, drawWindowIcon, encodePng } from './window-icon.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const out = process.argv[2] ? resolve(process.argv[2]) : PAGES_DIR;

await mkdir(out, { recursive: true });
await build({
  entryPoints: {
    main: join(root, 'ui/main/index.js'),
    strip: join(root, 'ui/strip/index.js'),
    desk: join(root, 'ui/desk/index.js'),
    windowDrag: join(root, 'ui/shell/windowDrag.js'),
  },
  outdir: out,
  bundle: true,
  format: 'iife',
  target: 'es2022',
  charset: 'utf8',
  legalComments: 'none',
  logLevel: 'warning',
});
for (const page of ['index.html', 'strip.html', 'desk.html', 'app.css']) {
  await copyFile(join(root, 'ui', page), join(out, page));
}
// Only the sizes of this build: the install takes every icon it finds here.
await rm(join(out, 'icons'), { recursive: true, force: true });
await mkdir(join(out, 'icons'), { recursive: true });
for (const size of APP_ICON_SIZES) {
  await writeFile(join(out, `icons/${size}x${size}.png`), encodePng(drawWindowIcon(size), size, size));
}
