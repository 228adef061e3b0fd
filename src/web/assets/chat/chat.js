// The chat page: the partner list, the open conversation and the composer
// (text, files, voice notes, drawings). Everything is drawn from the chat API
// with DOM calls and textContent; fingerprints, ids, texts and links reach the
// handlers through closures over the records, never through markup.
(function () {
  'use strict';
  var REFRESH_MS = 4000;
  var POLL_MS = 1000;
  var CURSOR_KEY = 'globalChatLastIncomingTs';
  var UNREAD_KEY = 'chatUnreadByUser';
  var NEAR_BOTTOM_PX = 56;
  var LOCK_LONG_MS = 180000;
  var LOCK_PROGRESS_MS = 60000;
  var TYPING_START_MS = 200;
  var TYPING_STOP_MS = 1500;
  var NARROW = window.matchMedia('(max-width: 980px)');
  var VOICE_BARS = 34;
  var SEEK_STEPS = 1000;
  var UNDO_LIMIT = 40;
  var DROP_NEEDS_PARTNER = 'برای ارسال فایل، ابتدا یک کاربر را انتخاب کنید.';
  var RECORD_TYPES = ['audio/webm;codecs=opus', 'audio/webm', 'audio/mp4', 'audio/ogg;codecs=opus', 'audio/ogg'];
  var IMAGE_EXT = ['png', 'jpg', 'jpeg', 'gif', 'webp', 'bmp', 'svg'];
  var VIDEO_EXT = ['mp4', 'webm', 'ogg', 'mov', 'm4v'];
  var AUDIO_EXT = ['mp3', 'wav', 'm4a', 'aac', 'oga', 'opus', 'flac'];
  var URL_PATTERN = /https?:\/\/[^\s"'<>]+/g;

  var currentUser = '';
  var users = [];
  var selected = null;
  var typingSet = [];
  var renderKey = null;
  var lastMessages = [];
  var fullRedrawPending = false;
  var busy = false;
  var recorder = null;
  var recordChunks = [];
  var recordType = '';
  var recordStream = null;
  var recordPartner = '';     // a voice note goes to the partner it was recorded for
  var mediaLockUntil = 0;
  var pollBusy = false;
  var usersKey = '';
  var typingActive = false;
  var typingStartTimer = null;
  var typingStopTimer = null;
  var dragDepth = 0;
  var refreshTimer = null;
  var pollTimer = null;
  var openBar = null;
  var conversationTag = null;  // {partner, tag}: the ETag of the conversation last received

  function $(id) { return document.getElementById(id); }
  function el(tag, className, text) {
    var node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  // ---- browser storage shared with the notifier ---------------------------
  function readCursor() {
    var value;
    try { value = parseFloat(localStorage.getItem(CURSOR_KEY)); } catch (e) { value = NaN; }
    return isFinite(value) ? value : 0;
  }
  function writeCursor(value) {
    try { localStorage.setItem(CURSOR_KEY, String(value)); } catch (e) { /* storage disabled */ }
  }
  function count(value) {
    var n = Number(value);
    return isFinite(n) && n > 0 ? Math.floor(n) : 0;
  }
  function readUnread() {
    try {
      var map = JSON.parse(localStorage.getItem(UNREAD_KEY) || '{}');
      return map && typeof map === 'object' && !Array.isArray(map) ? map : {};
    } catch (e) {
      return {};
    }
  }
  function writeUnread(map) {
    try { localStorage.setItem(UNREAD_KEY, JSON.stringify(map)); } catch (e) { /* storage disabled */ }
  }

  // ---- talking to the server ----------------------------------------------
  function replyJson(response) {
    return response.json().catch(function () { throw new Error('HTTP ' + response.status); });
  }
  function checked(fallback) {
    return function (data) {
      if (!data || !data.success) throw new Error((data && data.error) || fallback);
      return data;
    };
  }
  function getJson(url, fallback) {
    return fetch(url, { cache: 'no-store' }).then(replyJson).then(checked(fallback));
  }
  function postJson(url, body, fallback) {
    return fetch(url, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
    }).then(replyJson).then(checked(fallback));
  }
  function uploadFile(blob, name, fallback) {
    var form = new FormData();
    form.append('file', blob, name);
    return fetch('/api/chat/upload', { method: 'POST', body: form })
      .then(function (response) {
        if (response.status !== 403) return replyJson(response);
        // Refused for this device: in words, with the server's reason.
        return response.json().catch(function () { return null; }).then(function (data) {
          var reason = data && typeof data.error === 'string' ? data.error : '';
          throw new Error(reason ? UploadRefusal.text(reason) : 'HTTP 403');
        });
      })
      .then(function (data) {
        if (!data || !data.success || !data.media || !data.media.url) throw new Error((data && data.error) || fallback);
        return data.media;
      });
  }
  function errorText(e, fallback) { return (e && e.message) || fallback; }

  // ---- partners -------------------------------------------------------------
  function labelOf(entry) { return entry.label || entry.default_label || String(entry.fingerprint || '').slice(0, 8); }
  function findUser(fingerprint) {
    for (var i = 0; i < users.length; i++) if (users[i].fingerprint === fingerprint) return users[i];
    return null;
  }
  function placeholder(fingerprint) {
    var label = 'User ' + fingerprint.slice(0, 8);
    return { fingerprint: fingerprint, label: label, default_label: label, ip: '', online: false, last_seen: 0, last_message_ts: 0 };
  }

  function loadUsers() {
    return getJson('/api/chat/users', 'Unable to load users').then(function (data) {
      currentUser = data.current_user || '';
      users = Array.isArray(data.users) ? data.users.slice() : [];
      var unread = readUnread();
      Object.keys(unread).forEach(function (fingerprint) {
        if (count(unread[fingerprint]) > 0 && fingerprint !== currentUser && !findUser(fingerprint)) users.push(placeholder(fingerprint));
      });
      drawUsers();
      if (selected) {
        var fresh = findUser(selected.fingerprint);
        if (!fresh) dropSelection();
        else {
          selected = fresh;
          drawHeader();
        }
      }
    });
  }

  function sortedUsers(unread) {
    return users.slice().sort(function (a, b) {
      var byUnread = count(unread[b.fingerprint]) - count(unread[a.fingerprint]);
      if (byUnread) return byUnread;
      if (!!a.online !== !!b.online) return a.online ? -1 : 1;
      return labelOf(a).localeCompare(labelOf(b));
    });
  }

  function drawUsers() {
    var unread = readUnread();
    var list = sortedUsers(unread);
    var key = JSON.stringify([selected ? selected.fingerprint : '', list.map(function (u) {
      return [u.fingerprint, labelOf(u), u.ip || '', !!u.online, count(unread[u.fingerprint])];
    })]);
    if (key === usersKey) return;
    usersKey = key;
    var host = $('chatUserList');
    host.textContent = '';
    if (list.length === 0) {
      host.appendChild(el('div', 'chat-empty', 'No users found yet'));
      return;
    }
    list.forEach(function (entry) { host.appendChild(userRow(entry, count(unread[entry.fingerprint]))); });
  }

  function userRow(entry, unreadCount) {
    var row = el('div', 'chat-user-row');
    row.dataset.fingerprint = entry.fingerprint;
    if (selected && selected.fingerprint === entry.fingerprint) row.classList.add('selected');
    var main = el('div', 'chat-user-main');
    main.appendChild(el('div', 'chat-user-label', labelOf(entry)));
    main.appendChild(el('div', 'chat-user-ip', entry.ip || ''));
    var tools = el('div', 'chat-user-tools');
    var rename = el('button', 'chat-user-tool', 'Rename');
    rename.type = 'button';
    rename.addEventListener('click', function (event) {
      event.stopPropagation();
      renamePartner(entry);
    });
    var wipe = el('button', 'chat-user-tool', 'Delete My Messages');
    wipe.type = 'button';
    wipe.addEventListener('click', function (event) {
      event.stopPropagation();
      deleteMine(entry);
    });
    tools.appendChild(rename);
    tools.appendChild(wipe);
    main.appendChild(tools);
    var side = el('div', 'chat-user-side');
    if (unreadCount > 0) side.appendChild(el('span', 'chat-user-badge', unreadCount > 99 ? '99+' : String(unreadCount)));
    side.appendChild(el('span', 'chat-status' + (entry.online ? ' online' : ''), entry.online ? 'Online' : 'Offline'));
    row.appendChild(main);
    row.appendChild(side);
    row.addEventListener('click', function () { selectPartner(entry.fingerprint); });
    return row;
  }

  function renamePartner(entry) {
    var current = entry.label && entry.label !== entry.default_label ? entry.label : '';
    var alias = window.prompt('Set a personal name for this user (leave empty to reset):', current);
    if (alias === null) return;
    postJson('/api/chat/alias', { with_fingerprint: entry.fingerprint, alias: alias }, 'Failed to update name')
      .then(function () { return loadUsers(); })
      .then(drawHeader)
      .catch(function (e) { alert(errorText(e, 'Failed to update name')); });
  }

  function deleteMine(entry) {
    if (!window.confirm('Delete all messages you sent to this user?')) return;
    postJson('/api/chat/delete-mine', { with_fingerprint: entry.fingerprint }, 'Failed to delete messages')
      .then(function () {
        if (selected && selected.fingerprint === entry.fingerprint) return loadConversation(true);
      })
      .catch(function (e) { alert(errorText(e, 'Failed to delete messages')); });
  }

  // ---- selection, header, typing indicator ------------------------------
  function drawHeader() {
    $('chatHeader').textContent = selected
      ? labelOf(selected) + ' (' + (selected.online ? 'Online' : 'Offline') + ')'
      : 'Select a user to start chatting';
    drawTyping();
  }
  function drawTyping() {
    var typing = selected && typingSet.indexOf(selected.fingerprint) !== -1;
    $('chatTyping').textContent = typing ? labelOf(selected) + ' is typing...' : '';
  }
  function setTypingSet(list) {
    typingSet = Array.isArray(list) ? list : [];
    drawTyping();
  }

  function drawControls() {
    var on = !!selected;
    $('chatInput').disabled = !on;
    $('chatAttachBtn').disabled = !on || busy;
    $('chatDrawBtn').disabled = !on || busy;
    $('chatRecordBtn').disabled = !on || (busy && !recorder);
    $('chatSendBtn').disabled = !on || busy;
    $('chatAttachBtn').textContent = busy ? '…' : '+';
  }
  function setBusy(value) {
    busy = value;
    drawControls();
  }

  // Messages of the open conversation are read: the notifier's poll may
  // have counted some of them meanwhile.
  function clearUnread(fingerprint) {
    var unread = readUnread();
    if (!(fingerprint in unread)) return;
    delete unread[fingerprint];
    writeUnread(unread);
    drawUsers();
  }

  function selectPartner(fingerprint) {
    var entry = findUser(fingerprint);
    if (!entry) return;
    endTyping();
    if (recorder) stopRecording();
    selected = entry;
    renderKey = null;
    lastMessages = [];
    var unread = readUnread();
    if (fingerprint in unread) {
      delete unread[fingerprint];
      writeUnread(unread);
    }
    drawUsers();
    drawHeader();
    drawControls();
    $('chatMessages').textContent = '';
    loadConversation(true);
    if (NARROW.matches) showPane('conversation');
  }

  function dropSelection() {
    endTyping();
    selected = null;
    renderKey = null;
    lastMessages = [];
    var list = $('chatMessages');
    list.textContent = '';
    list.appendChild(el('div', 'chat-empty', 'No conversation selected'));
    drawHeader();
    drawControls();
    drawUsers();
    if (NARROW.matches) showPane('list');
  }

  function showPane(pane) {
    var layout = $('chatLayout');
    layout.classList.toggle('show-conversation', pane === 'conversation');
    layout.classList.toggle('show-list', pane !== 'conversation');
    document.body.classList.toggle('chat-conversation-open', pane === 'conversation' && NARROW.matches);
  }
  function layoutChanged() {
    if (!NARROW.matches) {
      $('chatLayout').classList.remove('show-conversation', 'show-list');
      document.body.classList.remove('chat-conversation-open');
    } else {
      showPane(selected ? 'conversation' : 'list');
    }
  }

  // ---- the conversation ----------------------------------------------------
  function keyOf(messages) {
    var parts = [messages.length];
    if (messages.length) {
      var first = messages[0];
      var last = messages[messages.length - 1];
      parts.push(first.id, first.timestamp, last.id, last.timestamp);
    }
    // Receipts show on my messages only, so the partner's do not count.
    messages.forEach(function (m) {
      var mine = m.from_fingerprint === currentUser;
      parts.push([m.id, m.text, !!m.edited, m.edited_at || '', m.edited_timestamp || 0,
        mine ? m.delivered_at || 0 : 0, mine ? m.read_at || 0 : 0]);
    });
    return JSON.stringify(parts);
  }
  // What decides whether a drawn bubble must be redrawn.
  function bubbleKey(m) {
    var mine = m.from_fingerprint === currentUser;
    return JSON.stringify([m.text, !!m.edited, mine ? m.delivered_at || 0 : 0, mine ? m.read_at || 0 : 0]);
  }

  function players() { return Array.prototype.slice.call($('chatMessages').querySelectorAll('audio, video')); }
  function playerBusy(p) {
    if (!p.paused || p.seeking) return true;
    if (p.currentTime > 0) return !isFinite(p.duration) || p.currentTime < p.duration - 0.2;
    return false;
  }
  function playbackProtected() {
    return Date.now() < mediaLockUntil || players().some(playerBusy);
  }
  function extendLock(ms) { mediaLockUntil = Math.max(mediaLockUntil, Date.now() + ms); }

  // An unforced load names the reply it has; an unchanged conversation then
  // answers 304 without a body.
  function fetchConversation(partner, forced) {
    var headers = {};
    if (!forced && conversationTag && conversationTag.partner === partner.fingerprint) headers['If-None-Match'] = conversationTag.tag;
    return fetch('/api/chat/messages?with=' + encodeURIComponent(partner.fingerprint), { cache: 'no-store', headers: headers })
      .then(function (response) {
        if (response.status === 304) return null;
        var tag = response.headers.get('ETag');
        return replyJson(response).then(checked('Unable to load messages')).then(function (data) {
          return { data: data, tag: tag };
        });
      });
  }

  function loadConversation(forced) {
    var partner = selected;
    if (!partner) return Promise.resolve();
    return fetchConversation(partner, forced)
      .then(function (reply) {
        if (!reply || !selected || selected.fingerprint !== partner.fingerprint) return;
        var data = reply.data;
        conversationTag = reply.tag ? { partner: partner.fingerprint, tag: reply.tag } : null;
        clearUnread(partner.fingerprint);
        setTypingSet(data.typing_from);
        var messages = Array.isArray(data.messages) ? data.messages : [];
        var key = keyOf(messages);
        if (!forced && key === renderKey) return;
        lastMessages = messages;
        if (!forced && playbackProtected()) {
          if (updateInPlace(messages)) renderKey = key;
          else fullRedrawPending = true;
          return;
        }
        drawAll(messages, forced);
        renderKey = key;
      })
      .catch(function (e) { console.error(e); })
      .then(function () {
        if (selected && selected.fingerprint === partner.fingerprint) {
          postJson('/api/chat/mark-read', { with_fingerprint: partner.fingerprint }, '').catch(function () {});
        }
      });
  }

  function bottomGap(list) { return list.scrollHeight - list.scrollTop - list.clientHeight; }
  function keepPosition(list, gap, forced) {
    if (forced || gap <= NEAR_BOTTOM_PX) list.scrollTop = list.scrollHeight;
    else list.scrollTop = list.scrollHeight - list.clientHeight - gap;
  }

  function drawAll(messages, forced) {
    var list = $('chatMessages');
    var gap = bottomGap(list);
    fullRedrawPending = false;
    openBar = null;
    list.textContent = '';
    if (messages.length === 0) list.appendChild(el('div', 'chat-empty', 'No messages yet. Say hello 👋'));
    messages.forEach(function (m) { list.appendChild(bubble(m)); });
    keepPosition(list, gap, forced);
  }

  function updateInPlace(messages) {
    var list = $('chatMessages');
    var gap = bottomGap(list);
    var changed = false;
    var wanted = {};
    messages.forEach(function (m) { wanted[m.id] = m; });
    var drawn = {};
    Array.prototype.slice.call(list.querySelectorAll('.chat-bubble')).forEach(function (node) {
      var m = wanted[node.dataset.id];
      if (!m) {
        if (openBar === node) openBar = null;
        node.remove();
        changed = true;
        return;
      }
      drawn[m.id] = true;
      if (node.dataset.key !== bubbleKey(m)) {
        var fresh = bubble(m);
        if (openBar === node) openBar = null;
        list.replaceChild(fresh, node);
        changed = true;
      }
    });
    messages.forEach(function (m) {
      if (drawn[m.id]) return;
      var empty = list.querySelector('.chat-empty');
      if (empty) empty.remove();
      list.appendChild(bubble(m));
      changed = true;
    });
    if (!list.querySelector('.chat-bubble') && !list.querySelector('.chat-empty')) {
      list.appendChild(el('div', 'chat-empty', 'No messages yet. Say hello 👋'));
    }
    if (changed) keepPosition(list, gap, false);
    return changed;
  }

  // ---- bubbles -------------------------------------------------------------
  function extensionOf(url) {
    var path = String(url).split(/[?#]/)[0];
    var dot = path.lastIndexOf('.');
    return dot === -1 ? '' : path.slice(dot + 1).toLowerCase();
  }
  function mediaKind(media) {
    var type = String(media.media_type || '').toLowerCase();
    if (type === 'image' || type === 'video' || type === 'audio') return type;
    if (type) return 'file';
    var ext = extensionOf(media.url);
    if (IMAGE_EXT.indexOf(ext) !== -1) return 'image';
    if (VIDEO_EXT.indexOf(ext) !== -1) return 'video';
    if (AUDIO_EXT.indexOf(ext) !== -1) return 'audio';
    return 'file';
  }
  // Only the server's own media addresses and web addresses are ever used.
  function safeUrl(url) {
    var text = String(url || '').trim();
    if (/^\/(?!\/)/.test(text) || /^https?:\/\//i.test(text)) return text;
    return '';
  }
  function firstWebAddress(text) {
    var match = String(text || '').match(URL_PATTERN);
    return match ? match[0] : '';
  }
  function openInNewTab(url) {
    var opened = window.open(url, '_blank', 'noopener,noreferrer');
    if (opened) opened.opener = null;
  }

  function linkified(text) {
    var node = el('div', 'chat-text');
    node.setAttribute('dir', 'auto');
    var last = 0;
    String(text).replace(URL_PATTERN, function (match, offset) {
      if (offset > last) node.appendChild(document.createTextNode(text.slice(last, offset)));
      var a = el('a', '', match);
      a.href = match;
      a.target = '_blank';
      a.rel = 'noopener noreferrer';
      a.referrerPolicy = 'no-referrer';
      node.appendChild(a);
      last = offset + match.length;
      return match;
    });
    if (last < text.length) node.appendChild(document.createTextNode(text.slice(last)));
    return node;
  }

  function isVoiceText(text) {
    var t = String(text || '').trim().toLowerCase();
    return t === '🎤 voice message' || t === 'voice message';
  }

  function bubble(m) {
    var mine = m.from_fingerprint === currentUser;
    var node = el('div', 'chat-bubble ' + (mine ? 'mine' : 'theirs'));
    node.dataset.id = m.id;
    node.dataset.key = bubbleKey(m);
    if (m.forwarded) node.appendChild(el('div', 'chat-forwarded', '↪ Forwarded'));
    var media = m.media && safeUrl(m.media.url) ? m.media : null;
    var kind = media ? mediaKind(media) : '';
    var text = String(m.text || '');
    if (text && !(kind === 'audio' && isVoiceText(text))) node.appendChild(linkified(text));
    if (media) node.appendChild(preview(media, kind));
    var meta = el('div', 'chat-meta');
    meta.appendChild(el('span', 'chat-time', String(m.sent_at || '') + (m.edited ? ' (edited)' : '')));
    if (mine) {
      var word = count(m.read_at) ? 'Seen' : count(m.delivered_at) ? 'Delivered' : 'Sent';
      var receipt = el('span', 'chat-receipt ' + word.toLowerCase(), (word === 'Sent' ? '✓ ' : '✓✓ ') + word);
      receipt.title = word;
      meta.appendChild(receipt);
    }
    node.appendChild(meta);
    var link = media ? safeUrl(media.url) : firstWebAddress(text);
    var bar = actionBar(m, mine, link, node);
    bar.hidden = true;
    node.appendChild(bar);
    node.addEventListener('click', function (event) {
      if (event.target.closest('a')) event.preventDefault();
      if (event.target.closest('.chat-actions, audio, video, .voice-player, .chat-media img')) return;
      toggleBar(node);
    });
    return node;
  }

  function toggleBar(node) {
    var bar = node.querySelector('.chat-actions');
    var opening = bar.hidden;
    if (openBar && openBar !== node) openBar.querySelector('.chat-actions').hidden = true;
    bar.hidden = !opening;
    openBar = opening ? node : null;
  }

  function preview(media, kind) {
    var box = el('div', 'chat-media');
    var url = safeUrl(media.url);
    if (kind === 'image') {
      var img = el('img');
      img.loading = 'lazy';
      img.alt = String(media.name || 'image');
      img.src = url;
      img.addEventListener('click', function (event) {
        event.stopPropagation();
        openViewer(url, img.alt);
      });
      box.appendChild(img);
    } else if (kind === 'video') {
      var video = el('video');
      video.controls = true;
      video.preload = 'metadata';
      video.src = url;
      box.appendChild(video);
    } else if (kind === 'audio') {
      box.appendChild(voicePlayer(url, media.name || ''));
    } else {
      var file = el('div', 'chat-file-box');
      file.appendChild(el('span', '', '📎 File attachment'));
      var a = el('a', '', url);
      a.setAttribute('dir', 'auto');
      a.href = url;
      a.target = '_blank';
      a.rel = 'noopener noreferrer';
      file.appendChild(a);
      box.appendChild(file);
    }
    return box;
  }

  function actionBar(m, mine, link, node) {
    var bar = el('div', 'chat-actions');
    function action(label, handler, danger) {
      var b = el('button', 'chat-action' + (danger ? ' danger' : ''), label);
      b.type = 'button';
      b.addEventListener('click', function (event) {
        event.stopPropagation();
        handler(b);
      });
      bar.appendChild(b);
    }
    action('Copy', function (b) { copyText(String(m.text || ''), b); });
    if (link) action('Open', function () { openInNewTab(link); });
    action('Forward', function () { openForward(m); });
    if (mine) {
      action('Edit', function () { editMessage(m, node); });
      action('Delete', function () { deleteMessage(m); }, true);
    }
    return bar;
  }

  // ---- message actions ------------------------------------------------------
  // Pages on a LAN address are no secure context, so the clipboard API may be
  // missing: a hidden text area and execCommand work there too.
  function copyText(text, button) {
    if (!text) return;
    function done() {
      button.textContent = 'Copied';
      setTimeout(function () { button.textContent = 'Copy'; }, 1100);
    }
    function fallback() {
      var area = el('textarea');
      area.value = text;
      area.setAttribute('readonly', '');
      area.style.position = 'fixed';
      area.style.top = '-1000px';
      area.style.opacity = '0';
      document.body.appendChild(area);
      area.select();
      var ok = false;
      try { ok = document.execCommand('copy'); } catch (e) { ok = false; }
      area.remove();
      if (ok) done();
      else alert('Copy failed');
    }
    if (window.isSecureContext && navigator.clipboard && navigator.clipboard.writeText) {
      navigator.clipboard.writeText(text).then(done, fallback);
    } else {
      fallback();
    }
  }

  function editMessage(m, node) {
    var text = window.prompt('Edit your message:', String(m.text || ''));
    if (text === null) return;
    postJson('/api/chat/edit', { message_id: m.id, text: text }, 'Failed to edit message')
      .then(function (data) {
        if (data.message && node.parentNode) {
          var fresh = bubble(data.message);
          if (openBar === node) openBar = null;
          node.parentNode.replaceChild(fresh, node);
        } else {
          return loadConversation(false);
        }
      })
      .catch(function (e) { alert(errorText(e, 'Failed to edit message')); });
  }

  function deleteMessage(m) {
    if (!window.confirm('Delete this message?')) return;
    postJson('/api/chat/delete', { message_id: m.id }, 'Failed to delete message')
      .then(function () { return loadConversation(false); })
      .catch(function (e) { alert(errorText(e, 'Failed to delete message')); });
  }

  function openForward(m) {
    var choices = users.filter(function (u) { return u.fingerprint !== currentUser; })
      .sort(function (a, b) { return labelOf(a).localeCompare(labelOf(b)); });
    if (choices.length === 0) {
      alert('No users available to send');
      return;
    }
    var list = $('chatForwardList');
    list.textContent = '';
    choices.forEach(function (entry) {
      var b = el('button', 'chat-forward-choice', labelOf(entry));
      b.type = 'button';
      b.addEventListener('click', function () {
        postJson('/api/chat/forward', { message_id: m.id, to_fingerprint: entry.fingerprint }, 'Forward failed')
          .then(function () {
            closeForward();
            return loadUsers().then(function () { selectPartner(entry.fingerprint); });
          })
          .catch(function (e) { alert(errorText(e, 'Forward failed')); });
      });
      list.appendChild(b);
    });
    $('chatForwardModal').hidden = false;
  }
  function closeForward() { $('chatForwardModal').hidden = true; }

  function openViewer(url, name) {
    $('chatViewerImage').src = url;
    $('chatViewerDownload').href = url;
    $('chatViewerDownload').setAttribute('download', name);
    $('chatViewer').hidden = false;
  }
  function closeViewer() {
    $('chatViewer').hidden = true;
    $('chatViewerImage').removeAttribute('src');
  }

  // ---- voice-note player ----------------------------------------------------
  function clock(seconds) {
    if (!isFinite(seconds) || seconds < 0) return '--:--';
    var s = Math.floor(seconds);
    return Math.floor(s / 60) + ':' + String(s % 60).padStart(2, '0');
  }
  function voicePlayer(url, seed) {
    var wrap = el('div', 'voice-player');
    var audio = el('audio');
    audio.preload = 'metadata';
    audio.src = url;
    var toggle = el('button', 'voice-toggle', '▶');
    toggle.type = 'button';
    toggle.setAttribute('aria-label', 'Play voice note');
    var body = el('div', 'voice-body');
    var wave = el('div', 'voice-wave');
    var bars = [];
    var h = 0;
    for (var c = 0; c < seed.length; c++) h = (h * 31 + seed.charCodeAt(c)) >>> 0;
    for (var i = 0; i < VOICE_BARS; i++) {
      h = (h * 1103515245 + 12345) >>> 0;
      var bar = el('span', 'voice-bar');
      bar.style.height = (25 + (h >>> 16) % 75) + '%';
      wave.appendChild(bar);
      bars.push(bar);
    }
    var seek = el('input', 'voice-seek');
    seek.type = 'range';
    seek.min = '0';
    seek.max = String(SEEK_STEPS);
    seek.value = '0';
    seek.setAttribute('aria-label', 'Seek voice note');
    var times = el('div', 'voice-times');
    var elapsed = el('span', 'voice-elapsed', '0:00');
    var total = el('span', 'voice-total', '--:--');
    times.appendChild(elapsed);
    times.appendChild(total);
    body.appendChild(wave);
    body.appendChild(seek);
    body.appendChild(times);
    wrap.appendChild(toggle);
    wrap.appendChild(body);
    wrap.appendChild(audio);
    var dragging = false;

    function draw() {
      var d = audio.duration;
      var part = isFinite(d) && d > 0 ? Math.min(1, audio.currentTime / d) : 0;
      var filled = Math.round(part * VOICE_BARS);
      bars.forEach(function (b, n) { b.classList.toggle('filled', n < filled); });
      if (!dragging) seek.value = String(Math.round(part * SEEK_STEPS));
      elapsed.textContent = clock(audio.currentTime);
      total.textContent = clock(d);
      var playing = !audio.paused;
      toggle.textContent = playing ? '❚❚' : '▶';
      toggle.setAttribute('aria-label', playing ? 'Pause voice note' : 'Play voice note');
    }
    toggle.addEventListener('click', function (event) {
      event.stopPropagation();
      extendLock(LOCK_LONG_MS);
      if (audio.paused) audio.play().catch(function (e) { console.error(e); });
      else audio.pause();
    });
    seek.addEventListener('input', function () {
      dragging = true;
      extendLock(LOCK_LONG_MS);
    });
    seek.addEventListener('change', function () {
      dragging = false;
      var d = audio.duration;
      if (isFinite(d) && d > 0) audio.currentTime = (Number(seek.value) / SEEK_STEPS) * d;
      draw();
    });
    ['loadedmetadata', 'durationchange', 'timeupdate', 'play', 'pause'].forEach(function (name) {
      audio.addEventListener(name, draw);
    });
    audio.addEventListener('ended', function () {
      audio.currentTime = 0;
      draw();
    });
    return wrap;
  }

  // The list watches its players: pressing, starting or seeking one holds off
  // full redraws; starting one stops the others; a redraw held back while one
  // played runs when it ends.
  function watchPlayers() {
    var list = $('chatMessages');
    list.addEventListener('pointerdown', function (event) {
      if (event.target.closest('audio, video, .voice-player')) extendLock(LOCK_LONG_MS);
    }, true);
    list.addEventListener('play', function (event) {
      extendLock(LOCK_LONG_MS);
      players().forEach(function (p) {
        if (p === event.target) return;
        if (!p.paused) p.pause();
        if (p.currentTime > 0) p.currentTime = 0;
      });
    }, true);
    list.addEventListener('seeking', function () { extendLock(LOCK_LONG_MS); }, true);
    list.addEventListener('timeupdate', function (event) {
      if (!event.target.paused) extendLock(LOCK_PROGRESS_MS);
    }, true);
    list.addEventListener('ended', function () {
      setTimeout(function () {
        if (fullRedrawPending && !playbackProtected()) {
          drawAll(lastMessages, false);
          renderKey = keyOf(lastMessages);
        }
      }, 0);
    }, true);
  }

  // ---- incoming poll --------------------------------------------------------
  function pollIncoming() {
    if (pollBusy || document.hidden) return Promise.resolve();
    pollBusy = true;
    var cursor = readCursor();
    return getJson('/api/chat/incoming?since=' + encodeURIComponent(String(cursor)), 'Unable to poll')
      .then(function (data) {
        setTypingSet(data.typing_from);
        var latest = Number(data.latest_event_ts) || 0;
        if (latest > cursor) writeCursor(latest);
        var messages = Array.isArray(data.messages) ? data.messages : [];
        var edited = selected && Array.isArray(data.edited_conversations) &&
          data.edited_conversations.indexOf(selected.fingerprint) !== -1;
        if (messages.length === 0 && !edited) return;
        var newest = cursor;
        var fromSelected = false;
        var unread = readUnread();
        messages.forEach(function (m) {
          var ts = Number(m.timestamp) || 0;
          if (ts > newest) newest = ts;
          var from = String(m.from_fingerprint || '').trim();
          if (selected && from === selected.fingerprint) fromSelected = true;
          else if (from) unread[from] = count(unread[from]) + 1;
        });
        if (newest > readCursor()) writeCursor(newest);
        writeUnread(unread);
        if (messages.some(function (m) { return !findUser(String(m.from_fingerprint || '').trim()); })) {
          loadUsers().catch(function (e) { console.error(e); });
        } else {
          drawUsers();
        }
        if (selected && (fromSelected || edited)) return loadConversation(false);
      })
      .catch(function (e) { console.error(e); })
      .then(function () { pollBusy = false; });
  }

  function refresh() {
    if (document.hidden) return Promise.resolve();
    return loadUsers()
      .then(function () { if (selected) return loadConversation(false); })
      .catch(function (e) { console.error(e); });
  }

  // ---- composer: text and typing -------------------------------------------
  function sendTyping(flag) {
    if (!selected) return;
    postJson('/api/chat/typing', { to_fingerprint: selected.fingerprint, is_typing: flag }, '').catch(function () {});
  }
  function clearTypingTimers() {
    clearTimeout(typingStartTimer);
    clearTimeout(typingStopTimer);
    typingStartTimer = typingStopTimer = null;
  }
  function endTyping() {
    clearTypingTimers();
    if (typingActive) {
      typingActive = false;
      sendTyping(false);
    }
  }
  function inputChanged() {
    if (!$('chatInput').value.trim()) {
      endTyping();
      return;
    }
    clearTypingTimers();
    typingStartTimer = setTimeout(function () {
      if (!typingActive) {
        typingActive = true;
        sendTyping(true);
      }
    }, TYPING_START_MS);
    typingStopTimer = setTimeout(function () {
      if (typingActive) {
        typingActive = false;
        sendTyping(false);
      }
    }, TYPING_STOP_MS);
  }

  function sendMessage(to, text, media) {
    return postJson('/api/chat/send', { to_fingerprint: to, text: text, media: media || null }, 'Failed to send message');
  }

  function sendText() {
    var input = $('chatInput');
    var text = input.value.trim();
    if (!selected || !text || busy) return;
    sendMessage(selected.fingerprint, text, null)
      .then(function () {
        endTyping();
        input.value = '';
        var list = $('chatMessages');
        list.scrollTop = list.scrollHeight;
        loadConversation(true);
        pollIncoming();
      })
      .catch(function (e) { alert(errorText(e, 'Failed to send message')); });
  }

  // ---- attachments ----------------------------------------------------------
  function sendFiles(files) {
    if (!selected || busy || !files.length) return;
    setBusy(true);
    var to = selected.fingerprint;
    var queue = Array.prototype.slice.call(files);
    function next() {
      if (!queue.length) return loadConversation(false);
      var file = queue.shift();
      return uploadFile(file, file.name, 'Upload failed').then(function (media) {
        return sendMessage(to, media.media_type === 'file' ? '📎 File attachment' : '', media);
      }).then(next);
    }
    next()
      .catch(function (e) { alert('Attachment send failed: ' + errorText(e, 'Unknown error')); })
      .then(function () { setBusy(false); });
  }

  function dragHasFiles(event) {
    var types = event.dataTransfer && event.dataTransfer.types;
    return !!types && Array.prototype.indexOf.call(types, 'Files') !== -1;
  }
  function watchDrops() {
    var panel = $('chatConversation');
    panel.addEventListener('dragenter', function (event) {
      if (!dragHasFiles(event)) return;
      event.preventDefault();
      dragDepth += 1;
      if (selected && !busy) panel.classList.add('drop-target');
    });
    panel.addEventListener('dragover', function (event) {
      if (!dragHasFiles(event)) return;
      event.preventDefault();
    });
    panel.addEventListener('dragleave', function (event) {
      if (!dragHasFiles(event)) return;
      dragDepth = Math.max(0, dragDepth - 1);
      if (dragDepth === 0) panel.classList.remove('drop-target');
    });
    panel.addEventListener('drop', function (event) {
      if (!dragHasFiles(event)) return;
      event.preventDefault();
      dragDepth = 0;
      panel.classList.remove('drop-target');
      if (!selected) {
        alert(DROP_NEEDS_PARTNER);
        return;
      }
      if (busy) return;
      sendFiles(event.dataTransfer.files);
    });
    ['dragend', 'drop'].forEach(function (name) {
      document.addEventListener(name, function () {
        dragDepth = 0;
        panel.classList.remove('drop-target');
      });
    });
  }

  // ---- voice notes ----------------------------------------------------------
  function recordingSupported() {
    return !!(navigator.mediaDevices && navigator.mediaDevices.getUserMedia && window.MediaRecorder);
  }
  function chooseRecordType() {
    for (var i = 0; i < RECORD_TYPES.length; i++) {
      if (MediaRecorder.isTypeSupported && MediaRecorder.isTypeSupported(RECORD_TYPES[i])) return RECORD_TYPES[i];
    }
    return '';
  }
  function voiceExtension(type) {
    var t = type.toLowerCase();
    if (t.indexOf('ogg') !== -1) return 'ogg';
    if (t.indexOf('mp4') !== -1 || t.indexOf('m4a') !== -1) return 'm4a';
    if (t.indexOf('wav') !== -1) return 'wav';
    if (t.indexOf('mpeg') !== -1 || t.indexOf('mp3') !== -1) return 'mp3';
    return 'webm';
  }
  function drawRecordButton() {
    var b = $('chatRecordBtn');
    b.textContent = recorder ? '■' : '🎤';
    b.title = recorder ? 'Stop recording' : 'Record voice';
    b.classList.toggle('recording', !!recorder);
  }
  function releaseMicrophone() {
    if (recordStream) recordStream.getTracks().forEach(function (t) { t.stop(); });
    recordStream = null;
  }
  function stopRecording() {
    if (recorder && recorder.state !== 'inactive') recorder.stop();
  }

  // Browsers give the microphone only to secure pages; the server answers
  // HTTPS on its own port, so the secure page is the same host and port.
  function secureChatUrl() {
    return 'https://' + location.hostname + ':' + (location.port || '80') + '/chat';
  }
  function openSecureNotice() {
    var link = $('chatSecureLink');
    link.href = secureChatUrl();
    link.textContent = secureChatUrl();
    $('chatSecureModal').hidden = false;
    link.focus();
  }
  function closeSecureNotice() { $('chatSecureModal').hidden = true; }

  function toggleRecording() {
    if (recorder) {
      stopRecording();
      return;
    }
    if (!selected || busy) return;
    if (!window.isSecureContext) {
      openSecureNotice();
      return;
    }
    if (!recordingSupported()) {
      alert('Voice recording is not supported in this browser.');
      return;
    }
    navigator.mediaDevices.getUserMedia({ audio: true }).then(function (stream) {
      recordStream = stream;
      recordType = chooseRecordType();
      recordChunks = [];
      var rec;
      try {
        rec = recordType ? new MediaRecorder(stream, { mimeType: recordType }) : new MediaRecorder(stream);
      } catch (e) {
        releaseMicrophone();
        alert('Voice recording failed. Please try again.');
        return;
      }
      recorder = rec;
      recordPartner = selected ? selected.fingerprint : '';
      rec.addEventListener('dataavailable', function (event) {
        if (event.data && event.data.size > 0) recordChunks.push(event.data);
      });
      rec.addEventListener('error', function () {
        alert('Voice recording failed. Please try again.');
        stopRecording();
      });
      rec.addEventListener('stop', function () { recordingStopped(rec); });
      rec.start();
      extendLock(LOCK_LONG_MS);
      drawRecordButton();
      drawControls();
    }, function () {
      alert('Microphone access denied or unavailable.');
    });
  }

  function recordingStopped(rec) {
    releaseMicrophone();
    recorder = null;
    drawRecordButton();
    drawControls();
    var chunks = recordChunks;
    var to = recordPartner;
    recordChunks = [];
    recordPartner = '';
    if (!chunks.length || !to) return;
    var type = rec.mimeType || recordType || 'audio/webm';
    var blob = new Blob(chunks, { type: type });
    setBusy(true);
    uploadFile(blob, 'voice-message.' + voiceExtension(type), 'Voice upload failed')
      .then(function (media) {
        if (!media.media_type || media.media_type === 'file' || media.media_type === 'video') media.media_type = 'audio';
        return sendMessage(to, '🎤 Voice Message', media);
      })
      .then(function () { return loadConversation(false); })
      .catch(function (e) { alert('Voice send failed: ' + errorText(e, 'Unknown error')); })
      .then(function () { setBusy(false); });
  }

  // ---- drawing board --------------------------------------------------------
  var board = {
    tool: 'pen', undo: [], redo: [], drawing: false, start: null, last: null, base: null,
  };
  function boardCanvas() { return $('chatDrawCanvas'); }
  function boardContext() { return boardCanvas().getContext('2d'); }
  function boardSize() { return Number($('chatDrawSize').value) || 3; }
  function boardColor() { return $('chatDrawColor').value || '#111111'; }

  function fitCanvas(keep) {
    var canvas = boardCanvas();
    var box = $('chatDrawBox');
    var width = Math.max(320, Math.floor(box.clientWidth));
    var height = Math.max(220, Math.floor(box.clientHeight));
    var old = null;
    if (keep && canvas.width && canvas.height) {
      old = document.createElement('canvas');
      old.width = canvas.width;
      old.height = canvas.height;
      old.getContext('2d').drawImage(canvas, 0, 0);
    }
    canvas.width = width;
    canvas.height = height;
    var ctx = boardContext();
    ctx.fillStyle = '#FFFFFF';
    ctx.fillRect(0, 0, width, height);
    if (old) ctx.drawImage(old, 0, 0, width, height);
  }
  function drawBoardButtons() {
    $('chatDrawUndo').disabled = board.undo.length === 0;
    $('chatDrawRedo').disabled = board.redo.length === 0;
  }
  function snapshot() {
    var c = boardCanvas();
    return boardContext().getImageData(0, 0, c.width, c.height);
  }
  function restore(image) {
    var c = boardCanvas();
    var ctx = boardContext();
    if (image.width === c.width && image.height === c.height) {
      ctx.putImageData(image, 0, 0);
      return;
    }
    var tmp = document.createElement('canvas');
    tmp.width = image.width;
    tmp.height = image.height;
    tmp.getContext('2d').putImageData(image, 0, 0);
    ctx.fillStyle = '#FFFFFF';
    ctx.fillRect(0, 0, c.width, c.height);
    ctx.drawImage(tmp, 0, 0, c.width, c.height);
  }
  function saveState() {
    board.undo.push(snapshot());
    if (board.undo.length > UNDO_LIMIT) board.undo.shift();
    board.redo = [];
    drawBoardButtons();
  }
  function undo() {
    if (!board.undo.length) return;
    board.redo.push(snapshot());
    restore(board.undo.pop());
    drawBoardButtons();
  }
  function redo() {
    if (!board.redo.length) return;
    board.undo.push(snapshot());
    restore(board.redo.pop());
    drawBoardButtons();
  }
  function setTool(tool) {
    board.tool = tool;
    document.querySelectorAll('.chat-draw-tool').forEach(function (b) {
      b.classList.toggle('active', b.dataset.tool === tool);
    });
  }
  function openBoard() {
    if (!selected || busy) return;
    $('chatDrawModal').hidden = false;
    setTool('pen');
    board.undo = [];
    board.redo = [];
    fitCanvas(false);
    drawBoardButtons();
  }
  function closeBoard() {
    board.drawing = false;
    $('chatDrawModal').hidden = true;
  }
  function pointAt(event) {
    var rect = boardCanvas().getBoundingClientRect();
    return { x: event.clientX - rect.left, y: event.clientY - rect.top };
  }
  function stroke(ctx) {
    ctx.strokeStyle = board.tool === 'eraser' ? '#FFFFFF' : boardColor();
    ctx.fillStyle = ctx.strokeStyle;
    ctx.lineWidth = boardSize();
    ctx.lineCap = 'round';
    ctx.lineJoin = 'round';
  }
  function drawArrow(ctx, from, to) {
    var size = boardSize();
    var head = Math.max(8, 2.4 * size);
    var angle = Math.atan2(to.y - from.y, to.x - from.x);
    var spread = Math.PI / 7;
    ctx.beginPath();
    ctx.moveTo(from.x, from.y);
    ctx.lineTo(to.x, to.y);
    ctx.stroke();
    ctx.beginPath();
    ctx.moveTo(to.x, to.y);
    ctx.lineTo(to.x - head * Math.cos(angle - spread), to.y - head * Math.sin(angle - spread));
    ctx.lineTo(to.x - head * Math.cos(angle + spread), to.y - head * Math.sin(angle + spread));
    ctx.closePath();
    ctx.fill();
  }
  function drawShape(ctx, a, b) {
    var x = Math.min(a.x, b.x);
    var y = Math.min(a.y, b.y);
    var w = Math.abs(b.x - a.x);
    var h = Math.abs(b.y - a.y);
    ctx.beginPath();
    if (board.tool === 'rect') {
      ctx.rect(x, y, w, h);
      ctx.stroke();
    } else if (board.tool === 'circle') {
      ctx.ellipse(x + w / 2, y + h / 2, w / 2, h / 2, 0, 0, Math.PI * 2);
      ctx.stroke();
    } else if (board.tool === 'roundrect') {
      var r = Math.max(2, Math.min(Math.max(6, 2 * boardSize()), w / 2, h / 2));
      ctx.moveTo(x + r, y);
      ctx.arcTo(x + w, y, x + w, y + h, r);
      ctx.arcTo(x + w, y + h, x, y + h, r);
      ctx.arcTo(x, y + h, x, y, r);
      ctx.arcTo(x, y, x + w, y, r);
      ctx.closePath();
      ctx.stroke();
    } else if (board.tool === 'arrow-right') {
      drawArrow(ctx, a, b);
    } else if (board.tool === 'arrow-left') {
      drawArrow(ctx, b, a);
    }
  }
  function drawText(ctx, at) {
    var text = $('chatDrawText').value;
    if (!text.trim()) {
      alert('Enter text first.');
      return;
    }
    saveState();
    var size = Math.max(12, 6 * boardSize());
    ctx.fillStyle = boardColor();
    ctx.font = size + 'px Inter, "Segoe UI", Arial, sans-serif';
    ctx.textBaseline = 'top';
    text.split('\n').forEach(function (line, n) { ctx.fillText(line, at.x, at.y + n * (size + 2)); });
  }
  function watchBoard() {
    var canvas = boardCanvas();
    canvas.addEventListener('pointerdown', function (event) {
      event.preventDefault();
      var ctx = boardContext();
      var at = pointAt(event);
      if (board.tool === 'text') {
        drawText(ctx, at);
        return;
      }
      saveState();
      canvas.setPointerCapture(event.pointerId);
      board.drawing = true;
      board.start = at;
      board.last = at;
      board.base = board.tool === 'pen' || board.tool === 'eraser' ? null : snapshot();
      if (!board.base) {
        stroke(ctx);
        ctx.beginPath();
        ctx.moveTo(at.x, at.y);
        ctx.lineTo(at.x, at.y);
        ctx.stroke();
      }
    });
    canvas.addEventListener('pointermove', function (event) {
      if (!board.drawing) return;
      var ctx = boardContext();
      var at = pointAt(event);
      stroke(ctx);
      if (!board.base) {
        ctx.beginPath();
        ctx.moveTo(board.last.x, board.last.y);
        ctx.lineTo(at.x, at.y);
        ctx.stroke();
      } else {
        ctx.putImageData(board.base, 0, 0);
        drawShape(ctx, board.start, at);
      }
      board.last = at;
    });
    function finish(event) {
      if (!board.drawing) return;
      board.drawing = false;
      if (board.base) {
        var ctx = boardContext();
        ctx.putImageData(board.base, 0, 0);
        stroke(ctx);
        drawShape(ctx, board.start, pointAt(event));
        board.base = null;
      }
    }
    canvas.addEventListener('pointerup', finish);
    canvas.addEventListener('pointercancel', finish);
    document.querySelectorAll('.chat-draw-tool').forEach(function (b) {
      b.addEventListener('click', function () { setTool(b.dataset.tool); });
    });
    $('chatDrawUndo').addEventListener('click', undo);
    $('chatDrawRedo').addEventListener('click', redo);
    $('chatDrawClear').addEventListener('click', function () {
      saveState();
      var c = boardCanvas();
      var ctx = boardContext();
      ctx.fillStyle = '#FFFFFF';
      ctx.fillRect(0, 0, c.width, c.height);
    });
    $('chatDrawCancel').addEventListener('click', closeBoard);
    $('chatDrawModal').addEventListener('click', function (event) {
      if (!$('chatDrawPanel').contains(event.target)) closeBoard();
    });
    $('chatDrawSend').addEventListener('click', sendDrawing);
    window.addEventListener('resize', function () {
      if (!$('chatDrawModal').hidden) fitCanvas(true);
    });
  }
  function sendDrawing() {
    if (!selected || busy) return;
    var to = selected.fingerprint;
    setBusy(true);
    new Promise(function (done, fail) {
      boardCanvas().toBlob(function (blob) {
        if (!blob || !blob.size) fail(new Error('Empty drawing'));
        else done(blob);
      }, 'image/png');
    })
      .then(function (blob) { return uploadFile(blob, 'drawing-note.png', 'Drawing upload failed'); })
      .then(function (media) { return sendMessage(to, '🖊 Drawing', media); })
      .then(function () {
        closeBoard();
        return loadConversation(false);
      })
      .catch(function (e) { alert('Failed to send drawing: ' + errorText(e, 'Unknown error')); })
      .then(function () { setBusy(false); });
  }

  // /chat?with={fingerprint} (a tapped chat toast) opens that conversation
  // once the partners are known; the address then loses the query.
  function openRequestedConversation() {
    var wanted = '';
    try { wanted = new URLSearchParams(location.search).get('with') || ''; } catch (e) { wanted = ''; }
    if (!wanted) return;
    if (history.replaceState) history.replaceState(null, '', location.pathname + location.hash);
    if (findUser(wanted)) selectPartner(wanted);
  }

  // ---- start ---------------------------------------------------------------
  function start() {
    ['chatDrawModal', 'chatViewer', 'chatForwardModal', 'chatSecureModal'].forEach(function (id) { document.body.appendChild($(id)); });
    var input = $('chatInput');
    input.addEventListener('keydown', function (event) {
      if (event.key === 'Enter' && !event.shiftKey && !event.isComposing) {
        event.preventDefault();
        sendText();
      }
    });
    input.addEventListener('input', inputChanged);
    input.addEventListener('blur', endTyping);
    $('chatSendBtn').addEventListener('click', sendText);
    $('chatAttachBtn').addEventListener('click', function () {
      if (selected && !busy) $('chatFileInput').click();
    });
    $('chatFileInput').addEventListener('change', function () {
      var files = Array.prototype.slice.call(this.files || []);
      this.value = '';
      sendFiles(files);
    });
    $('chatDrawBtn').addEventListener('click', openBoard);
    $('chatRecordBtn').addEventListener('click', toggleRecording);
    $('chatBackBtn').addEventListener('click', function () { showPane('list'); });
    $('chatViewer').addEventListener('click', closeViewer);
    $('chatViewerDownload').addEventListener('click', function (event) { event.stopPropagation(); });
    $('chatForwardClose').addEventListener('click', closeForward);
    $('chatForwardModal').addEventListener('click', function (event) {
      if (!$('chatForwardPanel').contains(event.target)) closeForward();
    });
    $('chatSecureClose').addEventListener('click', closeSecureNotice);
    $('chatSecureModal').addEventListener('click', function (event) {
      if (!$('chatSecurePanel').contains(event.target)) closeSecureNotice();
    });
    document.addEventListener('keydown', function (event) {
      if (event.key !== 'Escape') return;
      closeForward();
      closeViewer();
      closeSecureNotice();
    });
    document.addEventListener('click', function (event) {
      if (openBar && !event.target.closest('.chat-bubble')) {
        openBar.querySelector('.chat-actions').hidden = true;
        openBar = null;
      }
    });
    watchPlayers();
    watchDrops();
    watchBoard();
    if (NARROW.addEventListener) NARROW.addEventListener('change', layoutChanged);
    else NARROW.addListener(layoutChanged);
    showPane(NARROW.matches ? 'list' : 'conversation');
    layoutChanged();
    drawControls();
    refresh().then(openRequestedConversation);
    refreshTimer = setInterval(refresh, REFRESH_MS);
    pollTimer = setInterval(pollIncoming, POLL_MS);
    document.addEventListener('visibilitychange', function () {
      if (!document.hidden) {
        refresh();
        pollIncoming();
      }
    });
    window.addEventListener('pagehide', function () {
      clearInterval(refreshTimer);
      clearInterval(pollTimer);
    });
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
