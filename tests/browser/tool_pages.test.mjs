// The tool pages in chromium on this machine's LAN address, as a phone would
// use them: the catalogue's categories, the merge page's check, a document
// tool's round trip to a saved download, a server error shown in place, the
// watermark page's live preview; screenshots go to the build's artifacts folder.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { startServer, startBrowser, deviceHost, artifactsDir, smallPdf } from './support.mjs';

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

async function open(path, viewport = { width: 1280, height: 800 }) {
  const context = await browser.newContext({ viewport, acceptDownloads: true });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(`script error: ${e.message}`));
  await page.goto(server.url(DEVICE.host, path));
  return { page, context, problems };
}

test('the catalogue opens with Image Tools only, and categories open independently', async () => {
  const { page, context, problems } = await open('/tools');
  assert.equal(await page.title(), 'TarnWell - Tools');
  assert.equal(await page.locator('.nav-item.active').getAttribute('href'), '/tools');
  const state = () => page.locator('.tool-category').evaluateAll((els) => els.map((el) => ({
    title: el.querySelector('.tool-category-title').textContent,
    badge: el.querySelector('.tool-category-badge').textContent,
    cards: el.querySelectorAll('.tool-card-link').length,
    open: el.classList.contains('open'),
    height: el.querySelector('.tool-category-panel').getBoundingClientRect().height,
  })));
  await page.waitForTimeout(400);
  let categories = await state();
  assert.deepEqual(categories.map((c) => [c.title, c.badge, c.cards, c.open]), [
    ['Image Tools', '7', 7, true], ['Video Tools', '3', 3, false],
    ['PDF & Documents', '8', 8, false], ['Utility Tools', '2', 2, false]]);
  assert.ok(categories[0].height > 100);
  assert.equal(categories[1].height, 0);

  await page.locator('.tool-category-header').nth(2).click();
  await page.waitForTimeout(450);  // the height animates for 0.35 s
  categories = await state();
  assert.deepEqual(categories.map((c) => c.open), [true, false, true, false]);
  assert.ok(categories[2].height > 100);
  const arrow = await page.locator('.tool-category-arrow').nth(2).evaluate((el) => getComputedStyle(el).transform);
  assert.notEqual(arrow, 'none');

  await page.locator('.tool-category-header').first().click();
  await page.waitForTimeout(450);
  assert.deepEqual((await state()).map((c) => c.open), [false, false, true, false]);
  await page.locator('a[href="/tools/merge-pdf"]').click();
  await page.waitForURL(/\/tools\/merge-pdf$/);
  assert.deepEqual(problems, []);
  await context.close();
});

test('the merge page asks for two files and sends nothing for one', async () => {
  const { page, context, problems } = await open('/tools/merge-pdf');
  const sent = [];
  page.on('request', (r) => { if (r.url().includes('/api/tools/')) sent.push(r.url()); });
  assert.equal(await page.locator('#docToolRun').isDisabled(), true);
  assert.equal(await page.locator('label[for="docToolFiles"]').textContent(), 'Choose files');
  await page.setInputFiles('#docToolFiles', [{ name: 'one.pdf', mimeType: 'application/pdf', buffer: smallPdf(1) }]);
  await page.click('#docToolRun');
  assert.equal(await page.locator('#docToolResult').textContent(), 'Please select at least 2 PDF files.');
  assert.equal(await page.locator('#docToolResult').evaluate((el) => el.classList.contains('error')), true);
  assert.deepEqual(sent, []);

  await page.setInputFiles('#docToolFiles', [
    { name: 'one.pdf', mimeType: 'application/pdf', buffer: smallPdf(1) },
    { name: 'two.pdf', mimeType: 'application/pdf', buffer: smallPdf(2) }]);
  assert.equal(await page.locator('#docToolResult').textContent(), '');
  await page.fill('#mergeOutputName', 'joined report');
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#docToolRun')]);
  assert.equal(download.suggestedFilename(), 'joined report.pdf');
  assert.equal(sent.length, 1);
  assert.deepEqual(problems, []);
  await context.close();
});

// The page sizes of a PDF in page order, as MuPDF's own tool reads them.
function pageSizes(path) {
  const out = execFileSync('mutool', ['pages', path]).toString();
  return [...out.matchAll(/<MediaBox l="0" b="0" r="(\d+)" t="(\d+)"/g)].map((m) => `${m[1]}x${m[2]}`);
}
let hasMutool = true;
try {
  execFileSync('sh', ['-c', 'command -v mutool']);
} catch {
  hasMutool = false;
}

test('the merge page lists the chosen files and merges them in the order set there', { skip: !hasMutool && 'no mutool' }, async () => {
  const { page, context, problems } = await open('/tools/merge-pdf', { width: 375, height: 812 });
  const hint = page.locator('#mergeHint');
  const names = () => page.locator('#mergeOrder .merge-item-name').evaluateAll((nodes) => nodes.map((n) => n.title));
  assert.equal(await hint.textContent(), 'Select at least 2 PDF files.');
  assert.equal(await hint.getAttribute('dir'), null);
  assert.equal(await hint.isVisible(), true);
  assert.equal(await page.locator('#mergeOrder').isVisible(), false);

  const small = { name: 'small.pdf', mimeType: 'application/pdf', buffer: smallPdf(1, [200, 200]) };
  const large = { name: 'large.pdf', mimeType: 'application/pdf', buffer: smallPdf(2, [400, 300]) };
  const third = { name: 'third.pdf', mimeType: 'application/pdf', buffer: smallPdf(1, [100, 500]) };
  await page.setInputFiles('#docToolFiles', [small]);
  assert.deepEqual(await names(), ['small.pdf']);
  assert.equal(await hint.isVisible(), true, 'one file still needs the hint');
  await page.setInputFiles('#docToolFiles', [small, large, third]);
  assert.deepEqual(await names(), ['small.pdf', 'large.pdf', 'third.pdf']);
  assert.equal(await hint.isVisible(), false);

  // By keyboard: the focus stays with the file that moved.
  await page.locator('button[aria-label="Move large.pdf up"]').focus();
  await page.keyboard.press('Enter');
  assert.deepEqual(await names(), ['large.pdf', 'small.pdf', 'third.pdf']);
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Move large.pdf down');
  assert.equal(await page.locator('button[aria-label="Move large.pdf up"]').isDisabled(), true);
  await page.locator('button[aria-label="Move small.pdf down"]').click();
  assert.deepEqual(await names(), ['large.pdf', 'third.pdf', 'small.pdf']);
  assert.equal(await page.locator('button[aria-label="Move small.pdf down"]').isDisabled(), true);
  await page.screenshot({ path: join(artifactsDir('tools'), 'merge-pdf-order-375.png'), fullPage: true });

  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#docToolRun')]);
  assert.deepEqual(pageSizes(await download.path()), ['400x300', '400x300', '100x500', '200x200']);
  assert.deepEqual(problems, []);
  await context.close();
});

test('a document tool saves the answer under its decoded name; a server error stays in the result line', async () => {
  const { page, context, problems } = await open('/tools/split-pdf');
  await page.setInputFiles('#docToolFiles', [{ name: 'دفتر ۱.pdf', mimeType: 'application/pdf', buffer: smallPdf(4) }]);
  await page.fill('#splitRanges', ' 2-3 ');
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#docToolRun')]);
  assert.equal(download.suggestedFilename(), 'دفتر ۱_part_2-3.pdf');
  const saved = readFileSync(await download.path());
  assert.equal(saved.subarray(0, 5).toString(), '%PDF-');
  await page.waitForFunction(() => document.getElementById('docToolResult').textContent === 'Downloaded successfully.');

  await page.fill('#splitRanges', '0-2');
  await page.click('#docToolRun');
  await page.waitForFunction(() => document.getElementById('docToolResult').textContent === 'Invalid page range: 0-2');
  assert.equal(await page.locator('#docToolResult').evaluate((el) => el.classList.contains('error')), true);
  assert.equal(await page.locator('#docToolRun').isDisabled(), false);
  assert.deepEqual(problems, []);
  await context.close();
});

test('the watermark page previews images live and saves the marked file', async () => {
  const { page, context, problems } = await open('/tools/add-watermark');
  const png = await page.evaluate(() => {
    const c = document.createElement('canvas');
    c.width = 640;
    c.height = 360;
    const g = c.getContext('2d');
    g.fillStyle = '#1d4ed8';
    g.fillRect(0, 0, 640, 360);
    return c.toDataURL('image/png').split(',')[1];
  });
  assert.equal(await page.locator('#wmSizeValue').textContent(), '37');
  assert.equal(await page.locator('#wmOpacityValue').textContent(), '35%');
  await page.setInputFiles('#wmFile', [{ name: 'photo.png', mimeType: 'image/png', buffer: Buffer.from(png, 'base64') }]);
  await page.waitForFunction(() => document.getElementById('wmPreview').classList.contains('show'));
  assert.equal(await page.locator('#wmPreviewHint').textContent(), 'Live preview is available for image files.');
  const brightness = () => page.locator('#wmCanvas').evaluate((c) => {
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let sum = 0;
    for (let i = 0; i < d.length; i += 4) sum += d[i];
    return sum;
  });
  const before = await brightness();
  await page.fill('#wmText', 'WWWWWW');
  const wider = await brightness();
  assert.ok(wider > before, `text change redraws (${before} -> ${wider})`);
  await page.locator('#wmOpacity').fill('1');
  assert.equal(await page.locator('#wmOpacityValue').textContent(), '100%');
  assert.ok(await brightness() > wider);
  await page.fill('#wmText', '   ');
  assert.equal(await page.locator('#wmApply').isDisabled(), true);
  await page.fill('#wmText', 'TarnWell');

  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#wmApply')]);
  assert.equal(download.suggestedFilename(), 'photo_watermarked.png');
  await page.waitForFunction(() => document.getElementById('wmResult').textContent === 'Watermark added and downloaded successfully.');

  await page.setInputFiles('#wmFile', [{ name: 'doc.pdf', mimeType: 'application/pdf', buffer: smallPdf(1) }]);
  await page.waitForFunction(() => !document.getElementById('wmPreview').classList.contains('show'));
  assert.equal(await page.locator('#wmPreviewHint').textContent(),
    'Preview for PDF is not available here. Download to check final file.');
  assert.deepEqual(problems, []);
  await context.close();
});

test('screenshots of the catalogue and a tool page at desktop and phone width', async () => {
  const dir = artifactsDir('tools');
  for (const [name, path] of [['catalogue', '/tools'], ['merge-pdf', '/tools/merge-pdf'], ['add-watermark', '/tools/add-watermark']]) {
    for (const [width, height] of [[1280, 800], [375, 812]]) {
      const { page, context } = await open(path, { width, height });
      await page.waitForTimeout(400);
      await page.screenshot({ path: join(dir, `${name}-${width}.png`), fullPage: true });
      await context.close();
    }
  }
});
