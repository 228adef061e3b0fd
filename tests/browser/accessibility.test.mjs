// Every page and tool page in chromium, at phone and desktop width: axe-core
// finds no violation in the states a user meets, no page scrolls sideways,
// and every control is large enough to hit. Screenshots of every page at
// each width go to the build's artifacts folder.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync, utimesSync } from 'node:fs';
import { join } from 'node:path';
import { AxeBuilder } from '@axe-core/playwright';
import { startServer, startBrowser, deviceHost, artifactsDir, RED_DOT } from './support.mjs';

const DEVICE = deviceHost();
const ADMIN_HOST = '127.0.0.1';
// A name that is not this machine's, mapped to 127.0.0.1 inside chromium: a
// device nobody has admitted yet, which waits on the approval page.
const WAITING_HOST = 'device.test';
const PHONE_UA = 'Mozilla/5.0 (Linux; Android 13; Pixel 7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Mobile Safari/537.36';
const FRIEND_UA = 'Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Mobile/15E148 Safari/604.1';
const PHONE_WIDTH = 640;

let server;
let browser;
const contexts = new Map();

// Without a LAN address the phones come from 127.0.0.1 as well, so no
// device is left waiting for approval and those cases are skipped.
const CAN_WAIT = DEVICE.ip !== '127.0.0.1';

before(async () => {
  server = await startServer();
  browser = await startBrowser();
  if (CAN_WAIT) {
    const page = await browser.newPage();
    await page.goto(server.url(WAITING_HOST, '/'));
    await page.close();
  }
  assert.equal((await server.admin('/api/approve-ip', { ip: DEVICE.ip })).status, 200);
});

after(async () => {
  for (const context of contexts.values()) await context.close();
  await browser?.close();
  await server?.stop();
});

// One browser context per kind of visitor and width, kept for the whole file.
async function contextFor(who, width) {
  const key = `${who}-${width}`;
  if (!contexts.has(key)) {
    const mobile = width <= PHONE_WIDTH;
    contexts.set(key, await browser.newContext({
      viewport: { width, height: mobile ? 812 : 800 },
      isMobile: mobile, hasTouch: mobile,
      userAgent: who === 'friend' ? FRIEND_UA : (mobile || who === 'phone' ? PHONE_UA : undefined),
    }));
  }
  return contexts.get(key);
}

const HOSTS = { phone: DEVICE.host, friend: DEVICE.host, admin: ADMIN_HOST, waiting: WAITING_HOST };

async function visit(who, width, path) {
  const page = await (await contextFor(who, width)).newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(`script error: ${e.message}`));
  page.on('dialog', (d) => { problems.push(`dialog: ${d.message()}`); d.dismiss(); });
  await page.goto(server.url(HOSTS[who], path), { waitUntil: 'load' });
  await page.waitForTimeout(150);  // the first listing and polls have drawn
  return { page, problems };
}

async function api(who, path, body) {
  const headers = { 'Content-Type': 'application/json', 'User-Agent': who === 'friend' ? FRIEND_UA : PHONE_UA };
  const host = who === 'admin' ? '127.0.0.1' : DEVICE.ip;
  const response = await fetch(`http://${host}:${server.port}${path}`, {
    method: body === undefined ? 'GET' : 'POST', headers, body: body === undefined ? undefined : JSON.stringify(body),
  });
  return response.json();
}

function fillFolder() {
  const folder = join(server.home, 'Downloads', 'ServerUploads');
  const files = { 'holiday.jpg': RED_DOT, 'clip.mp4': Buffer.alloc(4096, 1), 'report.pdf': Buffer.alloc(512, 2),
    'notes.txt': Buffer.from('shopping list'), 'backup.zip': Buffer.alloc(100, 3) };
  let age = 0;
  for (const [name, bytes] of Object.entries(files)) {
    writeFileSync(join(folder, name), bytes);
    const when = new Date(Date.now() - 60000 * ++age);
    utimesSync(join(folder, name), when, when);
  }
}

// Opens the conversation with the other phone on the chat page.
let friendFingerprint;
async function openConversation(page) {
  await page.locator(`.chat-user-row[data-fingerprint="${friendFingerprint}"]`).click();
  await page.waitForFunction(() => !document.querySelector('#chatInput').disabled);
  await page.locator('#chatMessages .chat-bubble').first().waitFor();
}

// Files picked on the send page, not sent yet.
async function chooseFiles(page) {
  await page.setInputFiles('#fileInput', [
    { name: 'beach.jpg', mimeType: 'image/jpeg', buffer: RED_DOT },
    { name: 'minutes.pdf', mimeType: 'application/pdf', buffer: Buffer.alloc(2048, 1) },
  ]);
  await page.waitForTimeout(200);
}

async function openDialog(page, opener, dialog) {
  await page.locator(opener).locator('visible=true').first().click();
  await page.locator(dialog).waitFor();
}

const TOOL_PATHS = [
  '/tools', '/tools/image-converter', '/tools/add-watermark', '/tools/remove-background', '/tools/image-resizer',
  '/tools/image-crop', '/tools/passport-photo-maker', '/tools/image-compressor', '/tools/video-compressor',
  '/tools/extract-audio', '/tools/video-blur', '/tools/merge-pdf', '/tools/split-pdf', '/tools/rotate-pdf',
  '/tools/pdf-to-image', '/tools/word-to-pdf', '/tools/excel-to-pdf', '/tools/powerpoint-to-pdf',
  '/tools/images-to-pdf', '/tools/base64', '/tools/unit-converter',
];

// Pages in the states a user meets. `folder` says whether the shared folder
// is still empty; the empty rows run first, then the folder is filled.
const STATES = [
  { name: 'waiting page', who: 'waiting', path: '/', folder: 'empty' },
  { name: 'dashboard, empty', who: 'phone', path: '/', folder: 'empty' },
  { name: 'files, empty', who: 'phone', path: '/files', folder: 'empty' },
  { name: 'history, empty', who: 'phone', path: '/history', folder: 'empty' },
  { name: 'dashboard with files', who: 'phone', path: '/', folder: 'files' },
  { name: 'files, grid view', who: 'phone', path: '/files', folder: 'files',
    prepare: (page) => page.click('#gridViewBtn') },
  { name: 'files, list view', who: 'phone', path: '/files', folder: 'files',
    prepare: (page) => page.click('#listViewBtn') },
  { name: 'files, preview open', who: 'phone', path: '/files', folder: 'files',
    prepare: (page) => openDialog(page, '.file-name-link, .file-card-name, .file-thumb', '#previewModal:not([hidden])') },
  { name: 'files, comments open', who: 'phone', path: '/files', folder: 'files',
    prepare: async (page) => { await page.click('#listViewBtn'); await openDialog(page, '.file-action-btn[title="Comments"]', '#commentsModal:not([hidden])'); } },
  { name: 'files, text editor open', who: 'phone', path: '/files', folder: 'files',
    prepare: async (page) => { await page.click('#listViewBtn'); await openDialog(page, '.file-action-btn[title="Edit TXT"]', '#editorModal:not([hidden])'); } },
  { name: 'files as the administrator', who: 'admin', path: '/files', folder: 'files',
    prepare: (page) => page.click('#listViewBtn') },
  { name: 'send', who: 'phone', path: '/send', folder: 'files' },
  { name: 'send, files chosen', who: 'phone', path: '/send', folder: 'files', prepare: chooseFiles },
  { name: 'history with files', who: 'phone', path: '/history', folder: 'files' },
  { name: 'chat, no conversation', who: 'phone', path: '/chat', folder: 'files' },
  { name: 'chat, a conversation open', who: 'phone', path: '/chat', folder: 'files', prepare: openConversation },
  { name: 'chat, drawing open', who: 'phone', path: '/chat', folder: 'files',
    prepare: async (page) => { await openConversation(page); await openDialog(page, '#chatDrawBtn', '#chatDrawModal:not([hidden])'); } },
  { name: 'chat, forward open', who: 'phone', path: '/chat', folder: 'files',
    prepare: async (page) => {
      await openConversation(page);
      const bubble = page.locator('#chatMessages .chat-bubble').first();
      await bubble.click();
      await bubble.locator('.chat-action', { hasText: 'Forward' }).click();
      await page.locator('#chatForwardModal:not([hidden])').waitFor();
    } },
  { name: 'chat, secure address open', who: 'phone', path: '/chat', folder: 'files',
    prepare: async (page) => { await openConversation(page); await openDialog(page, '#chatRecordBtn', '#chatSecureModal:not([hidden])'); } },
  { name: 'about', who: 'phone', path: '/about', folder: 'files' },
  { name: 'settings, refused', who: 'phone', path: '/settings', folder: 'files' },
  { name: 'remote access, refused', who: 'phone', path: '/remote', folder: 'files' },
  { name: 'settings', who: 'admin', path: '/settings', folder: 'files' },
  { name: 'remote access', who: 'admin', path: '/remote', folder: 'files' },
  { name: 'client monitor with devices', who: 'admin', path: '/admin-monitor', folder: 'files' },
  ...TOOL_PATHS.map((path) => ({ name: `tool ${path}`, who: 'phone', path, folder: 'files' })),
];
const AXE_WIDTHS = [375, 1280];

function describeViolations(violations) {
  return violations.map((v) => `${v.id} (${v.impact}): ${v.help}\n` +
    v.nodes.slice(0, 6).map((n) => `    ${n.target.join(' ')}  ${n.failureSummary?.split('\n').slice(1, 2).join('')}`).join('\n'))
    .join('\n');
}

let folderFilled = false;
async function prepareServer(state) {
  if (state.folder === 'files' && !folderFilled) {
    folderFilled = true;
    fillFolder();
    // Two phones that have written to each other, and one that waits for approval.
    const friend = await api('friend', '/api/chat/users');
    friendFingerprint = friend.current_user;
    const me = await api('phone', '/api/chat/users');
    await api('phone', '/api/chat/send', { to_fingerprint: friend.current_user, text: 'Here are the holiday photos' });
    await api('friend', '/api/chat/send', { to_fingerprint: me.current_user, text: 'Thanks! 🎉' });
  }
}

test('no axe-core violations on any page, at phone and desktop width, in each state', async (t) => {
  const order = [...STATES.filter((s) => s.folder === 'empty'), ...STATES.filter((s) => s.folder === 'files')];
  for (const state of order) {
    await prepareServer(state);
    for (const width of AXE_WIDTHS) {
      await t.test(`${state.name} at ${width} px`, { skip: state.who === 'waiting' && !CAN_WAIT }, async () => {
        const { page, problems } = await visit(state.who, width, state.path);
        try {
          if (state.prepare) await state.prepare(page);
          await page.waitForTimeout(350);  // transitions have ended, so colours are final
          const result = await new AxeBuilder({ page }).analyze();
          assert.equal(result.violations.length, 0, `${state.name} at ${width} px:\n${describeViolations(result.violations)}`);
          assert.deepEqual(problems, []);
        } finally {
          await page.close();
        }
      });
    }
  }
});

// Elements a finger or pointer hits that are smaller than they should be,
// and how far the page scrolls sideways. Primary controls are listed by
// selector; at phone width they need 44 by 44.
const PRIMARY = ['.file-checkbox', '.file-action-btn', '.file-card-download', '#previewDownload', '.file-name-link',
  '#chatSendBtn', '#chatRecordBtn', '.btn-approve', '.approval-item .btn-danger', '#uploadBtn', '.send-btn'];

function measure({ primarySelectors, phone }) {
  const INTERACTIVE = 'a[href], button, input:not([type=hidden]), select, textarea, summary, [role=button], [role=tab], [tabindex]:not([tabindex="-1"])';
  const describe = (el) => {
    let s = el.tagName.toLowerCase();
    if (el.id) s += `#${el.id}`;
    else if (el.classList.length) s += `.${[...el.classList].join('.')}`;
    const text = (el.getAttribute('aria-label') || el.title || el.textContent || '').trim().slice(0, 30);
    return text ? `${s} "${text}"` : s;
  };
  const visible = (el) => {
    const r = el.getBoundingClientRect();
    if (r.width === 0 || r.height === 0) return false;
    if (r.right <= 0 || r.left >= window.innerWidth) return false;  // the closed menu is off screen
    const style = getComputedStyle(el);
    return style.visibility !== 'hidden' && style.display !== 'none' && Number(style.opacity) > 0 && !el.closest('[hidden], [inert]');
  };
  // What is hit: a check box in a label is hit through its label too.
  const area = (el) => {
    const label = (el.type === 'checkbox' || el.type === 'radio') ? el.closest('label') : null;
    return (label || el).getBoundingClientRect();
  };
  // A link inside running text needs no size of its own.
  const inline = (el) => el.tagName === 'A' && getComputedStyle(el).display === 'inline' &&
    [...el.parentElement.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim());
  const targets = [...document.querySelectorAll(INTERACTIVE)].filter((el) => visible(el) && !inline(el) &&
    !(el.tagName === 'INPUT' && el.type === 'file' && getComputedStyle(el).opacity === '0'));
  const boxes = targets.map((el) => ({ el, r: area(el) }));
  const small = [];
  for (const { el, r } of boxes) {
    const primary = phone && primarySelectors.some((s) => el.matches(s));
    const need = primary ? 44 : 24;
    if (r.width >= need - 0.5 && r.height >= need - 0.5) continue;
    if (!primary) {
      // An undersized target passes when a 24 px circle on its centre meets
      // no other target and no other such circle.
      const cx = r.left + r.width / 2, cy = r.top + r.height / 2;
      const clear = boxes.every(({ el: other, r: o }) => {
        if (other === el || other.contains(el) || el.contains(other) || (o.left === r.left && o.top === r.top && o.width === r.width)) return true;
        const nx = Math.max(o.left, Math.min(cx, o.right)), ny = Math.max(o.top, Math.min(cy, o.bottom));
        if (Math.hypot(nx - cx, ny - cy) < 12) return false;
        const small = o.width < 24 || o.height < 24;
        return !small || Math.hypot(o.left + o.width / 2 - cx, o.top + o.height / 2 - cy) >= 24;
      });
      if (clear) continue;
    }
    small.push(`${describe(el)} is ${Math.round(r.width)}×${Math.round(r.height)}, needs ${need}×${need}`);
  }
  // Text smaller than 12 px, by the element that holds it.
  const tiny = [...document.querySelectorAll('body *')].filter((el) => visible(el) &&
    [...el.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim()) &&
    parseFloat(getComputedStyle(el).fontSize) < 12).map((el) => `${describe(el)} at ${getComputedStyle(el).fontSize}`);
  const scroller = document.querySelector('.main-content') || document.documentElement;
  const sideways = Math.max(document.documentElement.scrollWidth - document.documentElement.clientWidth,
    scroller.scrollWidth - scroller.clientWidth);
  return { small: [...new Set(small)], tiny: [...new Set(tiny)], sideways };
}

const SWEEP = [
  { name: 'waiting', who: 'waiting', path: '/' },
  { name: 'dashboard', who: 'phone', path: '/' },
  { name: 'files-grid', who: 'phone', path: '/files', prepare: (page) => page.click('#gridViewBtn') },
  { name: 'files-list', who: 'phone', path: '/files', prepare: (page) => page.click('#listViewBtn') },
  { name: 'files-admin', who: 'admin', path: '/files', prepare: (page) => page.click('#listViewBtn') },
  { name: 'send', who: 'phone', path: '/send' },
  { name: 'send-chosen', who: 'phone', path: '/send', prepare: chooseFiles },
  { name: 'history', who: 'phone', path: '/history' },
  { name: 'chat', who: 'phone', path: '/chat' },
  { name: 'chat-conversation', who: 'phone', path: '/chat', prepare: openConversation },
  { name: 'about', who: 'phone', path: '/about' },
  { name: 'settings', who: 'admin', path: '/settings' },
  { name: 'remote', who: 'admin', path: '/remote' },
  { name: 'admin-monitor', who: 'admin', path: '/admin-monitor' },
  ...TOOL_PATHS.map((path) => ({ name: path.slice(1).replace('/', '-'), who: 'phone', path })),
];

test('at 320, 375 and 1280 px no page scrolls sideways, every control is large enough and no text is under 12 px', async (t) => {
  await prepareServer({ folder: 'files' });
  const dir = artifactsDir('accessibility');
  for (const c of SWEEP) {
    for (const width of [320, 375, 1280]) {
      await t.test(`${c.name} at ${width} px`, { skip: c.who === 'waiting' && !CAN_WAIT }, async () => {
        const { page, problems } = await visit(c.who, width, c.path);
        try {
          if (c.prepare) await c.prepare(page);
          await page.waitForTimeout(350);
          await page.screenshot({ path: join(dir, `${c.name}-${width}.png`) });
          if (await page.evaluate(() => {
            const main = document.querySelector('.main-content');
            if (!main || main.scrollHeight <= main.clientHeight) return false;
            main.scrollTop = main.scrollHeight;
            return true;
          })) await page.screenshot({ path: join(dir, `${c.name}-${width}-end.png`) });
          const { small, tiny, sideways } = await page.evaluate(measure, { primarySelectors: PRIMARY, phone: width <= PHONE_WIDTH });
          assert.ok(sideways <= 0, `${c.name} at ${width} px scrolls sideways by ${sideways} px`);
          assert.deepEqual(small, [], `${c.name} at ${width} px has small targets`);
          assert.deepEqual(tiny, [], `${c.name} at ${width} px has text under 12 px`);
          assert.deepEqual(problems, []);
        } finally {
          await page.close();
        }
      });
    }
  }
});

// Destructive buttons and the harmless ones beside them, which a slip of the
// finger must not confuse: at least 24 px lie between the two.
const APART = [
  { name: 'chat: Rename and Delete My Messages', who: 'phone', path: '/chat', widths: [320, 375, 1280],
    harmless: '.chat-user-tool >> text=Rename', destructive: '.chat-user-tool >> text=Delete My Messages' },
  { name: 'client monitor: Approve and Block', who: 'admin', path: '/admin-monitor', widths: [320, 375, 1280], waiting: true,
    harmless: '.btn-approve', destructive: '.approval-item .btn-danger' },
  { name: 'files grid: Download and Delete', who: 'admin', path: '/files', widths: [320, 375, 1280],
    prepare: (page) => page.click('#gridViewBtn'),
    harmless: '.file-card a.file-action-btn', destructive: '.file-card .file-action-btn.delete' },
  { name: 'files list: Download and Delete', who: 'admin', path: '/files', widths: [320, 375],
    prepare: (page) => page.click('#listViewBtn'),
    harmless: '.file-row a.file-action-btn', destructive: '.file-row .file-action-btn.delete' },
];

test('destructive buttons stand apart from the harmless ones', async (t) => {
  await prepareServer({ folder: 'files' });
  for (const c of APART) {
    for (const width of c.widths) {
      await t.test(`${c.name} at ${width} px`, { skip: c.waiting && !CAN_WAIT }, async () => {
        const { page } = await visit(c.who, width, c.path);
        try {
          if (c.prepare) await c.prepare(page);
          const a = await page.locator(c.harmless).first().boundingBox();
          const b = await page.locator(c.destructive).first().boundingBox();
          assert.ok(a && b, 'both buttons are shown');
          const dx = Math.max(0, b.x - (a.x + a.width), a.x - (b.x + b.width));
          const dy = Math.max(0, b.y - (a.y + a.height), a.y - (b.y + b.height));
          assert.ok(Math.hypot(dx, dy) >= 24, `${c.name} at ${width} px: only ${Math.round(Math.hypot(dx, dy))} px apart`);
        } finally {
          await page.close();
        }
      });
    }
  }
});
