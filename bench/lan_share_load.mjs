// Load test of the LAN share's read API, with nginx serving the same files as a reference.
//
//   node bench/lan_share_load.mjs [build/tests/command_driver] [seconds per run]
//
// Loopback only, bounded in time: the share runs in the command driver on 127.0.0.253 (the
// real dispatcher and commands, the program's runtime), a device is paired through the real
// pairing routes and the host's decision, then wrk (64 connections, 4 threads) asks for
// /api/text over 200 small notes and for /api/tree of their folder, with the device cookie.
// nginx (our own configuration in a temporary folder, on 127.0.0.1 and a free port, in the
// foreground, stopped by us) serves the same notes as static files and its JSON index of the
// folder, with as many worker processes as the program's runtime has network threads (4),
// and once more with one worker for scale. Reported per run: requests per second, p99
// latency and errors (none allowed); for the share also its memory (VmRSS) and open
// descriptors before and after.

import { spawn, spawnSync } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import readline from 'node:readline';

const driverPath = process.argv[2] ?? 'build/tests/command_driver';
const seconds = Number(process.argv[3] ?? 10);
const address = '127.0.0.253';
const noteCount = 200;
const connections = 64;
const threads = 4;

const base = mkdtempSync(path.join(tmpdir(), 'yeru-lan-load-'));
const workspace = path.join(base, 'workspace');
const notes = path.join(workspace, 'notes');
mkdirSync(notes, { recursive: true });
for (let i = 0; i < noteCount; i++) {
  const name = `note-${String(i).padStart(3, '0')}.md`;
  const body = `# Note ${i}\n\n` + '这是一条用于负载测试的短笔记。Some words of a small note.\n'.repeat(12);
  writeFileSync(path.join(notes, name), body);
}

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

function withDeadline(promise, what, ms = 15000) {
  let timer;
  const deadline = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: no answer within ${ms} ms`)), ms);
  });
  return Promise.race([promise, deadline]).finally(() => clearTimeout(timer));
}

// The command driver, one JSON line per call, answer and event.
function startDriver() {
  const child = spawn(driverPath, ['--lan-address', address], {
    stdio: ['pipe', 'pipe', 'inherit'],
    env: { PATH: process.env.PATH, HOME: base, XDG_DATA_HOME: path.join(base, 'data') },
  });
  const lines = [];
  const waiters = [];
  readline.createInterface({ input: child.stdout }).on('line', (text) => {
    lines.push(JSON.parse(text));
    for (const waiter of [...waiters]) {
      const index = lines.findIndex(waiter.wanted);
      if (index >= 0) {
        waiters.splice(waiters.indexOf(waiter), 1);
        waiter.resolve(lines.splice(index, 1)[0]);
      }
    }
  });
  const waitFor = (wanted, what) =>
    withDeadline(
      new Promise((resolve) => {
        const index = lines.findIndex(wanted);
        if (index >= 0) return resolve(lines.splice(index, 1)[0]);
        waiters.push({ wanted, resolve });
      }),
      what,
    );
  let nextId = 1;
  return {
    child,
    async call(cmd, args = {}) {
      const id = nextId++;
      child.stdin.write(JSON.stringify({ id, cmd, args }) + '\n');
      const line = await waitFor((l) => l.id === id, cmd);
      if ('err' in line) throw new Error(`${cmd}: ${line.err}`);
      return line.ok;
    },
    event: (name) => waitFor((l) => l.event === name, name),
  };
}

// Pairs a device through the real routes; answers its cookie value.
async function pairDevice(driver, status) {
  const origin = `http://${address}:${status.port}`;
  const token = status.url.slice(status.url.indexOf('#t=') + 3);
  const asked = driver.event('yeru:lan-share-pair');
  const pair = await fetch(`${origin}/api/pair`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ token, name: 'load test' }),
  });
  const { requestId } = await pair.json();
  await asked;
  await driver.call('lan_share_pair_decision', { requestId, allow: true, permission: 'read' });
  const approved = await fetch(`${origin}/api/pair/status?id=${encodeURIComponent(requestId)}`);
  const cookie = approved.headers.get('set-cookie');
  return cookie.slice('yeru_lan='.length, cookie.indexOf(';'));
}

function processFigures(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const rss = Number(/VmRSS:\s+(\d+) kB/.exec(status)[1]);
  return { rssMiB: (rss / 1024).toFixed(1), fds: readdirSync(`/proc/${pid}/fd`).length };
}

// A wrk script that walks the notes, so that every request names another file.
function writeRotation(file, prefix) {
  writeFileSync(
    file,
    `local i = 0
request = function()
  i = (i + 1) % ${noteCount}
  return wrk.format(nil, string.format("${prefix}", i))
end
`,
  );
  return file;
}

function runWrk(url, { headers = [], script } = {}) {
  const args = ['-t', String(threads), '-c', String(connections), '-d', `${seconds}s`, '--timeout', '5s', '--latency'];
  for (const header of headers) args.push('-H', header);
  if (script) args.push('-s', script);
  args.push(url);
  const run = spawnSync('wrk', args, { encoding: 'utf8', timeout: (seconds + 30) * 1000 });
  if (run.status !== 0) throw new Error(`wrk failed: ${run.stderr || run.error}`);
  const out = run.stdout;
  const rps = Number(/Requests\/sec:\s+([\d.]+)/.exec(out)[1]);
  const p99 = /\s99%\s+([\d.]+\w+)/.exec(out)[1];
  const non2xx = Number(/Non-2xx or 3xx responses: (\d+)/.exec(out)?.[1] ?? 0);
  const socket = /Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)/.exec(out);
  const socketErrors = socket ? socket.slice(1).reduce((sum, n) => sum + Number(n), 0) : 0;
  const requests = Number(/(\d+) requests in/.exec(out)[1]);
  return { rps, p99, requests, errors: non2xx + socketErrors };
}

async function startNginx(workers) {
  const port = await freePort();
  const prefix = path.join(base, `nginx-${workers}`);
  mkdirSync(path.join(prefix, 'logs'), { recursive: true });
  // The workers run as nobody when nginx starts as root: the notes must be readable to them.
  for (const folder of [base, workspace, notes]) chmodSync(folder, 0o755);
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
  types { text/markdown md; }
  default_type application/octet-stream;
  sendfile on;
  server {
    listen 127.0.0.1:${port};
    root ${workspace};
    location / { autoindex on; autoindex_format json; }
  }
}
`,
  );
  const child = spawn('nginx', ['-p', prefix, '-c', path.join(prefix, 'nginx.conf'), '-e', path.join(prefix, 'logs/error.log')], {
    stdio: 'inherit',
  });
  await withDeadline(
    (async () => {
      for (;;) {
        try {
          if ((await fetch(`http://127.0.0.1:${port}/notes/note-000.md`)).ok) return;
        } catch {}
        await new Promise((r) => setTimeout(r, 50));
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

const results = [];
let driver;
let nginx;
try {
  driver = startDriver();
  const status = await driver.call('lan_share_start', { root: workspace });
  const cookie = await pairDevice(driver, status);
  const share = `http://${address}:${status.port}`;
  const headers = [`Cookie: yeru_lan=${cookie}`];
  const check = await fetch(`${share}/api/text?path=notes/note-000.md`, { headers: { cookie: `yeru_lan=${cookie}` } });
  if (check.status !== 200) throw new Error(`the paired device cannot read: ${check.status}`);

  const before = processFigures(driver.child.pid);
  const textRun = runWrk(`${share}/`, {
    headers,
    script: writeRotation(path.join(base, 'text.lua'), '/api/text?path=notes/note-%03d.md'),
  });
  const treeRun = runWrk(`${share}/api/tree?dir=notes`, { headers });
  const after = processFigures(driver.child.pid);
  results.push({ server: 'share', route: '/api/text (200 small notes)', ...textRun });
  results.push({ server: 'share', route: '/api/tree (200 entries)', ...treeRun });

  const staticNotes = writeRotation(path.join(base, 'static.lua'), '/notes/note-%03d.md');
  for (const workers of [threads, 1]) {
    nginx = await startNginx(workers);
    const nginxBase = `http://127.0.0.1:${nginx.port}`;
    const server = `nginx ${workers}w`;
    results.push({ server, route: 'static notes', ...runWrk(`${nginxBase}/`, { script: staticNotes }) });
    if (workers === threads) {
      results.push({ server, route: 'JSON index of the folder', ...runWrk(`${nginxBase}/notes/`) });
    }
    await stopNginx(nginx);
    nginx = undefined;
  }

  console.log(`wrk: ${threads} threads, ${connections} connections, ${seconds} s per run, loopback`);
  for (const r of results) {
    console.log(
      `${r.server.padEnd(8)} ${r.route.padEnd(28)} ${r.rps.toFixed(0).padStart(8)} req/s  p99 ${r.p99.padStart(8)}  ` +
        `${r.requests} requests, ${r.errors} errors`,
    );
  }
  console.log(`share memory ${before.rssMiB} MiB -> ${after.rssMiB} MiB, descriptors ${before.fds} -> ${after.fds}`);
  const percent = (a, b) => `${((a.rps / b.rps) * 100).toFixed(0)}%`;
  console.log(
    `/api/text reaches ${percent(results[0], results[2])} of nginx's static notes with ${threads} workers ` +
      `(goal: at least 50%), ${percent(results[0], results[4])} of one worker's`,
  );
  const errors = results.reduce((sum, r) => sum + r.errors, 0);
  if (errors > 0) {
    console.error(`${errors} errors`);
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
