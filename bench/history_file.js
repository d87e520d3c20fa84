// A history file as the panel page writes it, for the desktop benchmarks.
import { open } from 'node:fs/promises';

const MIN = 60_000;
const DAY = 24 * 60 * MIN;

/**
 * Writes one point a minute for each of `cells` cells over `days` days up to now, a day at a time;
 * the cells are named by `cellIds` first, then `x:limitN:300`.
 */
export async function writeHistory(path, { days, cells, cellIds = [] }) {
  const now = Date.now();
  const file = await open(path, 'w');
  for (let day = days; day > 0; day--) {
    const lines = [];
    for (let at = now - day * DAY + MIN; at <= now - (day - 1) * DAY; at += MIN) {
      for (let cell = 0; cell < cells; cell++) {
        const id = cellIds[cell] ?? `x:limit${cell}:300`;
        lines.push(`{"at":${at},"id":"${id}","left":${(Math.floor(at / MIN) + cell) % 101}}`);
      }
    }
    await file.write(`${lines.join('\n')}\n`);
  }
  await file.sync();
  await file.close();
}
