// The Base64 and unit converter pages in chromium on this machine's LAN
// address: both directions of Base64 with non-Latin text and bad input, the
// clipboard button, and the converter's table in an English locale.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, startBrowser, deviceHost } from './support.mjs';

const DEVICE = deviceHost();
let server;
let browser;

before(async () => {
  server = await startServer();
  browser = await startBrowser();
  assert.equal((await server.admin('/api/approve-ip', { ip: DEVICE.ip })).status, 200);
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

async function open(path, host = DEVICE.host) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, locale: 'en-US' });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(`script error: ${e.message}`));
  await page.goto(server.url(host, path));
  return { page, context, problems };
}

test('Base64 encodes UTF-8 and decodes forgivingly; bad input shows its message', async () => {
  const { page, context, problems } = await open('/tools/base64');
  assert.equal(await page.title(), 'TarnWell - Base64 Encode/Decode');
  assert.equal(await page.locator('#b64Input').getAttribute('placeholder'), 'Enter text or Base64...');
  const run = async (button, input) => {
    await page.locator('#b64Input').evaluate((el, v) => { el.value = v; }, input);
    await page.click(button);
    return page.locator('#b64Output').inputValue();
  };
  const cases = [
    ['#b64Encode', 'hello', 'aGVsbG8='],
    ['#b64Encode', 'سلام دنیا – 日本語 😀', Buffer.from('سلام دنیا – 日本語 😀').toString('base64')],
    ['#b64Encode', '', ''],
    ['#b64Decode', '  aGVsbG8=\n', 'hello'],
    ['#b64Decode', 'aGVs bG8', 'hello'],
    ['#b64Decode', Buffer.from('\uFEFFBOM kept').toString('base64'), '\uFEFFBOM kept'],
    ['#b64Decode', 'not base64!', 'Decode error: invalid Base64 input'],
    ['#b64Decode', 'aGVsbG8', 'hello'],
    ['#b64Decode', 'aGVsb', 'Decode error: invalid Base64 input'],
    ['#b64Decode', '/w==', 'Decode error: invalid Base64 input'],
  ];
  for (const [button, input, expected] of cases) {
    assert.equal(await run(button, input), expected, `${button} ${JSON.stringify(input)}`);
  }
  assert.match(await run('#b64Encode', 'a\uD800b'), /^Encode error: .+/);

  const text = 'Grüße, Тарн, ۱۲۳ 🙂';
  const encoded = await run('#b64Encode', text);
  assert.equal(await run('#b64Decode', encoded), text);

  await page.click('#b64Clear');
  assert.equal(await page.locator('#b64Input').inputValue(), '');
  assert.equal(await page.locator('#b64Output').inputValue(), '');
  assert.deepEqual(problems, []);
  await context.close();
});

test('Copy Output writes the output to the clipboard and does nothing when it is empty', async () => {
  // The clipboard is offered only to a secure origin: the page on this machine.
  const { page, context, problems } = await open('/tools/base64', '127.0.0.1');
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: server.url('127.0.0.1', '') });
  await page.evaluate(() => navigator.clipboard.writeText('before'));
  await page.click('#b64Copy');
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'before');
  await page.fill('#b64Input', 'copy me');
  await page.click('#b64Encode');
  await page.click('#b64Copy');
  await page.waitForFunction(async () => (await navigator.clipboard.readText()) === 'Y29weSBtZQ==');
  assert.deepEqual(problems, []);
  await context.close();
});

test('the unit converter follows its table in an English locale', async () => {
  const { page, context, problems } = await open('/tools/unit-converter');
  assert.equal(await page.title(), 'TarnWell - Unit Converter');
  const line = () => page.locator('#ucResult').textContent();
  const units = (id) => page.locator(`#${id} option`).allTextContents();
  assert.equal(await line(), '1 B = 0.0009765625 KB');
  assert.deepEqual(await units('ucFrom'), ['B', 'KB', 'MB', 'GB', 'TB']);

  const cases = [
    ['storage', '1', 'GB', 'MB', '1 GB = 1,024 MB'],
    ['storage', '1.5', 'TB', 'B', '1.5 TB = 1,649,267,441,664 B'],
    ['storage', '', 'B', 'KB', '0 B = 0 KB'],
    ['length', '1', 'ft', 'in', '1 ft = 12 in'],
    ['length', '2.5', 'km', 'm', '2.5 km = 2,500 m'],
    ['length', '-3', 'cm', 'mm', '-3 cm = -30 mm'],
    ['weight', '1', 'lb', 'g', '1 lb = 453.59237 g'],
    ['weight', '1', 'mg', 'kg', '1 mg = 0.000001 kg'],
  ];
  for (const [category, value, from, to, expected] of cases) {
    await page.selectOption('#ucCategory', category);
    await page.fill('#ucValue', value);
    await page.selectOption('#ucFrom', from);
    await page.selectOption('#ucTo', to);
    assert.equal(await line(), expected);
  }

  await page.selectOption('#ucCategory', 'length');
  assert.deepEqual([await page.locator('#ucFrom').inputValue(), await page.locator('#ucTo').inputValue()], ['mm', 'cm']);
  assert.deepEqual(await units('ucTo'), ['mm', 'cm', 'm', 'km', 'in', 'ft']);
  await page.selectOption('#ucCategory', 'weight');
  assert.deepEqual(await units('ucFrom'), ['mg', 'g', 'kg', 'lb']);
  assert.deepEqual(problems, []);
  await context.close();
});
