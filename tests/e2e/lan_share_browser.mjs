// A real browser pairs with a LAN share and edits a note.
//
// The share runs in the command driver on a loopback address (the real dispatcher and
// commands); Debian's Chromium, driven by playwright-core, opens the pairing URL from the
// share's status, the host approves through the driver, and the browser lands on the entry
// page with the device cookie, the client script and a write that reaches the disk.
//
// usage: node lan_share_browser.mjs <command_driver> <artefact folder>
// Exits 77 (skipped) when playwright-core is not installed (scripts/test.sh installs it).

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import readline from 'node:readline';

const [driverPath, artefacts] = process.argv.slice(2);
if (!driverPath || !artefacts) {
  console.error('usage: node lan_share_browser.mjs <command_driver> <artefact folder>');
  process.exit(2);
}

let chromium;
try {
  ({ chromium } = await import('playwright-core'));
} catch {
  console.log('skipped: playwright-core is not installed (run npm ci in tests/e2e, as scripts/test.sh does)');
  process.exit(77);
}

const address = '127.0.0.250';
const deadlineMs = 15000;

// The driver as a child: one JSON call per line in, answers and events out.
class Driver {
  constructor(environment) {
    this.child = spawn(driverPath, ['--lan-address', address], { stdio: ['pipe', 'pipe', 'inherit'], env: environment });
    this.lines = [];
    this.waiters = [];
    this.nextId = 1;
    readline.createInterface({ input: this.child.stdout }).on('line', (text) => {
      this.lines.push(JSON.parse(text));
      this.settle();
    });
  }

  settle() {
    for (const waiter of [...this.waiters]) {
      const index = this.lines.findIndex(waiter.wanted);
      if (index < 0) continue;
      const [line] = this.lines.splice(index, 1);
      this.waiters.splice(this.waiters.indexOf(waiter), 1);
      clearTimeout(waiter.timer);
      waiter.resolve(line);
    }
  }

  // The first line (now or later) that `wanted` accepts, within the deadline.
  waitFor(wanted, what) {
    return new Promise((resolve, reject) => {
      const waiter = { wanted, resolve };
      waiter.timer = setTimeout(() => {
        this.waiters.splice(this.waiters.indexOf(waiter), 1);
        reject(new Error(`no ${what} within ${deadlineMs} ms`));
      }, deadlineMs);
      this.waiters.push(waiter);
      this.settle();
    });
  }

  async call(cmd, args = {}) {
    const id = this.nextId++;
    this.child.stdin.write(JSON.stringify({ id, cmd, args }) + '\n');
    const line = await this.waitFor((l) => l.id === id, `answer to ${cmd}`);
    if ('err' in line) throw new Error(`${cmd} failed: ${line.err}`);
    return line.ok;
  }

  event(name) {
    return this.waitFor((l) => l.event === name, `event ${name}`);
  }

  async end() {
    this.child.stdin.end();
    const exited = new Promise((resolve) => this.child.on('exit', resolve));
    const timer = setTimeout(() => this.child.kill('SIGKILL'), deadlineMs);
    const code = await exited;
    clearTimeout(timer);
    return code;
  }
}

const base = mkdtempSync(path.join(tmpdir(), 'yeru-lan-browser-'));
const workspace = path.join(base, 'notes');
mkdirSync(workspace);
writeFileSync(path.join(workspace, 'plan.md'), '# Plan\n');
const environment = {
  PATH: process.env.PATH,
  HOME: base,
  XDG_DATA_HOME: path.join(base, 'data'),
  XDG_CONFIG_HOME: path.join(base, 'config'),
};

const driver = new Driver(environment);
let browserContext;
let passed = 0;
const step = (name) => {
  passed += 1;
  console.log(`ok ${passed} - ${name}`);
};

try {
  const status = await driver.call('lan_share_start', { root: workspace });
  assert.equal(status.running, true);
  const origin = `http://${address}:${status.port}`;
  assert.ok(status.url.startsWith(`${origin}/pair#t=`), status.url);
  step('the share started on the loopback address');

  browserContext = await chromium.launchPersistentContext(path.join(base, 'browser-profile'), {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
    viewport: { width: 480, height: 640 },
  });
  const page = browserContext.pages()[0] ?? (await browserContext.newPage());

  // The page sends the token from the fragment; the host hears of the request.
  const pairRequest = driver.event('yeru:lan-share-pair');
  await page.goto(status.url);
  const { payload } = await pairRequest;
  // A Linux browser names no system the label knows; Chrome it knows.
  assert.equal(payload.name, '浏览器 · Chrome');
  assert.equal(payload.ip, '127.0.0.1');
  await page.waitForFunction(() => document.getElementById('msg')?.textContent === '正在等待主机确认…');
  mkdirSync(artefacts, { recursive: true });
  await page.screenshot({ path: path.join(artefacts, 'lan-share-pairing.png') });
  step('the pairing page asked the host (screenshot saved)');

  // The host approves; the page's next poll sets the cookie and goes to the entry page.
  assert.equal(await driver.call('lan_share_pair_decision', { requestId: payload.requestId, allow: true, permission: 'write' }), null);
  await page.waitForURL(`${origin}/`, { timeout: deadlineMs });
  assert.equal(await page.title(), 'Yeru');
  step('approved from the host, the browser landed on the entry page');

  const cookies = await browserContext.cookies(origin);
  const device = cookies.find((c) => c.name === 'yeru_lan');
  assert.ok(device, JSON.stringify(cookies));
  assert.equal(device.value.length, 43);
  assert.equal(device.httpOnly, true);
  assert.equal(device.sameSite, 'Strict');
  assert.equal(device.path, '/');
  const lifetime = device.expires - Date.now() / 1000;
  assert.ok(Math.abs(lifetime - 2592000) < 300, `cookie lifetime ${lifetime}`);
  assert.equal(await page.evaluate(() => document.cookie.includes('yeru_lan')), false);
  step('the device cookie is HttpOnly, SameSite=Strict, Path=/ and lasts 30 days');

  const client = await page.evaluate(() => ({
    scripts: [...document.head.querySelectorAll('script')].map((s) => s.getAttribute('src')),
    inBody: document.body.querySelectorAll('script[src="/lan-client.js"]').length,
    config: window.__YERU_LAN_CLIENT__,
  }));
  assert.deepEqual(client.scripts, ['/lan-client.js']);
  assert.equal(client.inBody, 0);
  assert.deepEqual(client.config, { api: '/api', permission: 'write', hostLocked: false });
  step('the entry page loaded the client script, which says "write"');

  // The fallback for pages without crypto.randomUUID (plain HTTP off loopback).
  const uuid = await page.evaluate(async () => {
    const script = await (await fetch('/lan-client.js')).text();
    delete Crypto.prototype.randomUUID;
    (0, eval)(script);
    return crypto.randomUUID();
  });
  assert.match(uuid, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  step('the client script supplies a version 4 crypto.randomUUID');

  // The page takes the edit lock and writes the note as the front end does.
  const changed = driver.event('yeru:lan-share-changed');
  const write = await page.evaluate(async () => {
    const headers = { 'content-type': 'application/json', 'x-yeru-request': '1' };
    const session = await (await fetch('/api/session')).json();
    const tree = await (await fetch('/api/tree')).json();
    const note = await (await fetch('/api/text?path=plan.md')).json();
    const seen = note.mtime;
    const lock = await fetch('/api/locks', { method: 'POST', headers, body: JSON.stringify({ path: 'plan.md' }) });
    const put = await fetch('/api/text', {
      method: 'PUT',
      headers,
      body: JSON.stringify({ path: 'plan.md', text: '# Plan\n\n从浏览器写入\n', expectedMtime: seen }),
    });
    const stale = await fetch('/api/text', {
      method: 'PUT',
      headers,
      body: JSON.stringify({ path: 'plan.md', text: 'stale', expectedMtime: seen }),
    });
    return { session, tree, note, lock: await lock.json(), put: put.status, written: await put.json(), stale: [stale.status, await stale.json()] };
  });
  assert.equal(write.session.permission, 'write');
  assert.deepEqual(write.tree.entries.map((e) => e.path), ['plan.md']);
  assert.equal(write.note.text, '# Plan\n');
  assert.equal(write.note.encoding, 'UTF-8');
  assert.equal(write.note.mtime, write.tree.entries[0].mtime);
  assert.deepEqual(write.lock, { expiresIn: 120, ok: true });
  assert.equal(write.put, 200, JSON.stringify(write.written));
  assert.equal(readFileSync(path.join(workspace, 'plan.md'), 'utf8'), '# Plan\n\n从浏览器写入\n');
  assert.equal((await changed).payload, 'plan.md');
  assert.equal(write.stale[0], 409);
  assert.equal(write.stale[1].error, 'conflict');
  assert.equal(readFileSync(path.join(workspace, write.stale[1].conflictPath), 'utf8'), 'stale');
  step('the page read the note, and its write reached the disk; a stale one went to a conflict copy');

  await browserContext.close();
  browserContext = undefined;
  assert.equal(await driver.call('lan_share_stop'), null);
  await driver.event('yeru:lan-share-stopped');
  assert.equal(await driver.end(), 0);
  step('the share stopped and the driver ended cleanly');
  console.log(`${passed} passed, 0 failed`);
} catch (error) {
  console.error(error);
  console.log(`${passed} passed, 1 failed`);
  process.exitCode = 1;
} finally {
  if (browserContext) await browserContext.close().catch(() => {});
  if (driver.child.exitCode === null) driver.child.kill('SIGKILL');
  if (existsSync(base)) rmSync(base, { recursive: true, force: true });
}
