// A device that is not yet admitted waits on the approval page, which follows
// the desktop user's decision on its own.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, startBrowser } from './support.mjs';

// The browser reaches the server under a name that is not this machine's
// (mapped to 127.0.0.1 inside chromium), so it counts as a new device whose
// address is 127.0.0.1, not as the local machine.
const HOST = 'device.test';
const DEVICE = '127.0.0.1';
let server;
let browser;

before(async () => {
  server = await startServer();
  browser = await startBrowser();
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

test('a new device waits, sees a block, and gets in once approved', async () => {
  const page = await browser.newPage();
  const checks = [];
  page.on('request', (request) => {
    if (request.url().endsWith('/api/check-auth')) checks.push(Date.now());
  });
  const loaded = Date.now();
  await page.goto(server.url(HOST, '/files?tab=1'));
  assert.equal(await page.title(), 'Waiting for Approval - TarnWell');
  assert.equal(await page.locator('.ip-badge').innerText(), `Your IP: ${DEVICE}`);
  assert.match(await page.locator('.refresh-hint').innerText(), /refresh every 5 seconds/);
  const scroll = await page.evaluate(() => document.documentElement.scrollHeight <= window.innerHeight);
  assert.ok(scroll, 'the page does not scroll');

  const pending = await server.admin('/api/pending-requests');
  assert.ok(DEVICE in pending.json, 'the device is listed as waiting');

  // The first check comes 5 s after the page loaded, not at once.
  await page.waitForRequest((r) => r.url().endsWith('/api/check-auth'), { timeout: 8000 });
  assert.ok(checks[0] - loaded >= 4500, `first check after ${checks[0] - loaded} ms`);

  assert.equal((await server.admin('/api/reject-ip', { ip: DEVICE })).status, 200);
  await page.locator('h1', { hasText: 'Access Denied' }).waitFor({ timeout: 8000 });
  assert.match(await page.locator('body').innerText(), /Your request was rejected by the administrator\.\nYou cannot access this server\./);

  // Polling goes on after a denial: approving now brings the requested page.
  assert.equal((await server.admin('/api/approve-ip', { ip: DEVICE })).status, 200);
  await page.waitForFunction(() => !document.title.startsWith('Waiting') && !document.body.innerText.includes('Access Denied'),
    null, { timeout: 12000 });
  assert.ok(page.url().endsWith('/files?tab=1'), 'the reload keeps the address that was asked for');
  await page.close();
});

test('a forwarded address is shown as text', async () => {
  const page = await browser.newPage({ extraHTTPHeaders: { 'X-Forwarded-For': '<b>bold</b>' } });
  await page.goto(server.url('127.0.0.1', '/'));
  assert.equal(await page.locator('.ip-badge').innerText(), 'Your IP: <b>bold</b>');
  assert.equal(await page.locator('.ip-badge b').count(), 0);
  await page.close();
});
