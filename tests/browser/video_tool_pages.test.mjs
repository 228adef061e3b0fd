// The video tool pages and the Word to PDF page in chromium on this machine's
// LAN address with the real FFmpeg and LibreOffice behind the server: the blur
// page's rectangle drawn on the preview and its round trip, the information
// line, a server error in place, a document converted; screenshots of the blur
// page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startServer, startBrowser, deviceHost, artifactsDir } from './support.mjs';

const DEVICE = deviceHost();
let server;
let browser;
let work;
let clip;

before(async () => {
  work = mkdtempSync(join(tmpdir(), 'tarnwell-video-'));
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=s=320x240:r=10:d=1',
    '-c:v', 'libvpx', '-b:v', '300k', join(work, 'clip.webm')]);
  clip = readFileSync(join(work, 'clip.webm'));
  server = await startServer();
  browser = await startBrowser();
  assert.equal((await server.admin('/api/approve-ip', { ip: DEVICE.ip })).status, 200);
});

after(async () => {
  await browser?.close();
  await server?.stop();
  if (work) rmSync(work, { recursive: true, force: true });
});

async function open(path, viewport = { width: 1280, height: 900 }) {
  const context = await browser.newContext({ viewport, acceptDownloads: true });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(`script error: ${e.message}`));
  await page.goto(server.url(DEVICE.host, path));
  return { page, context, problems };
}

function sizeText(n) {
  let v = n;
  let u = 0;
  const units = ['B', 'KB', 'MB', 'GB'];
  while (v >= 1024 && u < 3) { v /= 1024; u++; }
  return (u === 0 ? String(v) : v.toFixed(2)) + ' ' + units[u];
}

async function chooseClip(page) {
  await page.setInputFiles('#blurFile', [{ name: 'clip.webm', mimeType: 'video/webm', buffer: clip }]);
  await page.waitForFunction(() => document.getElementById('blurCanvas').width > 0);
}

async function drag(page, from, to) {
  const box = await page.locator('#blurCanvas').boundingBox();
  await page.mouse.move(box.x + from[0], box.y + from[1]);
  await page.mouse.down();
  await page.mouse.move(box.x + to[0], box.y + to[1], { steps: 4 });
  await page.mouse.up();
}

test('the blur page sends the drawn rectangle in video pixels and saves the blurred MP4', async () => {
  const { page, context, problems } = await open('/tools/video-blur');
  assert.equal(await page.title(), 'TarnWell - Blur Face / Object in Video');
  assert.equal(await page.locator('#blurInfo').textContent(), 'No file selected.');
  assert.equal(await page.locator('#blurPreview').isHidden(), true);
  await chooseClip(page);
  assert.equal(await page.locator('#blurInfo').textContent(), `Name: clip.webm | Size: ${sizeText(clip.length)}`);
  assert.equal(await page.locator('#blurRun').isDisabled(), true, 'no selection yet');
  assert.equal(await page.locator('#blurClear').isDisabled(), true);

  const box = await page.locator('#blurCanvas').boundingBox();
  await page.mouse.click(box.x + 30, box.y + 30);
  assert.equal(await page.locator('#blurRun').isDisabled(), false);
  // The text fields of each form the page posts, recorded on the way out.
  await page.evaluate(() => {
    const send = window.fetch;
    window.sentForms = [];
    window.fetch = (url, options) => {
      // Only the tool's own posts carry a form; the shell's own requests pass by.
      if (options && options.body instanceof FormData)
        window.sentForms.push(Object.fromEntries([...options.body.entries()].filter(([, v]) => typeof v === 'string')));
      return send(url, options);
    };
  });
  await page.click('#blurRun');
  assert.equal(await page.locator('#blurResult').textContent(), 'Selection too small. Drag a larger rectangle.');
  assert.equal(await page.locator('#blurResult').evaluate((el) => el.classList.contains('error')), true);
  assert.equal(await page.evaluate(() => window.sentForms.length), 0);

  await page.locator('#blurStrength').fill('25');
  assert.equal(await page.locator('#blurStrengthValue').textContent(), '25');
  await drag(page, [120, 90], [20, 30]);  // dragged up and to the left
  const fx = 320 / (await page.locator('#blurCanvas').evaluate((c) => c.width));
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#blurRun')]);
  assert.equal(download.suggestedFilename(), 'clip_blurred.mp4');
  const bytes = readFileSync(await download.path());
  assert.equal(bytes.subarray(4, 8).toString(), 'ftyp');
  await page.waitForFunction(() => document.getElementById('blurResult').textContent === 'Blurred video downloaded successfully.');
  const form = (await page.evaluate(() => window.sentForms))[0];
  // The canvas may sit at a fraction of a pixel, which the pointer's whole
  // pixels round: one video pixel either way is the same rectangle.
  const r = (v) => Math.floor(v * fx + 0.5);
  ['x', 'y', 'w', 'h'].forEach((k, i) => {
    const want = r([20, 30, 100, 60][i]);
    assert.ok(Math.abs(Number(form[k]) - want) <= 1, `${k}: ${form[k]}, want ${want}`);
  });
  assert.equal(form.blur, '25');
  assert.equal(await page.locator('#blurRun').isDisabled(), false);

  await page.click('#blurClear');
  assert.equal(await page.locator('#blurRun').isDisabled(), true);
  await page.setInputFiles('#blurFile', []);
  assert.equal(await page.locator('#blurInfo').textContent(), 'No file selected.');
  assert.equal(await page.locator('#blurPreview').isHidden(), true);
  assert.deepEqual(problems, []);
  await context.close();
});

test('the compressor page shows the name as text and the server error in place', async () => {
  const { page, context, problems } = await open('/tools/video-compressor');
  const name = '<b>clip</b>.mp4';
  await page.setInputFiles('#videoFile', [{ name, mimeType: 'video/mp4', buffer: Buffer.alloc(3000, 7) }]);
  assert.equal(await page.locator('#videoInfo').textContent(), `Name: ${name} | Size: 2.93 KB`);
  assert.equal(await page.locator('#videoInfo b').count(), 0);
  await page.click('#videoRun');
  await page.waitForFunction(() => document.getElementById('videoResult').classList.contains('error'));
  const shown = await page.locator('#videoResult').textContent();
  assert.ok(shown.length > 0 && shown !== 'Compressing video... please wait.', shown);
  assert.equal(await page.locator('#videoRun').isDisabled(), false);
  assert.deepEqual(problems, []);
  await context.close();
});

test('screenshots of the blur page at desktop and phone width', async () => {
  const dir = artifactsDir('tools');
  for (const [width, height] of [[1280, 800], [375, 812]]) {
    const { page, context, problems } = await open('/tools/video-blur', { width, height });
    await chooseClip(page);
    await page.waitForTimeout(200);
    await drag(page, [40, 40], [140, 110]);
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    assert.ok(overflow <= 0, `no sideways scrolling at ${width} (${overflow})`);
    await page.screenshot({ path: join(dir, `video-blur-${width}.png`), fullPage: true });
    assert.deepEqual(problems, []);
    await context.close();
  }
});

test('the Word to PDF page converts a document LibreOffice made and saves the PDF', async () => {
  const html = join(work, 'memo.html');
  execFileSync('sh', ['-c', `printf '<html><body><h1>Memo</h1></body></html>' > '${html}'`]);
  execFileSync('soffice', [`-env:UserInstallation=file://${join(work, 'profile')}`, '--headless',
    '--convert-to', 'docx:MS Word 2007 XML', '--outdir', work, html], { stdio: 'ignore' });
  const { page, context, problems } = await open('/tools/word-to-pdf');
  await page.setInputFiles('#docToolFiles', [{ name: 'یادداشت.docx', mimeType: 'application/octet-stream',
    buffer: readFileSync(join(work, 'memo.docx')) }]);
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#docToolRun')]);
  assert.equal(download.suggestedFilename(), 'یادداشت.pdf');
  assert.equal(readFileSync(await download.path()).subarray(0, 5).toString(), '%PDF-');
  await page.waitForFunction(() => document.getElementById('docToolResult').textContent === 'Downloaded successfully.');
  assert.deepEqual(problems, []);
  await context.close();
});
