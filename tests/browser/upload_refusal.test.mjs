// A device that may not upload, on the real server reached on this machine's
// LAN address: the send page, the dashboard and the files page's new text
// file say so in words, with what the device may still do and the server's
// own reason, for a device set to download only and for uploads turned off
// for everyone alike.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { startServer, startBrowser, deviceHost, artifactsDir } from './support.mjs';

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

const NEXT = 'You can still browse and download from the Files page.';

async function until(check, what, timeout = 5000) {
  const end = Date.now() + timeout;
  while (!(await check())) {
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, 50));
  }
}

for (const way of [
  { what: 'a device set to download only', name: 'download_only',
    refuse: { ips_download_only: [DEVICE.ip] }, allow: { ips_allow_upload: [DEVICE.ip] },
    headline: 'This device may only download files.', reason: 'This IP is restricted to download only.' },
  { what: 'uploads turned off for everyone', name: 'off_for_everyone',
    refuse: { global_upload_disabled: true }, allow: { global_upload_disabled: false },
    headline: 'Uploads are turned off on this server for every device.',
    reason: 'Administrator has disabled uploads for everyone.' },
]) {
  test(`${way.what}: the send page, the dashboard and a new text file give the reason and what is still possible`, async () => {
    assert.equal((await server.admin('/api/admin/permissions', way.refuse)).status, 200);
    const context = await browser.newContext({ viewport: { width: 375, height: 812 } });
    try {
      const page = await context.newPage();
      await page.goto(server.url(DEVICE.host, '/'));
      const notice = page.locator('#uploadRefusalNotice');
      await notice.waitFor({ state: 'visible', timeout: 5000 });
      assert.deepEqual((await notice.innerText()).split('\n'), [`${way.headline} ${NEXT}`, `The server says: ${way.reason}`]);
      await page.screenshot({ path: join(artifactsDir('upload_refusal'), `dashboard_${way.name}.png`) });

      await page.goto(server.url(DEVICE.host, '/send'));
      await page.setInputFiles('#fileInput', [
        { name: `refused_${way.name}.txt`, mimeType: 'text/plain', buffer: Buffer.from('hello') },
        { name: `later_${way.name}.txt`, mimeType: 'text/plain', buffer: Buffer.from('later') },
      ]);
      await page.click('#uploadBtn');
      await page.locator('#uploadBtn', { hasText: 'Error:' }).waitFor({ timeout: 5000 });
      assert.equal(await page.locator('#uploadBtn').innerText(), `Error: ${way.reason}`);
      assert.deepEqual((await page.locator('#uploadError').innerText()).split('\n'),
        [`${way.headline} ${NEXT}`, `The server says: ${way.reason}`]);
      assert.deepEqual(await page.locator('.file-status').allInnerTexts(), ['Failed', 'Not sent']);
      // The error is where a phone shows it, not below the fold.
      const box = await page.locator('#uploadError').boundingBox();
      assert.ok(box && box.y >= 0 && box.y + box.height <= 812, `in view: ${JSON.stringify(box)}`);
      await page.screenshot({ path: join(artifactsDir('upload_refusal'), `send_${way.name}.png`) });
      assert.equal(existsSync(join(server.home, 'Downloads', 'ServerUploads', `refused_${way.name}.txt`)), false);

      await page.goto(server.url(DEVICE.host, '/files'));
      const dialogs = [];
      page.on('dialog', async (d) => {
        dialogs.push(`${d.type()}: ${d.message()}`);
        await d.accept(d.type() === 'prompt' ? `note_${way.name}` : undefined);
      });
      await page.click('#newTxtBtn');
      await until(() => dialogs.length >= 2, 'the refusal');
      assert.deepEqual(dialogs, ['prompt: Enter text file name (.txt):',
        `alert: Create TXT failed: ${way.headline} ${NEXT} (${way.reason})`]);
      assert.equal(existsSync(join(server.home, 'Downloads', 'ServerUploads', `note_${way.name}.txt`)), false);
    } finally {
      assert.equal((await server.admin('/api/admin/permissions', way.allow)).status, 200);
    }
    // Allowed again, the dashboard says nothing.
    const page = await context.newPage();
    await page.goto(server.url(DEVICE.host, '/'));
    await page.waitForTimeout(500);
    assert.equal(await page.locator('#uploadRefusalNotice').isHidden(), true);
    await context.close();
  });
}
