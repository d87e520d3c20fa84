import assert from 'node:assert/strict';
import { mkdir, readFile } from 'node:fs/promises';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { launchChromium } from '../support/browser.js';
import { readQrCodes } from '../support/qrRead.js';
import { qrBox, topicCodeTexts } from '../../../ui/main/qrBox.js';
import { setLanguage } from '../../../ui/strings.js';

const ARTIFACTS = fileURLToPath(new URL('../../../test-artifacts/', import.meta.url));
const CSS = fileURLToPath(new URL('../../../ui/app.css', import.meta.url));
let browser;

before(async () => {
  browser = await launchChromium({ viewport: { width: 380, height: 400 } });
  await mkdir(ARTIFACTS, { recursive: true });
  setLanguage('en');
});

after(async () => {
  await browser?.close();
});

test('the drawn codes read back in the browser, and the boxes stand side by side', async () => {
  const codes = topicCodeTexts('ntfy.sh', 'gaugewatch-k3J9x2Qm7');
  const page = await browser.newPage();
  const css = await readFile(CSS, 'utf8');
  await page.setContent(
    `<!doctype html><html><head><style>${css}</style></head><body><div class="qrs">` +
      `${qrBox(codes.android, 'Android', undefined)}${qrBox(codes.web, 'Web', 'ntfy-web')}</div></body></html>`,
  );
  const read = await readQrCodes(page.locator('.qrbox svg'));
  assert.deepEqual(read, [codes.android, codes.web]);
  const boxes = await page.$$eval('.qrbox', (all) => all.map((box) => box.getBoundingClientRect().toJSON()));
  assert.equal(boxes[0].top, boxes[1].top, 'side by side');
  assert.equal(Math.round(boxes[1].left - boxes[0].right), 10);
  assert.equal(await page.$eval('.qrbox svg', (svg) => getComputedStyle(svg).boxShadow), 'none');
  await page.screenshot({ path: `${ARTIFACTS}qr-boxes.png` });
  await page.close();
});
