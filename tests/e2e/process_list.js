// Runs the program in a process list of its own (a private PID namespace with its own /proc), so
// that its Antigravity reader, which looks through every process the system lists, sees only
// what the test placed beside it and not the language servers of other tests on the machine.
import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const UNSHARE = ['unshare', '--user', '--map-root-user', '--pid', '--fork', '--kill-child', '--mount-proc'];
const LAUNCHER = fileURLToPath(new URL('./with_language_server.mjs', import.meta.url));

/** Why a private process list cannot be made on this machine, or false when it can. */
export function privateProcessListMissing() {
  const probe = spawnSync(UNSHARE[0], [...UNSHARE.slice(1), 'true'], { encoding: 'utf8' });
  if (probe.error) return `unshare cannot run: ${probe.error.message}`;
  if (probe.status !== 0) return `unshare cannot make a private process list: ${probe.stderr.trim()}`;
  return false;
}

/**
 * The launcher options of startProgram that run the program in a private process list, with the
 * fake Antigravity language server beside it when `languageServerToken` is given: it accepts only
 * that token and answers with the files in $HOME/language-server/. unshare holds back TERM, so the
 * list is ended by killing unshare, which takes everything in the list with it.
 */
export function inPrivateProcessList(languageServerToken) {
  const server = languageServerToken ? ['--language-server', languageServerToken] : [];
  return { command: [...UNSHARE, process.execPath, LAUNCHER, ...server, '--'], stopSignal: 'SIGKILL' };
}
