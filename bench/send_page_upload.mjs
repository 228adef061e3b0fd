// One file through the send page of this server in chromium, as the local
// machine. Usage: [BENCH_SCHEME=https] node send_page_upload.mjs MODE PORT FILE
//   upload: prints the seconds from the button to "Complete!";
//   loop:   prints the seconds a bare loop in the same page takes to post the
//           same chunks, three at a time and the last once the others are
//           held, as the page does: what chromium itself costs, without the
//           page's drawing and bookkeeping;
//   ceiling: the same loop in a page of nginx, PUT into its WebDAV folder
//           /dav/ (PORT is nginx's): what chromium can send at all;
//   resume: reloads the page once half the file's chunks are acknowledged,
//           picks the file again and prints the share of its bytes posted
//           after the reload.
// The two timings drive chromium over its DevTools protocol without its
// network recorder, which Playwright always turns on and which costs an
// upload a fifth to a third of its speed: they time what a user's browser does.
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from '../tests/browser/node_modules/playwright-core/index.mjs';

const CHUNK = 10 * 1024 * 1024;
const [mode, port, file] = process.argv.slice(2);
const size = statSync(file).size;
const executablePath = process.env.CHROMIUM ||
  execFileSync('sh', ['-c', 'command -v chromium || command -v chromium-browser || command -v google-chrome']).toString().trim();
// BENCH_SCHEME=https: the same over HTTPS, the server's certificate accepted.
const scheme = process.env.BENCH_SCHEME === 'https' ? 'https' : 'http';
const args = ['--disable-gpu', '--disable-background-networking',
  ...(scheme === 'https' ? ['--ignore-certificate-errors'] : [])];
const sendPage = `${scheme}://127.0.0.1:${port}/${mode === 'ceiling' ? '' : 'send'}`;

// In the page: the seconds from a click on the button to "Complete!".
function timeTheButton() {
  const button = document.getElementById('uploadBtn');
  return new Promise((resolve) => {
    const started = performance.now();
    new MutationObserver((_, observer) => {
      if (!button.textContent.includes('Complete!')) return;
      observer.disconnect();
      resolve((performance.now() - started) / 1000);
    }).observe(button, { childList: true, subtree: true, characterData: true });
    button.click();
  });
}

// In the page: the seconds the bare loop takes over the file in #loopFile.
// With `davFolder`, each chunk is PUT there under a name of its own instead.
async function timeTheLoop(chunkSize, davFolder) {
  const picked = document.getElementById('loopFile').files[0];
  const chunks = Math.ceil(picked.size / chunkSize);
  const id = 'loop' + Math.random().toString(36).slice(2, 12);
  const post = (i) => new Promise((resolve, reject) => {
    const xhr = new XMLHttpRequest();
    xhr.open(davFolder ? 'PUT' : 'POST', davFolder ? `${davFolder}${id}_${i}` : '/upload');
    xhr.setRequestHeader('X-Chunk-Index', String(i));
    xhr.setRequestHeader('X-Total-Chunks', String(chunks));
    xhr.setRequestHeader('X-Filename', encodeURIComponent(picked.name));
    xhr.setRequestHeader('X-File-Id', id);
    xhr.setRequestHeader('Content-Type', 'application/octet-stream');
    xhr.upload.onprogress = () => {};
    xhr.onload = () => {
      if (davFolder) return xhr.status === 201 ? resolve({ complete: true }) : reject(new Error('HTTP ' + xhr.status));
      return xhr.status === 200 ? resolve(JSON.parse(xhr.responseText)) : reject(new Error('HTTP ' + xhr.status));
    };
    xhr.onerror = () => reject(new Error('network error'));
    xhr.send(picked.slice(i * chunkSize, (i + 1) * chunkSize));
  });
  const started = performance.now();
  let next = 0;
  const worker = async () => { while (next < chunks - 1) await post(next++); };
  await Promise.all([worker(), worker(), worker()]);
  if ((await post(chunks - 1)).complete !== true) throw new Error('the loop\'s upload was not joined');
  return (performance.now() - started) / 1000;
}

// Chromium with one page, spoken to over the DevTools protocol.
async function plainChromium() {
  const profile = mkdtempSync(join(tmpdir(), 'send-bench-'));
  const child = spawn(executablePath, ['--headless', '--no-sandbox', '--no-first-run', ...args,
    '--remote-debugging-port=0', `--user-data-dir=${profile}`, 'about:blank'], { stdio: ['ignore', 'ignore', 'pipe'] });
  const endpoint = await new Promise((resolve, reject) => {
    let text = '';
    child.stderr.on('data', (d) => {
      text += d;
      const found = text.match(/DevTools listening on (ws:\/\/\S+)/);
      if (found) resolve(found[1]);
    });
    child.once('exit', () => reject(new Error('chromium ended:\n' + text)));
  });
  const targets = await (await fetch(`http://127.0.0.1:${new URL(endpoint).port}/json/list`)).json();
  const socket = new WebSocket(targets.find((t) => t.type === 'page').webSocketDebuggerUrl);
  await new Promise((resolve, reject) => { socket.onopen = resolve; socket.onerror = reject; });
  let lastId = 0;
  const replies = new Map();
  const listeners = new Map();
  socket.onmessage = (message) => {
    const data = JSON.parse(message.data);
    if (data.id && replies.has(data.id)) {
      const { resolve, reject } = replies.get(data.id);
      replies.delete(data.id);
      if (data.error) reject(new Error(data.error.message));
      else resolve(data.result);
    } else if (listeners.has(data.method)) {
      listeners.get(data.method)();
      listeners.delete(data.method);
    }
  };
  const send = (method, params = {}) => new Promise((resolve, reject) => {
    const id = ++lastId;
    replies.set(id, { resolve, reject });
    socket.send(JSON.stringify({ id, method, params }));
  });
  const evaluate = async (expression) => {
    const { result, exceptionDetails } = await send('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true });
    if (exceptionDetails) throw new Error(exceptionDetails.exception?.description || exceptionDetails.text);
    return result.value;
  };
  await send('Page.enable');
  const loaded = new Promise((resolve) => listeners.set('Page.loadEventFired', resolve));
  await send('Page.navigate', { url: sendPage });
  await loaded;
  const pick = async (selector) => {
    const { root } = await send('DOM.getDocument');
    const { nodeId } = await send('DOM.querySelector', { nodeId: root.nodeId, selector });
    await send('DOM.setFileInputFiles', { nodeId, files: [file] });
  };
  const close = async () => {
    socket.close();
    const ended = new Promise((resolve) => child.once('exit', resolve));
    child.kill();
    await ended;
    rmSync(profile, { recursive: true, force: true });
  };
  return { evaluate, pick, close };
}

if (mode === 'upload' || mode === 'loop' || mode === 'ceiling') {
  const browser = await plainChromium();
  let seconds;
  if (mode === 'upload') {
    await browser.pick('#fileInput');
    seconds = await browser.evaluate(`(${timeTheButton})()`);
  } else {
    await browser.evaluate(`{ const input = document.createElement('input'); input.type = 'file';
      input.id = 'loopFile'; document.body.appendChild(input); }`);
    await browser.pick('#loopFile');
    const dav = mode === 'ceiling' ? "'/dav/'" : 'undefined';
    seconds = await browser.evaluate(`(${timeTheLoop})(${CHUNK}, ${dav})`);
  }
  console.log(seconds.toFixed(3));
  await browser.close();
} else {
  const browser = await chromium.launch({ executablePath, headless: true, args });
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
  await page.goto(sendPage);
  await page.setInputFiles('#fileInput', file);
  await page.click('#uploadBtn');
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
  await browser.close();
}
