// The administrator's pages in chromium: the settings page's port field and
// chat wipe, the remote-access page with its switch, tunnel buttons, token
// set-up and QR code, and the client monitor approving a device that waits on
// this machine's LAN address, as a phone reaches it. Screenshots of the three
// pages go to the build's artifacts folder.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync, chmodSync, rmSync, existsSync, readFileSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startServer, startBrowser, deviceHost, artifactsDir } from './support.mjs';

const DEVICE = deviceHost();
const PHONE_UA = 'Mozilla/5.0 (Linux; Android 13; Pixel 7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Mobile Safari/537.36';
let server;
let browser;
let standIn;

// A stand-in for the ngrok client that records its arguments.
function installStandIn() {
  const dir = mkdtempSync(join(tmpdir(), 'tarnwell-ngrok-'));
  writeFileSync(join(dir, 'ngrok'), `#!/bin/sh\nprintf '%s\\0' "$@" > "${join(dir, 'args')}"\n` +
    'echo "Authtoken saved to configuration file: /home/user/.config/ngrok/ngrok.yml"\n');
  chmodSync(join(dir, 'ngrok'), 0o755);
  return { dir, args: () => readFileSync(join(dir, 'args'), 'utf8').split('\0').slice(0, -1) };
}

before(async () => {
  standIn = installStandIn();
  server = await startServer({ env: { PATH: `${standIn.dir}:${process.env.PATH}` } });
  browser = await startBrowser();
});

after(async () => {
  await browser?.close();
  await server?.stop();
  if (standIn) rmSync(standIn.dir, { recursive: true, force: true });
});

// A page of the desktop's own browser (the local administrator), failing the
// test on a script error; dialogs are answered by `answers` in order.
async function open(host, path, { viewport = { width: 1280, height: 800 }, answers = [], userAgent } = {}) {
  const context = await browser.newContext({ viewport, userAgent });
  const page = await context.newPage();
  const problems = [];
  const dialogs = [];
  page.on('dialog', async (d) => {
    dialogs.push(d.message());
    const accept = answers.shift();
    if (accept === undefined) problems.push(`unexpected dialog: ${d.message()}`);
    if (accept) await d.accept(); else await d.dismiss();
  });
  page.on('pageerror', (e) => problems.push(`script error: ${e.message}`));
  await page.goto(server.url(host, path));
  return { page, context, problems, dialogs };
}

const ADMIN_HOST = '127.0.0.1';

test('Save Port is enabled only for a changed valid port, and the warning shows while it differs', async () => {
  const { page, context, problems } = await open(ADMIN_HOST, '/settings');
  const port = String(server.port);
  const field = page.locator('#portInput');
  const save = page.locator('#saveBtn');
  const warning = page.locator('#restartWarning');
  assert.equal(await field.inputValue(), port);
  assert.equal(await save.isDisabled(), true);
  assert.equal(await warning.isVisible(), false);
  const cases = [
    { value: port, enabled: false, warning: false },
    { value: '80', enabled: false, warning: true },
    { value: '65536', enabled: false, warning: true },
    { value: '', enabled: false, warning: true },
    { value: '9000', enabled: true, warning: true },
    { value: port, enabled: false, warning: false },
  ];
  for (const c of cases) {
    await field.fill(c.value);
    assert.equal(await save.isEnabled(), c.enabled, `"${c.value}" enables Save Port`);
    assert.equal(await warning.isVisible(), c.warning, `"${c.value}" shows the warning`);
  }
  await field.fill('9000');
  await save.click();
  await page.locator('#saveStatus.success').waitFor();
  assert.equal(await page.locator('#saveStatus').textContent(), 'Port saved. Restart server to apply.');
  assert.equal(await save.textContent(), 'Saved');
  assert.equal(await warning.isVisible(), false);
  await page.waitForFunction(() => document.getElementById('saveBtn').textContent === 'Save Port', null, { timeout: 4000 });
  assert.equal(await save.isDisabled(), true, 'stays disabled until the field changes');
  // The listener keeps its port; the page, reloaded on it, shows the new one.
  await page.reload();
  assert.equal(await page.locator('#portInput').inputValue(), '9000');
  assert.equal((await server.admin('/api/settings')).json.port, 9000);

  // A save that cannot be written is an error, and the button can be pressed again.
  const configFile = join(server.dataDir, 'config.json');
  rmSync(configFile);
  mkdirSync(join(configFile, 'in-the-way'), { recursive: true });
  await page.locator('#portInput').fill('9100');
  await page.locator('#saveBtn').click();
  await page.locator('#saveStatus.error').waitFor();
  assert.match(await page.locator('#saveStatus').textContent(), /^Error: Error saving config: /);
  assert.equal(await page.locator('#saveBtn').textContent(), 'Save Port');
  assert.equal(await page.locator('#saveBtn').isEnabled(), true);
  assert.equal((await server.admin('/api/settings')).json.port, 9000, 'nothing changed');
  rmSync(configFile, { recursive: true, force: true });
  assert.deepEqual(problems, []);
  await context.close();
});

test('the chat wipe asks twice, and cancelling either question sends nothing', async () => {
  for (const answers of [[false], [true, false]]) {
    const { page, context, problems, dialogs } = await open(ADMIN_HOST, '/settings', { answers: [...answers] });
    const sent = [];
    page.on('request', (r) => { if (r.url().includes('/api/chat/')) sent.push(r.url()); });
    await page.locator('#deleteAllChatsBtn').click();
    await page.waitForTimeout(300);
    assert.deepEqual(dialogs, ['Delete ALL chat messages for all users? This cannot be undone.',
      'Are you absolutely sure?'].slice(0, answers.length));
    assert.deepEqual(sent, [], 'nothing was sent');
    assert.equal(await page.locator('#deleteAllChatsBtn').textContent(), 'Delete all chat messages');
    assert.equal(await page.locator('#deleteAllChatsBtn').isEnabled(), true);
    assert.equal(await page.locator('#deleteChatsStatus').textContent(), '');
    assert.deepEqual(problems, []);
    await context.close();
  }
  // Both confirmed: one request with {"confirm": true}, and the status tells the outcome.
  const { page, context, problems } = await open(ADMIN_HOST, '/settings', { answers: [true, true] });
  const posted = page.waitForRequest((r) => r.url().endsWith('/api/chat/delete-all-admin'));
  await page.locator('#deleteAllChatsBtn').click();
  assert.deepEqual(JSON.parse((await posted).postData()), { confirm: true });
  await page.locator('#deleteChatsStatus.success, #deleteChatsStatus.error').waitFor();
  const status = await page.locator('#deleteChatsStatus').textContent();
  if (status.startsWith('Deleted')) {
    assert.match(status, /^Deleted \d+ message\(s\)\.$/);
    assert.equal(await page.locator('#deleteAllChatsBtn').textContent(), 'Deleted');
    assert.equal(await page.locator('#deleteAllChatsBtn').isDisabled(), true);
  } else {
    assert.match(status, /^Error: /);
    assert.equal(await page.locator('#deleteAllChatsBtn').textContent(), 'Delete all chat messages');
    assert.equal(await page.locator('#deleteAllChatsBtn').isEnabled(), true);
  }
  assert.deepEqual(problems, []);
  await context.close();
});

test('the remote page: switch, tunnel buttons, refusals, the token set-up and the QR code', async () => {
  const { page, context, problems } = await open(ADMIN_HOST, '/remote');
  const status = page.locator('#saveRemoteStatus');
  const urlSection = page.locator('#urlSection');
  const qr = page.locator('#qrSection');
  assert.equal(await page.locator('#remoteToggleLabel').textContent(), 'Disabled');
  assert.equal(await urlSection.isVisible(), false);
  assert.equal(await qr.isVisible(), false);

  await page.locator('#remoteToggle').click();
  assert.equal(await page.locator('#remoteToggleLabel').textContent(), 'Enabled');
  assert.equal(await urlSection.isVisible(), true);
  assert.equal(await page.locator('#remoteToggle').getAttribute('aria-checked'), 'true');
  const knobLeft = () => page.locator('.remote-toggle-knob').evaluate((k) => k.offsetLeft);
  await page.waitForTimeout(350);
  assert.equal(await knobLeft(), 25);
  assert.equal(await qr.isVisible(), false, 'no URL saved yet');

  const selected = () => page.locator('.tunnel-btn.selected').allTextContents();
  assert.deepEqual(await selected(), [], 'the default record names no tunnel');
  await page.locator('.tunnel-btn', { hasText: 'Cloudflare' }).click();
  assert.deepEqual(await selected(), ['Cloudflare']);
  await page.locator('.tunnel-btn', { hasText: 'Custom' }).click();
  assert.deepEqual(await selected(), ['Custom']);

  const save = async () => {
    await page.locator('#saveRemoteBtn').click();
    await page.waitForFunction(() => {
      const s = document.getElementById('saveRemoteStatus');
      return s.classList.contains('success') || s.classList.contains('error');
    });
    return status.textContent();
  };
  assert.equal(await save(), 'Please enter a public URL');
  for (const bad of ['ftp://files.example.net', 'javascript:alert(1)']) {
    await page.locator('#publicUrl').fill(bad);
    assert.equal(await save(), '✗ Error: URL must start with http:// or https://');
    assert.equal(await page.locator('#saveRemoteBtn').isEnabled(), true);
  }
  assert.equal((await server.admin('/api/remote-status')).json.enabled, false, 'nothing was saved');
  assert.equal(await qr.isVisible(), false);

  // ngrok with a token: the client gets it, then the setting is saved and published.
  await page.locator('.tunnel-btn', { hasText: 'ngrok' }).click();
  await page.locator('#publicUrl').fill('  https://tarn-test.ngrok-free.app  ');
  const token = 'tok-$(touch /tmp/x);`id`|"\'';
  await page.locator('#authToken').fill(token);
  assert.equal(await save(), '✓ Saved successfully!');
  assert.deepEqual(standIn.args(), ['config', 'add-authtoken', token]);
  await qr.waitFor({ state: 'visible' });
  await page.waitForFunction(() => document.getElementById('publicQr').naturalWidth > 0);
  assert.equal(await page.locator('#qrPlaceholder').isVisible(), false);
  assert.equal(await page.locator('#publicUrlDisplay').textContent(), 'https://tarn-test.ngrok-free.app');
  const published = (await server.admin('/api/remote-status')).json;
  assert.equal(published.enabled, true);
  assert.equal(published.public_url, 'https://tarn-test.ngrok-free.app');
  const stored = JSON.parse(readFileSync(join(server.dataDir, 'remote_access.json'), 'utf8'));
  assert.equal(stored.auth_token, '');
  assert.equal(stored.tunnel_type, 'ngrok');
  assert.ok(!server.output().includes(token), 'the token is not in the program output');
  await page.waitForFunction(() => document.getElementById('saveRemoteBtn').disabled === false, null, { timeout: 4000 });

  // Switching off hides the QR code; nothing is sent until saved.
  await page.locator('#remoteToggle').click();
  assert.equal(await qr.isVisible(), false);
  assert.equal(await urlSection.isVisible(), false);
  assert.equal((await server.admin('/api/remote-status')).json.enabled, true);
  await page.locator('#remoteToggle').click();
  assert.equal(await qr.isVisible(), true);

  // Without the client on PATH the set-up fails and nothing is saved.
  rmSync(join(standIn.dir, 'ngrok'));
  await page.locator('#publicUrl').fill('https://other.example.net');
  await page.locator('#authToken').fill('another-token');
  assert.equal(await save(), '✗ Error: Ngrok not found. Please install ngrok first.');
  assert.equal((await server.admin('/api/remote-status')).json.public_url, 'https://tarn-test.ngrok-free.app');
  installStandInBack();

  // Reloaded: the stored state, with an empty token field.
  await page.reload();
  assert.equal(await page.locator('#remoteToggleLabel').textContent(), 'Enabled');
  assert.equal(await page.locator('#publicUrl').inputValue(), 'https://tarn-test.ngrok-free.app');
  assert.equal(await page.locator('#authToken').inputValue(), '');
  assert.deepEqual(await selected(), ['ngrok']);
  await page.waitForFunction(() => document.getElementById('publicQr').naturalWidth > 0);
  assert.deepEqual(problems, []);
  await context.close();
});

function installStandInBack() {
  writeFileSync(join(standIn.dir, 'ngrok'), '#!/bin/sh\nexit 0\n');
  chmodSync(join(standIn.dir, 'ngrok'), 0o755);
}

test('a device waiting on the LAN address is blocked, forgiven and approved from the monitor page', async () => {
  const admin = await open(ADMIN_HOST, '/admin-monitor');
  const device = await open(DEVICE.host, '/', { userAgent: PHONE_UA });
  assert.match(await device.page.title(), /Waiting for Approval/);

  const pendingItem = admin.page.locator('#pending-list .pending-item', { hasText: DEVICE.ip });
  await pendingItem.waitFor({ timeout: 5000 });  // refreshed every 3 s
  assert.match(await pendingItem.locator('.approval-meta').textContent(), /^Android - Chrome · /);
  assert.equal(await admin.page.locator('#approval-count').textContent(), '1');
  await admin.page.screenshot({ path: join(artifactsDir('admin-pages'), 'admin-monitor-waiting-1280.png') });

  await pendingItem.locator('button', { hasText: 'Block' }).click();
  const blockedItem = admin.page.locator('#blocked-list .blocked-item', { hasText: DEVICE.ip });
  await blockedItem.waitFor();
  assert.equal(await pendingItem.count(), 0);
  await device.page.reload();
  assert.match(await device.page.content(), /Your IP has been blocked by administrator\./);

  await blockedItem.locator('button', { hasText: 'Remove' }).click();
  await admin.page.locator('#blocked-list .mon-empty').waitFor();
  await device.page.goto(server.url(DEVICE.host, '/'));
  assert.match(await device.page.title(), /Waiting for Approval/);
  await pendingItem.waitFor({ timeout: 5000 });
  await pendingItem.locator('button', { hasText: 'Approve' }).click();
  await admin.page.locator('#pending-list .mon-empty').waitFor();

  // The waiting page checks every 5 s and then shows the dashboard.
  await device.page.waitForFunction(() => document.title === 'TarnWell - Dashboard', null, { timeout: 12000 });

  // The device is listed among the sessions; restricting it takes effect.
  await admin.page.reload();
  const row = admin.page.locator('#sess-body tr', { hasText: DEVICE.ip }).filter({ hasText: 'Android' });
  await row.waitFor();
  assert.equal(await row.locator('td').nth(5).textContent(), 'Upload & download');
  assert.match(await admin.page.locator('#mon-meta').textContent(), /^\d+ online · \d+ offline · recent = activity within 300s \(server clock\)$/);
  await row.locator('input.sess-dl').check();
  await admin.page.locator('#mon-action-hint', { hasText: 'Saved.' }).waitFor();
  await admin.page.waitForFunction(() => [...document.querySelectorAll('#sess-body tr')]
    .some((tr) => tr.textContent.includes('Android') && tr.textContent.includes('Download only')));
  const canUpload = await device.page.evaluate(() => fetch('/api/can-upload').then((r) => r.json()));
  assert.equal(canUpload.can_upload, false);

  // Bulk selection: all rows, then the allow button lifts the restriction.
  await admin.page.locator('#sess-all').check();
  const rows = await admin.page.locator('#sess-body tr').count();
  assert.equal(await admin.page.locator('#mon-sel-count').textContent(), `${rows} of ${rows} selected`);
  const allow = admin.page.waitForRequest((r) => r.url().endsWith('/api/admin/permissions'));
  await admin.page.locator('#btn-sel-up').click();
  const body = JSON.parse((await allow).postData());
  assert.ok(body.devices_allow_upload.length === rows);
  assert.ok(body.ips_allow_upload.includes(DEVICE.ip));
  await admin.page.locator('#mon-action-hint', { hasText: 'Saved.' }).waitFor();
  assert.equal((await device.page.evaluate(() => fetch('/api/can-upload').then((r) => r.json()))).can_upload, true);

  // The device itself may not see or reach any of it.
  const refused = await device.page.evaluate(async () => {
    const page = await fetch('/admin-monitor');
    const pending = await fetch('/api/pending-requests');
    const approve = await fetch('/api/approve-ip', { method: 'POST', body: '{"ip": "10.1.2.3"}' });
    return [page.status, await page.text(), pending.status, approve.status];
  });
  assert.deepEqual(refused, [403, '<h1>403</h1><p>Admin access only (local network).</p>', 403, 403]);
  assert.equal(await device.page.locator('.nav-item', { hasText: 'Clients' }).count(), 0);
  assert.ok(server.output().includes(`[INFO] Device waiting for approval: ${DEVICE.ip} (Android - Chrome)`));
  assert.ok(server.output().includes(`Approve devices at http://localhost:${server.port}/admin-monitor`));
  assert.deepEqual(admin.problems, []);
  assert.deepEqual(device.problems, []);
  await admin.context.close();
  await device.context.close();
});

test('the device sees the notices instead of the controls', async () => {
  const { page, context, problems } = await open(DEVICE.host, '/settings', { userAgent: PHONE_UA });
  assert.equal(await page.locator('.access-denied-title').textContent(), 'Access Denied');
  assert.equal(await page.locator('.access-denied-small').textContent(), `Your IP: ${DEVICE.ip}`);
  assert.equal(await page.locator('#portInput').count(), 0);
  await page.goto(server.url(DEVICE.host, '/remote'));
  assert.equal(await page.locator('.access-denied-title').textContent(), 'Admin Only');
  assert.equal(await page.locator('#remoteToggle').count(), 0);
  assert.deepEqual(problems, []);
  await context.close();
});

test('screenshots of the three pages at desktop and phone width', async () => {
  const dir = artifactsDir('admin-pages');
  for (const [name, path] of [['settings', '/settings'], ['remote', '/remote'], ['admin-monitor', '/admin-monitor']]) {
    for (const viewport of [{ width: 1280, height: 900 }, { width: 375, height: 812 }]) {
      const { page, context, problems } = await open(ADMIN_HOST, path, { viewport });
      await page.waitForTimeout(600);  // the monitor's first loads, the QR image
      const overflow = await page.evaluate(() => document.querySelector('.content-scroll').scrollWidth -
        document.querySelector('.main-content').clientWidth);
      assert.ok(overflow <= 0, `${name} at ${viewport.width} px scrolls sideways by ${overflow} px`);
      await page.screenshot({ path: join(dir, `${name}-${viewport.width}.png`) });
      // The content scrolls inside the page: its end too.
      await page.evaluate(() => { const m = document.querySelector('.main-content'); m.scrollTop = m.scrollHeight; });
      await page.screenshot({ path: join(dir, `${name}-${viewport.width}-end.png`) });
      assert.deepEqual(problems, []);
      await context.close();
    }
  }
  for (const [name, path] of [['settings-denied', '/settings'], ['remote-denied', '/remote']]) {
    const { page, context } = await open(DEVICE.host, path, { viewport: { width: 375, height: 812 } });
    await page.screenshot({ path: join(dir, `${name}-375.png`) });
    await context.close();
  }
  assert.ok(existsSync(join(dir, 'settings-375.png')));
});
