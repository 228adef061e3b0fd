// What a phone shows of names, toasts and previews, in chromium with touch on
// the real server: right-to-left names, long names cut in the middle, chat
// toasts at the top, a PDF's first page and swiping through pictures.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync, utimesSync, truncateSync } from 'node:fs';
import { join } from 'node:path';
import { startServer, startBrowser, deviceHost, artifactsDir, RED_DOT } from './support.mjs';

const DEVICE = deviceHost();
const RTL_NAME = 'סיכום ישיבה 2026.pdf';
const PHOTOS = ['IMG_20261224_093015123_HDR_1529.jpg', 'IMG_20261224_093015123_HDR_1530.jpg', 'IMG_20261224_093015123_HDR_1531.jpg'];
const BIG = 'IMG_20261224_093015123_HDR_1532.bin';
let server;
let browser;
let folder;
let phones = 0;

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

// Files in listing order: the first one given is the newest.
function put(files) {
  let time = Date.now() / 1000;
  for (const [name, content] of Object.entries(files)) {
    writeFileSync(join(folder, name), content);
    time -= 10;
    utimesSync(join(folder, name), time, time);
  }
}

// A small PDF of one Letter page with a black bar and a heading, without a
// cross-reference table (the reader rebuilds it).
function pdf() {
  const content = '0 0 0 rg 72 600 468 40 re f BT /F1 36 Tf 72 680 Td (Minutes) Tj ET';
  return Buffer.from('%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n' +
    '2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n' +
    '3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R ' +
    '/Resources << /Font << /F1 5 0 R >> >> >> endobj\n' +
    `4 0 obj << /Length ${content.length} >> stream\n${content}\nendstream endobj\n` +
    '5 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> endobj\n' +
    'trailer << /Root 1 0 R >>\n%%EOF\n');
}

// A phone: touch, a mobile user agent of its own, `width` CSS pixels wide.
async function phone(path, { width = 375, init } = {}) {
  phones += 1;
  const context = await browser.newContext({
    viewport: { width, height: 812 }, hasTouch: true, isMobile: true, acceptDownloads: true,
    userAgent: `Mozilla/5.0 (Linux; Android 14; Phone ${phones}) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0 Mobile Safari/537.36`,
  });
  if (init) await context.addInitScript(init);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(server.url(DEVICE.host, path));
  return { page, context, errors };
}

async function filesPage(width, view) {
  const p = await phone('/files', {
    width, init: `localStorage.setItem('tarnwell_files_view_preference', ${JSON.stringify(view)})`,
  });
  await p.page.waitForFunction(() => document.querySelectorAll('#filesGrid .file-card').length > 0);
  await p.page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  return p;
}

// A swipe of `dx` CSS pixels across the middle of `selector`, as touch events.
async function swipe(page, selector, dx) {
  const box = await page.locator(selector).boundingBox();
  const y = box.y + box.height / 2;
  const x = box.x + box.width / 2 - dx / 2;
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ x, y }] });
  for (let step = 1; step <= 5; step++) {
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: [{ x: x + (dx * step) / 5, y }] });
  }
  // The finger rests before it lifts, so the swipe leaves no fling behind
  // that would swallow the next tap.
  await page.waitForTimeout(150);
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: [{ x: x + dx, y }] });
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
  await cdp.detach();
}

// A finger held still on the middle of `selector` until the browser calls it
// a long press.
async function longPress(page, selector) {
  const box = await page.locator(selector).boundingBox();
  const point = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [point] });
  await page.waitForTimeout(1000);
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
  await cdp.detach();
}

// Where the page draws characters of a text node: the left edge of each.
function leftEdges(element, characters) {
  return element.evaluate((node, wanted) => {
    const text = node.firstChild;
    return wanted.map((c) => {
      const at = text.data.indexOf(c);
      if (at === -1) return null;
      const range = document.createRange();
      range.setStart(text, at);
      range.setEnd(text, at + c.length);
      return range.getBoundingClientRect().left;
    });
  }, characters);
}

const RTL_PLACES = [
  { where: 'files grid', path: '/files', selector: '.file-card-name' },
  { where: 'files list', path: '/files', selector: '.file-name-link', list: true },
  { where: 'dashboard', path: '/', selector: '.transfer-name' },
  { where: 'history', path: '/history', selector: '.transfer-name' },
  { where: 'send page', path: '/send', selector: '.file-item-name', choose: true },
];

test('a right-to-left name is shown in its own direction wherever a file name is shown', async () => {
  server.clearShared();
  put({ [RTL_NAME]: 'pdf' });
  for (const place of RTL_PLACES) {
    const init = place.list ? "localStorage.setItem('tarnwell_files_view_preference', 'list')" : undefined;
    const { page, context, errors } = await phone(place.path, { init });
    if (place.choose) await page.setInputFiles('#fileInput', [{ name: RTL_NAME, mimeType: 'application/pdf', buffer: pdf() }]);
    const name = page.locator(place.selector).first();
    await name.waitFor();
    assert.equal(await name.getAttribute('dir'), 'auto', place.where);
    assert.equal(await name.getAttribute('title'), RTL_NAME, place.where);
    assert.equal(await name.evaluate((n) => getComputedStyle(n).direction), 'rtl', place.where);
    // The first letter of the name is drawn right of the letters after it.
    const [first, third] = await leftEdges(name, ['ס', 'כ']);
    assert.ok(first > third, `${place.where}: ס at ${first}, כ at ${third}`);
    if (place.where === 'files grid') await page.screenshot({ path: join(artifactsDir('phone'), 'rtl-files-375.png') });
    assert.deepEqual(errors, [], place.where);
    await context.close();
  }
});

const CUT_CASES = [
  { width: 320, view: 'grid', selector: '.file-card-name', size: '.file-card .file-size' },
  { width: 375, view: 'grid', selector: '.file-card-name', size: '.file-card .file-size' },
  { width: 375, view: 'list', selector: '.file-name-link', size: '.file-row .file-size' },
  { width: 320, view: 'list', selector: '.file-name-link', size: '.file-row .file-size' },
];

test('long names keep their start, end and extension, and sizes are never cut', async () => {
  server.clearShared();
  put(Object.fromEntries([...PHOTOS.map((n) => [n, RED_DOT]), ['a.png', RED_DOT], [BIG, '']]));
  truncateSync(join(folder, BIG), 208_565_000);  // sparse: 198.9 MB listed
  utimesSync(join(folder, BIG), Date.now() / 1000 - 100, Date.now() / 1000 - 100);
  const dir = artifactsDir('phone');
  for (const c of CUT_CASES) {
    const { page, context, errors } = await filesPage(c.width, c.view);
    const label = `${c.view} at ${c.width}`;
    await page.screenshot({ path: join(dir, `files-${c.view}-${c.width}.png`) });
    const shown = await page.locator(c.selector).evaluateAll((nodes) => nodes.map((n) => ({
      full: n.getAttribute('title'), text: n.textContent, overflows: n.scrollWidth > n.clientWidth, dir: n.getAttribute('dir'),
    })));
    const photos = shown.filter((s) => s.full.startsWith('IMG_'));
    assert.equal(photos.length, PHOTOS.length + 1, label);
    for (const s of photos) {
      const end = s.full.slice(-8);  // "1529.jpg": the part that differs and the extension
      const [head, tail] = s.text.split('…');
      assert.ok(tail !== undefined && s.full.startsWith(head) && s.full.endsWith(tail), `${label}: ${s.text} is cut in the middle`);
      assert.ok(s.text.endsWith(end), `${label}: ${s.text} keeps ${end}`);
      assert.equal(s.overflows, false, `${label}: ${s.text} fits its box`);
      assert.equal(s.dir, 'auto', label);
    }
    assert.equal(new Set(photos.map((s) => s.text)).size, photos.length, `${label}: names told apart`);
    assert.deepEqual(shown.filter((s) => s.full === 'a.png').map((s) => s.text), ['a.png'], `${label}: a short name is whole`);
    const size = page.locator(c.size.replace(' ', `[data-name="${BIG}"] `));
    assert.equal(await size.textContent(), '198.9 MB', label);
    assert.equal(await size.evaluate((n) => n.scrollWidth <= n.clientWidth && n.getBoundingClientRect().right <= innerWidth), true,
      `${label}: size shown whole`);
    assert.deepEqual(errors, [], label);
    await context.close();
  }

  // A long press shows the whole name; the preview's title holds it too, and
  // widening the window shows more of a cut name.
  const { page, context } = await filesPage(320, 'grid');
  await longPress(page, '.file-card[data-name="' + PHOTOS[0] + '"] .file-card-name');
  const tip = page.locator('.file-name-tip');
  await tip.waitFor();
  assert.equal(await tip.textContent(), PHOTOS[0]);
  assert.equal(await tip.evaluate((n) => n.getBoundingClientRect().right <= innerWidth), true);
  assert.equal(await page.locator('#previewModal').isVisible(), false, 'a long press opens no preview');
  await page.locator('.files-info').tap();
  await tip.waitFor({ state: 'detached' });
  await page.locator('.file-card', { hasText: '1531.jpg' }).locator('.file-thumb').click();
  const title = page.locator('#previewTitle');
  assert.equal(await title.textContent(), PHOTOS[2]);
  assert.equal(await title.evaluate((n) => n.scrollWidth <= n.clientWidth), true);
  await page.keyboard.press('Escape');
  const narrow = await page.locator('.file-card-name').first().textContent();
  await page.setViewportSize({ width: 640, height: 812 });
  await page.waitForFunction((before) => document.querySelector('.file-card-name').textContent.length > before.length, narrow);
  await context.close();
});

test('a PDF preview on a phone shows its first page with Open and Download', async () => {
  server.clearShared();
  put({ 'minutes.pdf': pdf() });
  const { page, context, errors } = await filesPage(375, 'grid');
  await page.locator('.file-card', { hasText: 'minutes.pdf' }).locator('.file-thumb').click();
  const image = page.locator('#previewArea .pdf-page-image');
  await image.waitFor();
  await page.waitForFunction(() => {
    const img = document.querySelector('#previewArea .pdf-page-image');
    return img && img.complete && img.naturalWidth > 0;
  });
  assert.equal(await page.locator('#previewArea iframe').count(), 0);
  assert.equal(await image.getAttribute('src'), '/thumbnail/minutes.pdf?size=page');
  assert.ok(await image.evaluate((img) => img.naturalWidth) > 320, 'a page at screen size, not the grid thumbnail');
  const box = await image.boundingBox();
  assert.ok(box.width >= 300, `the page is ${box.width} px wide`);
  const open = page.locator('#previewArea a', { hasText: 'Open' });
  const download = page.locator('#previewArea a', { hasText: 'Download' });
  assert.equal(await open.getAttribute('href'), '/download/minutes.pdf');
  assert.equal(await open.getAttribute('target'), '_blank');
  assert.equal(await download.getAttribute('download'), 'minutes.pdf');
  assert.equal(await open.isVisible() && await download.isVisible(), true);
  await page.screenshot({ path: join(artifactsDir('phone'), 'pdf-preview-375.png') });
  const [saved] = await Promise.all([page.waitForEvent('download'), download.tap()]);
  assert.equal(saved.suggestedFilename(), 'minutes.pdf');
  assert.deepEqual(errors, []);
  await context.close();
});

const STEPS = [
  { how: 'swipe left', act: (page) => swipe(page, '#previewArea', -160), shows: 1 },
  { how: 'swipe left again', act: (page) => swipe(page, '#previewArea', -160), shows: 2 },
  { how: 'swipe left at the last', act: (page) => swipe(page, '#previewArea', -160), shows: 2 },
  { how: 'swipe right', act: (page) => swipe(page, '#previewArea', 160), shows: 1 },
  { how: 'a short drag', act: (page) => swipe(page, '#previewArea', 20), shows: 1 },
  { how: 'the left arrow key', act: (page) => page.keyboard.press('ArrowLeft'), shows: 0 },
  { how: 'the right arrow key', act: (page) => page.keyboard.press('ArrowRight'), shows: 1 },
  { how: 'the next button', act: (page) => page.locator('button[aria-label="Next picture"]').tap(), shows: 2 },
  { how: 'the previous button', act: (page) => page.locator('button[aria-label="Previous picture"]').tap(), shows: 1 },
];

test('pictures in the preview are swiped and stepped through in listing order', async () => {
  server.clearShared();
  const pictures = ['first.png', 'second.png', 'third.png'];
  put({ [pictures[0]]: RED_DOT, 'between.txt': 'text', [pictures[1]]: RED_DOT, [pictures[2]]: RED_DOT });
  const { page, context, errors } = await filesPage(375, 'grid');
  await page.locator('.file-card', { hasText: 'first.png' }).locator('.file-thumb').click();
  const title = page.locator('#previewTitle');
  assert.equal(await title.textContent(), 'first.png');
  for (const step of STEPS) {
    await step.act(page);
    await page.waitForFunction((want) => document.getElementById('previewTitle').textContent === want, pictures[step.shows])
      .catch(() => {});
    assert.equal(await title.textContent(), pictures[step.shows], step.how);
    assert.equal(await page.locator('#previewArea img').getAttribute('src'), '/download/' + pictures[step.shows], step.how);
    assert.equal(await page.locator('.preview-count').textContent(), `${step.shows + 1} / 3`, step.how);
  }
  assert.deepEqual(errors, []);
  await context.close();
});

// Page timers run ten times faster, so the notifier polls every half second.
const FAST_POLL = `(() => {
  const real = window.setInterval;
  window.setInterval = (fn, ms, ...rest) => real(fn, ms >= 1000 ? ms / 10 : ms, ...rest);
})();`;

function overlaps(a, b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

test('chat toasts on a phone sit at the top, go on a tap or swipe, and open their conversation', async () => {
  const sender = await phone('/chat');
  const reader = await phone('/send', { init: FAST_POLL });
  const me = async (p) => p.page.evaluate(async () => (await (await fetch('/api/chat/users')).json()).current_user);
  const [from, to] = [await me(sender), await me(reader)];
  const say = (text) => sender.page.evaluate(async ({ to, text }) => {
    await fetch('/api/chat/send', {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ to_fingerprint: to, text }),
    });
  }, { to, text });
  await reader.page.setInputFiles('#fileInput', [{ name: 'holiday.jpg', mimeType: 'image/jpeg', buffer: RED_DOT }]);
  await reader.page.locator('#uploadBtn').waitFor();
  const toast = reader.page.locator('#globalChatToastHost .global-chat-toast');
  // A toast is there for the finger once it has slid in.
  const arrived = async () => {
    await toast.first().waitFor();
    await reader.page.waitForFunction(() => {
      const t = document.querySelector('#globalChatToastHost .global-chat-toast');
      return t && getComputedStyle(t).opacity === '1';
    });
  };

  await say('a long note that goes on and on so that it would take several lines on a narrow phone screen, and more');
  await arrived();
  const placed = await toast.first().boundingBox();
  assert.ok(placed.y < 60 && placed.y + placed.height <= 60, `the toast is in the header bar: ${JSON.stringify(placed)}`);
  for (const covered of ['#uploadBtn', '.mobile-menu-btn', '.file-remove']) {
    assert.equal(overlaps(placed, await reader.page.locator(covered).boundingBox()), false, `${covered} stays uncovered`);
  }
  await reader.page.screenshot({ path: join(artifactsDir('phone'), 'toast-send-375.png') });
  await toast.first().locator('.global-chat-toast-close').tap();
  await toast.first().waitFor({ state: 'detached', timeout: 1000 });

  await say('swipe me');
  await arrived();
  await swipe(reader.page, '#globalChatToastHost .global-chat-toast', 150);
  await toast.first().waitFor({ state: 'detached', timeout: 1000 });
  assert.equal(new URL(reader.page.url()).pathname, '/send', 'a swipe opens nothing');

  await say('open me');
  await arrived();
  await toast.first().locator('.global-chat-toast-body').tap();
  await reader.page.waitForFunction(() => location.pathname === '/chat' && location.search === '');
  await reader.page.waitForFunction((fp) => {
    const row = document.querySelector(`.chat-user-row[data-fingerprint="${fp}"]`);
    return row && row.classList.contains('selected') && !document.getElementById('chatInput').disabled;
  }, from);
  await reader.page.locator('#chatMessages .chat-bubble', { hasText: 'open me' }).waitFor();
  assert.deepEqual([...sender.errors, ...reader.errors], []);
  await sender.context.close();
  await reader.context.close();
});
