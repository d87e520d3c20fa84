// Waits for the snapshot in which a set of sources' cards has settled.
import assert from 'node:assert/strict';
import { connectAsPage } from './page_client.js';

/** The card of the source `name` in a snapshot. */
export function card(snapshot, name) {
  return snapshot.providers.find((each) => each.name === name);
}

function cardStates(snapshot, names) {
  return names.map((name) => `${name} ${card(snapshot, name)?.state} (${card(snapshot, name)?.error})`).join('; ');
}

/**
 * Calls `ready` as the panel does and answers the first snapshot in which the cards of every
 * source in `names` have settled on a reading or an error. Claude Code is read beside the refresh,
 * which does not wait for it, so its outcome arrives with the refresh its read asks for when it ends.
 */
export async function settledSnapshot(program, names, timeoutMs = 60_000) {
  const page = await connectAsPage(program);
  const events = await page.openEvents('main');
  const deadline = Date.now() + timeoutMs;
  let last;
  try {
    const [first, answer] = await Promise.all([events.next('snapshot'), page.invoke('ready')]);
    assert.deepEqual(answer, { ok: null });
    for (let frame = first; ; frame = await events.next('snapshot', Math.max(deadline - Date.now(), 1))) {
      last = JSON.parse(frame.data);
      if (names.every((name) => card(last, name)?.reading || card(last, name)?.error)) return last;
    }
  } catch (error) {
    if (last) error.message += `\nlast snapshot's cards: ${cardStates(last, names)}`;
    throw error;
  } finally {
    events.close();
  }
}
