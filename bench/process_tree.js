// The processes of a running program, read from /proc: for the desktop benchmarks.
import { execFileSync } from 'node:child_process';
import { readdir, readFile } from 'node:fs/promises';
import { basename } from 'node:path';

export const ticksPerSecond = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }));

const kbOf = (rollup, field) => Number(rollup.match(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm'))?.[1] ?? 0);

/**
 * The program and every process under it: { pid, name, pssKb, privateKb, ticks }. The ticks are the
 * processor time it used and that of the children it has reaped; an ended child not yet reaped has
 * no name and no memory.
 */
export async function processTree(root) {
  const parents = new Map();
  for (const entry of await readdir('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const stat = await readFile(`/proc/${entry}/stat`, 'utf8').catch(() => '');
    if (stat) parents.set(Number(entry), stat);
  }
  const inTree = (pid) => {
    for (let at = pid; at; ) {
      if (at === root) return true;
      const stat = parents.get(at);
      at = stat ? Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) : 0;
    }
    return false;
  };
  const tree = [];
  for (const [pid, stat] of parents) {
    if (!inTree(pid)) continue;
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    const rollup = await readFile(`/proc/${pid}/smaps_rollup`, 'utf8').catch(() => '');
    const command = (await readFile(`/proc/${pid}/cmdline`, 'utf8').catch(() => '')).split('\0')[0];
    tree.push({
      pid,
      name: command && basename(command),
      pssKb: kbOf(rollup, 'Pss'),
      // What the process alone holds, whatever other programs share its libraries.
      privateKb: kbOf(rollup, 'Private_Clean') + kbOf(rollup, 'Private_Dirty'),
      // utime, stime, and cutime and cstime: a child that ends is counted in its parent's.
      ticks: fields.slice(11, 15).reduce((sum, field) => sum + Number(field), 0),
    });
  }
  return tree;
}
