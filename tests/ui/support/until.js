// Waiting for a condition in tests, instead of sleeping for a fixed time.

/** Answers check()'s first truthy value; fails after timeoutMs naming what it waited for. */
export async function until(check, what = 'a condition', timeoutMs = 10_000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}
