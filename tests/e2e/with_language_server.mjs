// The first process of a private process list: starts the fake Antigravity language server when
// asked, then the program, passes the program's output through and ends when the program ends.
//   node with_language_server.mjs [--language-server TOKEN] -- PROGRAM [ARGS...]
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { fileURLToPath } from 'node:url';

const SERVER = fileURLToPath(new URL('../fixtures/antigravity/fake-language-server.mjs', import.meta.url));
// The name the program's process-list reader looks for.
const SERVER_NAME = 'language_server_linux_x64';

async function startLanguageServer(token) {
  const server = spawn(process.execPath, [SERVER, '--csrf_token', token], {
    argv0: SERVER_NAME,
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const ended = once(server, 'exit').then(([code]) => {
    throw new Error(`the fake language server ended (${code}) before listening`);
  });
  const [line] = await Promise.race([once(server.stdout, 'data'), ended]);
  ended.catch(() => {});
  process.stdout.write(String(line));
  return server;
}

const args = process.argv.slice(2);
const end = args.indexOf('--');
const own = args.slice(0, end);
const [program, ...programArgs] = args.slice(end + 1);

const server = own[0] === '--language-server' ? await startLanguageServer(own[1]) : null;
const child = spawn(program, programArgs, { stdio: 'inherit' });
const [code, signal] = await once(child, 'exit');
server?.kill('SIGTERM');
process.exit(code ?? (signal ? 128 : 1));
