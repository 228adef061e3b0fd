// The send page in chromium on the real server, reached on this machine's
// LAN address as a phone would: whole files and chunks at the edge, a chunk
// that fails once, and refused uploads.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { startServer, startBrowser, deviceHost } from './support.mjs';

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

const shared = (name) => join(server.home, 'Downloads', 'ServerUploads', name);

function pattern(size, seed) {
  const bytes = Buffer.alloc(size);
  for (let i = 0; i < size; i++) bytes[i] = (i * 31 + seed) & 0xff;
  return bytes;
}

async function setUploads(allowed) {
  const key = allowed ? 'ips_allow_upload' : 'ips_download_only';
  assert.equal((await server.admin('/api/admin/permissions', { [key]: [DEVICE.ip] })).status, 200);
}

// A send page with its upload requests and console lines recorded.
async function openSend() {
  const page = await browser.newPage();
  const uploads = [];
  const consoleLines = [];
  page.on('request', (r) => {
    if (r.url().endsWith('/upload')) {
      const h = r.headers();
      uploads.push({ chunk: h['x-chunk-index'], total: h['x-total-chunks'], type: h['content-type'] });
    }
  });
  page.on('console', (m) => consoleLines.push(m.text()));
  await page.goto(server.url(DEVICE.host, '/send'));
  assert.equal(await page.title(), 'TarnWell - Send Files');
  return { page, uploads, consoleLines };
}

test('a file of exactly one chunk goes whole, one byte more goes as two chunks', async () => {
  const { page, uploads } = await openSend();
  const exact = pattern(CHUNK, 1);
  const over = pattern(CHUNK + 1, 2);
  await page.setInputFiles('#fileInput', [
    { name: 'exact.bin', mimeType: 'application/octet-stream', buffer: exact },
    { name: 'over <b>.bin', mimeType: 'application/octet-stream', buffer: over },
  ]);
  assert.equal(await page.locator('#uploadBtn').innerText(), 'Upload 2 files (20 MB)');
  assert.deepEqual(await page.locator('.file-item-name').allInnerTexts(), ['exact.bin', 'over <b>.bin']);
  assert.equal(await page.locator('.file-item-name b').count(), 0);
  assert.deepEqual(await page.locator('.file-status').allInnerTexts(), ['Pending', 'Pending']);
  await page.click('#uploadBtn');
  await page.locator('#uploadBtn', { hasText: 'Complete!' }).waitFor({ timeout: 30000 });
  assert.deepEqual(await page.locator('.file-status').allInnerTexts(), ['Complete', 'Complete']);
  assert.equal(await page.locator('#progressPercent').innerText(), '100%');
  assert.match(await page.locator('#progressDetails').innerText(),
    /^File 2 of 2 \| Chunk 2\/2 \| Uploaded: 20 MB \/ 20 MB$/);

  assert.equal(uploads.length, 3);
  assert.equal(uploads[0].chunk, undefined, 'the first file is one multipart upload');
  assert.match(uploads[0].type, /^multipart\/form-data; boundary=/);
  assert.deepEqual(uploads.slice(1), [
    { chunk: '0', total: '2', type: 'application/octet-stream' },
    { chunk: '1', total: '2', type: 'application/octet-stream' },
  ]);
  assert.ok(readFileSync(shared('exact.bin')).equals(exact));
  assert.ok(readFileSync(shared('over <b>.bin')).equals(over));
  await page.waitForURL(/\/files$/, { timeout: 5000 });
  await page.close();
});

test('while a file goes up, the page animates nothing but its spinner', async () => {
  // Throttled, so that the upload lasts a few seconds of redraws; anything
  // else that animates would keep the page drawing every frame meanwhile.
  const { page } = await openSend();
  const cdp = await page.context().newCDPSession(page);
  const throttle = (bytesPerSecond) => cdp.send('Network.emulateNetworkConditions', {
    offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: bytesPerSecond,
  });
  await throttle(12 * 1024 * 1024);
  const data = pattern(4 * CHUNK, 5);
  await page.setInputFiles('#fileInput', [{ name: 'steady.bin', mimeType: 'application/octet-stream', buffer: data }]);
  await page.click('#uploadBtn');
  await page.locator('#progressPercent', { hasText: /^[1-9]\d?%$/ }).waitFor({ timeout: 10000 });
  const seen = new Set();
  for (let i = 0; i < 8; i++) {
    const running = await page.evaluate(() => document.getAnimations()
      .filter((a) => a.playState === 'running')
      .map((a) => a.animationName || 'transition of ' + a.transitionProperty + ' on ' + a.effect.target.className));
    running.forEach((name) => seen.add(name));
    await page.waitForTimeout(150);
  }
  assert.deepEqual([...seen], ['send-spin']);
  await page.locator('#uploadBtn', { hasText: 'Complete!' }).waitFor({ timeout: 30000 });
  assert.ok(readFileSync(shared('steady.bin')).equals(data));
  await throttle(-1);
  await cdp.detach();
  await page.close();
});

test('a chunk that fails once is sent again after a second', async () => {
  await setUploads(false);
  const { page, consoleLines } = await openSend();
  const data = pattern(CHUNK + 5, 3);
  await page.setInputFiles('#fileInput', [{ name: 'retry.bin', mimeType: 'application/octet-stream', buffer: data }]);
  const refused = page.waitForResponse((r) => r.url().endsWith('/upload') && r.status() === 403);
  await page.click('#uploadBtn');
  await refused;
  await setUploads(true);  // the retry 1 s later is admitted
  await page.locator('#uploadBtn', { hasText: 'Complete!' }).waitFor({ timeout: 20000 });
  assert.ok(consoleLines.includes('Chunk 0 attempt 1 failed: This IP is restricted to download only.'),
    consoleLines.join('\n'));
  assert.ok(!consoleLines.some((l) => l.includes('attempt 2')), consoleLines.join('\n'));
  assert.ok(readFileSync(shared('retry.bin')).equals(data));
  await page.close();
});

test('a device that may not upload sees the server\'s reason, small files at once, chunks after three attempts', async () => {
  await setUploads(false);
  try {
    let { page } = await openSend();
    await page.setInputFiles('#fileInput', [{ name: 'small.txt', mimeType: 'text/plain', buffer: Buffer.from('hello') }]);
    await page.click('#uploadBtn');
    await page.locator('#uploadBtn', { hasText: 'Error:' }).waitFor({ timeout: 5000 });
    assert.equal(await page.locator('#uploadBtn').innerText(), 'Error: This IP is restricted to download only.');
    assert.deepEqual(await page.locator('.file-status').allInnerTexts(), ['Failed']);
    assert.deepEqual((await page.locator('#uploadError').innerText()).split('\n'), [
      'This device may only download files. You can still browse and download from the Files page.',
      'The server says: This IP is restricted to download only.',
    ]);
    assert.equal(await page.locator('#uploadBtn').isEnabled(), true);
    await page.close();

    ({ page } = await openSend());
    await page.setInputFiles('#fileInput', [
      { name: 'large.bin', mimeType: 'application/octet-stream', buffer: pattern(CHUNK + 1, 4) },
      { name: 'never.txt', mimeType: 'text/plain', buffer: Buffer.from('x') },
    ]);
    const started = Date.now();
    await page.click('#uploadBtn');
    await page.locator('#uploadBtn', { hasText: 'Error:' }).waitFor({ timeout: 15000 });
    const took = Date.now() - started;
    assert.equal(await page.locator('#uploadBtn').innerText(), 'Error: This IP is restricted to download only.');
    assert.ok(took >= 2900, `three attempts 1 s and 2 s apart, took ${took} ms`);
    assert.deepEqual(await page.locator('.file-status').allInnerTexts(), ['Failed', 'Not sent']);
    assert.equal(existsSync(shared('never.txt')), false, 'files after the failed one are not tried');
    await page.close();
  } finally {
    await setUploads(true);
  }
});
