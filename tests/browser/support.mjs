// Starts the real program headless in a temporary home, and Debian's chromium
// through Playwright.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, rmSync, readdirSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir, networkInterfaces } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { chromium } from 'playwright-core';

const ROOT = resolve(import.meta.dirname, '..', '..');

// A red picture of one pixel (PNG).
export const RED_DOT = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==', 'base64');

// A small PDF of `count` pages (Letter unless `size` says [width, height]),
// without a cross-reference table (the reader rebuilds it).
export function smallPdf(count, [width, height] = [612, 792]) {
  const kids = Array.from({ length: count }, (_, i) => `${i + 3} 0 R`).join(' ');
  let text = `%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n` +
    `2 0 obj << /Type /Pages /Kids [${kids}] /Count ${count} >> endobj\n`;
  for (let i = 0; i < count; i++) {
    text += `${i + 3} 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 ${width} ${height}] >> endobj\n`;
  }
  return Buffer.from(text + 'trailer << /Root 1 0 R >>\n%%EOF\n');
}

// A port nothing listens on now, on this machine.
export function freePort() {
  return new Promise((done, fail) => {
    const s = createServer();
    s.on('error', fail);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => done(port));
    });
  });
}

// The real program, headless, with its home in `dir`/home and its data under
// `dir`/appdata; `env` adds to its environment. Resolves with the child once
// it serves; `child.printed()` is everything it printed so far.
export function spawnProgram(dir, env = {}) {
  const binary = process.env.TARNWELL_BINARY || join(ROOT, 'build-test', 'tarnwell');
  const child = spawn(binary, ['--headless'], {
    env: { ...process.env, ...env, HOME: join(dir, 'home'), APPDATA: join(dir, 'appdata'), ASAN_OPTIONS: 'detect_leaks=0' },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  let output = '';
  child.printed = () => output;
  return new Promise((done, fail) => {
    const timer = setTimeout(() => fail(new Error('server did not start:\n' + output)), 15000);
    child.stdout.on('data', (chunk) => {
      output += chunk;
      if (output.includes('Server started successfully')) {
        clearTimeout(timer);
        done(child);
      }
    });
    child.once('exit', (code) => fail(new Error(`server exited with ${code}:\n${output}`)));
  });
}

// `options.config`: more keys for config.json; `options.env`: more variables
// for the program's environment (PATH, for a stand-in program). The server
// answers to device.test, the name deviceHost falls back on.
export async function startServer(options = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'tarnwell-browser-'));
  const port = await freePort();
  mkdirSync(join(dir, 'home'));
  mkdirSync(join(dir, 'appdata', 'Tarnwell'), { recursive: true });
  const config = { allowed_hosts: ['device.test'], ...options.config, port };
  writeFileSync(join(dir, 'appdata', 'Tarnwell', 'config.json'), JSON.stringify(config));
  const child = await spawnProgram(dir, options.env);
  const output = child.printed;
  return {
    port,
    home: join(dir, 'home'),
    // The shared folder, and emptying it of the files a test put there (the
    // server's own entries stay).
    shared: join(dir, 'home', 'Downloads', 'ServerUploads'),
    clearShared() {
      const shared = join(dir, 'home', 'Downloads', 'ServerUploads');
      for (const name of readdirSync(shared)) {
        if (!name.startsWith('.') && name !== 'MMedia') rmSync(join(shared, name), { recursive: true, force: true });
      }
    },
    dataDir: join(dir, 'appdata', 'Tarnwell'),
    // Everything the program printed so far.
    output,
    url: (host, path) => `http://${host}:${port}${path}`,
    // The same port over HTTPS, with the certificate the server made for itself.
    secureUrl: (host, path) => `https://${host}:${port}${path}`,
    // A request from this machine: the local administrator.
    async admin(path, body) {
      const response = await fetch(`http://127.0.0.1:${port}${path}`, {
        method: body === undefined ? 'GET' : 'POST',
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      return { status: response.status, json: await response.json() };
    },
    // The program stops answering without closing a connection, as a
    // computer gone from the network does, and comes back.
    pause: () => child.kill('SIGSTOP'),
    resume: () => child.kill('SIGCONT'),
    async stop() {
      child.kill('SIGCONT');
      child.kill('SIGTERM');
      await new Promise((done) => child.once('exit', done));
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

// Chromium's warning for the server's own certificate, which no phone trusts:
// the user opens the details and continues to the address.
export async function continuePastWarning(page, url) {
  await page.locator('#details-button').click();
  await Promise.all([page.waitForURL(url), page.click('#proceed-link')]);
  await page.waitForLoadState('load');
}

// Opens `url` on the secure address as a phone does the first time: the
// browser warns, and the user continues.
export async function openSecure(page, url) {
  await page.goto(url).then(
    () => { throw new Error('the untrusted certificate was accepted without a warning'); },
    (e) => { if (!/ERR_CERT/.test(e.message)) throw e; });
  await continuePastWarning(page, url);
}

function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
    try {
      return execFileSync('sh', ['-c', `command -v ${name}`]).toString().trim();
    } catch {
      // try the next name
    }
  }
  throw new Error('no chromium on PATH; set CHROMIUM');
}

// `args`: more chromium switches, such as the fake microphone
// (--use-fake-device-for-media-stream --use-fake-ui-for-media-stream).
export async function startBrowser({ args = [] } = {}) {
  return chromium.launch({
    executablePath: chromiumPath(),
    headless: true,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--host-resolver-rules=MAP device.test 127.0.0.1', ...args],
  });
}

// This machine's own address on the network, as a phone on the LAN reaches it
// (the first IPv4 address that is not loopback); without one, a host name
// mapped to 127.0.0.1 inside chromium, which the server's allowed_hosts names
// and which it treats as a device and not as the local machine.
export function deviceHost() {
  for (const addresses of Object.values(networkInterfaces())) {
    for (const a of addresses || []) {
      if (a.family === 'IPv4' && !a.internal) return { host: a.address, ip: a.address };
    }
  }
  return { host: 'device.test', ip: '127.0.0.1' };
}

// Where screenshots go: the artifacts folder of the build under test.
export function artifactsDir(name) {
  const binary = process.env.TARNWELL_BINARY || join(ROOT, 'build-test', 'tarnwell');
  const dir = join(dirname(binary), 'artifacts', name);
  mkdirSync(dir, { recursive: true });
  return dir;
}
