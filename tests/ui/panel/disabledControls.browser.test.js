// Disabled controls in the panel's style sheet: each keeps its text readable, at a contrast of at
// least 4.5:1 against what it is drawn on, in both themes and under the pointer.
import assert from 'node:assert/strict';
import { mkdir, readFile } from 'node:fs/promises';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { phoneBlock, phoneState } from '../../../ui/main/alertBlocks.js';
import { footer } from '../../../ui/main/frame.js';
import { block } from '../../../ui/settingsBlocks.js';
import { setLanguage } from '../../../ui/strings.js';
import { launchChromium } from '../support/browser.js';

const ARTIFACTS = fileURLToPath(new URL('../../../test-artifacts/', import.meta.url));
const CSS = fileURLToPath(new URL('../../../ui/app.css', import.meta.url));
let browser;

before(async () => {
  browser = await launchChromium({ viewport: { width: 380, height: 900 } });
  await mkdir(ARTIFACTS, { recursive: true });
  setLanguage('en');
});

after(async () => {
  await browser?.close();
});

/** The views' disabled controls: the test push without a topic, Refresh while refreshing, a busy chip. */
function markup() {
  const phone = phoneBlock({ state: { settings: {}, phone: phoneState() } });
  const main = footer({ state: { last: { at: Date.UTC(2026, 0, 5, 9) }, refreshing: true, update: {} }, hasView: () => true });
  return (
    `<div class="scroll sbpage">${block('phone', phone)}<div class="chips"><button class="chip" disabled>Busy chip</button></div></div>` +
    `<section class="tool"><button disabled>Plain</button></section>${main}`
  );
}

/**
 * The contrast of each disabled button's text, as drawn: the button's own layer (its background and
 * text) laid over what lies under it, then faded by its opacity.
 */
function contrasts() {
  const parse = (text) => {
    const [r, g, b, a = 1] = text.match(/[\d.]+/g).map(Number);
    return { r, g, b, a };
  };
  const over = (top, under) => ({
    r: top.r * top.a + under.r * (1 - top.a),
    g: top.g * top.a + under.g * (1 - top.a),
    b: top.b * top.a + under.b * (1 - top.a),
    a: 1,
  });
  const below = (element) => {
    const layers = [];
    for (let at = element.parentElement; at; at = at.parentElement) layers.push(parse(getComputedStyle(at).backgroundColor));
    return layers.reduceRight((under, layer) => over(layer, under), { r: 255, g: 255, b: 255, a: 1 });
  };
  const luminance = ({ r, g, b }) => {
    const lin = (c) => (c / 255 <= 0.04045 ? c / 255 / 12.92 : ((c / 255 + 0.055) / 1.055) ** 2.4);
    return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
  };
  return [...document.querySelectorAll('button:disabled')].map((button) => {
    const style = getComputedStyle(button);
    const under = below(button);
    const face = over(parse(style.backgroundColor), under);
    const opacity = Number(style.opacity);
    const text = over({ ...over(parse(style.color), face), a: opacity }, under);
    const ground = over({ ...face, a: opacity }, under);
    const [light, dark] = [luminance(text), luminance(ground)].sort((a, b) => b - a);
    return { label: button.textContent.trim(), ratio: Math.round(((light + 0.05) / (dark + 0.05)) * 100) / 100 };
  });
}

test('disabled buttons and chips keep their text at 4.5:1 or more, light and dark, hovered or not', async () => {
  const page = await browser.newPage();
  const css = await readFile(CSS, 'utf8');
  await page.setContent(`<!doctype html><html lang="en"><head><style>${css}</style></head><body><main id="app">${markup()}</main></body></html>`);
  const labels = await page.$$eval('button:disabled', (buttons) => buttons.map((button) => button.textContent.trim()));
  assert.deepEqual(labels, ['Save and send a test notification', 'Busy chip', 'Plain', 'Refresh']);
  for (const theme of ['light', 'dark']) {
    await page.evaluate((name) => document.documentElement.setAttribute('data-theme', name), theme);
    for (const label of labels) {
      await page.getByRole('button', { name: label }).hover({ force: true });
      for (const { label: which, ratio } of await page.evaluate(contrasts)) {
        assert.ok(ratio >= 4.5, `${theme}, pointer on ${label}: ${which} at ${ratio}:1`);
      }
    }
    await page.locator('[data-block="phone"]').screenshot({ path: `${ARTIFACTS}disabled-controls-${theme}.png` });
  }
  await page.close();
});
