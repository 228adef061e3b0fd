// The send page's controls during a run, on the real server reached on this
// machine's LAN address: a row's cross and the Cancel button, leaving the
// page mid-upload, picking an unfinished file again, files stored under
// another name, the current speed with the time left, and a slow link that
// still moves.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync, existsSync, statSync, writeFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { startServer, startBrowser, deviceHost, artifactsDir } from './support.mjs';

const CHUNK = 10 * 1024 * 1024;
const DEVICE = deviceHost();
let server;
let browser;

before(async () => {
  server = await startServer();
  browser = await startBrowser();
  assert.equal((await server.admin('/api/approve-ip', { ip: DEVICE.ip })).status, 200);
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

const sharedDir = () => join(server.home, 'Downloads', 'ServerUploads');
const shots = () => artifactsDir('send_cancel');

function pattern(size, seed) {
  const bytes = Buffer.alloc(size);
  for (let i = 0; i + 4 <= size; i += 4) bytes.writeUInt32LE(((i * 2654435761) ^ seed) >>> 0, i);
  for (let i = size - (size % 4); i < size; i++) bytes[i] = (i + seed) & 0xff;
  return bytes;
}

// A file on disk, so that picking it again gives the same name, size and time.
function makeFile(name, size, seed) {
  const folder = join(server.home, 'picked');
  mkdirSync(folder, { recursive: true });
  const path = join(folder, name);
  const bytes = pattern(size, seed);
  writeFileSync(path, bytes);
  return { path, bytes };
}

// The bytes of chunks the server holds on its disk for an upload under
// `fileId` in its staging folder: its data file and any chunk files.
function stagedBytes(fileId) {
  const folder = join(sharedDir(), '.temp', 'chunk_' + fileId);
  if (!existsSync(folder)) return 0;
  let total = 0;
  for (const name of readdirSync(folder)) {
    if (name !== '.upload.data' && !/^chunk_\d+$/.test(name)) continue;
    total += statSync(join(folder, name)).blocks * 512;
  }
  return total;
}

// A send page at phone size with its upload throttled (bytes a second); the
// requests to /upload and /api/upload-cancel are recorded.
async function openSend(context, bytesPerSecond) {
  const page = await context.newPage();
  await page.setViewportSize({ width: 375, height: 812 });
  const cdp = await context.newCDPSession(page);
  await cdp.send('Network.enable');
  await cdp.send('Network.emulateNetworkConditions', {
    offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: bytesPerSecond,
  });
  const seen = { chunks: [], cancels: [], replies: 0, failed: [] };
  page.on('request', (r) => {
    if (r.url().endsWith('/upload')) {
      const h = r.headers();
      if (h['x-chunk-index'] !== undefined) {
        seen.chunks.push({ index: Number(h['x-chunk-index']), id: h['x-file-id'], size: h['x-file-size'] });
      }
    }
    if (r.url().endsWith('/api/upload-cancel')) seen.cancels.push(r.postDataJSON());
  });
  page.on('response', (r) => { if (r.url().endsWith('/upload') && r.status() === 200) seen.replies += 1; });
  page.on('requestfailed', (r) => { if (r.url().endsWith('/upload')) seen.failed.push(r.failure()?.errorText); });
  await page.goto(server.url(DEVICE.host, '/send'));
  const unthrottle = () => cdp.send('Network.emulateNetworkConditions', {
    offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: -1,
  }).catch(() => {});
  return { page, cdp, seen, unthrottle };
}

async function until(check, what, timeout = 30000) {
  const end = Date.now() + timeout;
  while (!(await check())) {
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, 50));
  }
}

const statuses = (page) => page.locator('.file-status').allInnerTexts();

for (const way of [
  { what: 'the row\'s cross', press: (page) => page.locator('.file-item').first().locator('.file-remove').click(),
    after: ['Cancelled', 'Complete'], shot: 'row_cancelled.png' },
  { what: 'the Cancel button', press: (page) => page.click('#cancelBtn'),
    after: ['Cancelled', 'Not sent'], shot: 'run_cancelled.png' },
]) {
  test(`${way.what} mid-upload stops the file, tells the server, and leaves nothing staged`, async () => {
    const context = await browser.newContext();
    const big = makeFile(`cancel ${way.shot}.bin`, 6 * CHUNK, 11);
    const small = makeFile(`after ${way.shot}.txt`, 1000, 12);
    const { page, seen, unthrottle } = await openSend(context, 12 * 1024 * 1024);
    await page.setInputFiles('#fileInput', [big.path, small.path]);
    await page.click('#uploadBtn');
    await until(() => seen.replies >= 1, 'the first chunk');
    assert.equal(await page.locator('.file-item').first().locator('.file-remove').getAttribute('aria-label'), 'Cancel');
    await way.press(page);
    await until(async () => (await statuses(page))[0] === 'Cancelled', 'the row to say Cancelled', 10000);
    await until(async () => (await statuses(page))[1] === way.after[1], 'the second row', 10000);
    assert.deepEqual(await statuses(page), way.after);
    await page.screenshot({ path: join(shots(), way.shot) });

    const id = seen.chunks[0].id;
    assert.deepEqual(seen.cancels, [{ file_id: id }], 'the server was told the cancelled id, once');
    assert.ok(seen.chunks.every((c) => c.id === id && c.size === String(6 * CHUNK)), 'every chunk names the file size');
    const chunksAtCancel = seen.chunks.length;
    await page.waitForTimeout(1500);
    assert.equal(seen.chunks.length, chunksAtCancel, 'no chunk of the cancelled file after the cancel');
    assert.equal(existsSync(join(sharedDir(), `cancel ${way.shot}.bin`)), false);
    const staged = stagedBytes(id);
    if (way.after[1] === 'Complete') {
      assert.ok(readFileSync(join(sharedDir(), `after ${way.shot}.txt`)).equals(small.bytes));
    } else {
      assert.equal(await page.locator('#progressNotice').innerText(), 'Upload cancelled');
      assert.equal(await page.locator('#uploadBtn').innerText(), 'Upload 2 files (60 MB)');
      assert.equal(existsSync(join(sharedDir(), `after ${way.shot}.txt`)), false);
    }

    // Cancelled, the file's id is forgotten: picked again, it begins anew.
    if (way.after[1] === 'Not sent') {
      await unthrottle();
      await page.goto(server.url(DEVICE.host, '/send'));
      seen.chunks.length = 0;
      await page.setInputFiles('#fileInput', big.path);
      await page.click('#uploadBtn');
      await page.locator('#uploadBtn', { hasText: /Complete!|Error:/ }).waitFor({ timeout: 30000 });
      assert.notEqual(seen.chunks[0].id, id);
      assert.ok(readFileSync(join(sharedDir(), `cancel ${way.shot}.bin`)).equals(big.bytes));
    }
    await unthrottle();
    await context.close();
    assert.equal(staged, 0, 'no staged bytes left of the cancelled upload');
  });
}

test('a later row\'s cross during the run skips that file; the others are sent', async () => {
  const context = await browser.newContext();
  const first = makeFile('first_of_three.bin', 3 * CHUNK, 16);
  const skipped = makeFile('skipped.txt', 100, 17);
  const last = makeFile('last_of_three.txt', 100, 18);
  const { page, seen, unthrottle } = await openSend(context, 12 * 1024 * 1024);
  const posted = [];
  page.on('request', (r) => { if (r.url().endsWith('/upload')) posted.push(r.postDataBuffer()?.length ?? 0); });
  await page.setInputFiles('#fileInput', [first.path, skipped.path, last.path]);
  await page.click('#uploadBtn');
  await until(() => seen.chunks.length >= 1, 'the first chunk');
  await page.locator('.file-item').nth(1).locator('.file-remove').click();
  assert.equal((await statuses(page))[1], 'Cancelled');
  await page.locator('#uploadBtn', { hasText: /Complete!|Error:/ }).waitFor({ timeout: 30000 });
  assert.deepEqual(await statuses(page), ['Complete', 'Cancelled', 'Complete']);
  assert.equal(existsSync(join(sharedDir(), 'skipped.txt')), false);
  assert.ok(readFileSync(join(sharedDir(), 'first_of_three.bin')).equals(first.bytes));
  assert.ok(readFileSync(join(sharedDir(), 'last_of_three.txt')).equals(last.bytes));
  assert.equal(posted.length, 4, 'three chunks and one whole file');
  await unthrottle();
  await context.close();
});

test('leaving mid-upload asks first; the file picked again resumes where it was', async () => {
  const context = await browser.newContext();
  const file = makeFile('leave.bin', 6 * CHUNK, 13);
  const first = await openSend(context, 12 * 1024 * 1024);
  await first.page.setInputFiles('#fileInput', file.path);
  await first.page.click('#uploadBtn');
  await until(() => first.seen.replies >= 2, 'two chunks');
  const asked = [];
  first.page.on('dialog', async (dialog) => {
    asked.push(dialog.type());
    await dialog.dismiss();  // stay
  });
  await first.page.evaluate(() => { window.location.reload(); });
  await until(() => asked.length >= 1, 'the question before leaving', 5000);
  assert.deepEqual(asked, ['beforeunload']);
  await first.page.waitForTimeout(500);
  assert.equal(await first.page.locator('#uploadBtn').innerText(), 'Uploading...', 'stayed, and still sending');
  await first.page.close({ runBeforeUnload: false });

  const again = await openSend(context, -1);
  await again.page.setInputFiles('#fileInput', file.path);
  await again.page.click('#uploadBtn');
  await again.page.locator('#progressNotice', { hasText: /^Resuming: [2-5] of 6 chunks already on the server$/ })
    .waitFor({ timeout: 10000 });
  await again.page.locator('#uploadBtn', { hasText: /Complete!|Error:/ }).waitFor({ timeout: 30000 });
  assert.equal(await again.page.locator('#uploadBtn').innerText(), 'Complete!');
  assert.ok(readFileSync(join(sharedDir(), 'leave.bin')).equals(file.bytes));
  // Nothing asks once the run is over.
  await again.page.close({ runBeforeUnload: true });
  await context.close();
});

for (const kind of [
  { what: 'whole', name: 'twice.txt', size: 1000 },
  { what: 'in chunks', name: 'the holiday video from the summer by the lake.bin', size: CHUNK + 7 },
]) {
  test(`a file sent ${kind.what} under a name already taken says under which name it was saved`, async () => {
    const context = await browser.newContext();
    const file = makeFile(kind.name, kind.size, 14);
    const { page } = await openSend(context, -1);
    await page.setInputFiles('#fileInput', [file.path, file.path]);
    await page.click('#uploadBtn');
    await page.locator('#uploadBtn', { hasText: /Complete!|Error:/ }).waitFor({ timeout: 30000 });
    const stem = kind.name.replace(/\.[a-z]+$/, '');
    const ext = kind.name.slice(stem.length);
    assert.deepEqual(await statuses(page), ['Complete', `Saved as ${stem}_1${ext}`]);
    assert.match(await page.locator('.file-status').nth(1).getAttribute('class'), /\bcomplete\b/);
    assert.ok(readFileSync(join(sharedDir(), `${stem}_1${ext}`)).equals(file.bytes));
    if (kind.what === 'in chunks') await page.screenshot({ path: join(shots(), 'saved_as.png') });
    await context.close();
  });
}

test('progress shows the current speed and the time left, and a slow link that still moves is never cut off', async () => {
  // 10 MiB and a byte at 600 KiB/s: the first chunk takes about 17 s, longer
  // than the time without progress after which a request counts as stalled.
  const context = await browser.newContext();
  const file = makeFile('slow.bin', CHUNK + 1, 15);
  const { page, seen, unthrottle } = await openSend(context, 600 * 1024);
  await page.setInputFiles('#fileInput', file.path);
  await page.click('#uploadBtn');
  const left = page.locator('#progressTimeLeft');
  await left.filter({ hasText: /^\d+ s left$/ }).waitFor({ timeout: 10000 });
  const speed = await page.locator('#progressSpeed').innerText();
  const m = /^(\d+(?:\.\d+)?) KB\/s$/.exec(speed);
  assert.ok(m, `speed in KB/s: ${speed}`);
  assert.ok(Number(m[1]) > 300 && Number(m[1]) < 900, `near the link's 600 KB/s: ${speed}`);
  await page.screenshot({ path: join(shots(), 'time_left.png') });
  const readings = [];
  for (let i = 0; i < 6; i++) {
    readings.push(Number(/^(\d+) s left$/.exec(await left.innerText())?.[1]));
    await page.waitForTimeout(1000);
  }
  assert.ok(readings[readings.length - 1] < readings[0], `the time left goes down: ${readings.join(', ')}`);
  await page.locator('#uploadBtn', { hasText: /Complete!|Error:/ }).waitFor({ timeout: 40000 });
  assert.equal(await page.locator('#uploadBtn').innerText(), 'Complete!');
  assert.deepEqual(seen.failed, [], 'no request was aborted');
  assert.deepEqual(seen.chunks.map((c) => c.index), [0, 1], 'each chunk sent once');
  assert.ok(readFileSync(join(sharedDir(), 'slow.bin')).equals(file.bytes));
  await unthrottle();
  await context.close();
});
