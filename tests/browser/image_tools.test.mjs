// The in-browser image tools in chromium on this machine's LAN address: each
// tool's saved download (format, pixel size, name), the crop selection's
// mapping, the passport frame, transparency in JPEG, the ICO container, bad
// files and sizes; screenshots of the crop tool and the passport photo maker.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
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

async function open(path, viewport = { width: 1280, height: 900 }) {
  const context = await browser.newContext({ viewport, acceptDownloads: true });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(`script error: ${e.message}`));
  const downloads = [];
  page.on('download', (d) => downloads.push(d));
  await page.goto(server.url(DEVICE.host, path));
  return { page, context, problems, downloads };
}

// A PNG drawn by the page's canvas: `fill` is a colour or 'half-transparent'
// (left half red, right half clear) or 'noise'.
async function makePng(page, width, height, fill = '#2563eb') {
  const b64 = await page.evaluate(({ width, height, fill }) => {
    const c = document.createElement('canvas');
    c.width = width;
    c.height = height;
    const g = c.getContext('2d');
    if (fill === 'half-transparent') {
      g.fillStyle = '#ff0000';
      g.fillRect(0, 0, Math.floor(width / 2), height);
    } else if (fill === 'noise') {
      const data = g.createImageData(width, height);
      for (let i = 0; i < data.data.length; i++) data.data[i] = (i * 2654435761) >>> 24;
      g.putImageData(data, 0, 0);
    } else {
      g.fillStyle = fill;
      g.fillRect(0, 0, width, height);
    }
    return c.toDataURL('image/png').split(',')[1];
  }, { width, height, fill });
  return Buffer.from(b64, 'base64');
}

// The saved file decoded by the browser: its pixel size and the colour of
// a few pixels.
async function decode(page, bytes, points = []) {
  return page.evaluate(async ({ b64, points }) => {
    const blob = await (await fetch('data:application/octet-stream;base64,' + b64)).blob();
    const bitmap = await createImageBitmap(blob);
    const c = document.createElement('canvas');
    c.width = bitmap.width;
    c.height = bitmap.height;
    const g = c.getContext('2d');
    g.drawImage(bitmap, 0, 0);
    const colours = points.map(([x, y]) => Array.from(g.getImageData(x, y, 1, 1).data));
    return { width: bitmap.width, height: bitmap.height, colours };
  }, { b64: bytes.toString('base64'), points });
}

async function saved(download) {
  return readFileSync(await download.path());
}

const MAGIC = {
  png: (b) => b.subarray(0, 8).equals(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])),
  jpeg: (b) => b[0] === 0xff && b[1] === 0xd8 && b[2] === 0xff,
  webp: (b) => b.subarray(0, 4).toString() === 'RIFF' && b.subarray(8, 12).toString() === 'WEBP',
};

const NOT_AN_IMAGE = { name: 'notes.png', mimeType: 'image/png', buffer: Buffer.from('this is not an image') };

test('the resizer saves PNGs of the asked size; empty, zero and negative sizes', async () => {
  const { page, context, problems, downloads } = await open('/tools/image-resizer');
  assert.equal(await page.title(), 'TarnWell - Image Resizer');
  assert.equal(await page.locator('#resizeRun').isDisabled(), true);
  await page.setInputFiles('#resizeImage', [{ name: 'photo.v2.png', mimeType: 'image/png', buffer: await makePng(page, 600, 400) }]);
  assert.equal(await page.locator('#resizeRun').isDisabled(), false);
  const cases = [
    ['300', '', 'photo.v2_300x400.png', 300, 400],
    ['', '', 'photo.v2_600x400.png', 600, 400],
    ['120.7', '80', 'photo.v2_120x80.png', 120, 80],
    ['', '1', 'photo.v2_600x1.png', 600, 1],
  ];
  for (const [width, height, name, w, h] of cases) {
    await page.fill('#resizeWidth', width);
    await page.fill('#resizeHeight', height);
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#resizeRun')]);
    assert.equal(download.suggestedFilename(), name);
    const bytes = await saved(download);
    assert.ok(MAGIC.png(bytes));
    const got = await decode(page, bytes);
    assert.deepEqual([got.width, got.height], [w, h]);
  }
  assert.equal(await page.locator('#resizeResult').textContent(), 'Resized image downloaded.');

  const before = downloads.length;
  await page.locator('#resizeResult').evaluate((el) => { el.textContent = ''; });
  for (const [width, height] of [['0', ''], ['-5', '10'], ['10', '-1']]) {
    await page.fill('#resizeWidth', width);
    await page.fill('#resizeHeight', height);
    await page.click('#resizeRun');
  }
  // The sizes are those at the click, though the fields change while the image loads.
  await page.evaluate(() => {
    document.getElementById('resizeWidth').value = '0';
    document.getElementById('resizeHeight').value = '';
    document.getElementById('resizeRun').click();
    document.getElementById('resizeWidth').value = '10';
    document.getElementById('resizeHeight').value = '10';
  });
  // A save comes well within 2 s of its click (a stale size was seen after 0.4 s).
  await page.waitForTimeout(2000);
  assert.equal(downloads.length, before, 'nothing is saved for sizes below 1');
  assert.equal(await page.locator('#resizeResult').textContent(), '');
  assert.equal(await page.evaluate(() => 1 + 1), 2, 'the page still answers');

  await page.setInputFiles('#resizeImage', [NOT_AN_IMAGE]);
  await page.click('#resizeRun');
  await page.waitForFunction(() => document.getElementById('resizeResult').textContent === 'Invalid image file.');
  assert.deepEqual(problems, []);
  await context.close();
});

test('the crop tool maps the dragged selection to image pixels', async () => {
  const { page, context, problems } = await open('/tools/image-crop');
  const canvas = page.locator('#cropCanvas');
  // The preview's width depends only on the card's width: learn it, then make
  // an image twice as wide so the preview shows it at half its size.
  await page.setInputFiles('#cropImage', [{ name: 'probe.png', mimeType: 'image/png', buffer: await makePng(page, 400, 200) }]);
  await page.waitForFunction(() => document.getElementById('cropCanvas').width > 0);
  const shown = await canvas.evaluate((c) => c.width);
  assert.ok(shown >= 320 && shown <= 1200);

  await page.setInputFiles('#cropImage', [{ name: 'wide.png', mimeType: 'image/png', buffer: await makePng(page, shown * 2, shown) }]);
  await page.waitForFunction((w) => document.getElementById('cropCanvas').height === Math.round(w / 2), shown);
  const box = await canvas.boundingBox();

  const crop = async () => {
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#cropRun')]);
    const got = await decode(page, await saved(download));
    return [download.suggestedFilename(), got.width, got.height];
  };
  assert.deepEqual(await crop(), ['wide_cropped.png', shown * 2, shown], 'no selection: the whole image');

  await page.mouse.click(box.x + 50, box.y + 50);
  assert.deepEqual(await crop(), ['wide_cropped.png', shown * 2, shown], 'a click selects nothing');

  await page.mouse.move(box.x + 20, box.y + 30);
  await page.mouse.down();
  await page.mouse.move(box.x + 70, box.y + 55, { steps: 3 });
  await page.mouse.move(box.x + 120, box.y + 80, { steps: 3 });
  await page.mouse.up();
  const outline = await canvas.evaluate((c) => Array.from(c.getContext('2d').getImageData(70, 55, 1, 1).data));
  assert.ok(outline[1] > outline[0], 'the selection is tinted cyan');
  assert.deepEqual(await crop(), ['wide_cropped.png', 200, 100]);
  assert.equal(await page.locator('#cropResult').textContent(), 'Cropped image downloaded.');

  // A drag that leaves the canvas is limited to its edge.
  await page.mouse.move(box.x + box.width - 40, box.y + box.height - 20);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width + 200, box.y + box.height + 200, { steps: 4 });
  await page.mouse.up();
  assert.deepEqual(await crop(), ['wide_cropped.png', 80, 40]);

  await page.click('#cropReset');
  assert.deepEqual(await crop(), ['wide_cropped.png', shown * 2, shown]);

  await page.setInputFiles('#cropImage', [NOT_AN_IMAGE]);
  await page.waitForFunction(() => document.getElementById('cropResult').textContent === 'Invalid image file.');
  assert.deepEqual(problems, []);
  await context.close();
});

test('the passport photo maker exports the chosen size and keeps the frame covered', async () => {
  const { page, context, problems } = await open('/tools/passport-photo-maker');
  assert.equal(await page.locator('#passportZoomValue').textContent(), '100%');
  await page.setInputFiles('#passportImage', [{ name: 'face.jpg.png', mimeType: 'image/png', buffer: await makePng(page, 900, 700, '#ff0000') }]);
  const canvas = page.locator('#passportCanvas');
  const corners = () => canvas.evaluate((c) => {
    const g = c.getContext('2d');
    return [[4, 4], [c.width - 5, 4], [4, c.height - 5], [c.width - 5, c.height - 5]]
      .map(([x, y]) => Array.from(g.getImageData(x, y, 1, 1).data).slice(0, 3).join(','));
  });
  await page.waitForFunction(() => {
    const c = document.getElementById('passportCanvas');
    return c.getContext('2d').getImageData(c.width / 2, c.height / 2, 1, 1).data[1] === 0;
  });
  assert.deepEqual(await corners(), ['255,0,0', '255,0,0', '255,0,0', '255,0,0'], 'the photo covers the frame');

  const cases = [
    ['35x45', 413, 531],
    ['2x2', 600, 600],
    ['40x60', 472, 709],
    ['30x40', 354, 472],
  ];
  for (const [value, w, h] of cases) {
    await page.selectOption('#passportSize', value);
    const ratio = await canvas.evaluate((c) => c.width / c.height);
    assert.ok(Math.abs(ratio - w / h) < 0.01, `${value}: the preview has the photo's shape`);
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#passportExport')]);
    assert.equal(download.suggestedFilename(), `face.jpg_${value}_passport.png`);
    const got = await decode(page, await saved(download));
    assert.deepEqual([got.width, got.height], [w, h]);
  }
  assert.equal(await page.locator('#passportResult').textContent(), 'Passport photo downloaded.');

  // Dragged to the right, the background shows at the left; the export shows
  // it in the same place; a new size centres the photo again.
  await page.selectOption('#passportBackground', 'blue');
  await page.locator('#passportZoom').fill('1.5');
  assert.equal(await page.locator('#passportZoomValue').textContent(), '150%');
  const box = await canvas.boundingBox();
  await page.mouse.move(box.x + 100, box.y + 100);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width + 400, box.y + 100, { steps: 5 });
  await page.mouse.up();
  assert.equal((await corners())[0], '219,234,254');
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#passportExport')]);
  const got = await decode(page, await saved(download), [[5, 5], [595, 595]]);
  assert.deepEqual(got.colours[0], [219, 234, 254, 255]);

  await page.selectOption('#passportSize', '40x60');
  assert.equal(await page.locator('#passportZoomValue').textContent(), '100%');
  assert.deepEqual(await corners(), ['255,0,0', '255,0,0', '255,0,0', '255,0,0']);
  await page.mouse.move(box.x + 100, box.y + 100);
  await page.mouse.down();
  await page.mouse.move(box.x + 600, box.y + 100, { steps: 3 });
  await page.mouse.up();
  await page.click('#passportReset');
  assert.deepEqual(await corners(), ['255,0,0', '255,0,0', '255,0,0', '255,0,0']);
  assert.deepEqual(problems, []);
  await context.close();
});

test('the compressor writes JPEG at the chosen quality with transparency on black', async () => {
  const { page, context, problems } = await open('/tools/image-compressor');
  assert.equal(await page.locator('#compressQualityValue').textContent(), '75%');
  await page.setInputFiles('#compressImage', [{ name: 'clear.png', mimeType: 'image/png', buffer: await makePng(page, 200, 100, 'half-transparent') }]);
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#compressRun')]);
  assert.equal(download.suggestedFilename(), 'clear_compressed.jpg');
  const bytes = await saved(download);
  assert.ok(MAGIC.jpeg(bytes));
  const got = await decode(page, bytes, [[20, 50], [180, 50]]);
  assert.deepEqual([got.width, got.height], [200, 100]);
  assert.ok(got.colours[0][0] > 200 && got.colours[0][1] < 40, 'the red half stays red');
  assert.ok(got.colours[1].slice(0, 3).every((v) => v < 16), `the clear half is black: ${got.colours[1]}`);
  assert.equal(await page.locator('#compressResult').textContent(), 'Compressed image downloaded.');

  await page.setInputFiles('#compressImage', [{ name: 'noise.png', mimeType: 'image/png', buffer: await makePng(page, 300, 300, 'noise') }]);
  const sizes = [];
  for (const quality of ['1', '0.3']) {
    await page.locator('#compressQuality').fill(quality);
    const [d] = await Promise.all([page.waitForEvent('download'), page.click('#compressRun')]);
    sizes.push((await saved(d)).length);
  }
  assert.equal(await page.locator('#compressQualityValue').textContent(), '30%');
  assert.ok(sizes[1] < sizes[0], `lower quality, smaller file (${sizes})`);
  assert.deepEqual(problems, []);
  await context.close();
});

test('the converter writes PNG, JPEG, WEBP and its own ICO container', async () => {
  const { page, context, problems } = await open('/tools/image-converter');
  const wide = await makePng(page, 1000, 500);
  const tiny = await makePng(page, 10, 10);
  const cases = [
    [wide, 'png', 'pic.png', MAGIC.png, 1000, 500, 'Converted file downloaded successfully.'],
    [wide, 'jpeg', 'pic.jpg', MAGIC.jpeg, 1000, 500, 'Converted file downloaded successfully.'],
    [wide, 'webp', 'pic.webp', MAGIC.webp, 1000, 500, 'Converted file downloaded successfully.'],
    [wide, 'ico', 'pic.ico', null, 256, 256, 'ICO file downloaded successfully.'],
    [tiny, 'ico', 'pic.ico', null, 16, 16, 'ICO file downloaded successfully.'],
  ];
  for (const [buffer, format, name, magic, w, h, message] of cases) {
    await page.setInputFiles('#convertImage', [{ name: 'pic.png', mimeType: 'image/png', buffer }]);
    assert.equal(await page.locator('#convertResult').textContent(), '');
    await page.selectOption('#convertFormat', format);
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#convertRun')]);
    assert.equal(download.suggestedFilename(), name);
    const bytes = await saved(download);
    if (magic) {
      assert.ok(magic(bytes), `${format} data`);
      const got = await decode(page, bytes);
      assert.deepEqual([got.width, got.height], [w, h]);
    } else {
      assert.deepEqual([bytes.readUInt16LE(0), bytes.readUInt16LE(2), bytes.readUInt16LE(4)], [0, 1, 1]);
      assert.deepEqual([bytes[6], bytes[7]], w === 256 ? [0, 0] : [w, h]);
      assert.deepEqual([bytes[8], bytes[9], bytes.readUInt16LE(10), bytes.readUInt16LE(12)], [0, 0, 1, 32]);
      assert.equal(bytes.readUInt32LE(14), bytes.length - 22);
      assert.equal(bytes.readUInt32LE(18), 22);
      const png = bytes.subarray(22);
      assert.ok(MAGIC.png(png));
      assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [w, h]);
    }
    await page.waitForFunction((m) => document.getElementById('convertResult').textContent === m, message);
  }
  await page.setInputFiles('#convertImage', [NOT_AN_IMAGE]);
  await page.click('#convertRun');
  await page.waitForFunction(() => document.getElementById('convertResult').textContent === 'Invalid image file.');
  assert.deepEqual(problems, []);
  await context.close();
});

test('screenshots of the crop tool and the passport photo maker at desktop and phone width', async () => {
  const dir = artifactsDir('tools');
  for (const [name, path, input] of [['image-crop', '/tools/image-crop', '#cropImage'],
    ['passport-photo-maker', '/tools/passport-photo-maker', '#passportImage']]) {
    for (const [width, height] of [[1280, 800], [375, 812]]) {
      const { page, context, problems } = await open(path, { width, height });
      await page.setInputFiles(input, [{ name: 'photo.png', mimeType: 'image/png', buffer: await makePng(page, 800, 600, '#0ea5e9') }]);
      await page.waitForTimeout(300);
      const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
      assert.ok(overflow <= 0, `${name} at ${width}: no sideways scrolling (${overflow})`);
      await page.screenshot({ path: join(dir, `${name}-${width}.png`), fullPage: true });
      assert.deepEqual(problems, []);
      await context.close();
    }
  }
});
