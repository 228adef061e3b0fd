// One file through the send page of this server in chromium, as the local
// machine. Usage: node send_page_upload.mjs MODE PORT FILE
//   upload: prints the seconds from the button to "Complete!";
//   loop:   prints the seconds a bare loop in the same page takes to post the
//           same chunks, three at a time and the last once the others are
//           held, as the page does: what chromium itself costs, without the
//           page's drawing and bookkeeping;
//   resume: reloads the page once half the file's chunks are acknowledged,
//           picks the file again and prints the share of its bytes posted
//           after the reload.
import { execFileSync } from 'node:child_process';
import { statSync } from 'node:fs';
import { chromium } from '../tests/browser/node_modules/playwright-core/index.mjs';

const CHUNK = 10 * 1024 * 1024;
const [mode, port, file] = process.argv.slice(2);
const size = statSync(file).size;
const executablePath = process.env.CHROMIUM ||
  execFileSync('sh', ['-c', 'command -v chromium || command -v chromium-browser || command -v google-chrome']).toString().trim();
const browser = await chromium.launch({ executablePath, headless: true, args: ['--disable-gpu', '--disable-background-networking'] });
const page = await browser.newPage();
const chunkBytes = (r) => {
  const index = r.headers()['x-chunk-index'];
  return r.url().endsWith('/upload') && index !== undefined ? Math.min(CHUNK, size - Number(index) * CHUNK) : 0;
};
let posted = 0;
let acknowledged = 0;
page.on('request', (r) => { posted += chunkBytes(r); });
page.on('response', (r) => { if (r.status() === 200) acknowledged += chunkBytes(r.request()); });
const done = () => page.locator('#uploadBtn', { hasText: 'Complete!' }).waitFor({ timeout: 600000 });

// The seconds the bare loop takes in this page.
async function bareLoop() {
  await page.evaluate(() => {
    const input = document.createElement('input');
    input.type = 'file';
    input.id = 'loopFile';
    document.body.appendChild(input);
  });
  await page.setInputFiles('#loopFile', file);
  const started = performance.now();
  await page.evaluate(async (chunkSize) => {
    const picked = document.getElementById('loopFile').files[0];
    const chunks = Math.ceil(picked.size / chunkSize);
    const id = 'loop' + Math.random().toString(36).slice(2, 12);
    const post = (i) => new Promise((resolve, reject) => {
      const xhr = new XMLHttpRequest();
      xhr.open('POST', '/upload');
      xhr.setRequestHeader('X-Chunk-Index', String(i));
      xhr.setRequestHeader('X-Total-Chunks', String(chunks));
      xhr.setRequestHeader('X-Filename', encodeURIComponent(picked.name));
      xhr.setRequestHeader('X-File-Id', id);
      xhr.setRequestHeader('Content-Type', 'application/octet-stream');
      xhr.upload.onprogress = () => {};
      xhr.onload = () => (xhr.status === 200 ? resolve(JSON.parse(xhr.responseText)) : reject(new Error('HTTP ' + xhr.status)));
      xhr.onerror = () => reject(new Error('network error'));
      xhr.send(picked.slice(i * chunkSize, (i + 1) * chunkSize));
    });
    let next = 0;
    const worker = async () => { while (next < chunks - 1) await post(next++); };
    await Promise.all([worker(), worker(), worker()]);
    if ((await post(chunks - 1)).complete !== true) throw new Error('the loop\'s upload was not joined');
  }, CHUNK);
  return ((performance.now() - started) / 1000).toFixed(3);
}

await page.goto(`http://127.0.0.1:${port}/send`);
if (mode === 'loop') {
  console.log(await bareLoop());
} else {
  await page.setInputFiles('#fileInput', file);
  const started = performance.now();
  await page.click('#uploadBtn');
  if (mode === 'upload') {
    await done();
    console.log(((performance.now() - started) / 1000).toFixed(3));
  } else {
    while (acknowledged < size / 2) await new Promise((r) => setTimeout(r, 5));
    const before = acknowledged;
    await page.reload();
    posted = 0;
    await page.setInputFiles('#fileInput', file);
    await page.click('#uploadBtn');
    const notice = await page.locator('#progressNotice', { hasText: 'Resuming' }).innerText({ timeout: 10000 })
      .catch(() => '');
    await done();
    console.log(`resuming ${(size / 1048576).toFixed(0)} MiB after a reload with ${(100 * before / size).toFixed(1)} % ` +
      `acknowledged: posted ${(100 * posted / size).toFixed(1)} % of its bytes again (${notice || 'no resume shown'})`);
  }
}
await browser.close();
