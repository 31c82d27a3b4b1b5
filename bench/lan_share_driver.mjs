// The command driver running a LAN share, for the benches that measure it: one JSON line
// per call, answer and event; and a device paired through the real routes.

import { spawn } from 'node:child_process';
import path from 'node:path';
import readline from 'node:readline';

export function withDeadline(promise, what, ms = 15000) {
  let timer;
  const deadline = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: no answer within ${ms} ms`)), ms);
  });
  return Promise.race([promise, deadline]).finally(() => clearTimeout(timer));
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The driver at `driverPath` with its shares on `address`, its home in `home`, pinned to
// `cpus` (taskset execs it, so the child's pid is the driver's).
export function startDriver({ driverPath, address, cpus, home }) {
  const child = spawn('taskset', ['-c', cpus, driverPath, '--lan-address', address], {
    stdio: ['pipe', 'pipe', 'inherit'],
    env: { PATH: process.env.PATH, HOME: home, XDG_DATA_HOME: path.join(home, 'data') },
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

// Pairs a device through the real routes with `permission`; answers its cookie value.
export async function pairDevice(driver, status, address, permission = 'read') {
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
  await driver.call('lan_share_pair_decision', { requestId, allow: true, permission });
  const approved = await fetch(`${origin}/api/pair/status?id=${encodeURIComponent(requestId)}`);
  const cookie = approved.headers.get('set-cookie');
  return cookie.slice('yeru_lan='.length, cookie.indexOf(';'));
}

