// One file through the send page of this server in chromium, as the local
// machine. Usage: node send_page_upload.mjs MODE PORT FILE
//   upload: prints the seconds from the button to "Complete!";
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

await page.goto(`http://127.0.0.1:${port}/send`);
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
await browser.close();
