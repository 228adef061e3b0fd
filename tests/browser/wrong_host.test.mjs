// A page on a foreign name that was pointed at this server (DNS rebinding)
// reaches it from an approved device's browser, and gets nothing but the
// address to use.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { startServer, startBrowser, deviceHost, artifactsDir } from './support.mjs';

const DEVICE = deviceHost();
const FOREIGN = 'rebound.test';
let server;
let browser;

before(async () => {
  server = await startServer();
  // The foreign name resolves to the address the device reaches the server at.
  browser = await startBrowser({
    args: [`--host-resolver-rules=MAP device.test 127.0.0.1, MAP ${FOREIGN} ${DEVICE.ip}`],
  });
  assert.equal((await server.admin('/api/approve-ip', { ip: DEVICE.ip })).status, 200);
  assert.equal((await server.admin('/api/text-file/create', { filename: 'shared.txt', content: 'secret' })).status, 200);
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

test('the approved device reaches the files under the server address', async () => {
  const page = await browser.newPage();
  const listing = await page.goto(server.url(DEVICE.host, '/api/files'));
  assert.equal(listing.status(), 200);
  assert.ok((await listing.json()).some((f) => f.name === 'shared.txt'));
  await page.close();
});

test('under a foreign name the device gets the address to use and no file', async () => {
  const page = await browser.newPage();
  const response = await page.goto(server.url(FOREIGN, '/files'));
  assert.equal(response.status(), 421);
  assert.equal(await page.title(), 'TarnWell - Wrong address');
  assert.match(await page.locator('main').innerText(), new RegExp(`does not answer to the name ${FOREIGN}:${server.port}`));
  const link = page.locator('main a');
  const href = await link.getAttribute('href');
  assert.match(href, new RegExp(`^http://[^/]+:${server.port}$`));
  assert.equal(await link.innerText(), href);
  await page.screenshot({ path: join(artifactsDir('wrong_host'), 'wrong_host.png') });

  // What the page's own script would try, same-origin under the foreign name.
  const tries = await page.evaluate(async () => {
    const post = (path, body) => fetch(path, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
    const answers = [await fetch('/api/files'), await fetch('/download/shared.txt'), await fetch('/manifest.webmanifest'),
      await post('/api/text-file/save', { filename: 'shared.txt', content: 'overwritten' }),
      await post('/api/text-file/create', { filename: 'planted.txt', content: 'x' })];
    return Promise.all(answers.map(async (r) => ({ status: r.status, body: await r.text() })));
  });
  for (const t of tries) {
    assert.equal(t.status, 421);
    assert.ok(!t.body.includes('secret'));
  }
  assert.equal(JSON.parse(tries[0].body).address, href);
  await page.close();

  const files = await (await fetch(server.url('127.0.0.1', '/api/files'))).json();
  assert.deepEqual(files.map((f) => f.name), ['shared.txt']);
  const kept = await (await fetch(server.url('127.0.0.1', '/download/shared.txt'))).text();
  assert.equal(kept, 'secret');
});
