// The panel's main view in headless Chromium, served by the real program through its bridge: the
// browser's session, the commands a page calls, and the view drawn for the snapshot it acknowledged.

import { until as untilTrue, WAIT_MS } from '../ui/support/until.js';

export { WAIT_MS };

/** Answers check()'s first truthy value; fails after WAIT_MS naming `what`. */
export const until = (what, check) => untilTrue(check, what);

/** The session's secret in the address a token's exchange sends the browser on to ("/#session=SECRET"). */
export function landingSecret(location) {
  const secret = location?.match(/#session=([0-9a-f]+)$/)?.[1];
  if (!secret) throw new Error(`the exchange sent the browser on to ${location}, without a session`);
  return secret;
}

/** Calls a command of the program from the test itself, with the session's secret, as a page does. */
export function commandCaller(context, origin, secret) {
  return async function invoke(name, args) {
    const response = await context.request.post(`${origin}/invoke/${name}`, {
      data: args,
      headers: { 'Gaugewatch-Session': secret },
    });
    if (response.status() !== 200) throw new Error(`${name} answered HTTP ${response.status()}`);
    return response.json();
  };
}

/**
 * Lets the browser in with the program's session address, so that every page of the program it
 * opens later holds the session as one the address landed on would; answers invoke(name, args).
 */
export async function browserSession(browser, program) {
  // The exchange alone: opening the address would also load the desk and the panel inside it.
  const session = await browser.context.request.get(program.sessionUrl, { maxRedirects: 0 });
  if (session.status() !== 303) throw new Error(`the session answered HTTP ${session.status()}`);
  const secret = landingSecret(session.headers().location);
  await browser.context.addInitScript(
    ({ origin, secret }) => {
      if (location.origin === origin) localStorage.setItem('gaugewatch-session', secret);
    },
    { origin: program.origin, secret },
  );
  return commandCaller(browser.context, program.origin, secret);
}

/** Every command the page calls, with its arguments and the program's answer, in order of answer. */
export function recordCommands(page) {
  const calls = [];
  page.on('requestfinished', async (request) => {
    const name = new URL(request.url()).pathname.match(/^\/invoke\/(.+)$/)?.[1];
    if (!name) return;
    let answer;
    try {
      answer = await (await request.response()).json();
    } catch {
      return; // the page was closed before the answer could be read
    }
    calls.push({ name, args: request.postDataJSON(), answer });
  });
  return calls;
}

/**
 * Opens the main view at the fixed page time `now`; answers { page, calls } once it has rendered.
 * The page itself keeps, in order of sending, the commands it called (`invoked`) and, at the last
 * snapshot it acknowledged, how many those were (`lastAck`). It acknowledges a snapshot just after
 * sending that snapshot's item lists and just before drawing it, so what one turn of the page
 * reads always belongs together, however late the program's answers are recorded here.
 */
export async function openMainView(browser, url, now) {
  const page = await browser.newPage();
  const calls = recordCommands(page);
  await page.addInitScript(() => {
    const send = window.fetch;
    window.invoked = [];
    window.fetch = (resource, options) => {
      const name = String(resource).match(/^\/invoke\/(.+)$/)?.[1];
      if (name) {
        // Long texts go as a Blob of pieces (the history's rewrite): recorded without arguments.
        const args = typeof options.body === 'string' ? JSON.parse(options.body) : null;
        window.invoked.push({ name, args });
        if (name === 'ack') window.lastAck = { at: args.at, invoked: window.invoked.length };
      }
      return send(resource, options);
    };
  });
  await page.clock.setFixedTime(now);
  await page.goto(url);
  await page.waitForFunction(() => document.querySelector('footer .sub')?.textContent.startsWith('Updated'), null, {
    timeout: WAIT_MS,
  });
  return { page, calls };
}

/**
 * The scroll area as drawn for the last snapshot the page acknowledged, that snapshot's time, and
 * the commands the page had called up to its acknowledgement.
 */
export function settledView(page) {
  return until('an acknowledged snapshot', () =>
    page.evaluate(
      () =>
        window.lastAck && {
          html: document.querySelector('.scroll').innerHTML,
          at: window.lastAck.at,
          invoked: window.invoked.slice(0, window.lastAck.invoked),
        },
    ),
  );
}

/**
 * Presses Refresh and waits until the program's answer and a later snapshot are in and the button
 * is free again; answers the program's answer to `refresh`. The snapshot the refresh brought may
 * still be on its way: a test waits for what it shows.
 */
export async function pressRefresh(page, calls) {
  const acks = () => calls.filter((call) => call.name === 'ack').length;
  const acksBefore = acks();
  await page.locator('button[data-do="refresh"]').click();
  const refresh = await until('the refresh call', () => calls.find((call) => call.name === 'refresh'));
  await until('the next snapshot', () => acks() > acksBefore);
  await page.waitForFunction(() => !document.querySelector('button[data-do="refresh"]').disabled);
  return refresh.answer;
}
