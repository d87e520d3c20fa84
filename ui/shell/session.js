// How a page holds its session with the program. The address the program prints is exchanged once
// for a session, and the browser is sent on to a page whose address carries the session's secret in
// its fragment (`#session=SECRET`), which browsers send to no server. The page takes it out of the
// address and keeps it in local storage, which only this origin (scheme, host and port) can read, so
// every page of the program in this browser finds it; the bridge sends it in the Gaugewatch-Session
// header. (The cookie that the exchange also sets reaches every port of 127.0.0.1, so it only lets
// the pages load.)

export const SESSION_HEADER = 'Gaugewatch-Session';
export const STORAGE_KEY = 'gaugewatch-session';
const LANDED = /^#session=([0-9a-f]{64})$/;

/**
 * The session's secret for the page at `location`. A secret from the address is only kept once the
 * program has taken it: anyone can open a page of ours with a made-up fragment, and that must not
 * replace a good secret. The kept one is read again for every request, so that a page still open
 * from an earlier session goes on with the one its browser opened since.
 */
export function createSession({ storage, location, history } = {}) {
  let landed = null;
  let taken = null; // what the program took, for a browser that keeps no storage
  const found = location?.hash?.match(LANDED);
  if (found) {
    landed = found[1];
    history?.replaceState?.(history.state, '', `${location.pathname}${location.search}`);
  }

  function kept() {
    try {
      return storage?.getItem(STORAGE_KEY) ?? taken;
    } catch {
      return taken;
    }
  }

  return {
    /** The secret to send now. */
    secret: () => landed ?? kept(),
    /** The program answered a request that carried `secret`. */
    took(secret) {
      if (secret !== landed) return;
      taken = secret;
      landed = null;
      try {
        storage?.setItem(STORAGE_KEY, secret);
      } catch {
        // kept in memory for this page only
      }
    },
    /** The program refused `secret`; answers whether another one is there to try. */
    refused(secret) {
      if (secret === landed) landed = null;
      const next = kept();
      return next !== null && next !== secret;
    },
  };
}
