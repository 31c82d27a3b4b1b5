// The LAN share's peak memory while a read-only device reads a note whose text is sent far
// larger than it is: a sparse note of NULs, each sent as "\u0000" (six bytes).
//
//   node bench/lan_share_escape_memory.mjs [build/tests/command_driver] [MiB] [rounds]
//
// MiB (default 200) is the note's size; each round resets the driver's peak resident set
// (VmHWM, through /proc/PID/clear_refs), asks for the note once, reads the answer as it comes
// and drops it, and prints the status, the bytes answered, the time and the share's peak.
// The goal: a peak no higher than the whole-read cap (256 MiB) plus the share's text budget
// (256 MiB) above the share's size before the read. Loopback only (127.0.0.247); every wait
// has a deadline.

import { mkdirSync, mkdtempSync, readFileSync, rmSync, truncateSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

import { pairDevice, startDriver, withDeadline } from './lan_share_driver.mjs';

const driverPath = process.argv[2] ?? 'build/tests/command_driver';
const noteMiB = Number(process.argv[3] ?? 200);
const rounds = Number(process.argv[4] ?? 3);
const address = '127.0.0.247';
const mib = 1024 * 1024;
const goalMiB = 256 + 256;

const base = mkdtempSync(path.join(tmpdir(), 'yeru-lan-escape-'));
const workspace = path.join(base, 'workspace');
mkdirSync(workspace, { recursive: true });
const note = path.join(workspace, 'zeros.md');
writeFileSync(note, '');
truncateSync(note, noteMiB * mib);  // sparse: the size is reported, no block is written

const statusKiB = (pid, key) => Number(new RegExp(`${key}:\\s+(\\d+) kB`).exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);

// Reads the answer as it arrives, keeping only its count.
async function readDropping(url, cookie) {
  const started = performance.now();
  const reply = await fetch(url, { headers: { cookie: `yeru_lan=${cookie}` } });
  let bytes = 0;
  let head = '';
  for await (const chunk of reply.body) {
    if (head.length < 200) head += Buffer.from(chunk).toString('utf8', 0, 200);
    bytes += chunk.length;
  }
  return { status: reply.status, bytes, seconds: (performance.now() - started) / 1000, head: head.slice(0, 80) };
}

let driver;
try {
  driver = startDriver({ driverPath, address, cpus: '0-7', home: base });
  const status = await driver.call('lan_share_start', { root: workspace });
  const cookie = await pairDevice(driver, status, address, 'read');
  const pid = driver.child.pid;
  console.log(`a sparse note of ${noteMiB} MiB of NULs, read by a read-only device; goal: peak growth <= ${goalMiB} MiB`);
  for (let round = 1; round <= rounds; round++) {
    writeFileSync(`/proc/${pid}/clear_refs`, '5');
    const before = statusKiB(pid, 'VmRSS');
    const read = await withDeadline(readDropping(`http://${address}:${status.port}/api/text?path=zeros.md`, cookie),
                                    'GET /api/text', 120000);
    const peak = statusKiB(pid, 'VmHWM');
    const growth = (peak - before) / 1024;
    console.log(`round ${round}: ${read.status}, ${read.bytes} bytes in ${read.seconds.toFixed(2)} s ` +
                `(${JSON.stringify(read.head)}); share ${(before / 1024).toFixed(0)} MiB before, ` +
                `peak ${(peak / 1024).toFixed(0)} MiB, growth ${growth.toFixed(0)} MiB ` +
                `(${growth <= goalMiB ? 'within' : 'past'} the goal)`);
  }
} finally {
  driver?.child.kill();
  rmSync(base, { recursive: true, force: true });
}
