// One download through the files page of this server in chromium, over plain
// HTTP (the browser's own download) or over https (the page gathers a small
// file itself and hands a large one to the browser's downloads),
// going through chromium's certificate warning as a phone's user does.
// Usage: node secure_download.mjs SCHEME PORT NAME
// Prints: seconds from the click to the saved file, the saved size (0 when
// the browser did not save it; why, on stderr), and the
// browser's peak memory (KiB, all its processes) during the download.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from '../tests/browser/node_modules/playwright-core/index.mjs';

const [scheme, port, name] = process.argv.slice(2);
const executablePath = process.env.CHROMIUM ||
  execFileSync('sh', ['-c', 'command -v chromium || command -v chromium-browser || command -v google-chrome']).toString().trim();
// A profile on disk, as a phone's browser has: an off-the-record profile
// keeps every Blob in memory.
const profile = mkdtempSync(join(tmpdir(), 'tarnwell-download-profile-'));
const context = await chromium.launchPersistentContext(profile, { executablePath, headless: true, acceptDownloads: true,
  args: ['--disable-gpu', '--disable-quic', '--disable-background-networking'] });
// Chromium runs as a child of this process: its processes are everything below it.
const root = process.pid;

// RSS of the browser and every process below it.
function treeKiB() {
  const children = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch { /* gone */ }
  }
  let total = 0;
  const todo = [...(children.get(root) || [])];
  while (todo.length) {
    const pid = todo.pop();
    try {
      const m = /VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
      if (m) total += Number(m[1]);
    } catch { /* gone */ }
    for (const c of children.get(pid) || []) todo.push(c);
  }
  return total;
}

const page = context.pages()[0] || await context.newPage();
const url = `${scheme}://127.0.0.1:${port}/files`;
if (scheme === 'https') {
  await page.goto(url).catch(() => {});
  await page.click('#details-button');
  await Promise.all([page.waitForURL(url), page.click('#proceed-link')]);
}  else {
  await page.goto(url);
}
await page.locator('.file-card', { hasText: name }).waitFor();
let peak = treeKiB();
const sampler = setInterval(() => { peak = Math.max(peak, treeKiB()); }, 100);
const started = performance.now();
// The page may decline the download (and say so) instead of handing it over.
const [download] = await Promise.all([
  Promise.race([page.waitForEvent('download', { timeout: 0 }),
    page.locator('.download-entry.download-failed').waitFor({ timeout: 0 }).then(() => null)]),
  page.locator('.file-card', { hasText: name }).locator('a.file-action-btn[download]').click()]);
let path = null;
let failure = '';
try {
  if (!download) throw new Error('the page declined it');
  path = await download.path();
} catch (e) {
  failure = `${e.message}; the page said: ${await page.locator('#downloadStatus').innerText().catch(() => '')}`;
}
const seconds = (performance.now() - started) / 1000;
clearInterval(sampler);
if (failure) console.error(`${scheme}: the browser did not save the download: ${failure}`);
console.log(seconds.toFixed(2), path ? statSync(path).size : 0, peak);
await context.close();
rmSync(profile, { recursive: true, force: true });
