// The client monitor: devices waiting for approval and blocked addresses
// (refreshed every 3 s while the page is visible), and every tracked browser
// session with its upload right (refreshed every 12 s). Server values are
// only ever placed as text.
(function () {
  'use strict';
  var SESSIONS_MS = 12000;
  var APPROVALS_MS = 3000;
  var DEFAULT_THRESHOLD = 300;

  var selection = new Set();
  var saving = false;
  var generation = 0;
  var listed = [];  // fingerprints of the rows, in table order

  var meta = document.getElementById('mon-meta');
  var body = document.getElementById('sess-body');
  var selectAll = document.getElementById('sess-all');
  var selCount = document.getElementById('mon-sel-count');
  var restrictBtn = document.getElementById('btn-sel-dl');
  var allowBtn = document.getElementById('btn-sel-up');
  var hint = document.getElementById('mon-action-hint');
  var pendingList = document.getElementById('pending-list');
  var blockedList = document.getElementById('blocked-list');
  var approvalCount = document.getElementById('approval-count');
  var approvalHint = document.getElementById('approval-hint');

  function el(tag, className, text) {
    var node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined && text !== null) node.textContent = String(text);
    return node;
  }

  function readJson(response) {
    return response.json().catch(function () { throw new Error('HTTP ' + response.status); });
  }

  // The address part of a fingerprint: the text before its last "|".
  function addressOf(fingerprint) {
    var bar = fingerprint.lastIndexOf('|');
    return bar > 0 ? fingerprint.slice(0, bar) : null;
  }

  function localTime(seconds) {
    if (!seconds) return '—';
    return new Date(seconds * 1000).toLocaleString();
  }

  // Device and browser labels of a user agent, by the server's rules.
  function describeClient(userAgent) {
    var ua = String(userAgent || '').toLowerCase();
    var has = function (s) { return ua.indexOf(s) !== -1; };
    var browser = 'Unknown';
    if (has('edg/') || has('edga/')) browser = 'Edge';
    else if (has('opr/') || has('opera')) browser = 'Opera';
    else if (has('chrome') && !has('chromium')) browser = 'Chrome';
    else if (has('firefox')) browser = 'Firefox';
    else if (has('safari') && !has('chrome')) browser = 'Safari';
    else if (has('chromium')) browser = 'Chromium';
    var device = 'Desktop';
    if (has('ipad') || has('tablet')) device = 'Tablet';
    else if (has('iphone')) device = 'iPhone';
    else if (has('android')) device = 'Android';
    else if (has('mobile')) device = 'Mobile';
    else if (has('windows nt')) device = 'Desktop (Windows)';
    else if (has('mac os x') || has('macintosh')) device = 'Desktop (macOS)';
    else if (has('linux')) device = 'Desktop (Linux)';
    return device + ' - ' + browser;
  }

  // ---- sessions ------------------------------------------------------------

  function updateBulk() {
    var rows = listed.length;
    var chosen = selection.size;
    selectAll.checked = rows > 0 && chosen === rows;
    selectAll.indeterminate = chosen > 0 && chosen < rows;
    selectAll.disabled = saving;
    if (rows === 0) selCount.textContent = 'No sessions in list';
    else if (chosen === 0) selCount.textContent = 'Select rows for bulk actions';
    else selCount.textContent = chosen + ' of ' + rows + ' selected';
    restrictBtn.disabled = chosen === 0 || saving;
    allowBtn.disabled = chosen === 0 || saving;
  }

  function buildRow(session) {
    var fingerprint = String(session.fingerprint || '');
    var tr = el('tr');

    var pickCell = el('td', 'col-pick');
    var pick = el('input', 'sess-pick');
    pick.type = 'checkbox';
    pick.setAttribute('aria-label', 'Select ' + fingerprint);
    pick.dataset.fingerprint = fingerprint;
    pick.checked = selection.has(fingerprint);
    pick.addEventListener('change', function () {
      if (pick.checked) selection.add(fingerprint); else selection.delete(fingerprint);
      updateBulk();
    });
    pickCell.appendChild(pick);
    tr.appendChild(pickCell);

    var online = session.online === true;
    var status = session.status_text !== undefined && session.status_text !== null
      ? session.status_text : (online ? 'Online' : 'Offline');
    tr.appendChild(el('td', online ? 'mon-online' : 'mon-offline', status));
    tr.appendChild(el('td', null, session.ip));
    tr.appendChild(el('td', null, session.device));
    tr.appendChild(el('td', null, session.browser));
    tr.appendChild(session.upload_allowed
      ? el('td', 'mon-upload', 'Upload & download')
      : el('td', 'mon-dl-only', 'Download only'));
    tr.appendChild(el('td', null, localTime(session.last_seen)));

    var dlCell = el('td');
    var dl = el('input', 'sess-dl');
    dl.type = 'checkbox';
    dl.title = 'Download only on this browser';
    dl.setAttribute('aria-label', 'Download only: ' + session.device + ', ' + session.browser + ' (' + session.ip + ')');
    dl.dataset.fingerprint = fingerprint;
    dl.checked = session.upload_allowed === false;
    dl.addEventListener('change', function () {
      if (dl.checked) {
        save({ devices_download_only: [fingerprint] });
      } else {
        var update = { devices_allow_upload: [fingerprint] };
        var address = addressOf(fingerprint);
        if (address !== null) update.ips_allow_upload = [address];
        save(update);
      }
    });
    dlCell.appendChild(dl);
    tr.appendChild(dlCell);
    // At phone width each row is a block of labelled lines.
    var labels = ['Select', 'Status', 'IP', 'Device', 'Browser', 'Access', 'Last seen', 'DL only'];
    Array.prototype.forEach.call(tr.children, function (cell, i) { cell.dataset.label = labels[i] || ''; });
    return tr;
  }

  function showSessions(snapshot) {
    var threshold = typeof snapshot.online_threshold_sec === 'number'
      ? snapshot.online_threshold_sec : DEFAULT_THRESHOLD;
    var sessions = snapshot.sessions.slice().sort(function (a, b) {
      return (Number(b.last_seen) || 0) - (Number(a.last_seen) || 0);
    });
    listed = sessions.map(function (s) { return String(s.fingerprint || ''); });
    Array.from(selection).forEach(function (fp) {
      if (listed.indexOf(fp) === -1) selection.delete(fp);
    });
    var onlineCount = sessions.filter(function (s) { return s.online === true; }).length;
    meta.textContent = onlineCount + ' online · ' + (sessions.length - onlineCount) +
      ' offline · recent = activity within ' + threshold + 's (server clock)';
    var rows = document.createDocumentFragment();
    sessions.forEach(function (s) { rows.appendChild(buildRow(s)); });
    body.replaceChildren(rows);
    updateBulk();
  }

  function loadSessions() {
    if (saving) return;
    var mine = ++generation;
    fetch('/api/admin/clients', { cache: 'no-store' }).then(function (response) {
      if (mine !== generation) return null;
      return response.json();
    }).then(function (snapshot) {
      if (mine !== generation || !snapshot || !Array.isArray(snapshot.sessions)) return;
      showSessions(snapshot);
    }).catch(function () { /* the next tick tries again */ });
  }

  function save(update) {
    if (saving) return;
    saving = true;
    generation++;
    hint.textContent = 'Applying…';
    updateBulk();
    fetch('/api/admin/permissions', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(update)
    }).then(function (response) { return response.json(); }).then(function (reply) {
      if (reply && reply.success === true) {
        hint.textContent = 'Saved.';
        setTimeout(function () { if (hint.textContent === 'Saved.') hint.textContent = ''; }, 2500);
      } else {
        hint.textContent = '';
        window.alert((reply && reply.error) || 'Failed');
      }
    }).catch(function (error) {
      hint.textContent = '';
      window.alert((error && error.message) || 'Request failed');
    }).then(function () {
      saving = false;
      updateBulk();
      loadSessions();
    });
  }

  selectAll.addEventListener('change', function () {
    if (saving) return;
    var on = selectAll.checked;
    body.querySelectorAll('input.sess-pick').forEach(function (box) {
      box.checked = on;
      if (on) selection.add(box.dataset.fingerprint); else selection.delete(box.dataset.fingerprint);
    });
    updateBulk();
  });

  restrictBtn.addEventListener('click', function () {
    save({ devices_download_only: Array.from(selection) });
  });

  allowBtn.addEventListener('click', function () {
    var devices = Array.from(selection);
    var addresses = [];
    devices.forEach(function (fp) {
      var address = addressOf(fp);
      if (address !== null && addresses.indexOf(address) === -1) addresses.push(address);
    });
    save({ devices_allow_upload: devices, ips_allow_upload: addresses });
  });

  // ---- approvals -----------------------------------------------------------

  function actionButton(label, className, path, ip) {
    var button = el('button', 'btn btn-sm ' + className, label);
    button.type = 'button';
    button.addEventListener('click', function () { changeAccess(path, ip, button); });
    return button;
  }

  function showApprovals(pending, lists) {
    var addresses = Object.keys(pending);
    approvalCount.textContent = addresses.length ? String(addresses.length) : '';
    var items = document.createDocumentFragment();
    addresses.forEach(function (ip) {
      var entry = pending[ip] || {};
      var li = el('li', 'approval-item pending-item');
      li.dataset.ip = ip;
      var info = el('div', 'approval-info');
      info.appendChild(el('div', 'approval-ip', ip));
      info.appendChild(el('div', 'approval-meta', describeClient(entry.user_agent) + ' · ' + localTime(entry.time)));
      li.appendChild(info);
      var actions = el('div', 'approval-actions');
      actions.appendChild(actionButton('Approve', 'btn-approve', '/api/approve-ip', ip));
      actions.appendChild(actionButton('Block', 'btn-danger', '/api/reject-ip', ip));
      li.appendChild(actions);
      items.appendChild(li);
    });
    if (!addresses.length) items.appendChild(el('li', 'mon-empty', 'No devices are waiting.'));
    pendingList.replaceChildren(items);

    var blocked = (lists.blacklist || []).slice().sort();
    var blockedItems = document.createDocumentFragment();
    blocked.forEach(function (ip) {
      var li = el('li', 'approval-item blocked-item');
      li.dataset.ip = ip;
      var info = el('div', 'approval-info');
      info.appendChild(el('div', 'approval-ip', ip));
      li.appendChild(info);
      var actions = el('div', 'approval-actions');
      actions.appendChild(actionButton('Remove', 'btn-outline', '/api/remove-ip', ip));
      li.appendChild(actions);
      blockedItems.appendChild(li);
    });
    if (!blocked.length) blockedItems.appendChild(el('li', 'mon-empty', 'No blocked addresses.'));
    blockedList.replaceChildren(blockedItems);
  }

  function loadApprovals() {
    Promise.all([
      fetch('/api/pending-requests', { cache: 'no-store' }).then(readJson),
      fetch('/api/authorized-ips', { cache: 'no-store' }).then(readJson)
    ]).then(function (replies) {
      var pending = replies[0];
      var lists = replies[1];
      if (!pending || typeof pending !== 'object' || Array.isArray(pending)) return;
      if (!lists || !Array.isArray(lists.blacklist)) return;
      showApprovals(pending, lists);
    }).catch(function () { /* the next tick tries again */ });
  }

  function changeAccess(path, ip, button) {
    button.disabled = true;
    approvalHint.textContent = '';
    fetch(path, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ ip: ip })
    }).then(readJson).then(function (reply) {
      if (!reply || reply.success !== true) throw new Error((reply && reply.error) || 'Failed');
    }).catch(function (error) {
      approvalHint.textContent = 'Error: ' + ((error && error.message) || 'Request failed');
      button.disabled = false;
    }).then(function () {
      loadApprovals();
      loadSessions();
    });
  }

  loadSessions();
  loadApprovals();
  setInterval(loadSessions, SESSIONS_MS);
  setInterval(function () { if (document.visibilityState === 'visible') loadApprovals(); }, APPROVALS_MS);
  document.addEventListener('visibilitychange', function () {
    if (document.visibilityState === 'visible') loadApprovals();
  });
})();
