import assert from 'node:assert/strict';
import { test } from 'node:test';
import { qrBox, topicCodeTexts } from '../../../ui/main/qrBox.js';
import { setLanguage } from '../../../ui/strings.js';

setLanguage('en');
const TOO_LONG = 'This name is too long for a QR code. Enter it in the app by hand.';

test('a topic too long for the Android link shows the note there while the shorter web link still gets its code', () => {
  const host = 'ntfy.sh';
  const fits = topicCodeTexts(host, 'gaugewatch-k3J9x2Qm7');
  assert.deepEqual(fits, { android: 'ntfy://ntfy.sh/gaugewatch-k3J9x2Qm7?display=Gaugewatch', web: 'https://ntfy.sh/gaugewatch-k3J9x2Qm7' });
  // 134 bytes are the limit: the Android link carries 34 bytes around the topic, the web link 16.
  const long = topicCodeTexts(host, 't'.repeat(110));
  assert.equal(new TextEncoder().encode(long.android).length, 144);
  assert.equal(new TextEncoder().encode(long.web).length, 126);
  const android = qrBox(long.android, 'Android');
  const web = qrBox(long.web, 'Web');
  assert.ok(android.includes(TOO_LONG));
  assert.doesNotMatch(android, /<svg/);
  assert.match(web, /^<div class="qrbox"><svg [^>]*width="104" height="104"/);
  assert.ok(!web.includes(TOO_LONG));
});

test('a box with a link key is a button that opens it; captions are escaped', () => {
  const box = qrBox('https://apps.apple.com/app/ntfy', 'App <Store>', 'ntfy-ios');
  assert.match(box, /^<button class="qrbox" data-do="link" data-link="ntfy-ios"><svg /);
  assert.ok(box.endsWith('<span>App &lt;Store&gt;</span></button>'));
});
