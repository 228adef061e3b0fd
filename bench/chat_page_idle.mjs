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

// Bytes as the network layer counts them: headers and body of each reply.
const byRoute = {};
const replies = {};
let received = 0;
let counting = true;
const cdp = await context.newCDPSession(page);
await cdp.send('Network.enable');
cdp.on('Network.responseReceived', (e) => { replies[e.requestId] = e.response; });
function count(requestId, bytes) {
  const reply = replies[requestId];
  if (!counting || !reply) return;
  const route = new URL(reply.url).pathname;
  const entry = byRoute[route] || (byRoute[route] = { requests: 0, bytes: 0, unchanged: 0 });
  entry.requests += 1;
  if (reply.status === 304) entry.unchanged += 1;
  entry.bytes += bytes;
  received += bytes;
}
cdp.on('Network.loadingFinished', (e) => count(e.requestId, e.encodedDataLength));
// A 304 has no body to read, so the network layer ends it as aborted: its
// header block is what came in.
cdp.on('Network.loadingFailed', (e) => count(e.requestId, replies[e.requestId]?.encodedDataLength || 0));
await page.evaluate(() => {
  window.__redraws = 0;
  new MutationObserver((r) => { window.__redraws += r.length; })
    .observe(document.querySelector('#chatMessages'), { childList: true });
});
await page.waitForTimeout(Number(seconds) * 1000);
counting = false;
const changes = await page.evaluate(() => window.__redraws);
const perMinute = (n) => Math.round((n * 60) / Number(seconds));
console.log(`idle chat page, 300 messages open: ${perMinute(received)} bytes received per minute; ${changes} changes to the message list`);
for (const [route, { requests, bytes, unchanged }] of Object.entries(byRoute).sort()) {
  console.log(`  ${route}: ${perMinute(requests)} requests (${perMinute(unchanged)} answered 304), ${perMinute(bytes)} bytes per minute`);
}
console.log(`received per minute against one conversation reply: ${(perMinute(received) / Number(process.env.ONE_REPLY || 1)).toFixed(2)}`);
await browser.close();
