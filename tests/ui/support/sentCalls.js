// The calls a page has sent: each reaches the host a moment after the page sends it, so a test
// that needs every call made so far counts them in the page itself.

/** Makes `page` count the calls of `command` it sends; called before the page loads. */
export function countSentCalls(page, command) {
  return page.addInitScript((name) => {
    const send = window.fetch;
    window.sentCalls = 0;
    window.fetch = (resource, options) => {
      if (String(resource).endsWith(`/invoke/${name}`)) window.sentCalls += 1;
      return send(resource, options);
    };
  }, command);
}

/** How many of those calls the page has sent once its next two frames have run: what a frame's work sends goes out in it. */
export function sentAfterTwoFrames(page) {
  return page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve(window.sentCalls)))));
}
