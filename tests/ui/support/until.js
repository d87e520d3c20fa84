// Waiting for a condition in tests, instead of sleeping for a fixed time.

/**
 * How long a test waits for a condition by default: generous, so that a machine busy with other
 * work only makes a test slower, never makes it fail.
 */
export const WAIT_MS = 30_000;

/** Answers check()'s first truthy value; fails after timeoutMs naming what it waited for. */
export async function until(check, what = 'a condition', timeoutMs = WAIT_MS) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}
