import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { launchChromium } from '../support/browser.js';
import { CONTENT_SECURITY_POLICY, panelStartCommands, startPageHost } from '../support/pageHost.js';

let host;
let browser;
const settings = { lang: 'auto', theme: 'auto' };

before(async () => {
  host = await startPageHost({
    commands: {
      ...panelStartCommands(),
      settings_read: () => JSON.stringify(settings),
      report_js_error: () => null,
    },
    extraFiles: {
      '/probe.html': '<!doctype html><title>untouched</title><script>document.title = "ran"</script>',
    },
  });
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await host?.close();
});

async function open(path) {
  const page = await browser.newPage();
  const response = await page.goto(host.url + path);
  return { page, response };
}

test('the panel page is served under the policy and reaches the program through the bridge', async () => {
  const { page, response } = await open('/index.html');
  assert.equal(response.headers()['content-security-policy'], CONTENT_SECURITY_POLICY);
  assert.equal(await page.title(), 'Limits');
  await page.locator('#app footer').waitFor();
  const names = host.calls.map((call) => call.name);
  assert.equal(names[0], 'settings_read');
  assert.ok(names.includes('app_version'));
  assert.equal(names.includes('report_js_error'), false);
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');
  await page.close();
});

test('a script error of the page reaches report_js_error with the page name', async () => {
  const { page } = await open('/index.html');
  await page.locator('#app footer').waitFor();
  const reported = page.waitForResponse((answer) => answer.url().endsWith('/invoke/report_js_error'));
  await page.evaluate(() => setTimeout(() => Promise.reject(new TypeError('probe failure'))));
  await reported;
  const report = host.calls.find((call) => call.name === 'report_js_error');
  assert.equal(report.args.message, 'TypeError: probe failure');
  assert.equal(report.args.page, 'main');
  assert.match(report.args.stack, /probe failure/);
  await page.close();
});

test('the strip page applies its inline style and follows the theme event', async () => {
  const { page, response } = await open('/strip.html');
  assert.equal(response.headers()['content-security-policy'], CONTENT_SECURITY_POLICY);
  assert.equal(await page.title(), 'Limits meter');
  const look = () =>
    page.evaluate(() => {
      const style = getComputedStyle(document.getElementById('strip'));
      return { radius: style.borderRadius, height: style.height, background: style.backgroundColor };
    });
  const light = await look();
  assert.deepEqual({ radius: light.radius, height: light.height }, { radius: '18px', height: '36px' });
  assert.equal(light.background, 'rgba(246, 246, 250, 0.94)');

  await host.streamsOpen(1);
  host.emit('theme', 'dark');
  await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark');
  assert.equal((await look()).background, 'rgba(28, 28, 32, 0.88)');
  assert.equal(await page.evaluate(() => [...document.scripts].every((script) => script.src)), true);
  await page.close();
});

test('an inline script does not run under the policy', async () => {
  const { page, response } = await open('/probe.html');
  assert.equal(response.headers()['content-security-policy'], CONTENT_SECURITY_POLICY);
  assert.equal(await page.title(), 'untouched');
  await page.close();
});
