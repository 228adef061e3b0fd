// Real outages under a running upload: chromium runs in a network namespace
// of its own, joined to this machine by a veth pair, and reaches the server on
// the host's end of the pair as a phone reaches it over Wi-Fi. The outages are
// packets dropped (nftables, inside the namespace), the namespace's link taken
// down, and the server stopped and started again. For each the page says
// "Connection lost" within 12 s, goes on within 3 s of the network's return,
// and the file arrives byte-identical; a file cancelled meanwhile is dropped
// on the server once it is back. Needs root (namespaces, nft); skipped
// otherwise.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, rmSync, chmodSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startBrowser, artifactsDir, freePort, spawnProgram } from './support.mjs';

const CHUNK = 10 * 1024 * 1024;
const SIZE = 8 * CHUNK;
const UPLOAD_BYTES_PER_SECOND = 8 * 1024 * 1024;
const LOST = /^Connection lost\. Waiting for the network… retrying in (\d+) s$/;

function have(command) {
  try {
    execFileSync('sh', ['-c', `command -v ${command}`], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

const SKIP = process.getuid?.() !== 0 ? 'needs root for a network namespace'
  : !have('ip') ? 'needs ip (iproute2)' : !have('nft') ? 'needs nft (nftables)' : false;

// Names and addresses of this run's namespace, from the process id, so that
// runs side by side do not meet.
const TAG = String(process.pid % 100000);
const NS = `twup${TAG}`;
const HOST_LINK = `twh${TAG}`;
const NS_LINK = `twn${TAG}`;
const NET = `10.${100 + (process.pid % 100)}.${(process.pid >> 7) % 250}`;
const SERVER_IP = `${NET}.1`;
const DEVICE_IP = `${NET}.2`;

let dir;
let port;
let program;
let browser;

const sh = (...args) => execFileSync(args[0], args.slice(1), { stdio: ['ignore', 'pipe', 'pipe'] }).toString();
const inNs = (...args) => sh('ip', 'netns', 'exec', NS, ...args);

// The real program on one port and one data folder, so that it can be
// stopped and started again on both.
const startProgram = () => spawnProgram(dir);

async function stopProgram() {
  const child = program;
  program = null;
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((done) => child.once('exit', done));
  child.kill('SIGTERM');
  await exited;
}

function makeNamespace() {
  sh('ip', 'netns', 'add', NS);
  sh('ip', 'link', 'add', HOST_LINK, 'type', 'veth', 'peer', 'name', NS_LINK);
  sh('ip', 'link', 'set', NS_LINK, 'netns', NS);
  sh('ip', 'addr', 'add', `${SERVER_IP}/30`, 'dev', HOST_LINK);
  sh('ip', 'link', 'set', HOST_LINK, 'up');
  inNs('ip', 'addr', 'add', `${DEVICE_IP}/30`, 'dev', NS_LINK);
  inNs('ip', 'link', 'set', NS_LINK, 'up');
  inNs('ip', 'link', 'set', 'lo', 'up');
}

function removeNamespace() {
  try { sh('ip', 'link', 'del', HOST_LINK); } catch { /* gone with the namespace */ }
  try { sh('ip', 'netns', 'del', NS); } catch { /* never made */ }
}

before(async () => {
  if (SKIP) return;
  dir = mkdtempSync(join(tmpdir(), 'tarnwell-outages-'));
  port = await freePort();
  mkdirSync(join(dir, 'home'));
  mkdirSync(join(dir, 'files'));
  mkdirSync(join(dir, 'appdata', 'Tarnwell'), { recursive: true });
  writeFileSync(join(dir, 'appdata', 'Tarnwell', 'config.json'), JSON.stringify({ port }));
  removeNamespace();
  makeNamespace();
  program = await startProgram();
  const approved = await fetch(`http://127.0.0.1:${port}/api/approve-ip`, {
    method: 'POST', body: JSON.stringify({ ip: DEVICE_IP }),
  });
  assert.equal(approved.status, 200);
  // chromium started inside the namespace: a wrapper that enters it first.
  const wrapper = join(dir, 'chromium-in-namespace');
  const chromium = sh('sh', '-c', 'command -v chromium || command -v chromium-browser || command -v google-chrome').trim();
  writeFileSync(wrapper, `#!/bin/sh\nexec ip netns exec ${NS} ${process.env.CHROMIUM || chromium} "$@"\n`);
  chmodSync(wrapper, 0o755);
  const saved = process.env.CHROMIUM;
  process.env.CHROMIUM = wrapper;
  try {
    browser = await startBrowser();
  } finally {
    if (saved === undefined) delete process.env.CHROMIUM;
    else process.env.CHROMIUM = saved;
  }
});

after(async () => {
  if (SKIP) return;
  await browser?.close();
  await stopProgram();
  removeNamespace();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

const sharedDir = () => join(dir, 'home', 'Downloads', 'ServerUploads');

function makeFile(name, seed) {
  const bytes = Buffer.alloc(SIZE);
  for (let i = 0; i < SIZE; i += 4) bytes.writeUInt32LE(((i * 2654435761) ^ seed) >>> 0, i);
  const path = join(dir, 'files', name);
  writeFileSync(path, bytes);
  return { path, bytes };
}

async function until(check, what, timeout) {
  const end = Date.now() + timeout;
  while (!(await check())) {
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, 50));
  }
}

const dropRules = (on) => (on
  ? inNs('nft', `add table inet twoutage; add chain inet twoutage out { type filter hook output priority 0; policy accept; }; add rule inet twoutage out ip daddr ${SERVER_IP} drop`)
  : inNs('nft', 'delete table inet twoutage'));

const OUTAGES = [
  { what: 'packets dropped', name: 'dropped.bin', seed: 1, lasts: 14000,
    begin: () => dropRules(true), end: async () => dropRules(false) },
  { what: 'the link down', name: 'link_down.bin', seed: 2, lasts: 14000,
    begin: () => inNs('ip', 'link', 'set', NS_LINK, 'down'), end: async () => inNs('ip', 'link', 'set', NS_LINK, 'up') },
  { what: 'the server stopped', name: 'server_stopped.bin', seed: 3, lasts: 5000,
    begin: () => stopProgram(), end: async () => { program = await startProgram(); } },
];

// A send page at phone size in the namespace, with its upload throttled;
// `seen` counts the chunk requests and the chunks answered.
async function openSend() {
  const context = await browser.newContext({ viewport: { width: 375, height: 812 } });
  const page = await context.newPage();
  const cdp = await context.newCDPSession(page);
  await cdp.send('Network.enable');
  await cdp.send('Network.emulateNetworkConditions', {
    offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: UPLOAD_BYTES_PER_SECOND,
  });
  const seen = { requests: [], replies: 0, ids: new Set(), cancelReplies: [] };
  page.on('request', (r) => {
    if (!r.url().endsWith('/upload')) return;
    seen.requests.push(Date.now());
    seen.ids.add(r.headers()['x-file-id']);
  });
  page.on('response', (r) => {
    if (r.url().endsWith('/upload') && r.status() === 200) seen.replies += 1;
    if (r.url().endsWith('/api/upload-cancel')) seen.cancelReplies.push(r.status());
  });
  await page.goto(`http://${SERVER_IP}:${port}/send`);
  assert.equal(await page.title(), 'TarnWell - Send Files');
  const close = async () => {
    await cdp.send('Network.emulateNetworkConditions', {
      offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: -1,
    }).catch(() => {});
    await cdp.detach().catch(() => {});
    await Promise.race([context.close(), new Promise((r) => setTimeout(r, 10000))]);
  };
  return { page, seen, close };
}

for (const outage of OUTAGES) {
  test(`an upload under ${outage.what}: "Connection lost" within 12 s, going on within 3 s of its end, the file intact`,
    { skip: SKIP }, async (t) => {
      const { path, bytes } = makeFile(outage.name, outage.seed);
      const { page, seen, close } = await openSend();
      await page.setInputFiles('#fileInput', path);
      await page.click('#uploadBtn');
      await until(() => seen.replies >= 1, 'the first chunk', 20000);

      const notice = page.locator('#progressNotice');
      const began = Date.now();
      await outage.begin();
      await notice.filter({ hasText: LOST }).waitFor({ timeout: 12000 });
      const lostAfter = Date.now() - began;
      t.diagnostic(`"Connection lost" ${lostAfter} ms after the outage began`);
      assert.ok(lostAfter <= 12000, `said within 12 s: ${lostAfter} ms`);
      assert.equal(await page.locator('#progressSpeed').innerText(), '0 B/s');
      assert.equal(await page.locator('#uploadBtn').innerText(), 'Uploading...');
      await page.screenshot({ path: join(artifactsDir('send_outages'), outage.name.replace('.bin', '.png')) });

      // A true countdown: it goes down a second at a time from the pause
      // between two status probes.
      const counts = [];
      while (Date.now() - began < outage.lasts) {
        const m = LOST.exec(await notice.innerText());
        if (m && counts[counts.length - 1] !== Number(m[1])) counts.push(Number(m[1]));
        await new Promise((r) => setTimeout(r, 100));
      }
      assert.ok(counts.every((n) => n >= 1 && n <= 2), `counted from 2 s: ${counts.join(', ')}`);
      assert.ok(counts.includes(1) && counts.includes(2), `counted down: ${counts.join(', ')}`);

      const before = seen.requests.length;
      await outage.end();
      const back = Date.now();
      await until(async () => seen.requests.length > before && await notice.isHidden(), 'the upload to go on', 10000);
      const resumedAfter = Date.now() - back;
      t.diagnostic(`going on ${resumedAfter} ms after the network's return`);
      assert.ok(resumedAfter <= 3000, `went on within 3 s: ${resumedAfter} ms`);

      const button = page.locator('#uploadBtn', { hasText: /Complete!|Error:/ });
      await button.waitFor({ timeout: 60000 });
      assert.equal(await button.innerText(), 'Complete!');
      assert.ok(readFileSync(join(sharedDir(), outage.name)).equals(bytes), `${outage.name} is byte-identical`);
      await close();
    });
}

test('a file cancelled while the server is away says so at once, and the server is told once it is back',
  { skip: SKIP }, async () => {
    const { path } = makeFile('cancelled_away.bin', 4);
    const { page, seen, close } = await openSend();
    await page.setInputFiles('#fileInput', path);
    await page.click('#uploadBtn');
    await until(() => seen.replies >= 1, 'the first chunk', 20000);
    await stopProgram();
    await page.locator('#progressNotice').filter({ hasText: LOST }).waitFor({ timeout: 12000 });
    await page.locator('.file-remove').click();
    await page.locator('.file-status', { hasText: /^Cancelled$/ }).waitFor({ timeout: 1000 });
    await page.locator('#uploadBtn', { hasText: /^Upload 1 file \(80 MB\)$/ }).waitFor({ timeout: 5000 });
    await page.screenshot({ path: join(artifactsDir('send_outages'), 'cancelled_away.png') });
    program = await startProgram();
    await until(() => seen.cancelReplies.length >= 1, 'the cancel to reach the server', 5000);
    assert.equal(await page.locator('.file-status').innerText(), 'Cancelled');
    assert.equal(existsSync(join(sharedDir(), 'cancelled_away.bin')), false);
    const [id] = [...seen.ids];
    await close();
    assert.equal(existsSync(join(sharedDir(), '.temp', 'chunk_' + id, '.upload.data')), false,
      'nothing staged of the cancelled upload');
  });
