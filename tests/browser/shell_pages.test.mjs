// The shell and the dashboard, history and about pages in chromium, reached
// on this machine's LAN address as a phone would; screenshots of every page
// go to the build's artifacts folder.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync, utimesSync, mkdtempSync } from 'node:fs';
import { join } from 'node:path';
import { tmpdir } from 'node:os';
import { execFileSync } from 'node:child_process';
import tls from 'node:tls';
import { startServer, startBrowser, deviceHost, artifactsDir, openSecure, continuePastWarning } from './support.mjs';

const DEVICE = deviceHost();
const HOSTILE = '<img src=x onerror=alert(1)>.txt';
let server;
let browser;

before(async () => {
  server = await startServer();
  browser = await startBrowser();
  assert.equal((await server.admin('/api/approve-ip', { ip: DEVICE.ip })).status, 200);
  const folder = join(server.home, 'Downloads', 'ServerUploads');
  const files = {
    'holiday.jpg': 2048, 'clip.mp4': 4096, 'song.mp3': 1024, 'report.pdf': 512,
    'one.zip': 100, 'two.zip': 100, 'setup.exe': 300, [HOSTILE]: 3,
  };
  for (const [name, size] of Object.entries(files)) writeFileSync(join(folder, name), Buffer.alloc(size, 7));
  const later = new Date(Date.now() + 60000);
  utimesSync(join(folder, HOSTILE), later, later);  // the newest, so the dashboard lists it too
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

// What zbarimg reads from a QR code image shown on the page.
function decodeQr(src) {
  const file = join(mkdtempSync(join(tmpdir(), 'tarnwell-qr-')), 'code.png');
  writeFileSync(file, Buffer.from(src.replace(/^data:image\/png;base64,/, ''), 'base64'));
  return execFileSync('zbarimg', ['--quiet', '--raw', file], { encoding: 'utf8' }).trim();
}

// The SHA-256 fingerprint of the certificate the server shows on its port, as
// a browser would show it ("AA:BB:...").
function serverFingerprint(port) {
  return new Promise((done, fail) => {
    const socket = tls.connect({ host: '127.0.0.1', port, rejectUnauthorized: false }, () => {
      done(socket.getPeerCertificate().fingerprint256);
      socket.end();
    });
    socket.on('error', fail);
  });
}

// A page that fails the test on any dialog or script error. On the secure
// address the user continues past the browser's certificate warning, as on a
// phone.
async function open(path, viewport = { width: 1280, height: 800 }, secure = false) {
  const context = await browser.newContext({ viewport });
  const page = await context.newPage();
  const problems = [];
  page.on('dialog', (d) => { problems.push(`dialog: ${d.message()}`); d.dismiss(); });
  page.on('pageerror', (e) => problems.push(`script error: ${e.message}`));
  if (secure) await openSecure(page, server.secureUrl(DEVICE.host, path));
  else await page.goto(server.url(DEVICE.host, path));
  return { page, context, problems };
}

test('at phone width the menu opens by its button and closes by overlay, close button and entry', async () => {
  const { page, context, problems } = await open('/', { width: 375, height: 812 });
  assert.equal(await page.locator('.storage-widget').isVisible(), false);
  assert.equal(await page.locator('.mobile-header').isVisible(), true);
  const sidebarLeft = () => page.locator('#sidebar').evaluate((el) => el.getBoundingClientRect().left);
  const isOpen = async () => {
    await page.waitForTimeout(350);  // the slide takes 0.3 s
    const state = await page.evaluate(() => ({
      open: document.getElementById('sidebar').classList.contains('open'),
      overlay: document.getElementById('mobileOverlay').classList.contains('show'),
      overflow: document.body.style.overflow,
    }));
    assert.equal(state.overlay, state.open);
    assert.equal(state.overflow, state.open ? 'hidden' : '');
    return state.open;
  };
  assert.ok((await sidebarLeft()) < 0, 'the sidebar starts off screen');
  await page.click('.mobile-menu-btn');
  assert.equal(await isOpen(), true);
  assert.equal(await sidebarLeft(), 0);
  await page.locator('#mobileOverlay').click({ position: { x: 340, y: 400 } });
  assert.equal(await isOpen(), false);
  await page.click('.mobile-menu-btn');
  await page.click('.sidebar-close-btn');
  assert.equal(await isOpen(), false);
  await page.click('.mobile-menu-btn');
  await isOpen();
  await page.locator('.nav-item', { hasText: 'History' }).click();
  await page.waitForURL(/\/history$/);
  assert.equal(await page.title(), 'TarnWell - History');
  assert.equal(await isOpen(), false);
  assert.deepEqual(problems, []);
  await context.close();
});

test('files dropped on the dashboard arrive on the send page in drop order', async () => {
  const { page, context, problems } = await open('/');
  const overlay = page.locator('#dragOverlay');
  assert.equal(await overlay.isVisible(), false, 'the indicator is hidden until files are dragged');
  await page.evaluate(() => {
    const enter = new DragEvent('dragenter', { bubbles: true, cancelable: true, dataTransfer: new DataTransfer() });
    document.body.dispatchEvent(enter);
  });
  assert.equal(await overlay.isVisible(), true);
  assert.match(await overlay.innerText(), /Drop to upload\s+Send page opens with your files ready/);
  await page.evaluate(() => {
    document.body.dispatchEvent(new DragEvent('dragleave', { bubbles: true, cancelable: true, dataTransfer: new DataTransfer() }));
  });
  assert.equal(await overlay.isVisible(), false, 'dragging out again hides it');

  await page.evaluate(() => {
    const dt = new DataTransfer();
    dt.items.add(new File(['second dropped first'], 'zeta.txt', { type: 'text/plain' }));
    dt.items.add(new File(['first dropped second'], 'alpha <i>.txt', { type: 'text/plain' }));
    document.body.dispatchEvent(new DragEvent('dragenter', { bubbles: true, cancelable: true, dataTransfer: dt }));
    document.body.dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: dt }));
  });
  await page.waitForURL(/\/send$/, { timeout: 5000 });
  await page.locator('.file-item').nth(1).waitFor();
  assert.deepEqual(await page.locator('.file-item-name').allInnerTexts(), ['zeta.txt', 'alpha <i>.txt']);
  assert.equal(new URL(page.url()).pathname + new URL(page.url()).search, '/send');
  // The queue was emptied: a reload of the queue address lists nothing.
  await page.goto(server.url(DEVICE.host, '/send?fromQueue=1'));
  await page.waitForURL(/\/send$/);
  await page.waitForTimeout(300);
  assert.equal(await page.locator('.file-item').count(), 0);
  assert.equal(await page.locator('#uploadBtn').isVisible(), false);
  assert.deepEqual(problems, []);
  await context.close();
});

test('history filters narrow the rows; Other holds archives and programs', async () => {
  const { page, context, problems } = await open('/history');
  const visibleTypes = () => page.locator('.transfer-row.visible').evaluateAll((rows) =>
    rows.filter((r) => r.offsetParent !== null).map((r) => r.dataset.type));
  assert.equal((await visibleTypes()).length, 8);
  const cases = [
    ['Other (3)', ['archive', 'archive', 'application']],
    ['Images (1)', ['image']],
    ['Docs (2)', ['document', 'document']],
    ['Audio (1)', ['audio']],
    ['All (8)', null],
  ];
  for (const [label, types] of cases) {
    await page.locator('.filter-btn', { hasText: label }).click();
    const shown = await visibleTypes();
    if (types) assert.deepEqual(shown.sort(), [...types].sort(), label);
    else assert.equal(shown.length, 8, label);
    assert.deepEqual(await page.locator('.filter-btn.active').allInnerTexts(), [label]);
  }
  assert.deepEqual(problems, []);
  await context.close();
});

test('the dashboard served over https shows the fingerprint of the certificate it came with', async () => {
  const fingerprint = await serverFingerprint(server.port);
  const { page, context, problems } = await open('/', { width: 375, height: 812 }, true);
  assert.equal(await page.evaluate(() => location.protocol), 'https:');
  assert.equal(await page.locator('#secureFingerprint').innerText(), fingerprint);
  assert.ok(await page.locator('#secureFingerprint').isVisible());
  await page.screenshot({ path: join(artifactsDir('pages'), 'dashboard-over-https-375x812.png'), fullPage: true });
  assert.deepEqual(problems, []);
  await context.close();
});

test('a file named with markup is shown literally and runs nothing', async () => {
  for (const path of ['/', '/history']) {
    const { page, context, problems } = await open(path);
    const name = page.locator('.transfer-name', { hasText: 'onerror' });
    assert.equal(await name.innerText(), HOSTILE);
    assert.equal(await name.getAttribute('title'), HOSTILE);
    assert.equal(await page.locator('.transfer-name img').count(), 0);
    await page.waitForTimeout(200);
    assert.deepEqual(problems, [], path);
    await context.close();
  }
});

test('the dashboard names the secure address under the QR code with its own code and fingerprint, and it opens the pages securely', async () => {
  const dir = artifactsDir('pages');
  const fingerprint = await serverFingerprint(server.port);
  for (const viewport of [{ width: 1280, height: 800 }, { width: 375, height: 812 }, { width: 320, height: 640 }]) {
    const { page, context, problems } = await open('/', viewport);
    const primary = (await page.locator('.connection-status').innerText()).replace('Online • ', '');
    const plain = `http://${primary}:${server.port}`;
    const secure = `https://${primary}:${server.port}`;
    const link = page.locator('.qr-card #secureAddressLink');
    assert.equal(await link.innerText(), secure);
    assert.equal(await link.getAttribute('href'), `${secure}/`);
    assert.equal(await page.locator('#secureAddress h3').innerText(), 'Secure address for voice notes');
    assert.equal(await page.locator('#secureAddress p').innerText(),
      `Your browser will warn that the connection is not private. Check that the fingerprint it shows matches ${fingerprint}, then continue.`);
    // Each code leads to its address: the main one to the plain address, the
    // secure one, under it, to the secure address.
    const mainQr = page.locator('.qr-main .qr-display img');
    const secureQr = page.locator('#secureAddress .qr-display img');
    assert.equal(decodeQr(await mainQr.getAttribute('src')), plain);
    assert.equal(decodeQr(await secureQr.getAttribute('src')), secure);
    const qr = await mainQr.boundingBox();
    const block = await page.locator('#secureAddress').boundingBox();
    assert.ok(block.y >= qr.y + qr.height, `secure address at ${block.y}, QR code ends at ${qr.y + qr.height}`);
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth > window.innerWidth);
    assert.equal(overflow, false, `the dashboard at ${viewport.width} px scrolls sideways`);
    await page.locator('#secureAddress').scrollIntoViewIfNeeded();
    await page.screenshot({ path: join(dir, `dashboard-secure-${viewport.width}x${viewport.height}.png`) });

    await link.click();
    await continuePastWarning(page, `${secure}/`);
    assert.equal(await page.title(), 'TarnWell - Dashboard');
    assert.equal(await page.evaluate(() => window.isSecureContext), true);
    assert.deepEqual(problems, []);
    await context.close();
  }
});

test('the dashboard picks up a new file without a reload', async () => {
  const { page, context, problems } = await open('/');
  writeFileSync(join(server.home, 'Downloads', 'ServerUploads', 'arrived.png'), Buffer.alloc(10, 1));
  await page.locator('.transfer-name', { hasText: 'arrived.png' }).waitFor({ timeout: 8000 });
  assert.equal(await page.locator('#recentRows .transfer-row').count(), 4);
  assert.deepEqual(problems, []);
  await context.close();
});

test('screenshots of every page at desktop and phone size', async () => {
  const dir = artifactsDir('pages');
  for (const [width, height] of [[1280, 800], [375, 812]]) {
    for (const [name, path] of [['dashboard', '/'], ['send', '/send'], ['history', '/history'], ['about', '/about']]) {
      const { page, context, problems } = await open(path, { width, height });
      await page.waitForTimeout(200);
      const overflow = await page.evaluate(() => document.documentElement.scrollWidth > window.innerWidth);
      assert.equal(overflow, false, `${name} at ${width} px scrolls sideways`);
      await page.screenshot({ path: join(dir, `${name}-${width}x${height}.png`) });
      assert.deepEqual(problems, []);
      await context.close();
    }
  }
  // The desktop's own browser (with the Clients entry), and a device that waits for approval.
  for (const [name, host, viewport] of [['dashboard-admin-1280x800', '127.0.0.1', { width: 1280, height: 800 }],
    ['pending-375x812', 'device.test', { width: 375, height: 812 }]]) {
    const context = await browser.newContext({ viewport });
    const page = await context.newPage();
    await page.goto(server.url(host, '/'));
    await page.screenshot({ path: join(dir, `${name}.png`) });
    await context.close();
  }
});
