// The chat page and the sidebar notifier in chromium on the real server. Each
// browser context is one device (its own user agent) on the LAN address, over
// plain HTTP unless it follows the secure address, whose certificate it
// accepts as a phone's user does once; voice notes are recorded there.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { startServer, startBrowser, deviceHost, artifactsDir, openSecure, continuePastWarning, RED_DOT } from './support.mjs';

const DEVICE = deviceHost();
const HOSTILE_TEXT = '<img src=x onerror="window.__pwned=1"> javascript:alert(1) see https://example.com/a?b=1';
let server;
let browser;
let devices = 0;

before(async () => {
  server = await startServer();
  browser = await startBrowser({ args: ['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream'] });
  assert.equal((await server.admin('/api/approve-ip', { ip: DEVICE.ip })).status, 200);
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

// One device with its own user agent, on `path`. Dialogs are answered from
// `answers` (false dismisses, a text is typed into a prompt) and recorded.
async function device({ path = '/chat', host = DEVICE.host, secure = false, viewport = { width: 1280, height: 800 }, init } = {}) {
  devices += 1;
  const userAgent = `Mozilla/5.0 (Linux; Android 13; Device ${devices}) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Mobile Safari/537.36`;
  const context = await browser.newContext({ userAgent, viewport });
  if (init) await context.addInitScript(init);
  const page = await context.newPage();
  const dialogs = [];
  const answers = [];
  const errors = [];
  page.on('dialog', async (d) => {
    dialogs.push(`${d.type()}: ${d.message()}`);
    const answer = answers.shift();
    if (answer === false) await d.dismiss();
    else await d.accept(typeof answer === 'string' ? answer : undefined);
  });
  page.on('pageerror', (e) => errors.push(e.message));
  // The secure address as on a phone: the certificate is not trusted, and
  // the user continues past the browser's warning.
  if (secure) await openSecure(page, server.secureUrl(host, path));
  else await page.goto(server.url(host, path));
  const me = await page.evaluate(async () => (await (await fetch('/api/chat/users')).json()).current_user);
  return { page, context, me, dialogs, answers, errors, host };
}

function row(d, partner) { return d.page.locator(`.chat-user-row[data-fingerprint="${partner.me}"]`); }
async function select(d, partner) {
  await row(d, partner).click();
  await d.page.waitForFunction(() => !document.querySelector('#chatInput').disabled);
}
async function send(d, text) {
  await d.page.fill('#chatInput', text);
  await d.page.press('#chatInput', 'Enter');
}
function bubbles(d) { return d.page.locator('#chatMessages .chat-bubble'); }
function lastBubble(d) { return bubbles(d).last(); }
async function api(d, path, body) {
  return d.page.evaluate(async ({ path, body }) => {
    const r = await fetch(path, body === undefined ? {} : {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body),
    });
    return r.json();
  }, { path, body });
}
async function until(check, ms = 5000) {
  const end = Date.now() + ms;
  while (!check()) {
    if (Date.now() > end) throw new Error('condition not met in time');
    await new Promise((done) => setTimeout(done, 50));
  }
}
// Opens a bubble's action bar and presses one action. A poll that redraws the
// bubble in between (a receipt or an edit arriving) closes the bar again, so
// on a slow machine the pair is tried a few times.
async function bubbleAction(d, bubble, label) {
  for (let attempt = 1; ; attempt++) {
    await bubble.click();
    try {
      await bubble.locator('.chat-action', { hasText: label }).click({ timeout: 3000 });
      return;
    } catch (error) {
      if (attempt >= 5) throw error;
    }
  }
}

test('text both ways: receipts, typing, edit, delete and hostile text', async () => {
  const a = await device();
  const b = await device();
  assert.equal(await a.page.locator('#chatHeader').innerText(), 'Select a user to start chatting');
  assert.equal(await a.page.locator('#chatMessages').innerText(), 'No conversation selected');
  assert.equal(await a.page.locator('#chatSendBtn').isDisabled(), true);

  // A drop without a partner sends nothing.
  await a.page.evaluate(() => {
    const data = new DataTransfer();
    data.items.add(new File(['x'], 'dropped.txt'));
    document.querySelector('#chatConversation').dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
  });
  assert.deepEqual(a.dialogs, ['alert: برای ارسال فایل، ابتدا یک کاربر را انتخاب کنید.']);

  await select(a, b);
  assert.equal(await a.page.locator('#chatMessages').innerText(), 'No messages yet. Say hello 👋');
  await send(a, 'hello there');
  await lastBubble(a).locator('.chat-receipt', { hasText: '✓ Sent' }).waitFor();
  assert.equal(await a.page.inputValue('#chatInput'), '');

  // Fetching the conversation marks it delivered; the open page marks it seen.
  await api(b, `/api/chat/messages?with=${encodeURIComponent(a.me)}`);
  await lastBubble(a).locator('.chat-receipt', { hasText: '✓✓ Delivered' }).waitFor();
  await select(b, a);
  await lastBubble(b).getByText('hello there').waitFor();
  await lastBubble(a).locator('.chat-receipt', { hasText: '✓✓ Seen' }).waitFor();
  assert.equal(await lastBubble(a).locator('.chat-receipt').getAttribute('title'), 'Seen');
  assert.equal(await lastBubble(b).locator('.chat-receipt').count(), 0, 'no receipt on a partner\'s message');

  // Typing shows on the other side and goes when the burst ends.
  await b.page.locator('#chatInput').pressSequentially('typing…', { delay: 30 });
  await a.page.locator('#chatTyping', { hasText: 'is typing...' }).waitFor();
  await a.page.waitForFunction(() => document.querySelector('#chatTyping').textContent === '');
  await b.page.fill('#chatInput', '');

  await send(b, 'hi back\nsecond line');
  await lastBubble(a).getByText('second line').waitFor();
  assert.equal(await lastBubble(a).locator('.chat-text').innerText(), 'hi back\nsecond line');
  await a.page.screenshot({ path: join(artifactsDir('chat'), 'chat-1280.png') });

  // Edit and delete reach the partner.
  a.answers.push('hello edited');
  await bubbleAction(a, bubbles(a).first(), 'Edit');
  await bubbles(a).first().getByText('(edited)').waitFor();
  await bubbles(b).first().getByText('hello edited').waitFor();
  assert.match(await bubbles(b).first().locator('.chat-time').innerText(), / \(edited\)$/);
  a.answers.push(true);
  await bubbleAction(a, bubbles(a).first(), 'Delete');
  await b.page.waitForFunction(() => document.querySelectorAll('#chatMessages .chat-bubble').length === 1);
  assert.deepEqual(a.dialogs.slice(1), ['prompt: Edit your message:', 'confirm: Delete this message?']);

  // Markup stays text; only the web address becomes a link.
  await send(a, HOSTILE_TEXT);
  const hostile = lastBubble(b);
  await hostile.getByText('javascript:alert(1)').waitFor();
  assert.equal(await hostile.locator('.chat-text').innerText(), HOSTILE_TEXT);
  assert.equal(await hostile.locator('img').count(), 0);
  const links = await hostile.locator('a').evaluateAll((as) => as.map((x) => [x.getAttribute('href'), x.target, x.rel]));
  assert.deepEqual(links, [['https://example.com/a?b=1', '_blank', 'noopener noreferrer']]);
  assert.equal(await b.page.evaluate(() => window.__pwned), undefined);
  // The bar opens on a click (also on a link) and offers Open for the address.
  await hostile.locator('a').click();
  assert.deepEqual(await hostile.locator('.chat-action').allInnerTexts(), ['Copy', 'Open', 'Forward']);
  await b.page.locator('#chatHeader').click();
  assert.equal(await hostile.locator('.chat-actions').isVisible(), false);
  // Copy works without a secure context.
  assert.equal(await b.page.evaluate(() => window.isSecureContext), false);
  await hostile.click();
  await hostile.locator('.chat-action', { hasText: 'Copy' }).click();
  await hostile.locator('.chat-action', { hasText: 'Copied' }).waitFor();
  await hostile.locator('.chat-action', { hasText: /^Copy$/ }).waitFor();
  // Plain HTTP on a LAN address is no secure context: the voice button
  // offers the secure address instead of the microphone.
  const dialogsBefore = b.dialogs.length;
  await b.page.click('#chatRecordBtn');
  const notice = b.page.locator('#chatSecureModal');
  await notice.waitFor();
  assert.equal(await notice.locator('.chat-secure-title').innerText(), 'Voice notes need the secure address');
  assert.equal(await b.page.locator('#chatSecureLink').getAttribute('href'), server.secureUrl(DEVICE.host, '/chat'));
  // It tells of the browser's warning and names the fingerprint the server printed.
  const printed = server.output().match(/Certificate fingerprint \(SHA-256\): (\S+)/)[1];
  assert.equal(await notice.locator('#chatSecureHint').innerText(),
    `Your browser will warn that the connection is not private. Check that the fingerprint it shows matches ${printed}, then continue.`);
  assert.equal(b.dialogs.length, dialogsBefore, 'no alert besides the notice');
  await b.page.keyboard.press('Escape');
  await notice.waitFor({ state: 'hidden' });
  await b.page.click('#chatRecordBtn');
  await b.page.click('#chatSecureClose');
  await notice.waitFor({ state: 'hidden' });

  assert.deepEqual([...a.errors, ...b.errors], []);
  await a.context.close();
  await b.context.close();
});

test('forward to a third device, a rename only its owner sees, and Delete My Messages', async () => {
  const a = await device();
  const b = await device();
  const c = await device();
  await row(a, c).waitFor();
  a.answers.push('Carol <b>');
  await row(a, c).locator('.chat-user-tool', { hasText: 'Rename' }).click();
  await row(a, c).locator('.chat-user-label', { hasText: 'Carol <b>' }).waitFor();
  assert.equal(a.dialogs[0], 'prompt: Set a personal name for this user (leave empty to reset):');
  await row(b, c).waitFor();
  assert.equal(await row(b, c).locator('.chat-user-label').innerText(), 'Android - Chrome');

  await select(a, b);
  await send(a, 'pass it on');
  await lastBubble(a).getByText('pass it on').waitFor();
  await bubbleAction(a, lastBubble(a), 'Forward');
  assert.equal(await a.page.locator('.chat-forward-title').innerText(), 'Send to Another User');
  await a.page.locator('.chat-forward-choice', { hasText: 'Carol <b>' }).click();
  await a.page.locator('#chatHeader', { hasText: 'Carol <b> (Online)' }).waitFor();
  assert.equal(await a.page.locator('#chatForwardModal').isVisible(), false);
  await select(c, a);
  await lastBubble(c).getByText('↪ Forwarded').waitFor();
  assert.match(await lastBubble(c).innerText(), /↪ Forwarded\s+pass it on/);

  // Delete My Messages with B, then B's conversation has none of A's.
  a.answers.push(true);
  await row(a, b).locator('.chat-user-tool', { hasText: 'Delete My Messages' }).click();
  await select(a, b);
  await a.page.locator('#chatMessages', { hasText: 'No messages yet. Say hello 👋' }).waitFor();
  assert.equal(a.dialogs.at(-1), 'confirm: Delete all messages you sent to this user?');
  a.answers.push(true);
  await row(a, b).locator('.chat-user-tool', { hasText: 'Delete My Messages' }).click();
  await until(() => a.dialogs.at(-1) === 'alert: No messages found to delete');
  assert.deepEqual([...a.errors, ...b.errors, ...c.errors], []);
  for (const d of [a, b, c]) await d.context.close();
});

test('an image opens in the viewer, a file is an attachment box, a drawing arrives as an image', async () => {
  const a = await device();
  const b = await device();
  await select(a, b);
  await select(b, a);
  await a.page.setInputFiles('#chatFileInput', [
    { name: 'dot.png', mimeType: 'image/png', buffer: RED_DOT },
    { name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('plain') },
  ]);
  const image = bubbles(b).locator('.chat-media img');
  await image.waitFor();
  await b.page.waitForFunction(() => document.querySelector('.chat-media img').naturalWidth === 1);
  await image.click();
  await b.page.locator('#chatViewer').waitFor();
  assert.match(await b.page.locator('#chatViewerImage').getAttribute('src'), /^\/chat-media\/.+\.png$/);
  await b.page.keyboard.press('Escape');
  assert.equal(await b.page.locator('#chatViewer').isVisible(), false);
  const file = lastBubble(b);
  await file.locator('.chat-file-box').waitFor();
  assert.match(await file.innerText(), /📎 File attachment/);
  assert.equal(await a.page.locator('#chatAttachBtn').innerText(), '+');

  // The drawing board: a stroke and a rectangle, undo and redo, then send.
  await a.page.click('#chatDrawBtn');
  const canvas = a.page.locator('#chatDrawCanvas');
  const box = await canvas.boundingBox();
  assert.ok(box.width >= 320 && box.height >= 220);
  assert.equal(await a.page.locator('#chatDrawUndo').isDisabled(), true);
  await a.page.mouse.move(box.x + 40, box.y + 40);
  await a.page.mouse.down();
  await a.page.mouse.move(box.x + 140, box.y + 90, { steps: 5 });
  await a.page.mouse.up();
  await a.page.click('[data-tool="rect"]');
  await a.page.mouse.move(box.x + 160, box.y + 60);
  await a.page.mouse.down();
  await a.page.mouse.move(box.x + 260, box.y + 160, { steps: 5 });
  await a.page.mouse.up();
  await a.page.click('#chatDrawUndo');
  assert.equal(await a.page.locator('#chatDrawRedo').isDisabled(), false);
  await a.page.click('#chatDrawRedo');
  assert.equal(await a.page.locator('#chatDrawRedo').isDisabled(), true);
  await a.page.click('[data-tool="text"]');
  await a.page.mouse.click(box.x + 50, box.y + 150);
  assert.equal(a.dialogs.at(-1), 'alert: Enter text first.');
  // The rectangle's edge is dark, the inside still white.
  const pixels = await a.page.evaluate(() => {
    const ctx = document.querySelector('#chatDrawCanvas').getContext('2d');
    return [Array.from(ctx.getImageData(160, 100, 1, 1).data), Array.from(ctx.getImageData(210, 110, 1, 1).data)];
  });
  assert.ok(pixels[0][0] < 80, `edge ${pixels[0]}`);
  assert.deepEqual(pixels[1], [255, 255, 255, 255]);
  await a.page.click('#chatDrawSend');
  await a.page.locator('#chatDrawModal').waitFor({ state: 'hidden' });
  const drawing = lastBubble(b);
  await drawing.getByText('🖊 Drawing').waitFor();
  await b.page.waitForFunction(() => {
    const imgs = document.querySelectorAll('#chatMessages .chat-bubble:last-child .chat-media img');
    return imgs.length === 1 && imgs[0].naturalWidth >= 320;
  });
  await b.page.screenshot({ path: join(artifactsDir('chat'), 'chat-1280-attachments.png') });
  assert.deepEqual([...a.errors, ...b.errors], []);
  await a.context.close();
  await b.context.close();
});

test('the voice button leads to the secure address, whose voice note plays on plain HTTP unbroken by new messages', async () => {
  const recorder = await device();
  const listener = await device();
  await select(recorder, listener);
  await select(listener, recorder);
  // On plain HTTP the button leads to the same chat over HTTPS.
  await recorder.page.click('#chatRecordBtn');
  const link = recorder.page.locator('#chatSecureLink');
  await link.waitFor();
  assert.equal(await link.innerText(), server.secureUrl(DEVICE.host, '/chat'));
  await recorder.page.screenshot({ path: join(artifactsDir('chat'), 'chat-1280-secure-notice.png') });
  await link.click();
  await continuePastWarning(recorder.page, server.secureUrl(DEVICE.host, '/chat'));
  assert.equal(await recorder.page.evaluate(() => window.isSecureContext), true);
  assert.equal(await recorder.page.evaluate(async () => (await (await fetch('/api/chat/users')).json()).current_user),
    recorder.me, 'the same device over HTTPS');
  assert.equal(await listener.page.evaluate(() => location.protocol), 'http:');

  await select(recorder, listener);
  await recorder.page.click('#chatRecordBtn');
  await recorder.page.locator('#chatRecordBtn', { hasText: '■' }).waitFor();
  assert.equal(await recorder.page.locator('#chatRecordBtn').getAttribute('title'), 'Stop recording');
  await recorder.page.waitForTimeout(4000);
  await recorder.page.click('#chatRecordBtn');
  await recorder.page.locator('#chatRecordBtn', { hasText: '🎤' }).waitFor();

  const voice = lastBubble(listener);
  await voice.locator('.voice-player').waitFor();
  assert.equal(await voice.locator('.chat-text').count(), 0, 'a voice note hides its text');
  assert.equal(await voice.locator('.voice-bar').count(), 34);
  assert.equal(await voice.locator('.voice-seek').getAttribute('max'), '1000');
  assert.equal(await voice.locator('.voice-elapsed').innerText(), '0:00');
  assert.match(await voice.locator('audio').getAttribute('src'), /^\/chat-media\/voice-message.*\.webm$/);
  await voice.locator('.voice-toggle').click();
  await listener.page.waitForFunction(() => {
    const a = document.querySelector('#chatMessages .voice-player audio');
    window.__voice = a;
    return a && !a.paused && a.currentTime > 0.3;
  });
  assert.equal(await voice.locator('.voice-toggle').getAttribute('aria-label'), 'Pause voice note');
  await listener.page.screenshot({ path: join(artifactsDir('chat'), 'chat-1280-voice.png') });

  await send(recorder, 'while you listen');
  await lastBubble(listener).getByText('while you listen').waitFor();
  const still = await listener.page.evaluate(() => {
    const a = document.querySelector('#chatMessages .voice-player audio');
    return { same: a === window.__voice, playing: !a.paused, connected: a.isConnected };
  });
  assert.deepEqual(still, { same: true, playing: true, connected: true });

  // Choosing another partner mid-recording stops it; the note goes to the partner it was recorded for.
  const other = await device();
  await row(recorder, other).waitFor();
  const before = (await api(listener, `/api/chat/messages?with=${encodeURIComponent(recorder.me)}`)).messages.length;
  await recorder.page.click('#chatRecordBtn');
  await recorder.page.locator('#chatRecordBtn', { hasText: '■' }).waitFor();
  await recorder.page.waitForTimeout(1000);
  await select(recorder, other);
  await recorder.page.locator('#chatRecordBtn', { hasText: '🎤' }).waitFor();
  await recorder.page.waitForFunction(() => document.querySelector('#chatAttachBtn').textContent === '+');
  const toListener = (await api(listener, `/api/chat/messages?with=${encodeURIComponent(recorder.me)}`)).messages;
  assert.equal(toListener.length, before + 1);
  assert.equal(toListener.at(-1).media.media_type, 'audio');
  assert.deepEqual((await api(other, `/api/chat/messages?with=${encodeURIComponent(recorder.me)}`)).messages, []);

  // A secure page in a browser without a recorder says so, as before.
  const bare = await device({ secure: true, init: () => { delete window.MediaRecorder; } });
  await select(bare, listener);
  await bare.page.click('#chatRecordBtn');
  assert.deepEqual(bare.dialogs, ['alert: Voice recording is not supported in this browser.']);
  assert.equal(await bare.page.locator('#chatSecureModal').isVisible(), false);
  assert.deepEqual([...recorder.errors, ...listener.errors, ...bare.errors], []);
  for (const d of [recorder, listener, other, bare]) await d.context.close();
});

test('the notifier counts on other pages, shows hostile labels as text, and the chat page clears it', async () => {
  const sender = await device();
  const reader = await device({ path: '/files' });
  const badge = reader.page.locator('#globalChatUnreadBadge');
  assert.equal(await badge.isVisible(), false);
  assert.equal(await badge.textContent(), '0');
  // The notifier included a second time neither polls nor starts a timer.
  const second = await reader.page.evaluate(() => {
    const all = document.scripts[0].textContent;
    const start = all.indexOf('// The chat notifier');
    const code = all.slice(start, all.indexOf('\n})();\n', start) + 6);
    const calls = [];
    const [fetch0, interval0] = [window.fetch, window.setInterval];
    window.fetch = (...a) => { calls.push('fetch'); return fetch0(...a); };
    window.setInterval = (...a) => { calls.push('timer'); return interval0(...a); };
    const again = document.createElement('script');
    again.textContent = code;
    document.body.appendChild(again);
    [window.fetch, window.setInterval] = [fetch0, interval0];
    return { found: start >= 0 && code.includes('setInterval(poll'), calls };
  });
  assert.deepEqual(second, { found: true, calls: [] });
  await api(reader, '/api/chat/alias', { with_fingerprint: sender.me, alias: '<img src=x onerror="window.__pwned=1">Eve' });
  await api(sender, '/api/chat/send', { to_fingerprint: reader.me, text: 'first <b>note</b>' });
  await api(sender, '/api/chat/send', { to_fingerprint: reader.me, text: 'second' });
  await reader.page.locator('#globalChatUnreadBadge', { hasText: '2' }).waitFor();
  const toasts = reader.page.locator('#globalChatToastHost .global-chat-toast');
  await toasts.nth(1).waitFor();
  assert.deepEqual(await toasts.locator('.global-chat-toast-title').allTextContents(),
    ['New message from <img src=x onerror="window.__pwned=1">Eve', 'New message from <img src=x onerror="window.__pwned=1">Eve']);
  assert.deepEqual(await toasts.locator('.global-chat-toast-body').allTextContents(), ['first <b>note</b>', 'second']);
  assert.equal(await reader.page.locator('#globalChatToastHost img, #globalChatToastHost b').count(), 0);
  assert.equal(await reader.page.evaluate(() => window.__pwned), undefined);
  await toasts.first().waitFor({ state: 'detached' });

  // The chat page in a second tab clears the badge in both and lists the sender with its count.
  const chat = await reader.context.newPage();
  await chat.goto(server.url(DEVICE.host, '/chat'));
  await badge.waitFor({ state: 'hidden' });
  assert.equal(await chat.locator('#globalChatUnreadBadge').isVisible(), false);
  const senderRow = chat.locator(`.chat-user-row[data-fingerprint="${sender.me}"]`);
  await senderRow.locator('.chat-user-badge', { hasText: '2' }).waitFor();
  assert.equal(await chat.locator('.chat-user-row').first().getAttribute('data-fingerprint'), sender.me,
    'more unread messages sort first');
  await senderRow.click();
  await chat.locator('.chat-bubble', { hasText: 'second' }).waitFor();
  assert.equal(await senderRow.locator('.chat-user-badge').count(), 0);
  assert.equal(await chat.evaluate((fp) => JSON.parse(localStorage.getItem('chatUnreadByUser'))[fp], sender.me), undefined);
  // What the notifier counted for the open conversation goes once it is loaded.
  await chat.evaluate((fp) => localStorage.setItem('chatUnreadByUser', JSON.stringify({ [fp]: 1 })), sender.me);
  await api(sender, '/api/chat/send', { to_fingerprint: reader.me, text: 'third' });
  await chat.locator('.chat-bubble', { hasText: 'third' }).waitFor();
  await chat.waitForFunction((fp) => !(fp in JSON.parse(localStorage.getItem('chatUnreadByUser'))), sender.me);
  assert.equal(await senderRow.locator('.chat-user-badge').count(), 0);
  assert.deepEqual([...sender.errors, ...reader.errors], []);
  await sender.context.close();
  await reader.context.close();
});

test('the narrow layout shows one pane at a time', async () => {
  // A partner known only from stored unread counts is listed too, first.
  const a = await device({ viewport: { width: 375, height: 740 },
    init: `localStorage.setItem('chatUnreadByUser', JSON.stringify({ '10.9.9.9|00aa11bb22cc33dd': 150 }))` });
  const b = await device();
  const gone = a.page.locator('.chat-user-row[data-fingerprint="10.9.9.9|00aa11bb22cc33dd"]');
  await gone.waitFor();
  assert.equal(await a.page.locator('.chat-user-row').first().getAttribute('data-fingerprint'), '10.9.9.9|00aa11bb22cc33dd');
  assert.deepEqual([await gone.locator('.chat-user-label').innerText(), await gone.locator('.chat-user-ip').innerText(),
    await gone.locator('.chat-user-badge').innerText(), await gone.locator('.chat-status').innerText()],
  ['User 10.9.9.9', '', '99+', 'Offline']);
  await api(b, '/api/chat/send', { to_fingerprint: a.me, text: 'hello phone' });
  const list = a.page.locator('#chatUsersPanel');
  const conversation = a.page.locator('#chatConversation');
  assert.equal(await list.isVisible(), true);
  assert.equal(await conversation.isVisible(), false);
  assert.equal(await a.page.locator('#chatRecordBtn').isVisible(), false);
  await row(a, b).waitFor();
  await a.page.screenshot({ path: join(artifactsDir('chat'), 'chat-375-list.png') });
  await select(a, b);
  await a.page.locator('.chat-bubble', { hasText: 'hello phone' }).waitFor();
  assert.equal(await list.isVisible(), false);
  assert.equal(await a.page.locator('.mobile-header').isVisible(), false);
  assert.equal(await a.page.locator('#chatBackBtn').isVisible(), true);
  await a.page.screenshot({ path: join(artifactsDir('chat'), 'chat-375-conversation.png') });
  await a.page.click('#chatDrawBtn');
  await a.page.screenshot({ path: join(artifactsDir('chat'), 'chat-375-drawing.png') });
  await a.page.click('#chatDrawCancel');
  assert.equal(await a.page.locator('#chatDrawModal').isVisible(), false);
  await a.page.click('#chatBackBtn');
  assert.equal(await list.isVisible(), true);
  assert.equal(await a.page.locator('.mobile-header').isVisible(), true);
  // Wide again: both panes.
  await a.page.setViewportSize({ width: 1280, height: 800 });
  assert.equal(await list.isVisible(), true);
  assert.equal(await conversation.isVisible(), true);
  assert.deepEqual(a.errors, []);
  await a.context.close();
  await b.context.close();
});

// The composer at a phone's width held upright, at the narrowest phone and at
// a desktop's: every control shows inside the window, none pushes the row or
// the page sideways, the buttons keep a finger's size and the text still sends.
const COMPOSER_WIDTHS = [
  { width: 320, height: 568 },
  { width: 375, height: 812 },
  { width: 1280, height: 800 },
];
const COMPOSER_CONTROLS = ['#chatAttachBtn', '#chatDrawBtn', '#chatRecordBtn', '#chatInput', '#chatSendBtn'];

test('the composer keeps the voice button and fits its row from 320 px up', async () => {
  // The partner is there first, so each new page lists it from its first load.
  const b = await device();
  for (const viewport of COMPOSER_WIDTHS) {
    const a = await device({ viewport });
    await select(a, b);
    const layout = await a.page.evaluate((ids) => {
      const row = document.querySelector('.chat-composer');
      const doc = document.documentElement;
      return {
        row: [row.scrollWidth, row.clientWidth],
        page: [doc.scrollWidth, doc.clientWidth],
        rowBox: row.getBoundingClientRect().toJSON(),
        boxes: ids.map((id) => {
          const node = document.querySelector(id);
          const style = getComputedStyle(node);
          return { id, visible: style.display !== 'none' && style.visibility !== 'hidden', ...node.getBoundingClientRect().toJSON() };
        }),
      };
    }, COMPOSER_CONTROLS);
    const at = `at ${viewport.width} px`;
    assert.ok(layout.row[0] <= layout.row[1], `the message row overflows ${at}: ${layout.row}`);
    assert.ok(layout.page[0] <= layout.page[1], `the page overflows ${at}: ${layout.page}`);
    for (const box of layout.boxes) {
      assert.ok(box.visible, `${box.id} hidden ${at}`);
      assert.ok(box.left >= 0 && box.top >= 0 && box.right <= viewport.width && box.bottom <= viewport.height,
        `${box.id} outside the window ${at}: ${JSON.stringify(box)}`);
      assert.ok(box.left >= layout.rowBox.left && box.right <= layout.rowBox.right, `${box.id} outside its row ${at}`);
      if (viewport.width <= 640) {
        assert.ok(box.width >= 44 && box.height >= 44, `${box.id} smaller than a finger ${at}: ${box.width}×${box.height}`);
      }
    }
    const field = layout.boxes.find((box) => box.id === '#chatInput');
    assert.ok(field.width >= 90, `the text field is ${field.width} px wide ${at}`);
    assert.equal(await a.page.locator('#chatRecordBtn').innerText(), '🎤');
    await a.page.screenshot({ path: join(artifactsDir('chat'), `chat-${viewport.width}-voice-button.png`) });

    // The field takes typing and the Send button sends it.
    await a.page.locator('#chatInput').click();
    await a.page.keyboard.type(`typed at ${viewport.width}`);
    await a.page.locator('#chatSendBtn').click();
    await lastBubble(a).locator('.chat-receipt', { hasText: '✓ Sent' }).waitFor();
    assert.equal(await a.page.inputValue('#chatInput'), '');
    const received = (await api(b, `/api/chat/messages?with=${encodeURIComponent(a.me)}`)).messages;
    assert.deepEqual(received.map((m) => m.text), [`typed at ${viewport.width}`]);
    assert.deepEqual(a.errors, []);
    await a.context.close();
  }
  assert.deepEqual(b.errors, []);
  await b.context.close();
});

test('a voice note recorded on a phone held upright over HTTPS plays at the partner', async () => {
  const phone = { width: 375, height: 812 };
  const listener = await device({ viewport: phone });
  const recorder = await device({ secure: true, viewport: phone });
  assert.equal(await recorder.page.evaluate(() => window.isSecureContext), true);
  // Loaded again, the listener's page lists the recorder at once.
  await listener.page.reload();
  await select(listener, recorder);
  await select(recorder, listener);
  await recorder.page.locator('#chatRecordBtn').click();
  await recorder.page.locator('#chatRecordBtn', { hasText: '■' }).waitFor();
  await recorder.page.screenshot({ path: join(artifactsDir('chat'), 'chat-375-recording.png') });
  await recorder.page.waitForTimeout(2000);
  await recorder.page.locator('#chatRecordBtn').click();
  await recorder.page.locator('#chatRecordBtn', { hasText: '🎤' }).waitFor();

  const voice = lastBubble(listener);
  await voice.locator('.voice-player').waitFor();
  assert.match(await voice.locator('audio').getAttribute('src'), /^\/chat-media\/voice-message.*\.webm$/);
  await voice.locator('.voice-toggle').click();
  await listener.page.waitForFunction(() => {
    const a = document.querySelector('#chatMessages .voice-player audio');
    return a && !a.paused && a.currentTime > 0.3;
  });
  const fits = await listener.page.evaluate(() => {
    const player = document.querySelector('#chatMessages .voice-player').getBoundingClientRect();
    return player.left >= 0 && player.right <= document.documentElement.clientWidth;
  });
  assert.equal(fits, true, 'the player fits the phone\'s width');
  await listener.page.screenshot({ path: join(artifactsDir('chat'), 'chat-375-voice.png') });
  assert.deepEqual([...recorder.errors, ...listener.errors], []);
  await recorder.context.close();
  await listener.context.close();
});

// Page timers run fifteen times faster, so a few seconds are a minute of polls.
const FAST_TIMERS = `(() => {
  const real = window.setInterval;
  window.setInterval = (fn, ms, ...rest) => real(fn, ms >= 1000 ? ms / 15 : ms, ...rest);
})();`;

test('a minute of idle polling with 300 messages redraws no bubble', async () => {
  const b = await device();
  const a = await device({ init: FAST_TIMERS });
  await b.page.evaluate(async (to) => {
    for (let i = 0; i < 300; i++) {
      await fetch('/api/chat/send', {
        method: 'POST', headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ to_fingerprint: to, text: `message ${i} https://example.com/${i}` }),
      });
    }
  }, a.me);
  await select(a, b);
  await a.page.waitForFunction(() => document.querySelectorAll('#chatMessages .chat-bubble').length === 300);
  // Statuses of the conversation loads once the first one found nothing new:
  // the loads right after opening bring news (the read marks of the
  // partner's messages), and on a slow machine more of them are in flight.
  const settled = [];
  a.page.on('response', (r) => {
    if (!r.url().includes('/api/chat/messages')) return;
    if (settled.length || r.status() === 304) settled.push(r.status());
  });
  const until = Date.now() + 20000;
  while (settled.length === 0 && Date.now() < until) await a.page.waitForTimeout(50);
  await a.page.evaluate(() => {
    window.__bubbles = Array.from(document.querySelectorAll('#chatMessages .chat-bubble'));
    window.__changes = 0;
    new MutationObserver((records) => { window.__changes += records.length; })
      .observe(document.querySelector('#chatMessages'), { childList: true, subtree: true, characterData: true, attributes: true });
  });
  while (settled.length < 15 && Date.now() < until) await a.page.waitForTimeout(250);
  assert.ok(settled.length >= 15, `${settled.length} conversation loads after the first 304`);
  assert.deepEqual(settled.filter((status) => status !== 304), [], 'every later load answered 304');
  const after = await a.page.evaluate(() => {
    const now = Array.from(document.querySelectorAll('#chatMessages .chat-bubble'));
    return { count: now.length, same: now.every((node, i) => node === window.__bubbles[i]), changes: window.__changes };
  });
  assert.deepEqual(after, { count: 300, same: true, changes: 0 });
  assert.deepEqual(a.errors, []);
  await a.context.close();
  await b.context.close();
});
