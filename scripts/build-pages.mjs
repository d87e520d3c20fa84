// Builds the two pages into dist/: one self-contained script per page and the page files beside them.
import { build } from 'esbuild';
import { copyFile, mkdir } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const dist = join(root, 'dist');

await mkdir(dist, { recursive: true });
await build({
  entryPoints: { main: join(root, 'ui/main/index.js'), strip: join(root, 'ui/strip/index.js') },
  outdir: dist,
  bundle: true,
  format: 'iife',
  target: 'es2022',
  charset: 'utf8',
  legalComments: 'none',
  logLevel: 'warning',
});
for (const page of ['index.html', 'strip.html', 'app.css']) {
  await copyFile(join(root, 'ui', page), join(dist, page));
}
