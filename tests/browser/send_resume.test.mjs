// The send page finishing uploads by itself on the real server, reached on
// this machine's LAN address: the network gone for a while, the server killed
// and started again (also without chunks it had answered), the page reloaded
// and the file picked again; and a file larger than the server's free space.
// Every file ends byte-identical.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, readdirSync, existsSync, rmSync, statfsSync,
  openSync, ftruncateSync, closeSync, writeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startBrowser, deviceHost, artifactsDir, freePort, spawnProgram } from './support.mjs';

const CHUNK = 10 * 1024 * 1024;
const SIZE = 60 * 1024 * 1024;  // six chunks
const DEVICE = deviceHost();
// Slow enough that the test can act in the middle of an upload.
const UPLOAD_BYTES_PER_SECOND = 12 * 1024 * 1024;

let dir;
let port;
let program;
let browser;

// The real program on one port and one data folder, so that it can be killed
// and started again on both. An exit nobody asked for is told with the end of
// what the server printed.
async function startProgram() {
  const child = await spawnProgram(dir);
  child.once('exit', (code, signal) => {
    if (program === child) console.error(`the server exited by itself (${signal || code}):\n${child.printed().slice(-4000)}`);
  });
  return child;
}

async function stopProgram(signal = 'SIGTERM') {
  const child = program;
  program = null;
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((done) => child.once('exit', done));
  child.kill(signal);
  await exited;
}

before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'tarnwell-resume-'));
  port = await freePort();
  mkdirSync(join(dir, 'home'));
  mkdirSync(join(dir, 'files'));
  mkdirSync(join(dir, 'appdata', 'Tarnwell'), { recursive: true });
  writeFileSync(join(dir, 'appdata', 'Tarnwell', 'config.json'), JSON.stringify({ port }));
  program = await startProgram();
  const approved = await fetch(`http://127.0.0.1:${port}/api/approve-ip`, {
    method: 'POST', body: JSON.stringify({ ip: DEVICE.ip }),
  });
  assert.equal(approved.status, 200);
  browser = await startBrowser();
});

after(async () => {
  await browser?.close();
  await stopProgram();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

const sharedDir = () => join(dir, 'home', 'Downloads', 'ServerUploads');

// A file on disk, so that picking it again gives the same name, size and time.
function makeFile(name, seed, size = SIZE) {
  const bytes = Buffer.alloc(size);
  for (let i = 0; i < size; i += 4) bytes.writeUInt32LE(((i * 2654435761) ^ seed) >>> 0, i);
  const path = join(dir, 'files', name);
  writeFileSync(path, bytes);
  return { path, bytes };
}

// A send page on the LAN address with its upload throttled; `posted` counts
// the chunk bytes it posts, `replies` the chunks the server acknowledged.
async function openSend() {
  const context = await browser.newContext();
  const page = await context.newPage();
  const cdp = await context.newCDPSession(page);
  await cdp.send('Network.enable');
  // Chromium's own offline mode, as context.setOffline sets it, but keeping
  // the throttle: new requests fail, those under way go on.
  const network = (offline) => cdp.send('Network.emulateNetworkConditions', {
    offline, latency: 0, downloadThroughput: -1, uploadThroughput: UPLOAD_BYTES_PER_SECOND,
  });
  await network(false);
  const state = { posted: 0, replies: 0, statusQueries: 0 };
  // Every file here is a whole number of chunks.
  const chunkBytes = (r) => (r.url().endsWith('/upload') && r.headers()['x-chunk-index'] !== undefined ? CHUNK : 0);
  page.on('request', (r) => {
    if (r.url().includes('/api/upload-status')) state.statusQueries += 1;
    state.posted += chunkBytes(r);
  });
  // A request that found no server or no network posted nothing; one cut off
  // midway counts whole.
  page.on('requestfailed', (r) => {
    if (/CONNECTION_REFUSED|INTERNET_DISCONNECTED/.test(r.failure()?.errorText)) state.posted -= chunkBytes(r);
  });
  page.on('response', (r) => {
    if (r.url().endsWith('/upload') && r.status() === 200) state.replies += 1;
  });
  await page.goto(`http://${DEVICE.host}:${port}/send`);
  assert.equal(await page.title(), 'TarnWell - Send Files');
  // Closing a context whose uploads were throttled through DevTools can stall
  // in chromium: the emulation is lifted and the session let go first, and
  // the close is not waited for beyond a few seconds (the checks are done).
  const close = async () => {
    await cdp.send('Network.emulateNetworkConditions', {
      offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: -1,
    }).catch(() => {});
    await cdp.detach().catch(() => {});
    await Promise.race([context.close(), new Promise((r) => setTimeout(r, 10000))]);
  };
  return { context, page, cdp, state, network, close };
}

async function pickAndSend(page, path) {
  await page.setInputFiles('#fileInput', path);
  await page.click('#uploadBtn');
}

async function until(check, what, timeout = 60000) {
  const end = Date.now() + timeout;
  while (!(await check())) {
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, 50));
  }
}

async function complete(page, rows = ['Complete']) {
  // An upload that ends in an error says so at once rather than by a timeout.
  const button = page.locator('#uploadBtn', { hasText: /Complete!|Error:/ });
  await button.waitFor({ timeout: 120000 });
  assert.equal(await button.innerText(), 'Complete!');
  assert.deepEqual(await page.locator('.file-status').allInnerTexts(), rows);
  assert.equal(await page.locator('#progressPercent').innerText(), '100%');
}

function assertStored(name, bytes) {
  assert.deepEqual(readdirSync(sharedDir()).filter((n) => n.startsWith(name.replace(/\.bin$/, ''))), [name],
    'one copy, under its own name');
  assert.ok(readFileSync(join(sharedDir(), name)).equals(bytes), `${name} is byte-identical`);
}

test('the network gone for 12 s in the middle of an upload: the page waits, says so, and finishes by itself', async (t) => {
  const { path, bytes } = makeFile('offline.bin', 1);
  const { page, state, network, close } = await openSend();
  await pickAndSend(page, path);
  await until(() => state.replies >= 1, 'the first chunk');
  await network(true);
  const notice = page.locator('#progressNotice');
  await notice.filter({ hasText: /^Connection lost\. Waiting for the network… retrying in \d+ s$/ }).waitFor({ timeout: 10000 });
  const percent = await page.locator('#progressPercent').innerText();
  assert.notEqual(percent, '0%', 'the progress so far stays shown');
  await page.screenshot({ path: join(artifactsDir('send_resume'), 'waiting_for_network.png') });
  await new Promise((r) => setTimeout(r, 12000));
  assert.equal(await page.locator('#uploadBtn').innerText(), 'Uploading...', 'still going after 12 s offline');
  await network(false);
  await complete(page);
  assert.equal(await notice.isHidden(), true);
  t.diagnostic(`posted ${(state.posted / SIZE).toFixed(2)} times the file's bytes`);
  assert.ok(state.posted <= 1.5 * SIZE, `posted ${state.posted} bytes for a file of ${SIZE}`);
  assertStored('offline.bin', bytes);
  await close();
});

test('the server killed in the middle and started again: the page finishes by itself, posting at most 1.5 times the file', async (t) => {
  // Ten chunks: the three in flight at the kill count whole, though they were
  // cut off partway.
  const size = 10 * CHUNK;
  const { path, bytes } = makeFile('killed.bin', 2, size);
  const { page, state, close } = await openSend();
  await pickAndSend(page, path);
  await until(() => state.replies >= 2, 'two chunks');
  await stopProgram('SIGKILL');
  await page.locator('#progressNotice', { hasText: 'Waiting for the network…' }).waitFor({ timeout: 10000 });
  await new Promise((r) => setTimeout(r, 2000));
  program = await startProgram();
  await complete(page);
  assertStored('killed.bin', bytes);
  t.diagnostic(`posted ${(state.posted / size).toFixed(2)} times the file's bytes`);
  assert.ok(state.posted <= 1.5 * size, `posted ${state.posted} bytes for a file of ${size}`);
  await close();
});

// As a crash leaves the chunks it answered before they were on the disk: no
// mark, and their places in the upload's data file read as zeros. Here every
// chunk marked is taken for one; returns how many.
function forgetMarkedChunks() {
  const staging = join(sharedDir(), '.temp');
  // Uploads joined before leave a folder with only their record; the one
  // under way holds the data file.
  const folders = readdirSync(staging)
    .filter((n) => n.startsWith('chunk_') && existsSync(join(staging, n, '.upload.data')));
  assert.equal(folders.length, 1);
  const folder = join(staging, folders[0]);
  const marks = readdirSync(folder).filter((n) => n.startsWith('placed_'));
  const data = openSync(join(folder, '.upload.data'), 'r+');
  for (const mark of marks) {
    const [, index, length] = mark.split('_').map(Number);
    writeSync(data, Buffer.alloc(length), 0, length, index * CHUNK);
    rmSync(join(folder, mark));
  }
  closeSync(data);
  return marks.length;
}

for (const way of [
  { what: 'in its first run', name: 'forgotten.bin', seed: 4, reload: false },
  { what: 'resumed after a reload', name: 'forgotten_resumed.bin', seed: 5, reload: true },
]) {
  test(`the server started again without chunks it had answered, ${way.what}: the page sends them again and finishes by itself`, async (t) => {
    const size = 8 * CHUNK;
    const { path, bytes } = makeFile(way.name, way.seed, size);
    const { page, state, close } = await openSend();
    await pickAndSend(page, path);
    await until(() => state.replies >= 2, 'two chunks');
    if (way.reload) {
      await page.reload();
      await pickAndSend(page, path);
      await page.locator('#progressNotice', { hasText: /^Resuming: [2-7] of 8 chunks already on the server$/ })
        .waitFor({ timeout: 10000 });
      const before = state.replies;
      await until(() => state.replies >= before + 2, 'two chunks after the reload');
    }
    state.statusQueries = 0;
    await stopProgram('SIGKILL');
    const forgotten = forgetMarkedChunks();
    assert.ok(forgotten >= 1, 'chunks marked at the kill');
    program = await startProgram();
    await complete(page);
    assertStored(way.name, bytes);
    assert.ok(state.statusQueries >= 1, 'the page asked what the server holds');
    t.diagnostic(`${forgotten} chunks forgotten; posted ${(state.posted / size).toFixed(2)} times the file's bytes`);
    await close();
  });
}

test('a reload in the middle and the same file picked again: only what the server lacks is sent', async (t) => {
  const { path, bytes } = makeFile('reloaded.bin', 3);
  const { page, state, close } = await openSend();
  await pickAndSend(page, path);
  await until(() => state.replies >= 3, 'three chunks');
  await page.reload();  // whatever was in flight is lost with the page
  state.posted = 0;
  state.statusQueries = 0;
  await pickAndSend(page, path);
  await page.locator('#progressNotice', { hasText: /^Resuming: [3-5] of 6 chunks already on the server$/ })
    .waitFor({ timeout: 10000 });
  await page.screenshot({ path: join(artifactsDir('send_resume'), 'resuming.png') });
  await complete(page);
  assertStored('reloaded.bin', bytes);
  assert.equal(state.statusQueries, 1);
  t.diagnostic(`posted ${(state.posted / SIZE).toFixed(2)} times the file's bytes after the reload`);
  assert.ok(state.posted <= 0.75 * SIZE, `posted ${state.posted} bytes after the reload for a file of ${SIZE}`);

  // Joined, the file's id is forgotten: picking it again sends it anew.
  await page.goto(`http://${DEVICE.host}:${port}/send`);
  state.posted = 0;
  await pickAndSend(page, path);
  await complete(page, ['Saved as reloaded_1.bin']);
  assert.equal(state.posted, SIZE);
  assert.ok(readFileSync(join(sharedDir(), 'reloaded_1.bin')).equals(bytes));
  await close();
});

test('a reload by a browser the server now tells apart (a new version): the page begins the file again under a new id', async () => {
  const { path, bytes } = makeFile('updated.bin', 6);
  const { page, cdp, state, close } = await openSend();
  await pickAndSend(page, path);
  await until(() => state.replies >= 3, 'three chunks');
  // Another user agent makes another client: the upload begun is not its own.
  await cdp.send('Network.setUserAgentOverride', { userAgent: 'Mozilla/5.0 (X11; Linux x86_64) Chromium/999.0' });
  await page.reload();
  state.posted = 0;
  await pickAndSend(page, path);
  await complete(page);
  assertStored('updated.bin', bytes);
  assert.ok(state.posted >= SIZE, 'the whole file was sent again');
  await close();
});

test('a file larger than the free space is refused at once with the server\'s text in the button', async () => {
  // A sparse file: the browser reads only its first chunk.
  const free = statfsSync(dir).bavail * statfsSync(dir).bsize;
  const path = join(dir, 'files', 'huge.bin');
  const fd = openSync(path, 'w');
  ftruncateSync(fd, Math.ceil((free + 1024 ** 3) / CHUNK) * CHUNK);
  closeSync(fd);
  const { page, close } = await openSend();
  const posts = [];
  page.on('request', (r) => { if (r.url().endsWith('/upload')) posts.push(r.headers()['x-chunk-index']); });
  await pickAndSend(page, path);
  await page.locator('#uploadBtn', { hasText: 'Error:' }).waitFor({ timeout: 20000 });
  assert.match(await page.locator('#uploadBtn').innerText(),
    /^Error: Not enough space on the server: \d+(\.\d+)? [KMGT]?B needed, \d+(\.\d+)? [KMGT]?B free$/);
  assert.deepEqual(await page.locator('.file-status').allInnerTexts(), ['Failed']);
  await page.waitForTimeout(1500);
  assert.deepEqual(posts, ['0'], 'the first chunk only, and no second attempt');
  assert.equal(existsSync(join(sharedDir(), 'huge.bin')), false);
  await page.screenshot({ path: join(artifactsDir('send_resume'), 'not_enough_space.png') });
  await close();
  rmSync(path);
});
