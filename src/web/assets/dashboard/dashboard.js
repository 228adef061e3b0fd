// Reload button, and while the page is visible a refresh of the newest rows,
// the four figures and the storage widget every 5 s.
(function () {
  'use strict';
  var REFRESH_MS = 5000;
  var RECENT_LIMIT = 4;

  document.getElementById('refreshBtn').addEventListener('click', function () { window.location.reload(); });

  function roundHalfEven(x) {
    var down = Math.floor(x);
    var diff = x - down;
    if (diff < 0.5) return down;
    if (diff > 0.5) return down + 1;
    return down % 2 === 0 ? down : down + 1;
  }

  function setText(id, value) {
    var el = document.getElementById(id);
    if (el && el.textContent !== String(value)) el.textContent = String(value);
  }

  function buildRow(file) {
    var look = fileTypeLook('typeIcons', file.type);
    var color = look.getAttribute('data-color');
    var row = document.createElement('div');
    row.className = 'transfer-row';
    row.setAttribute('data-type', file.type);
    var cell = document.createElement('div');
    cell.className = 'transfer-file';
    var icon = document.createElement('div');
    icon.className = 'transfer-icon';
    icon.style.background = color + '20';
    icon.style.color = color;
    icon.appendChild(look.firstElementChild.cloneNode(true));
    var info = document.createElement('div');
    info.className = 'transfer-info';
    var name = document.createElement('div');
    name.className = 'transfer-name';
    showFileName(name, file.name);
    var kind = document.createElement('div');
    kind.className = 'transfer-type';
    kind.textContent = String(file.type).toUpperCase();
    info.appendChild(name);
    info.appendChild(kind);
    cell.appendChild(icon);
    cell.appendChild(info);
    var size = document.createElement('div');
    size.className = 'transfer-size';
    size.textContent = file.size_human;
    var statusCell = document.createElement('div');
    var status = document.createElement('span');
    status.className = 'transfer-status status-completed';
    status.textContent = 'Completed';
    statusCell.appendChild(status);
    var time = document.createElement('div');
    time.className = 'transfer-time';
    time.textContent = file.time;
    row.appendChild(cell);
    row.appendChild(size);
    row.appendChild(statusCell);
    row.appendChild(time);
    return row;
  }

  var lastSignature = null;
  function showRecent(files) {
    var recent = files.slice(0, RECENT_LIMIT);
    var signature = JSON.stringify(recent.map(function (f) { return [f.name, f.size, f.time, f.type]; }));
    if (signature === lastSignature) return;
    lastSignature = signature;
    var host = document.getElementById('recentRows');
    host.textContent = '';
    if (recent.length === 0) {
      var empty = document.createElement('div');
      empty.className = 'empty-state';
      empty.textContent = 'No transfers yet';
      host.appendChild(empty);
      return;
    }
    recent.forEach(function (file) { host.appendChild(buildRow(file)); });
  }

  function showStorage(files) {
    var widget = document.querySelector('.storage-widget');
    if (!widget) return;
    var used = files.reduce(function (sum, f) { return sum + (Number(f.size) || 0); }, 0);
    var capacity = Number(widget.getAttribute('data-capacity')) || 0;
    var total = widget.getAttribute('data-total');
    var percent = capacity > 0 ? Math.min(100, roundHalfEven(used / capacity * 100)) : 0;
    setText('storagePercent', percent + '%');
    var fill = document.getElementById('storageFill');
    if (fill) fill.style.width = percent + '%';
    setText('storageInfo', humanSize(used) + ' / ' + total);
  }

  function refresh() {
    if (document.hidden) return;
    fetch('/api/stats').then(function (r) { return r.ok ? r.json() : null; }).then(function (stats) {
      if (!stats) return;
      setText('statTotalSent', stats.total_sent);
      setText('statTotalReceived', stats.total_received);
      setText('statActivePeers', stats.active_peers);
      setText('statAvgSpeed', stats.avg_speed);
    }).catch(function () {});
    fetch('/api/files').then(function (r) { return r.ok ? r.json() : null; }).then(function (files) {
      if (!Array.isArray(files)) return;
      showRecent(files);
      showStorage(files);
    }).catch(function () {});
  }

  // A device that may not upload is told so at the top, with what it may
  // still do and the server's reason; asked again with the other figures.
  function showUploadPermission() {
    var notice = document.getElementById('uploadRefusalNotice');
    if (!notice) return;
    fetch('/api/can-upload', { cache: 'no-store' }).then(function (r) { return r.ok ? r.json() : null; })
      .then(function (answer) {
        if (!answer || answer.can_upload !== false) {
          notice.hidden = true;
          return;
        }
        var words = UploadRefusal.words(answer.reason);
        setText('uploadRefusalHeadline', words.headline + ' ' + words.next);
        setText('uploadRefusalReason', words.reason ? 'The server says: ' + words.reason : '');
        notice.hidden = false;
      }).catch(function () {});
  }

  showUploadPermission();
  setInterval(function () {
    refresh();
    if (!document.hidden) showUploadPermission();
  }, REFRESH_MS);
  document.addEventListener('visibilitychange', function () {
    if (document.hidden) return;
    refresh();
    showUploadPermission();
  });
})();
