// What an idle chat page fetches: the page on this server with one partner
// and its conversation open, counted request by request for a while.
// Usage: node chat_page_idle.mjs PORT USER_AGENT PARTNER SECONDS
import { execFileSync } from 'node:child_process';
import { chromium } from '../tests/browser/node_modules/playwright-core/index.mjs';

const [port, userAgent, partner, seconds] = process.argv.slice(2);
const executablePath = process.env.CHROMIUM ||
  execFileSync('sh', ['-c', 'command -v chromium || command -v chromium-browser || command -v google-chrome']).toString().trim();
const browser = await chromium.launch({ executablePath, headless: true, args: ['--disable-gpu', '--disable-background-networking'] });
const context = await browser.newContext({ userAgent, viewport: { width: 1280, height: 800 } });
const page = await context.newPage();
await page.goto(`http://127.0.0.1:${port}/chat`);
await page.locator(`.chat-user-row[data-fingerprint="${partner}"]`).click();
await page.waitForFunction(() => document.querySelectorAll('#chatMessages .chat-bubble').length === 300);
await page.waitForTimeout(5000);  // the opening loads and the first mark-read settle

const byRoute = {};
let received = 0;
let sent = 0;
let counting = true;
page.on('requestfinished', async (request) => {
  if (!counting) return;
  const sizes = await request.sizes();
  const route = new URL(request.url()).pathname;
  const entry = byRoute[route] || (byRoute[route] = { requests: 0, bytes: 0 });
  entry.requests += 1;
  entry.bytes += sizes.responseHeadersSize + sizes.responseBodySize;
  received += sizes.responseHeadersSize + sizes.responseBodySize;
  sent += sizes.requestHeadersSize + sizes.requestBodySize;
});
await page.evaluate(() => {
  window.__redraws = 0;
  new MutationObserver((r) => { window.__redraws += r.length; })
    .observe(document.querySelector('#chatMessages'), { childList: true });
});
await page.waitForTimeout(Number(seconds) * 1000);
counting = false;
const changes = await page.evaluate(() => window.__redraws);
const perMinute = (n) => Math.round((n * 60) / Number(seconds));
console.log(`idle chat page, 300 messages open: ${perMinute(received)} bytes received and ${perMinute(sent)} bytes sent per minute; ${changes} changes to the message list`);
for (const [route, { requests, bytes }] of Object.entries(byRoute).sort()) {
  console.log(`  ${route}: ${perMinute(requests)} requests, ${perMinute(bytes)} bytes per minute`);
}
await browser.close();
