// Downloads on the secure address in a browser that does not trust the
// server's certificate, as on a phone: the user goes through chromium's
// warning once, and every download the page offers then arrives whole and
// under its name, because the page fetches it on its own connection.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync, readFileSync, rmSync, truncateSync, openSync, closeSync, writeSync, readSync, statSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { join } from 'node:path';
import { startServer, startBrowser, deviceHost, artifactsDir, openSecure, RED_DOT, smallPdf } from './support.mjs';

const DEVICE = deviceHost();
let server;
let browser;
let folder;
let devices = 0;

before(async () => {
  server = await startServer();
  browser = await startBrowser();
  assert.equal((await server.admin('/api/approve-ip', { ip: DEVICE.ip })).status, 200);
  folder = server.shared;
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

// A device on `path` over https: the certificate is not trusted, so chromium
// shows its warning first, and the user continues past it.
async function secureDevice(path) {
  devices += 1;
  const userAgent = `Mozilla/5.0 (Linux; Android 13; Phone ${devices}) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Mobile Safari/537.36`;
  const context = await browser.newContext({ userAgent, viewport: { width: 375, height: 812 }, acceptDownloads: true });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await openSecure(page, server.secureUrl(DEVICE.host, path));
  return { page, context, errors };
}

async function saved(download, name) {
  const file = join(artifactsDir('secure-downloads'), name);
  await download.saveAs(file);
  assert.equal(await download.failure(), null);
  return readFileSync(file);
}

async function openFiles() {
  const d = await secureDevice('/files');
  await d.page.locator('#fileCount').waitFor();
  await d.page.waitForFunction(() => document.querySelector('#filesGrid').children.length > 0);
  return d;
}

test('over https the files page saves a file from its button and from the preview, whole and under its name', async () => {
  server.clearShared();
  const files = {
    'report 1.bin': randomBytes(3 * 1024 * 1024 + 17),
    'ünïcode ✓.txt': Buffer.from('línea\n'.repeat(1000)),
  };
  for (const [name, content] of Object.entries(files)) writeFileSync(join(folder, name), content);
  const { page, context, errors } = await openFiles();
  const card = (name) => page.locator('.file-card', { hasText: name });
  const ways = [
    ['button', async (name) => card(name).locator('a.file-action-btn[download]').click()],
    ['preview', async (name) => {
      await card(name).click();
      await page.locator('#previewModal').waitFor();
      await page.click('#previewDownload');
    }],
  ];
  for (const [way, start] of ways) {
    for (const [name, content] of Object.entries(files)) {
      const [download] = await Promise.all([page.waitForEvent('download'), start(name)]);
      assert.equal(download.suggestedFilename(), name, `${way}: ${name}`);
      assert.ok((await saved(download, `${way}-${name}`)).equals(content), `${way}: ${name} is byte-identical`);
      await page.locator('.download-entry.download-done', { hasText: name }).first().waitFor();
      if (way === 'preview') await page.keyboard.press('Escape');
    }
  }
  assert.deepEqual(errors, []);
  await context.close();
});

test('over https the ZIP of a selection arrives whole under the name the server gives it', async () => {
  server.clearShared();
  const files = { 'one.bin': randomBytes(200000), 'two.txt': Buffer.from('22') };
  for (const [name, content] of Object.entries(files)) writeFileSync(join(folder, name), content);
  const { page, context, errors } = await openFiles();
  for (const name of Object.keys(files)) {
    await page.locator('.file-card', { hasText: name }).locator('.file-checkbox').check();
  }
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#downloadZipBtn')]);
  assert.match(download.suggestedFilename(), /^mirrowen_files_\d+\.zip$/);
  await page.locator('.download-entry.download-handed-over', { hasText: 'your browser shows the download' }).waitFor();
  await saved(download, 'selection.zip');
  const zip = join(artifactsDir('secure-downloads'), 'selection.zip');
  for (const [name, content] of Object.entries(files)) {
    assert.ok(execFileSync('unzip', ['-p', zip, name]).equals(content), name);
  }
  // An archive the server refuses: the error page that comes instead is
  // reported, and the browser saves nothing.
  const later = [];
  page.on('download', (d) => later.push(d));
  await page.evaluate(() => window.tarnwellStartDownload('/download-zip?files=', ''));
  const failure = page.locator('.download-entry.download-failed');
  await failure.waitFor();
  assert.match(await failure.innerText(), /^Download failed: the ZIP \(No files selected\)\. Nothing was saved\./);
  assert.deepEqual(later, []);
  assert.deepEqual(errors, []);
  await context.close();
});

test('over https a download that fails says so in the page and saves nothing', async () => {
  server.clearShared();
  writeFileSync(join(folder, 'gone.txt'), 'soon deleted');
  writeFileSync(join(folder, 'kept.txt'), 'kept');
  const { page, context } = await openFiles();
  rmSync(join(folder, 'gone.txt'));  // deleted on the computer after the page showed it
  const downloads = [];
  page.on('download', (d) => downloads.push(d));
  await page.locator('.file-card', { hasText: 'gone.txt' }).locator('a.file-action-btn[download]').click();
  const failure = page.locator('.download-entry.download-failed');
  await failure.waitFor();
  assert.match(await failure.innerText(), /Download failed: gone\.txt .*Nothing was saved/s);
  // A later download still works, and nothing was saved for the failed one.
  const [download] = await Promise.all([page.waitForEvent('download'),
    page.locator('.file-card', { hasText: 'kept.txt' }).locator('a.file-action-btn[download]').click()]);
  assert.equal(download.suggestedFilename(), 'kept.txt');
  assert.deepEqual(downloads.map((d) => d.suggestedFilename()), ['kept.txt']);
  await context.close();
});

test('over https a file larger than the page gathers goes to the browser\'s downloads on the page\'s connection and arrives whole', async () => {
  server.clearShared();
  const path = join(folder, 'large video.bin');
  const size = 300 * 1024 * 1024;
  writeFileSync(path, '');
  truncateSync(path, size);
  const marks = [[0, 'first'], [size / 2, 'middle'], [size - 4, 'last']];
  const fd = openSync(path, 'r+');
  for (const [at, text] of marks) writeSync(fd, text, at);
  closeSync(fd);
  const { page, context, errors } = await openFiles();
  const [download] = await Promise.all([page.waitForEvent('download'),
    page.locator('.file-card', { hasText: 'large video.bin' }).locator('a.file-action-btn[download]').click()]);
  assert.equal(download.suggestedFilename(), 'large video.bin');
  const note = page.locator('.download-entry.download-handed-over');
  assert.match(await note.innerText(), /large video\.bin \(300\.0 MB\) is downloading in your browser/);
  await page.screenshot({ path: join(artifactsDir('secure-downloads'), 'download-375-handed-over.png') });
  // The page may be left meanwhile: the browser's download goes on.
  await page.goto(server.secureUrl(DEVICE.host, '/'));
  const file = await download.path();
  assert.equal(await download.failure(), null);
  assert.equal(statSync(file).size, size);
  const got = openSync(file, 'r');
  for (const [at, text] of marks) {
    const buffer = Buffer.alloc(text.length);
    readSync(got, buffer, 0, text.length, at);
    assert.equal(buffer.toString(), text, `bytes at ${at}`);
  }
  closeSync(got);
  assert.deepEqual(errors, []);
  await context.close();
});

test('over https a download whose computer stops answering waits, says so, and goes on from the bytes it has', async () => {
  server.clearShared();
  const content = randomBytes(12 * 1024 * 1024 + 5);
  writeFileSync(join(folder, 'patchy.bin'), content);
  const { page, context, errors } = await openFiles();
  const cdp = await context.newCDPSession(page);
  // Chromium's own network emulation: slow enough to act in the middle.
  const network = (offline, bytesPerSecond = -1) => cdp.send('Network.emulateNetworkConditions', {
    offline, latency: 0, downloadThroughput: bytesPerSecond, uploadThroughput: -1,
  });
  await network(false, 2 * 1024 * 1024);
  const ranges = [];
  page.on('request', (r) => { if (r.url().includes('/download/patchy.bin')) ranges.push(r.headers().range || ''); });
  const downloaded = page.waitForEvent('download', { timeout: 60000 });
  await page.locator('.file-card', { hasText: 'patchy.bin' }).locator('a.file-action-btn[download]').click();
  const box = page.locator('.download-entry', { hasText: 'patchy.bin' });
  await page.waitForFunction(() => /Downloading patchy\.bin… [1-9]\d*%/.test(document.getElementById('downloadStatus')?.innerText || ''));
  server.pause();
  try {
    // Bytes already on their way still arrive for a moment; from the last of
    // them the page has 12 s to tell.
    let shown = '';
    let still = Date.now();
    for (let last = ''; !/Connection lost/.test(shown); await page.waitForTimeout(200)) {
      shown = await box.innerText();
      if (/%/.test(shown) && shown !== last) [last, still] = [shown, Date.now()];
      assert.ok(Date.now() - still <= 12000, `told within 12 s of the last byte: ${shown}`);
    }
    assert.match(shown, /patchy\.bin: Connection lost\. Waiting for the network… retrying in [12] s/);
    await page.screenshot({ path: join(artifactsDir('secure-downloads'), 'download-375-connection-lost.png') });
  } finally {
    server.resume();
  }
  const download = await downloaded;
  assert.equal(download.suggestedFilename(), 'patchy.bin');
  assert.ok((await saved(download, 'patchy.bin')).equals(content), 'byte-identical after the outage');
  assert.ok(ranges.some((r) => /^bytes=[1-9]\d*-$/.test(r)), `went on from the bytes it had: ${ranges.join(' | ')}`);
  assert.deepEqual(errors, []);
  await context.close();
});

test('over https a tool\'s result is saved whole under its name', async () => {
  const { page, context, errors } = await secureDevice('/tools/split-pdf');
  await page.setInputFiles('#docToolFiles', [{ name: 'notes.pdf', mimeType: 'application/pdf', buffer: smallPdf(3) }]);
  await page.fill('#splitRanges', '2-3');
  const [download, answer] = await Promise.all([page.waitForEvent('download'),
    page.waitForResponse((r) => r.request().method() === 'POST'), page.click('#docToolRun')]);
  assert.equal(download.suggestedFilename(), 'notes_part_2-3.pdf');
  const file = await saved(download, 'notes_part_2-3.pdf');
  assert.equal(file.length, Number(await answer.headerValue('content-length')), 'every byte the server sent');
  assert.equal(file.subarray(0, 5).toString(), '%PDF-');
  assert.equal(file.toString('latin1').match(/\/Type\s*\/Page\b/g).length, 2, 'pages 2 and 3');
  assert.deepEqual(errors, []);
  await context.close();
});

test('over https a video in the preview has no player Download, which the browser could not fetch; plain HTTP keeps it', async () => {
  server.clearShared();
  writeFileSync(join(folder, 'clip.mp4'), randomBytes(4096));
  const secure = await openFiles();
  const plain = await browser.newContext({ viewport: { width: 375, height: 812 } });
  const plainPage = await plain.newPage();
  await plainPage.goto(server.url(DEVICE.host, '/files'));
  for (const [page, expected] of [[secure.page, true], [plainPage, false]]) {
    await page.locator('.file-card', { hasText: 'clip.mp4' }).click();
    const video = page.locator('#previewModal video');
    await video.waitFor();
    assert.equal(await video.evaluate((v) => v.controlsList.contains('nodownload')), expected,
      await page.evaluate(() => location.protocol));
  }
  await secure.context.close();
  await plain.close();
});

test('over https a photo in the chat is saved from the viewer under its name', async () => {
  const sender = await browser.newContext({ userAgent: 'Mozilla/5.0 (Linux; Android 13; Sender) Chrome/120.0 Mobile Safari/537.36' });
  const a = await sender.newPage();
  await a.goto(server.url(DEVICE.host, '/chat'));
  const b = await secureDevice('/chat');
  const fingerprint = (page) => page.evaluate(async () => (await (await fetch('/api/chat/users')).json()).current_user);
  const [meA, meB] = [await fingerprint(a), await fingerprint(b.page)];
  await a.locator(`.chat-user-row[data-fingerprint="${meB}"]`).click();
  await a.waitForFunction(() => !document.querySelector('#chatInput').disabled);
  await b.page.locator(`.chat-user-row[data-fingerprint="${meA}"]`).click();
  await a.setInputFiles('#chatFileInput', [{ name: 'dot.png', mimeType: 'image/png', buffer: RED_DOT }]);
  const image = b.page.locator('#chatMessages .chat-bubble .chat-media img');
  await image.waitFor();
  await image.click();
  await b.page.locator('#chatViewer').waitFor();
  const [download] = await Promise.all([b.page.waitForEvent('download'), b.page.click('#chatViewerDownload')]);
  // The name the chat knows the photo by: the sent name with the id it was stored under.
  assert.equal(download.suggestedFilename(), await image.getAttribute('alt'));
  assert.match(download.suggestedFilename(), /^dot_[0-9a-f]+\.png$/);
  assert.ok((await saved(download, 'chat-dot.png')).equals(RED_DOT));
  assert.equal(await b.page.locator('#chatViewer').isVisible(), true, 'the viewer stays open');
  assert.deepEqual(b.errors, []);
  await b.context.close();
  await sender.close();
});
