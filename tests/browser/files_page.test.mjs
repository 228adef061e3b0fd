// The files page in chromium on the real server: a phone on the LAN address
// (not the administrator) and the desktop's own browser (the administrator).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync, readFileSync, existsSync, utimesSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { startServer, startBrowser, deviceHost, artifactsDir } from './support.mjs';

const DEVICE = deviceHost();
const HOSTILE = `it's "<b>odd<b>" & #1 %41 ?.txt`;
let server;
let browser;
let folder;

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

function put(files) {
  let time = Date.now() / 1000 - 100;
  for (const [name, content] of Object.entries(files)) {
    writeFileSync(join(folder, name), content);
    time += 1;
    utimesSync(join(folder, name), time, time);  // later entries are newer
  }
}

// A page on the files page; dialogs are answered from `answers` and recorded.
async function open({ admin = false, viewport = { width: 1280, height: 800 }, init } = {}) {
  const context = await browser.newContext({ viewport, acceptDownloads: true });
  if (init) await context.addInitScript(init);
  const page = await context.newPage();
  const dialogs = [];
  const answers = [];
  const errors = [];
  page.on('dialog', async (d) => {
    dialogs.push(`${d.type()}: ${d.message()}`);
    const answer = answers.shift();
    if (answer === false) await d.dismiss();
    else await d.accept(typeof answer === 'string' ? answer : undefined);
  });
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(server.url(admin ? '127.0.0.1' : DEVICE.host, '/files'));
  await page.locator('#fileCount').waitFor();
  await page.waitForFunction(() => document.querySelector('#filesGrid').children.length > 0);
  return { page, context, dialogs, answers, errors };
}

test('an empty folder shows its empty state in both views', async () => {
  server.clearShared();
  const { page, context, errors } = await open();
  assert.match(await page.locator('#filesGrid').innerText(), /No files uploaded yet\s+Upload your first file to see it here\s+Upload Files/);
  assert.equal(await page.locator('#filesGrid a', { hasText: 'Upload Files' }).getAttribute('href'), '/send');
  assert.equal(await page.locator('#gridSelectAllRow').isVisible(), false);
  await page.click('#listViewBtn');
  assert.equal(await page.locator('#filesList').innerText(), 'No files uploaded yet');
  assert.equal(await page.locator('.files-count').innerText(), '0 files • 0.0 B total');
  assert.deepEqual(errors, []);
  await context.close();
});

test('search by name, category and extension, with the result line', async () => {
  server.clearShared();
  put({ 'report.PDF': 'a', 'notes.txt': 'b', 'slides.docx': 'c', 'pdfs-archive.zip': 'd', 'photo.png': 'e', 'clip.mp4': 'f' });
  const { page, context, errors } = await open();
  const shown = async () => (await page.locator('.file-card-name').allInnerTexts()).sort();
  const cases = [
    ['PDF', ['pdfs-archive.zip', 'report.PDF']],
    ['docu', ['notes.txt', 'report.PDF', 'slides.docx']],
    ['  MP4 ', ['clip.mp4']],
    ['image', ['photo.png']],
  ];
  for (const [term, names] of cases) {
    await page.fill('#searchInput', term);
    await page.waitForFunction((want) => JSON.stringify([...document.querySelectorAll('.file-card-name')]
      .map((e) => e.textContent).sort()) === want, JSON.stringify(names), { timeout: 3000 }).catch(() => {});
    assert.deepEqual(await shown(), names, term);
    assert.equal(await page.locator('#searchResults').innerText(), `${names.length} of 6 files`);
    assert.equal(await page.locator('#fileCount').innerText(), String(names.length));
  }
  await page.fill('#searchInput', 'nothing-like-this');
  await page.locator('.files-empty', { hasText: 'No files found' }).waitFor();
  assert.match(await page.locator('.files-empty').innerText(), /No results for "nothing-like-this"/);
  await page.locator('#searchInput').press('Escape');
  await page.waitForFunction(() => document.querySelectorAll('.file-card').length === 6);
  assert.equal(await page.locator('#searchResults').isVisible(), false);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'searchInput');
  await page.locator('body').click({ position: { x: 600, y: 5 } });
  await page.keyboard.press('Control+f');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'searchInput');
  assert.deepEqual(errors, []);
  await context.close();
});

test('the stored list preference opens the list view; previews by kind', async () => {
  server.clearShared();
  put({ 'guide.pdf': '%PDF-1.4\n%%EOF\n', 'letter.docx': 'zip', 'readme.txt': 'first line\nsecond <line>' });
  const { page, context, errors } = await open({ init: () => localStorage.setItem('tarnwell_files_view_preference', 'list') });
  assert.equal(await page.locator('#listView').isVisible(), true);
  assert.equal(await page.locator('#gridView').isVisible(), false);
  assert.match(await page.locator('#listViewBtn').getAttribute('class'), /active/);

  await page.locator('.file-name-link', { hasText: 'guide.pdf' }).click();
  const frame = page.locator('#previewArea iframe');
  assert.equal(await frame.getAttribute('src'), '/download/guide.pdf#toolbar=1&navpanes=1');
  assert.equal(await page.locator('#previewTitle').innerText(), 'guide.pdf');
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('#previewModal').isVisible(), false);
  assert.equal(await page.locator('#previewArea iframe').count(), 0, 'the viewer is released');

  await page.locator('.file-name-link', { hasText: 'letter.docx' }).click();
  assert.match(await page.locator('#previewArea').innerText(), /Preview not available\s+letter\.docx/);
  await page.locator('#previewModal .modal-close').click();

  await page.locator('.file-name-link', { hasText: 'readme.txt' }).click();
  await page.locator('#previewArea pre', { hasText: 'second' }).waitFor();
  assert.equal(await page.locator('#previewArea pre').innerText(), 'first line\nsecond <line>');
  assert.equal(await page.locator('#previewDownload').getAttribute('download'), 'readme.txt');
  await page.mouse.click(5, 5);  // the backdrop
  assert.equal(await page.locator('#previewModal').isVisible(), false);
  assert.deepEqual(errors, []);
  await context.close();
});

test('a hidden tab fetches nothing and asks at once when it is shown again', async () => {
  server.clearShared();
  put({ 'a.txt': 'a' });
  const { page, context } = await open();
  const polls = [];
  page.on('request', (r) => { if (r.url().includes('/api/files?t=')) polls.push(Date.now()); });
  const setHidden = (hidden) => page.evaluate((h) => {
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => h });
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (h ? 'hidden' : 'visible') });
    document.dispatchEvent(new Event('visibilitychange'));
  }, hidden);
  await setHidden(true);
  const hiddenAt = polls.length;
  await page.waitForTimeout(6000);
  assert.equal(polls.length, hiddenAt, 'no listing request while hidden');
  const shownAt = Date.now();
  await setHidden(false);
  await page.waitForFunction(() => true);
  for (let i = 0; i < 20 && polls.length === hiddenAt; i++) await page.waitForTimeout(50);
  assert.equal(polls.length, hiddenAt + 1, 'one listing request on return');
  assert.ok(polls[hiddenAt] - shownAt < 1000, 'at once');
  await context.close();
});

test('a comment from another device appears with its count at the next poll', async () => {
  server.clearShared();
  put({ 'shared.txt': 'x' });
  const admin = await open({ admin: true });
  const phone = await open();
  await phone.page.locator('.comment-btn').first().click();
  assert.equal(await phone.page.locator('#commentsTitle').innerText(), 'Comments: shared.txt');
  await phone.page.locator('.comments-note', { hasText: 'No comments yet. Start the discussion.' }).waitFor();
  assert.equal(await phone.page.locator('#commentsAdmin').isVisible(), false);
  await phone.page.click('#addCommentBtn');
  assert.deepEqual(phone.dialogs, ['alert: Please write a comment first.']);
  await phone.page.fill('#commentInput', '<i>looks</i> good');
  await phone.page.click('#addCommentBtn');
  await phone.page.locator('.comment-text', { hasText: 'looks' }).waitFor();
  assert.equal(await phone.page.locator('.comment-text').innerText(), '<i>looks</i> good');
  assert.equal(await phone.page.locator('.comment-author').innerText(), DEVICE.ip);
  assert.equal(await phone.page.locator('#commentInput').inputValue(), '');

  await admin.page.locator('.comment-btn', { hasText: '💬 1' }).waitFor({ timeout: 8000 });
  // The administrator deletes it again.
  await admin.page.locator('.comment-btn').first().click();
  await admin.page.locator('.comment-text').waitFor();
  assert.equal(await admin.page.locator('#commentsAdmin').isVisible(), true);
  admin.answers.push(true);
  await admin.page.locator('.comment-item button', { hasText: 'Delete' }).click();
  await admin.page.locator('.comments-note', { hasText: 'No comments yet' }).waitFor();
  assert.deepEqual(admin.dialogs, ['confirm: Delete this comment?']);
  await admin.context.close();
  await phone.context.close();
});

test('New TXT, edit, save and reopen', async () => {
  server.clearShared();
  put({ 'keep.txt': 'k' });
  const { page, context, dialogs, answers, errors } = await open();
  answers.push('draft');
  await page.click('#newTxtBtn');
  await page.locator('#editorModal').waitFor({ state: 'visible' });
  await page.waitForFunction(() => !document.getElementById('editorText').disabled);
  assert.equal(await page.locator('#editorTitle').innerText(), 'Editing: draft.txt');
  await page.fill('#editorText', 'hello\nworld');
  answers.push(true);
  await page.click('#editorSaveBtn');
  await page.waitForFunction(() => document.getElementById('editorSaveBtn').textContent === 'Save');
  assert.equal(readFileSync(join(folder, 'draft.txt'), 'utf8'), 'hello\nworld');
  await page.click('#editorCloseBtn');
  await page.locator('.file-card', { hasText: 'draft.txt' }).locator('button[title="Edit TXT"]').click();
  await page.waitForFunction(() => document.getElementById('editorText').value === 'hello\nworld');
  await page.keyboard.press('Escape');
  answers.push('keep');
  await page.click('#newTxtBtn');
  await page.waitForTimeout(300);
  assert.deepEqual(dialogs, [
    'prompt: Enter text file name (.txt):',
    'alert: Saved successfully',
    'prompt: Enter text file name (.txt):',
    'alert: A .txt file with this name already exists. Please choose a different name.',
  ]);
  assert.deepEqual(errors, []);
  await context.close();
});

test('Download ZIP of two selected files holds both', async () => {
  server.clearShared();
  put({ 'one.txt': '1111', 'two.txt': '22', 'three.txt': '3' });
  const { page, context } = await open();
  await page.locator('.file-card', { hasText: 'one.txt' }).locator('.file-checkbox').check();
  await page.locator('.file-card', { hasText: 'two.txt' }).locator('.file-checkbox').check();
  assert.equal(await page.locator('#selectedInfo').innerText(), ' • 2 selected');
  assert.equal(await page.locator('#gridSelectAll').evaluate((b) => b.indeterminate), true);
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#downloadZipBtn')]);
  const saved = join(artifactsDir('downloads'), 'selection.zip');
  await download.saveAs(saved);
  const names = execFileSync('unzip', ['-Z1', saved]).toString().trim().split('\n').sort();
  assert.deepEqual(names, ['one.txt', 'two.txt']);
  await page.locator('#gridSelectAll').check();
  assert.equal(await page.locator('#gridSelectAll').evaluate((b) => b.indeterminate), false);
  assert.equal(await page.locator('.file-card.selected').count(), 3);
  await context.close();
});

test('videos and PDFs show a frame or their first page; one that cannot be read keeps its icon', async () => {
  server.clearShared();
  const clip = join(artifactsDir('downloads'), 'clip.mp4');
  execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-nostdin', '-y', '-f', 'lavfi', '-i',
    'testsrc=size=640x360:rate=25', '-t', '2', '-c:v', 'libx264', '-pix_fmt', 'yuv420p', clip]);
  const pdf = '%PDF-1.1\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj 2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj ' +
    '3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n';
  put({ 'clip.mp4': readFileSync(clip), 'broken.mp4': 'not a video', 'page.pdf': pdf, 'notes.txt': 'text' });
  const { page, context, errors } = await open();
  const card = (name) => page.locator('.file-card', { hasText: name });
  await card('clip.mp4').locator('img.media-thumb.ready').waitFor();
  await card('page.pdf').locator('img.media-thumb.ready').waitFor();
  for (const name of ['clip.mp4', 'page.pdf']) {
    assert.equal(await card(name).locator('.thumb-icon').isVisible(), false, name);
    assert.ok(await card(name).locator('img.media-thumb').evaluate((img) => img.naturalWidth > 0), name);
  }
  // The broken video's request fails and its card stays as it was.
  await page.waitForFunction(() => {
    const c = [...document.querySelectorAll('.file-card')].find((e) => e.dataset.name === 'broken.mp4');
    return c && !c.querySelector('img.media-thumb');
  });
  assert.equal(await card('broken.mp4').locator('.thumb-icon').isVisible(), true);
  assert.equal(await card('notes.txt').locator('img').count(), 0);
  await page.screenshot({ path: join(artifactsDir('files'), 'files-1280-media-thumbnails.png') });
  assert.deepEqual(errors, []);
  await context.close();
});

test('a browser saves a download under its name that is not ASCII', async () => {
  server.clearShared();
  const name = 'отчёт 2024, финал (1).txt';
  put({ [name]: 'report' });
  const { page, context } = await open();
  // A link without the download attribute: the name comes from the answer alone.
  const [download] = await Promise.all([
    page.waitForEvent('download'),
    page.evaluate((href) => {
      const a = document.createElement('a');
      a.href = href;
      document.body.appendChild(a);
      a.click();
    }, '/download/' + encodeURIComponent(name)),
  ]);
  assert.equal(download.suggestedFilename(), name);
  await context.close();
});

test('a hostile name works in every action; only the administrator deletes', async () => {
  server.clearShared();
  put({ [HOSTILE]: 'odd content', 'other.txt': 'o' });
  const phone = await open();
  const card = phone.page.locator('.file-card', { hasText: 'odd' });
  assert.equal(await card.locator('.file-card-name').getAttribute('title'), HOSTILE);
  assert.equal(await phone.page.locator('.file-card-name b').count(), 0);
  assert.equal(await phone.page.locator('button[title="Delete"], button[title="Delete (Admin Only)"]').count(), 0);
  assert.equal(await phone.page.locator('#deleteSelectedBtn').isVisible(), false);
  assert.equal(await phone.page.locator('#adminBadge').isVisible(), false);
  const href = await card.locator('a[title="Download"]').getAttribute('href');
  const fetched = await phone.page.evaluate((h) => fetch(h).then((r) => r.text()), href);
  assert.equal(fetched, 'odd content');
  await card.click();
  await phone.page.locator('#previewArea pre', { hasText: 'odd content' }).waitFor();
  await phone.page.keyboard.press('Escape');
  await card.locator('button[title="Edit TXT"]').click();
  await phone.page.waitForFunction(() => document.getElementById('editorText').value === 'odd content');
  await phone.page.keyboard.press('Escape');
  await card.locator('.comment-btn').click();
  await phone.page.fill('#commentInput', 'on an odd name');
  await phone.page.click('#addCommentBtn');
  await phone.page.locator('.comment-text', { hasText: 'on an odd name' }).waitFor();
  await phone.page.keyboard.press('Escape');
  assert.deepEqual(phone.errors, []);
  await phone.context.close();

  const admin = await open({ admin: true });
  await admin.page.locator('#adminBadge').waitFor();
  const adminCard = admin.page.locator('.file-card', { hasText: 'odd' });
  // A page that believed it was the administrator, whose requests now come through a proxy.
  await admin.context.setExtraHTTPHeaders({ 'X-Forwarded-For': '203.0.113.7' });
  admin.answers.push(true);
  await adminCard.locator('button[title="Delete"]').click();
  await admin.page.waitForFunction(() => !document.querySelector('.file-card.fading'));
  await admin.page.waitForTimeout(300);
  assert.ok(existsSync(join(folder, HOSTILE)), 'the file stays');
  assert.equal(admin.dialogs.at(-1), 'alert: Only admin can delete files!');
  await admin.context.setExtraHTTPHeaders({});
  admin.answers.push(true);
  await adminCard.locator('button[title="Delete"]').click();
  await admin.page.locator('.file-card', { hasText: 'odd' }).waitFor({ state: 'detached', timeout: 5000 });
  assert.equal(existsSync(join(folder, HOSTILE)), false);
  assert.equal(admin.dialogs.at(-1), `confirm: Are you sure you want to delete "${HOSTILE}"?`);
  await admin.context.close();
});

test('screenshots of both views at desktop and phone size', async () => {
  server.clearShared();
  put({ 'quarterly report.pdf': 'p', 'minutes.txt': 'm', 'track.mp3': 'a', 'demo.mp4': 'v', 'bundle.zip': 'z' });
  // A real photo-like JPEG, drawn and sent by the browser itself.
  const maker = await open({ admin: true });
  const sent = await maker.page.evaluate(async () => {
    const canvas = document.createElement('canvas');
    canvas.width = 1600;
    canvas.height = 1000;
    const g = canvas.getContext('2d');
    const sky = g.createLinearGradient(0, 0, 0, 1000);
    sky.addColorStop(0, '#0ea5e9');
    sky.addColorStop(1, '#f472b6');
    g.fillStyle = sky;
    g.fillRect(0, 0, 1600, 1000);
    g.fillStyle = '#facc15';
    g.beginPath();
    g.arc(1200, 300, 140, 0, Math.PI * 2);
    g.fill();
    g.fillStyle = '#14532d';
    g.beginPath();
    g.moveTo(0, 1000); g.lineTo(500, 450); g.lineTo(900, 1000);
    g.fill();
    const blob = await new Promise((done) => canvas.toBlob(done, 'image/jpeg', 0.9));
    const form = new FormData();
    form.append('file', new File([blob], 'holiday.jpg', { type: 'image/jpeg' }));
    return (await fetch('/upload', { method: 'POST', body: form })).status;
  });
  assert.equal(sent, 200);
  await maker.context.close();
  const dir = artifactsDir('pages');
  for (const [width, height] of [[1280, 800], [375, 812]]) {
    const { page, context } = await open({ admin: true, viewport: { width, height } });
    await page.waitForTimeout(300);
    await page.screenshot({ path: join(dir, `files-grid-${width}x${height}.png`) });
    await page.click('#listViewBtn');
    await page.waitForTimeout(200);
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth > window.innerWidth);
    assert.equal(overflow, false);
    await page.screenshot({ path: join(dir, `files-list-${width}x${height}.png`) });
    await context.close();
  }
});
