// Files sent the way the pages send them: FormData from chromium for whole
// files, Blob slices for chunks, and a byte range for a seeking player.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { startServer, startBrowser } from './support.mjs';

let server;
let browser;
let page;

before(async () => {
  server = await startServer();
  browser = await startBrowser();
  page = await browser.newPage();
  await page.goto(server.url('127.0.0.1', '/api/files'));
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

const shared = () => join(server.home, 'Downloads', 'ServerUploads');

test('FormData with two files saves both, names and bytes intact', async () => {
  const reply = await page.evaluate(async () => {
    const bytes = new Uint8Array(300000);
    for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 7919) & 0xff;
    const form = new FormData();
    form.append('note', 'not a file');
    form.append('file', new File([bytes], 'binary.bin'));
    form.append('file', new File(['line one\r\n--boundary-like\r\n'], 'résumé "draft" (2).txt'));
    const response = await fetch('/upload', { method: 'POST', body: form });
    return { status: response.status, body: await response.json() };
  });
  assert.equal(reply.status, 200);
  assert.equal(reply.body.count, 2);
  assert.deepEqual(reply.body.files.map((f) => f.filename), ['binary.bin', 'résumé %22draft%22 (2).txt']);
  const saved = readFileSync(join(shared(), 'binary.bin'));
  assert.equal(saved.length, 300000);
  for (let i = 0; i < saved.length; i += 997) assert.equal(saved[i], (i * 7919) & 0xff);
  assert.equal(readFileSync(join(shared(), 'résumé %22draft%22 (2).txt'), 'utf8'), 'line one\r\n--boundary-like\r\n');
});

test('Blob slices sent as chunks are joined in order', async () => {
  const reply = await page.evaluate(async () => {
    const text = 'abcdefghij'.repeat(1000);
    const blob = new Blob([text]);
    const size = 3000;
    const total = Math.ceil(blob.size / size);
    let last;
    for (let i = 0; i < total; i++) {
      const response = await fetch('/upload', {
        method: 'POST',
        headers: {
          'X-Chunk-Index': String(i), 'X-Total-Chunks': String(total),
          'X-Filename': encodeURIComponent('vidéo.mp4'), 'X-File-Id': 'browser-test',
          'Content-Type': 'application/octet-stream',
        },
        body: blob.slice(i * size, (i + 1) * size),
      });
      last = await response.json();
    }
    return last;
  });
  assert.equal(reply.complete, true);
  assert.equal(reply.filename, 'vidéo.mp4');
  assert.equal(readFileSync(join(shared(), 'vidéo.mp4'), 'utf8'), 'abcdefghij'.repeat(1000));
  // The chunks are gone; what stays is the record of the join, so that a
  // chunk sent again is answered with this file instead of a second copy.
  const folder = join(shared(), '.temp', 'chunk_browser-test');
  assert.deepEqual(readdirSync(folder), ['.upload.json']);
  assert.deepEqual(JSON.parse(readFileSync(join(folder, '.upload.json'), 'utf8')).joined,
    { filename: 'vidéo.mp4', size: 10000 });
});

test('a byte range of a download', async () => {
  const reply = await page.evaluate(async () => {
    const response = await fetch('/download/' + encodeURIComponent('vidéo.mp4'), { headers: { Range: 'bytes=5-14' } });
    return { status: response.status, range: response.headers.get('Content-Range'), text: await response.text() };
  });
  assert.deepEqual(reply, { status: 206, range: 'bytes 5-14/10000', text: 'fghijabcde' });
});
