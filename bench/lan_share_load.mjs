// Load test of the LAN share's read API beside nginx serving the same files.
//
//   node bench/lan_share_load.mjs [build/tests/command_driver] [seconds per run] [rounds]
//
//   SERVER_CPUS (default 0-3): the CPU set of both servers, the share and nginx
//   CLIENT_CPUS (default 4-7): the CPU set of wrk
//
// Loopback only, bounded in time: the share runs in the command driver on 127.0.0.253 (the
// real dispatcher and commands, the program's runtime), a device is paired through the real
// pairing routes and the host's decision. nginx (a configuration of its own in a temporary
// folder, on 127.0.0.1 and a free port, in the foreground, stopped by us) serves the same
// files, with as many worker processes as the share has network threads (one per CPU of
// SERVER_CPUS, at most 4). Both servers run pinned to SERVER_CPUS and wrk (64 connections, a
// thread per CPU of CLIENT_CPUS, at most 4) to CLIENT_CPUS.
//
// Side by side, share then nginx, for each of `rounds` rounds (the median is reported):
//   - /api/text over 200 small notes   vs  the same notes as static files
//   - /api/tree of their folder        vs  nginx's JSON autoindex of it (the share keeps its
//     answer while the folder reports no change; nginx lists the folder for every request)
//   - /api/tree of 400 folders in turn (100 notes each) vs nginx's JSON autoindex of them:
//     more folders than the share keeps answers for, so every answer is listed afresh
//   - /api/tree of one folder of 200 notes that a local program keeps changing (a note's
//     time set in a loop, pinned to CLIENT_CPUS, running for both servers): no answer can
//     be kept, every request lists the folder
//   - /api/blob of a 6 MiB file        vs  nginx's sendfile of it
// The tree rows where nothing is kept must also have a p99 no worse than nginx's.
// Then the share's memory (VmRSS) and open descriptors, measured after a warm-up of every
// route and again after 30 s of mixed load, once its connections have closed. The descriptors
// made while warming up are listed by kind. Last, 24 connections of the paired device ask for
// a 16 MiB note and never read: the share's peak memory meanwhile (goal < 300 MiB) and its
// memory 10 s after they leave (goal: back at its size before them, within 2 MiB).

import { spawn, spawnSync } from 'node:child_process';
import { randomFillSync } from 'node:crypto';
import { chmodSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, rmSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';

import { pairDevice, sleep, startDriver, withDeadline } from './lan_share_driver.mjs';

const driverPath = process.argv[2] ?? 'build/tests/command_driver';
const seconds = Number(process.argv[3] ?? 10);
const rounds = Number(process.argv[4] ?? 3);
const serverCpus = process.env.SERVER_CPUS ?? '0-3';
const clientCpus = process.env.CLIENT_CPUS ?? '4-7';
const address = '127.0.0.253';
const noteCount = 200;
const manyFolders = 400;
const notesPerManyFolder = 100;
const blobSize = 6 * 1024 * 1024;
const connections = 64;
const soakSeconds = 30;

// "0-3,6" -> 5
function cpuCount(list) {
  let count = 0;
  for (const part of list.split(',')) {
    const [first, last = first] = part.split('-').map(Number);
    count += last - first + 1;
  }
  return count;
}
const networkThreads = Math.min(cpuCount(serverCpus), 4);
const wrkThreads = Math.min(cpuCount(clientCpus), 4);

const base = mkdtempSync(path.join(tmpdir(), 'yeru-lan-load-'));
const workspace = path.join(base, 'workspace');
const notes = path.join(workspace, 'notes');
const media = path.join(workspace, 'media');
const many = path.join(workspace, 'many');
const changing = path.join(workspace, 'changing');
mkdirSync(notes, { recursive: true });
mkdirSync(media, { recursive: true });
mkdirSync(changing, { recursive: true });
const noteBody = (i) => `# Note ${i}\n\n` + '这是一条用于负载测试的短笔记。Some words of a small note.\n'.repeat(12);
const noteName = (i) => `note-${String(i).padStart(3, '0')}.md`;
for (let i = 0; i < noteCount; i++) {
  writeFileSync(path.join(notes, noteName(i)), noteBody(i));
  writeFileSync(path.join(changing, noteName(i)), noteBody(i));
}
const manyNames = Array.from({ length: manyFolders }, (_, i) => `f-${String(i).padStart(3, '0')}`);
for (const folder of manyNames) {
  mkdirSync(path.join(many, folder), { recursive: true });
  for (let i = 0; i < notesPerManyFolder; i++) writeFileSync(path.join(many, folder, noteName(i)), noteBody(i));
}
writeFileSync(path.join(media, 'photo.png'), randomFillSync(Buffer.alloc(blobSize)));
writeFileSync(path.join(media, 'large.md'), 'x'.repeat(16 * 1024 * 1024));

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on('error', reject);
  });
}

const driverOptions = { driverPath, address, cpus: serverCpus, home: base };

// Memory and descriptors of a process, with what each descriptor is.
function processFigures(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const rssKiB = Number(/VmRSS:\s+(\d+) kB/.exec(status)[1]);
  const kinds = [];
  for (const fd of readdirSync(`/proc/${pid}/fd`)) {
    try {
      kinds.push(readlinkSync(`/proc/${pid}/fd/${fd}`).replace(/\[\d+\]$/, ''));
    } catch {}  // closed meanwhile
  }
  return { rssKiB, fds: kinds.length, kinds };
}

// What `after` has more of than `before`, by kind: "anon_inode:[eventpoll] +2, socket: +1".
function moreKinds(before, after) {
  const count = (kinds) => kinds.reduce((map, kind) => map.set(kind, (map.get(kind) ?? 0) + 1), new Map());
  const was = count(before.kinds);
  const parts = [];
  for (const [kind, n] of count(after.kinds)) {
    const extra = n - (was.get(kind) ?? 0);
    if (extra !== 0) parts.push(`${kind} ${extra > 0 ? '+' : ''}${extra}`);
  }
  return parts.join(', ') || 'none';
}

// Waits until the share's descriptor count stops changing: the connections wrk left are
// closed on the share's side a moment after wrk ends.
async function settledFigures(pid) {
  let last = processFigures(pid);
  for (let i = 0; i < 50; i++) {
    await sleep(200);
    const now = processFigures(pid);
    if (now.fds === last.fds) return now;
    last = now;
  }
  return last;
}

// A wrk script that asks for the given paths in turn.
function writeRotation(file, paths) {
  writeFileSync(
    file,
    `local paths = { ${paths.map((p) => JSON.stringify(p)).join(', ')} }
local i = 0
request = function()
  i = i % #paths + 1
  return wrk.format(nil, paths[i])
end
`,
  );
  return file;
}

function parseDuration(text) {
  const [, value, unit] = /([\d.]+)(\w+)/.exec(text);
  return Number(value) * { us: 0.001, ms: 1, s: 1000, m: 60000 }[unit];
}

function runWrk(url, { headers = [], script, duration = seconds } = {}) {
  const args = ['-c', clientCpus, 'wrk', '-t', String(wrkThreads), '-c', String(connections), '-d', `${duration}s`];
  args.push('--timeout', '5s', '--latency');
  for (const header of headers) args.push('-H', header);
  if (script) args.push('-s', script);
  args.push(url);
  const run = spawnSync('taskset', args, { encoding: 'utf8', timeout: (duration + 30) * 1000 });
  if (run.status !== 0) throw new Error(`wrk failed: ${run.stderr || run.error}`);
  const out = run.stdout;
  const rps = Number(/Requests\/sec:\s+([\d.]+)/.exec(out)[1]);
  const p99 = parseDuration(/\s99%\s+([\d.]+\w+)/.exec(out)[1]);
  const non2xx = Number(/Non-2xx or 3xx responses: (\d+)/.exec(out)?.[1] ?? 0);
  const socket = /Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)/.exec(out);
  const socketErrors = socket ? socket.slice(1).reduce((sum, n) => sum + Number(n), 0) : 0;
  const requests = Number(/(\d+) requests in/.exec(out)[1]);
  return { rps, p99, requests, errors: non2xx + socketErrors };
}

async function startNginx(workers) {
  const port = await freePort();
  const prefix = path.join(base, 'nginx');
  mkdirSync(path.join(prefix, 'logs'), { recursive: true });
  // The workers run as nobody when nginx starts as root: the files must be readable to them.
  for (const folder of [base, workspace, notes, media, many, changing]) chmodSync(folder, 0o755);
  for (const folder of manyNames) chmodSync(path.join(many, folder), 0o755);
  writeFileSync(
    path.join(prefix, 'nginx.conf'),
    `worker_processes ${workers};
daemon off;
pid ${prefix}/nginx.pid;
error_log ${prefix}/logs/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path ${prefix}/body;
  proxy_temp_path ${prefix}/proxy;
  fastcgi_temp_path ${prefix}/fastcgi;
  uwsgi_temp_path ${prefix}/uwsgi;
  scgi_temp_path ${prefix}/scgi;
  types { text/markdown md; image/png png; }
  default_type application/octet-stream;
  sendfile on;
  tcp_nopush on;
  server {
    listen 127.0.0.1:${port};
    root ${workspace};
    location / { autoindex on; autoindex_format json; }
  }
}
`,
  );
  const args = ['-c', serverCpus, 'nginx', '-p', prefix, '-c', path.join(prefix, 'nginx.conf')];
  args.push('-e', path.join(prefix, 'logs/error.log'));
  const child = spawn('taskset', args, { stdio: 'inherit' });
  await withDeadline(
    (async () => {
      for (;;) {
        try {
          if ((await fetch(`http://127.0.0.1:${port}/notes/note-000.md`)).ok) return;
        } catch {}
        await sleep(50);
      }
    })(),
    'nginx start',
  );
  return { child, port };
}

// Ends the nginx we started (its master, by its own pid), within a deadline.
async function stopNginx({ child }) {
  if (child.exitCode !== null) return;
  const exited = new Promise((resolve) => child.on('exit', resolve));
  child.kill('SIGQUIT');
  const timer = setTimeout(() => child.kill('SIGKILL'), 10000);
  await exited;
  clearTimeout(timer);
}

// A local program that changes the folder without pause (a note's time set in a loop), on
// the client CPUs, until the answered function is called.
function startChanger(folder) {
  const file = path.join(folder, noteName(0));
  const code = `const fs = require('fs'); let t = 1e9; for (;;) { t += 1; fs.utimesSync(${JSON.stringify(file)}, t, t); }`;
  const child = spawn('taskset', ['-c', clientCpus, process.execPath, '-e', code], { stdio: 'ignore' });
  return () => {
    child.kill('SIGKILL');
    return new Promise((resolve) => (child.exitCode !== null ? resolve() : child.on('exit', resolve)));
  };
}

// Connections that ask for the text and read nothing of the answer; answered with a function
// that closes them.
async function stallReaders(port, cookie, target, count) {
  const sockets = [];
  for (let i = 0; i < count; i++) {
    const socket = net.connect({ host: address, port });
    socket.pause();
    socket.on('error', () => {});
    await new Promise((resolve, reject) => {
      socket.once('connect', resolve);
      socket.once('error', reject);
    });
    socket.write(`GET ${target} HTTP/1.1\r\nHost: ${address}:${port}\r\nCookie: yeru_lan=${cookie}\r\n\r\n`);
    sockets.push(socket);
  }
  return () => sockets.forEach((socket) => socket.destroy());
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

const loadAverage = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');

let driver;
let nginx;
try {
  const loadAtStart = loadAverage();
  driver = startDriver(driverOptions);
  const status = await driver.call('lan_share_start', { root: workspace });
  const cookie = await pairDevice(driver, status, address);
  const share = `http://${address}:${status.port}`;
  const headers = [`Cookie: yeru_lan=${cookie}`];
  const check = await fetch(`${share}/api/text?path=notes/note-000.md`, { headers: { cookie: `yeru_lan=${cookie}` } });
  if (check.status !== 200) throw new Error(`the paired device cannot read: ${check.status}`);
  nginx = await startNginx(networkThreads);
  const peer = `http://127.0.0.1:${nginx.port}`;

  const notePaths = (prefix) => Array.from({ length: noteCount }, (_, i) => `${prefix}note-${String(i).padStart(3, '0')}.md`);
  const cases = [
    {
      name: '/api/text, 200 small notes',
      peerName: 'static notes',
      share: { url: `${share}/`, script: writeRotation(path.join(base, 'text.lua'), notePaths('/api/text?path=notes/')) },
      peer: { url: `${peer}/`, script: writeRotation(path.join(base, 'static.lua'), notePaths('/notes/')) },
      goal: 0.5,
    },
    {
      name: '/api/tree, 200 entries, kept',
      peerName: 'JSON autoindex',
      share: { url: `${share}/api/tree?dir=notes` },
      peer: { url: `${peer}/notes/` },
      goal: 1,
    },
    {
      name: '/api/tree, 400 folders of 100',
      peerName: 'JSON autoindex',
      share: {
        url: `${share}/`,
        script: writeRotation(path.join(base, 'many.lua'), manyNames.map((f) => `/api/tree?dir=many/${f}`)),
      },
      peer: { url: `${peer}/`, script: writeRotation(path.join(base, 'many-nginx.lua'), manyNames.map((f) => `/many/${f}/`)) },
      goal: 1,
      p99Goal: true,
    },
    {
      name: '/api/tree, 200 entries, changing',
      peerName: 'JSON autoindex',
      share: { url: `${share}/api/tree?dir=changing` },
      peer: { url: `${peer}/changing/` },
      during: () => startChanger(changing),
      goal: 1,
      p99Goal: true,
    },
    {
      name: '/api/blob, 6 MiB',
      peerName: 'sendfile',
      share: { url: `${share}/api/blob?path=media/photo.png` },
      peer: { url: `${peer}/media/photo.png` },
      goal: 0.5,
    },
  ];

  // Warm-up: every route once under load, so that the threads and pools the share makes on
  // first use exist before the memory and descriptors are taken.
  const cold = await settledFigures(driver.child.pid);
  for (const c of cases) runWrk(c.share.url, { headers, script: c.share.script, duration: 2 });
  const warm = await settledFigures(driver.child.pid);

  const soakScript = writeRotation(path.join(base, 'soak.lua'), [
    ...notePaths('/api/text?path=notes/'),
    '/api/tree?dir=notes',
    '/api/blob?path=media/photo.png',
  ]);
  const soak = runWrk(`${share}/`, { headers, script: soakScript, duration: soakSeconds });
  const soaked = await settledFigures(driver.child.pid);

  for (const c of cases) c.runs = { share: [], peer: [] };
  for (let round = 0; round < rounds; round++) {
    for (const c of cases) {
      const stop = c.during?.();
      try {
        c.runs.share.push(runWrk(c.share.url, { headers, script: c.share.script }));
        c.runs.peer.push(runWrk(c.peer.url, { script: c.peer.script }));
      } finally {
        await stop?.();
      }
    }
  }
  const loadAtEnd = loadAverage();

  console.log(
    `servers on CPUs ${serverCpus} (share: ${networkThreads} network threads, nginx: ${networkThreads} workers), ` +
      `wrk on CPUs ${clientCpus} (${wrkThreads} threads, ${connections} connections), loopback`,
  );
  console.log(`${rounds} rounds of ${seconds} s per server and route, medians; load average ${loadAtStart} at start, ${loadAtEnd} at end`);
  console.log('');
  const row = (cells, widths) => cells.map((cell, i) => String(cell)[i ? 'padStart' : 'padEnd'](widths[i])).join('  ');
  const widths = [52, 9, 9, 10, 10, 6, 14, 4, 6];
  console.log(row(['route (nginx serving)', 'share r/s', 'nginx r/s', 'share p99', 'nginx p99', 'ratio', 'goal', 'met', 'errors'], widths));
  let failures = 0;
  for (const c of cases) {
    const shareRps = median(c.runs.share.map((r) => r.rps));
    const peerRps = median(c.runs.peer.map((r) => r.rps));
    const ratio = shareRps / peerRps;
    const errors = [...c.runs.share, ...c.runs.peer].reduce((sum, r) => sum + r.errors, 0);
    const shareP99 = median(c.runs.share.map((r) => r.p99));
    const peerP99 = median(c.runs.peer.map((r) => r.p99));
    const met = ratio >= c.goal && errors === 0 && (!c.p99Goal || shareP99 <= peerP99);
    if (errors > 0) failures++;
    console.log(
      row(
        [
          `${c.name} (${c.peerName})`,
          shareRps.toFixed(0),
          peerRps.toFixed(0),
          `${shareP99.toFixed(2)} ms`,
          `${peerP99.toFixed(2)} ms`,
          `${ratio.toFixed(2)}x`,
          `>=${c.goal}x${c.p99Goal ? ', p99<=' : ''}`,
          met ? 'yes' : 'NO',
          errors,
        ],
        widths,
      ),
    );
    console.log(
      `  each round: share ${c.runs.share.map((r) => r.rps.toFixed(0)).join(' / ')}, ` +
        `nginx ${c.runs.peer.map((r) => r.rps.toFixed(0)).join(' / ')}`,
    );
  }
  const textP99 = median(cases[0].runs.share.map((r) => r.p99));
  console.log(`/api/text p99 ${textP99.toFixed(2)} ms (goal < 5 ms): ${textP99 < 5 ? 'met' : 'NOT met'}`);
  console.log('');
  const mib = (kib) => (kib / 1024).toFixed(1);
  console.log(
    `share after pairing: ${mib(cold.rssKiB)} MiB, ${cold.fds} descriptors; after the warm-up: ${mib(warm.rssKiB)} MiB, ` +
      `${warm.fds} descriptors (made on first use: ${moreKinds(cold, warm)})`,
  );
  const grown = soaked.rssKiB - warm.rssKiB;
  const memoryMet = grown <= 1024;
  const fdsMet = soaked.fds === warm.fds;
  console.log(
    `${soakSeconds} s of mixed load (${soak.requests} requests, ${soak.errors} errors): ` +
      `${mib(warm.rssKiB)} -> ${mib(soaked.rssKiB)} MiB (${grown >= 0 ? '+' : ''}${grown} KiB, goal within 1024: ` +
      `${memoryMet ? 'met' : 'NOT met'}), descriptors ${warm.fds} -> ${soaked.fds} (goal equal: ${fdsMet ? 'met' : 'NOT met'}` +
      `${fdsMet ? '' : `; ${moreKinds(warm, soaked)}`})`,
  );
  if (soak.errors > 0) failures++;

  const beforeStall = (await settledFigures(driver.child.pid)).rssKiB;
  const leave = await stallReaders(status.port, cookie, '/api/text?path=media/large.md', 24);
  let peakKiB = beforeStall;
  for (const until = Date.now() + 6000; Date.now() < until; ) {
    peakKiB = Math.max(peakKiB, processFigures(driver.child.pid).rssKiB);
    await sleep(50);
  }
  leave();
  const left = Date.now();
  let afterKiB = processFigures(driver.child.pid).rssKiB;
  while (Date.now() - left < 10000 && afterKiB > beforeStall + 2048) {
    await sleep(100);
    afterKiB = processFigures(driver.child.pid).rssKiB;
  }
  const backIn = ((Date.now() - left) / 1000).toFixed(1);
  console.log(
    `24 readers that never read a 16 MiB note: ${mib(beforeStall)} MiB before, peak ${mib(peakKiB)} MiB ` +
      `(goal < 300: ${peakKiB < 300 * 1024 ? 'met' : 'NOT met'}), ${mib(afterKiB)} MiB ${backIn} s after they left ` +
      `(goal back within 2 MiB in 10 s: ${afterKiB <= beforeStall + 2048 ? 'met' : 'NOT met'})`,
  );
  if (failures > 0) {
    console.error('requests failed');
    process.exitCode = 1;
  }
} catch (error) {
  console.error(error);
  process.exitCode = 1;
} finally {
  if (nginx) await stopNginx(nginx);
  if (driver) {
    driver.child.stdin.end();
    const timer = setTimeout(() => driver.child.kill('SIGKILL'), 10000);
    await new Promise((resolve) => driver.child.on('exit', resolve));
    clearTimeout(timer);
  }
  rmSync(base, { recursive: true, force: true });
}
