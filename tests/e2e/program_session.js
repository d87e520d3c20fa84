// The ground every browser test file of the whole program stands on: one program under a temporary
// home and one headless Chromium let in to its pages, both made before the file's tests (with the
// panel's settings stored when given) and both ended after them.
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { after, before } from 'node:test';
import { fileURLToPath } from 'node:url';
import { launchChromium } from '../ui/support/browser.js';
import { browserSession } from './main_view.js';
import { startProgram } from './program.js';

/** The folder the tests leave their screenshots in. */
export const ARTIFACTS = fileURLToPath(new URL('../../test-artifacts/', import.meta.url));

/**
 * Registers the file's before and after hooks and answers the record they fill: `program` (from
 * startProgram with the `program` options), `browser` (from launchChromium with the `browser`
 * options) and `invoke(name, args)`, which calls a command with the browser's session cookie.
 * `setUp(record)`, when given, runs last in the same hook: the file's own before hooks may run
 * alongside this one and cannot count on the record.
 */
export function programSession({ program = {}, browser = {}, settings, setUp = async () => {} } = {}) {
  const session = { program: undefined, browser: undefined, invoke: undefined };
  before(async () => {
    session.program = await startProgram(program);
    session.browser = await launchChromium(browser);
    await mkdir(ARTIFACTS, { recursive: true });
    session.invoke = await browserSession(session.browser, session.program);
    if (settings !== undefined) {
      assert.deepEqual(await session.invoke('settings_write', { text: JSON.stringify(settings) }), { ok: null });
    }
    await setUp(session);
  });
  after(async () => {
    await session.browser?.close();
    await session.program?.stop();
  });
  return session;
}
