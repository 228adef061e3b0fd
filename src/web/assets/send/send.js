// The browser side of the upload protocol: files up to CHUNK_SIZE go whole,
// larger ones in chunks, up to MAX_IN_FLIGHT of them at once, one file after
// another, with per-file status, overall progress, the current speed and the
// time left. A chunked file's id is kept in IndexedDB until the file is
// joined or cancelled, so a reload, a later visit or picking the file again
// sends only the chunks the server does not hold yet.
//
// A request that moves no byte for STALL_MS is taken for a lost connection,
// as one the network refused: the page then says so, asks the server's
// upload status every PROBE_INTERVAL ms, and sends again as soon as it
// answers. An HTTP error is tried MAX_RETRIES times; "not enough space"
// stops at once. Each row's cross cancels its file, the Cancel button the
// whole run; the server is told to drop what it holds of a cancelled file.
(function () {
  'use strict';
  var CHUNK_SIZE = 10 * 1024 * 1024;
  var MAX_RETRIES = 3;
  var RETRY_DELAY = 1000;
  var MAX_IN_FLIGHT = 3;
  var MAX_ROUNDS = 3;  // of sending again what the server lacks at the end
  var STALL_MS = 10000;
  var STALL_CHECK_MS = 500;
  var PROBE_INTERVAL = 2000;
  var PROBE_TIMEOUT = 1800;
  var NETWORK_WAIT_LIMIT = 10 * 60 * 1000;
  var REDRAW_INTERVAL = 250;
  var SPEED_WINDOW = 4000;  // ms of progress the current speed is taken over
  var INSUFFICIENT_STORAGE = 507;
  var FORBIDDEN = 403;
  var NOT_FOUND = 404;
  var CONFLICT = 409;
  var GONE = 410;

  var selection = [];   // File objects in the order chosen; duplicates allowed
  var statuses = [];    // the status shown for each, while a run is going on
  var cancelled = [];   // true for a row whose cross was pressed during the run
  var isUploading = false;
  var runStopped = false;  // the Cancel button was pressed
  var current = null;   // the file being sent: { index, cancel() }
  var startTime = 0;
  var bytesSent = 0;    // bytes posted and acknowledged in this run
  var bytesHeld = 0;    // bytes the server already held when a file resumed
  var bytesMoved = 0;   // bytes the browser reported going out, never less
  var totalBytes = 0;

  var uploadArea = document.getElementById('uploadArea');
  var fileInput = document.getElementById('fileInput');
  var fileList = document.getElementById('fileList');
  var uploadError = document.getElementById('uploadError');
  var progressContainer = document.getElementById('progressContainer');
  var progressFill = document.getElementById('progressFill');
  var progressPercent = document.getElementById('progressPercent');
  var progressTimeLeft = document.getElementById('progressTimeLeft');
  var progressSpeed = document.getElementById('progressSpeed');
  var progressDetails = document.getElementById('progressDetails');
  var progressNotice = document.getElementById('progressNotice');
  var uploadBtn = document.getElementById('uploadBtn');
  var cancelBtn = document.getElementById('cancelBtn');

  function icon(name) {
    var holder = document.getElementById('sendIcons').content.querySelector('[data-icon="' + name + '"]');
    return holder.firstElementChild.cloneNode(true);
  }

  function formatSize(bytes) {
    if (!bytes) return '0 B';
    var units = ['B', 'KB', 'MB', 'GB', 'TB'];
    var i = Math.min(units.length - 1, Math.floor(Math.log(bytes) / Math.log(1024)));
    return parseFloat((bytes / Math.pow(1024, i)).toFixed(1)) + ' ' + units[i];
  }

  // "45 s left", "2 min left", "1 h 5 min left".
  function formatTimeLeft(seconds) {
    var s = Math.max(1, Math.ceil(seconds));
    if (s < 60) return s + ' s left';
    var minutes = Math.ceil(s / 60);
    if (minutes < 60) return minutes + ' min left';
    return Math.floor(minutes / 60) + ' h ' + (minutes % 60) + ' min left';
  }

  function sleep(ms) { return new Promise(function (done) { setTimeout(done, ms); }); }

  // ---- the list ----------------------------------------------------------
  var STATUS_CLASS = {
    'Pending': '', 'Uploading...': 'uploading', 'Complete': 'complete', 'Failed': 'failed',
    'Cancelled': '', 'Not sent': '',
  };

  function statusClass(label) {
    if (label in STATUS_CLASS) return STATUS_CLASS[label];
    return label.indexOf('Saved as ') === 0 ? 'complete' : 'uploading';
  }

  function isDone(label) { return label === 'Complete' || String(label).indexOf('Saved as ') === 0; }

  function setStatus(index, label) {
    statuses[index] = label;
    var el = fileList.querySelector('[data-index="' + index + '"] .file-status');
    if (!el) return;
    el.textContent = label;
    var cls = statusClass(label);
    var savedAs = String(label).indexOf('Saved as ') === 0;
    el.className = 'file-status' + (cls ? ' ' + cls : '') + (savedAs ? ' saved-as' : '');
    if (savedAs) el.title = label;
    else el.removeAttribute('title');
  }

  // "Complete", or "Saved as {name}" when the server stored the file under
  // another name than the one picked.
  function finishedLabel(file, storedName) {
    return storedName && storedName !== file.name ? 'Saved as ' + storedName : 'Complete';
  }

  function idleLabel() {
    var n = selection.length;
    return 'Upload ' + n + ' file' + (n > 1 ? 's' : '') + ' (' + formatSize(totalBytes) + ')';
  }

  function renderList() {
    if (selection.length === 0) {
      fileList.hidden = true;
      uploadBtn.hidden = true;
      progressContainer.hidden = true;
      fileList.textContent = '';
      totalBytes = 0;
      return;
    }
    totalBytes = selection.reduce(function (sum, f) { return sum + f.size; }, 0);
    if (!isUploading) {
      uploadBtn.classList.remove('error');
      uploadBtn.textContent = idleLabel();
    }
    uploadBtn.hidden = false;
    fileList.hidden = false;
    fileList.textContent = '';
    selection.forEach(function (file, index) {
      var row = document.createElement('div');
      row.className = 'file-item';
      row.setAttribute('data-index', String(index));
      var tile = document.createElement('div');
      tile.className = 'file-item-icon';
      tile.appendChild(icon('file'));
      var info = document.createElement('div');
      info.className = 'file-item-info';
      var name = document.createElement('div');
      name.className = 'file-item-name';
      showFileName(name, file.name);
      var size = document.createElement('div');
      size.className = 'file-item-size';
      size.textContent = formatSize(file.size);
      info.appendChild(name);
      info.appendChild(size);
      var status = document.createElement('span');
      status.className = 'file-status';
      var remove = document.createElement('button');
      remove.type = 'button';
      remove.className = 'file-remove';
      remove.setAttribute('aria-label', isUploading ? 'Cancel' : 'Remove');
      remove.appendChild(icon('close'));
      remove.addEventListener('click', function () { removeFile(Number(row.getAttribute('data-index'))); });
      row.appendChild(tile);
      row.appendChild(info);
      row.appendChild(status);
      row.appendChild(remove);
      fileList.appendChild(row);
      if (!isUploading) statuses[index] = 'Pending';
      setStatus(index, statuses[index] || 'Pending');
    });
  }

  function addFiles(files) {
    Array.prototype.forEach.call(files, function (f) { selection.push(f); });
    renderList();
  }

  // Outside a run the cross takes the file out of the list; during one it
  // cancels the file: the one being sent stops at once, a later one is
  // skipped when its turn comes.
  function removeFile(index) {
    if (!(index >= 0 && index < selection.length)) return;
    if (isUploading) {
      cancelFile(index);
      return;
    }
    selection.splice(index, 1);
    statuses.splice(index, 1);
    renderList();
  }

  function labelCrosses() {
    Array.prototype.forEach.call(fileList.querySelectorAll('.file-remove'), function (button) {
      button.setAttribute('aria-label', isUploading ? 'Cancel' : 'Remove');
    });
  }

  function cancelFile(index) {
    var label = statuses[index];
    if (cancelled[index] || isDone(label) || label === 'Failed' || label === 'Not sent') return;
    cancelled[index] = true;
    if (current && current.index === index) current.cancel();
    else setStatus(index, 'Cancelled');
  }

  function cancelRun() {
    if (!isUploading || runStopped) return;
    runStopped = true;
    cancelBtn.disabled = true;
    if (current) cancelFile(current.index);
  }

  // ---- what the page says -------------------------------------------------
  // The error of a failed run, under the list where it is seen; on a phone
  // it is scrolled into view. A refusal carries the server's own reason.
  function showError(error) {
    uploadError.textContent = '';
    if (!error) {
      uploadError.hidden = true;
      return;
    }
    var words = error.refusal !== undefined ? UploadRefusal.words(error.refusal) : null;
    var head = document.createElement('div');
    head.className = 'upload-error-text';
    head.textContent = words ? words.headline + ' ' + words.next : error.message;
    uploadError.appendChild(head);
    if (words && words.reason) {
      var reason = document.createElement('div');
      reason.className = 'upload-error-reason';
      reason.textContent = 'The server says: ' + words.reason;
      uploadError.appendChild(reason);
    }
    uploadError.hidden = false;
    if (uploadError.scrollIntoView) uploadError.scrollIntoView({ block: 'nearest' });
  }

  // ---- file ids kept in the browser ---------------------------------------
  // One record per chunked file not yet joined, keyed by the file's name,
  // size and modification time: { fileId, chunks }. The page works on without
  // it when the browser refuses IndexedDB (a private window, say).
  var FileIds = (function () {
    var DB_NAME = 'tarnwell_upload_ids_v1';
    var STORE = 'uploads';
    var opening = null;

    function open() {
      if (!opening) {
        opening = new Promise(function (resolve, reject) {
          var request = indexedDB.open(DB_NAME, 1);
          request.onupgradeneeded = function () {
            if (!request.result.objectStoreNames.contains(STORE)) request.result.createObjectStore(STORE);
          };
          request.onsuccess = function () { resolve(request.result); };
          request.onerror = function () { reject(request.error); };
        });
      }
      return opening;
    }

    function key(file) { return [file.name, file.size, file.lastModified]; }

    function run(mode, act) {
      return open().then(function (db) {
        return new Promise(function (resolve, reject) {
          var tx = db.transaction(STORE, mode);
          var request = act(tx.objectStore(STORE));
          tx.oncomplete = function () { resolve(request.result); };
          tx.onerror = function () { reject(tx.error); };
          tx.onabort = function () { reject(tx.error || new Error('transaction aborted')); };
        });
      }).catch(function (error) {
        console.warn('Upload ids unavailable: ' + (error && error.message));
        return undefined;
      });
    }

    return {
      open: open,
      find: function (file) { return run('readonly', function (s) { return s.get(key(file)); }); },
      keep: function (file, record) { return run('readwrite', function (s) { return s.put(record, key(file)); }); },
      forget: function (file) { return run('readwrite', function (s) { return s.delete(key(file)); }); },
    };
  })();

  // ---- drawing: a few times a second ---------------------------------------
  var inFlight = [];   // the open requests of the current file: { loaded }
  var fileView = null; // the chunked file being sent: its row, counts and sizes
  var drawTimer = null;
  var ticker = null;
  var samples = [];    // { at, moved } over the last SPEED_WINDOW ms

  function setText(el, text) { if (el.textContent !== text) el.textContent = text; }

  function bytesOnTheWay() {
    return inFlight.reduce(function (sum, r) { return sum + r.loaded; }, 0);
  }

  // Bytes a second over the last few seconds; 0 while the network is gone.
  function currentSpeed() {
    var now = Date.now();
    samples.push({ at: now, moved: bytesMoved });
    while (samples.length > 2 && now - samples[1].at >= SPEED_WINDOW) samples.shift();
    if (outage) return 0;
    var first = samples[0];
    var seconds = (now - first.at) / 1000;
    return seconds >= 0.5 ? (bytesMoved - first.moved) / seconds : 0;
  }

  function drawNow() {
    if (drawTimer !== null) { clearTimeout(drawTimer); drawTimer = null; }
    var moving = bytesOnTheWay();
    var done = Math.min(totalBytes, bytesSent + bytesHeld + moving);
    updateProgress(totalBytes > 0 ? Math.min(100, Math.round(done / totalBytes * 100)) : 100);
    if (isUploading) {
      var speed = currentSpeed();
      setText(progressSpeed, formatSize(speed) + '/s');
      setText(progressTimeLeft, speed > 0 && done < totalBytes ? formatTimeLeft((totalBytes - done) / speed) : '');
    }
    if (!fileView) return;
    var v = fileView;
    if (!isDone(statuses[v.index]) && !cancelled[v.index]) {
      setStatus(v.index, Math.round(v.doneChunks / v.chunks * 100) + '% (' + v.doneChunks + '/' + v.chunks + ')');
    }
    setText(progressDetails, 'File ' + (v.index + 1) + ' of ' + selection.length + ' | Chunk ' + v.doneChunks + '/' +
      v.chunks + ' | Uploaded: ' + formatSize(done) + ' / ' + formatSize(totalBytes));
  }

  function scheduleDraw() {
    if (drawTimer === null) drawTimer = setTimeout(drawNow, REDRAW_INTERVAL);
  }

  function updateProgress(percent) {
    progressFill.style.width = percent + '%';
    setText(progressPercent, percent + '%');
  }

  function showNotice(text) {
    setText(progressNotice, text || '');
    progressNotice.hidden = !text;
  }

  function showButton(iconName, label) {
    uploadBtn.textContent = '';
    if (iconName === 'spinner') {
      var spinner = document.createElement('span');
      spinner.className = 'spinner';
      uploadBtn.appendChild(spinner);
    } else if (iconName) {
      uploadBtn.appendChild(icon(iconName));
    }
    var text = document.createElement('span');
    text.textContent = label;
    uploadBtn.appendChild(text);
  }

  // ---- requests -----------------------------------------------------------
  // A request that got no answer: refused, dropped, cut off or stalled.
  function NetworkFailure(message) { this.message = message; }
  // A file whose cross (or the Cancel button) was pressed.
  function Cancelled() { this.message = 'Cancelled'; this.cancelled = true; }

  // Posts or gets over XMLHttpRequest, whose upload events give the progress.
  // Resolves with the status and the JSON reply (null when the reply is not
  // JSON); rejects with a NetworkFailure when no answer came. A request
  // whose bytes stop moving for STALL_MS (nothing going out, nothing coming
  // back) is aborted as a lost connection: progress is counted in bytes, so
  // a slow link that still moves is left alone. Once the whole body is out,
  // the server may take its time over it (a large file put on its disk):
  // while it answers a status probe the request is left to wait.
  // `options.timeout` bounds the whole request instead (the probes).
  function send(method, url, headers, body, progress, options) {
    return new Promise(function (resolve, reject) {
      var xhr = new XMLHttpRequest();
      var lastMove = Date.now();
      var watch = null;
      var stalled = false;
      var bodySent = false;
      var checking = false;
      function moved() { lastMove = Date.now(); }
      function settle() { if (watch !== null) { clearInterval(watch); watch = null; } }
      xhr.open(method, url);
      Object.keys(headers).forEach(function (name) { xhr.setRequestHeader(name, headers[name]); });
      if (options && options.timeout) xhr.timeout = options.timeout;
      xhr.upload.onprogress = function (event) {
        if (!progress) { moved(); return; }
        var delta = event.loaded - progress.loaded;
        if (delta > 0) {
          bytesMoved += delta;
          moved();
        }
        progress.loaded = event.loaded;
        scheduleDraw();
      };
      xhr.upload.onload = function () { bodySent = true; moved(); };
      xhr.onprogress = moved;
      xhr.onreadystatechange = moved;
      if (progress) progress.abort = function () { xhr.abort(); };
      xhr.onload = function () {
        settle();
        var data = null;
        try { data = JSON.parse(xhr.responseText); } catch (e) { data = null; }
        resolve({ status: xhr.status, data: data });
      };
      xhr.onerror = function () { settle(); reject(new NetworkFailure('Network error')); };
      xhr.ontimeout = xhr.onerror;
      xhr.onabort = function () {
        settle();
        reject(new NetworkFailure(stalled ? 'Connection lost' : 'Upload aborted'));
      };
      if (!(options && options.timeout)) {
        watch = setInterval(function () {
          var idle = Date.now() - lastMove;
          if (bodySent && !checking && idle >= STALL_MS - PROBE_TIMEOUT - STALL_CHECK_MS) {
            checking = true;
            serverAnswers().then(function (answered) {
              checking = false;
              if (answered && watch !== null) moved();
            });
          }
          if (idle >= STALL_MS) {
            stalled = true;
            xhr.abort();
          }
        }, STALL_CHECK_MS);
      }
      xhr.send(body);
    });
  }

  // The network's outage, shared by every request of the run. While it lasts
  // the page asks the server's upload status every PROBE_INTERVAL ms (a small
  // GET, never a chunk) and counts down to the next try; the first answer,
  // to a probe or to any request, ends it and everything waiting is sent
  // again at once. It is given up NETWORK_WAIT_LIMIT ms after it began.
  var outage = null;
  var probeId = 'connectioncheck';  // the upload in progress, when there is one

  function noticeOfOutage() {
    var o = outage;
    if (!o) return;
    var left = Math.max(1, Math.ceil((o.nextProbe - Date.now()) / 1000));
    showNotice('Connection lost. Waiting for the network\u2026 retrying in ' + left + ' s');
  }

  function endOutage(answered) {
    var o = outage;
    if (!o) return;
    outage = null;
    clearInterval(o.timer);
    showNotice('');
    o.waiters.forEach(function (wake) { wake(answered); });
  }

  function networkAnswered() { endOutage(true); }

  // Resolves with true when the server answers a status request in time.
  function serverAnswers() {
    return send('GET', '/api/upload-status?file_id=' + encodeURIComponent(probeId), {}, null, null,
      { timeout: PROBE_TIMEOUT }).then(function () { return true; }, function () { return false; });
  }

  function probe() {
    var o = outage;
    o.probing = true;
    o.nextProbe = Date.now() + PROBE_INTERVAL;
    serverAnswers().then(function (answered) {
      if (answered && outage === o) endOutage(true);
      else o.probing = false;
    });
  }

  function tickOutage() {
    var o = outage;
    if (!o) return;
    if (Date.now() - o.since >= NETWORK_WAIT_LIMIT) {
      endOutage(false);
      return;
    }
    if (!o.probing && Date.now() >= o.nextProbe) probe();
    noticeOfOutage();
    drawNow();
  }

  // Resolves with true once the server answers again, false when the outage
  // lasted too long.
  function waitForNetwork() {
    if (!outage) {
      var now = Date.now();
      outage = { since: now, nextProbe: now + PROBE_INTERVAL, probing: false, waiters: [], timer: null };
      outage.timer = setInterval(tickOutage, REDRAW_INTERVAL);
      noticeOfOutage();
      drawNow();
    }
    if (Date.now() - outage.since >= NETWORK_WAIT_LIMIT) return Promise.resolve(false);
    var o = outage;
    return new Promise(function (resolve) { o.waiters.push(resolve); });
  }

  // Runs attempt() until it gives an answer: after a network failure it waits
  // for the network, and gives up with the failure once the outage has lasted
  // NETWORK_WAIT_LIMIT ms. `guard.stopped()` ends it without an answer;
  // `guard.stopping`, a promise, ends a wait for the network early.
  function untilAnswered(attempt, guard) {
    return attempt().then(function (reply) {
      networkAnswered();
      return reply;
    }, function (error) {
      if (!(error instanceof NetworkFailure) || guard.stopped()) throw error;
      return Promise.race([waitForNetwork(), guard.stopping]).then(function (again) {
        if (!again || guard.stopped()) throw error;
        return untilAnswered(attempt, guard);
      });
    });
  }

  // Stops a file's requests and waits: cancel() aborts what is on its way.
  function makeGuard() {
    var guard = { cancelled: false, aborts: [] };
    guard.stopping = new Promise(function (resolve) { guard.stop = function () { resolve(false); }; });
    guard.stopped = function () { return guard.cancelled; };
    guard.cancel = function () {
      if (guard.cancelled) return;
      guard.cancelled = true;
      guard.stop();
      guard.aborts.slice().forEach(function (abort) { abort(); });
    };
    return guard;
  }

  var NEVER = { stopped: function () { return false; }, stopping: new Promise(function () {}) };

  function replyError(reply) {
    return new Error((reply.data && reply.data.error) || 'Upload failed');
  }

  // A reply after which trying again cannot help: no space, or an upload
  // that was cancelled (by another tab of this device, say).
  function finalError(reply) {
    var error = replyError(reply);
    error.final = true;
    return error;
  }

  // An upload the server refused for this device (download only, or uploads
  // off for everyone): the server's reason goes with the error.
  function refused(reply) {
    var reason = (reply.data && typeof reply.data.error === 'string') ? reply.data.error : '';
    var error = new Error(reason || 'HTTP ' + reply.status);
    error.refusal = reason;
    return error;
  }

  // The server knows no upload under this id for this browser: the id was
  // kept by a browser the server now tells apart (a new address or version).
  function unknownUpload(reply) {
    var error = replyError(reply);
    error.final = true;
    error.unknownId = true;
    return error;
  }

  // ---- sending one file whole ---------------------------------------------
  function uploadWhole(file, index, guard) {
    setStatus(index, 'Uploading...');
    var form = new FormData();
    // A slice of the file, named as the file: the browser sends a Blob's
    // bytes far faster than the File object itself.
    form.append('file', file.slice(0, file.size, file.type), file.name);
    var progress = { loaded: 0 };
    inFlight = [progress];
    guard.aborts.push(function () { if (progress.abort) progress.abort(); });
    return untilAnswered(function () {
      progress.loaded = 0;
      return send('POST', '/upload', {}, form, progress);
    }, guard).then(function (reply) {
      inFlight = [];
      if (reply.status === INSUFFICIENT_STORAGE) throw finalError(reply);
      if (reply.status === FORBIDDEN) throw refused(reply);
      if (reply.status < 200 || reply.status > 299) throw new Error('HTTP ' + reply.status);
      if (!reply.data || reply.data.success !== true) throw replyError(reply);
      bytesSent += file.size;
      var stored = reply.data.files && reply.data.files[0] && reply.data.files[0].filename;
      setStatus(index, finishedLabel(file, stored));
      drawNow();
    }, function (error) {
      inFlight = [];
      throw guard.stopped() ? new Cancelled() : error;
    });
  }

  // ---- sending one file in chunks -----------------------------------------
  function newFileId() { return Math.random().toString(36).substring(2).substring(0, 16); }

  function chunkLength(file, i) { return Math.min(CHUNK_SIZE, file.size - i * CHUNK_SIZE); }

  // The indexes of the whole chunks the server holds for fileId, or null when
  // what it holds belongs to another division of the file. A server without
  // the status query, or one that refuses it, holds nothing.
  function chunksHeld(file, fileId, chunks, guard) {
    var url = '/api/upload-status?file_id=' + encodeURIComponent(fileId);
    return untilAnswered(function () { return send('GET', url, {}, null, null); }, guard || NEVER)
      .then(function (reply) {
        var held = [];
        var data = reply.data;
        if (reply.status !== 200 || !data || data.success !== true || !data.chunks) return held;
        if (data.total !== null && data.total !== undefined && data.total !== chunks) return null;
        Object.keys(data.chunks).forEach(function (key) {
          var i = Number(key);
          if (String(i) === key && i >= 0 && i < chunks && data.chunks[key] === chunkLength(file, i)) held.push(i);
        });
        return held;
      });
  }

  // The file id to send under and the chunks already on the server: the kept
  // id when there is one and the server's chunks fit it, otherwise a new id.
  function plan(file, chunks, guard) {
    return FileIds.find(file).then(function (kept) {
      if (!kept || typeof kept.fileId !== 'string' || kept.chunks !== chunks) return null;
      return chunksHeld(file, kept.fileId, chunks, guard).then(function (held) {
        return held ? { fileId: kept.fileId, held: held } : null;
      });
    }).then(function (found) {
      var chosen = found || { fileId: newFileId(), held: [] };
      // Kept while the first chunk is on its way.
      chosen.kept = found ? Promise.resolve() : FileIds.keep(file, { fileId: chosen.fileId, chunks: chunks });
      return chosen;
    });
  }

  // One chunk until the server has it: network failures wait for the
  // network, an HTTP error is tried MAX_RETRIES times, 507 stops at once.
  function sendChunk(file, fileId, chunkIndex, chunks, job) {
    var start = chunkIndex * CHUNK_SIZE;
    var blob = file.slice(start, start + chunkLength(file, chunkIndex));
    var headers = {
      'X-Chunk-Index': String(chunkIndex),
      'X-Total-Chunks': String(chunks),
      'X-Filename': encodeURIComponent(file.name),
      'X-File-Id': fileId,
      'X-File-Size': String(file.size),
      'Content-Type': 'application/octet-stream',
    };
    var progress = { loaded: 0 };
    var attempt = 0;
    var guard = {
      stopped: function () { return job.failed !== null; },
      stopping: job.guard.stopping,
    };
    function post() {
      progress.loaded = 0;
      inFlight.push(progress);
      return send('POST', '/upload', headers, blob, progress).then(function (reply) {
        inFlight.splice(inFlight.indexOf(progress), 1);
        return reply;
      }, function (error) {
        inFlight.splice(inFlight.indexOf(progress), 1);
        throw error;
      });
    }
    job.active.push(progress);
    function tryOnce() {
      attempt += 1;
      return untilAnswered(post, guard).then(function (reply) {
        if (reply.status === INSUFFICIENT_STORAGE) throw finalError(reply);
        if (reply.status === NOT_FOUND) throw unknownUpload(reply);
        if (reply.status === GONE) throw finalError(reply);
        if (reply.status === FORBIDDEN) throw refused(reply);
        if (reply.status < 200 || reply.status > 299) throw new Error('HTTP ' + reply.status);
        if (!reply.data || reply.data.success !== true) throw replyError(reply);
        return reply.data;
      }).catch(function (error) {
        if (error.final || job.failed) throw error;
        console.warn('Chunk ' + chunkIndex + ' attempt ' + attempt + ' failed: ' + error.message);
        if (error instanceof NetworkFailure) {
          throw new Error('Failed to upload chunk ' + chunkIndex + ': the network was gone for ' +
            NETWORK_WAIT_LIMIT / 60000 + ' minutes');
        }
        if (attempt >= MAX_RETRIES) {
          if (error.refusal !== undefined) throw error;  // the server's reason, as it gave it
          throw new Error('Failed to upload chunk ' + chunkIndex + ' after ' + MAX_RETRIES + ' attempts: ' + error.message);
        }
        return Promise.race([sleep(RETRY_DELAY * attempt), job.guard.stopping]).then(function () {
          if (job.failed) throw job.failed;
          return tryOnce();
        });
      });
    }
    return tryOnce().then(function (data) {
      job.active.splice(job.active.indexOf(progress), 1);
      return data;
    }, function (error) {
      job.active.splice(job.active.indexOf(progress), 1);
      throw error;
    });
  }

  // The chunks the server lacks go in index order: the first alone, then
  // MAX_IN_FLIGHT at a time, and the last one alone once all others are on
  // the server, so that its reply is the join's. The server answers a chunk
  // once its bytes are in, before they are on its disk, so a chunk answered
  // may be gone after the server was stopped: then the last chunk's reply is
  // not the join's. The page then asks what the server holds and sends what
  // it lacks and the last chunk again, up to MAX_ROUNDS times; an upload
  // resumed after a reload ends the same way.
  function uploadChunked(file, index, anew, guard) {
    var sentBefore = bytesSent;
    var heldBefore = bytesHeld;
    return sendChunked(file, index, guard).catch(function (error) {
      if (!error.unknownId || anew) throw error;
      // Begun again once, under a new id, from the first chunk.
      bytesSent = sentBefore;
      bytesHeld = heldBefore;
      return FileIds.forget(file).then(function () { return uploadChunked(file, index, true, guard); });
    });
  }

  function sendChunked(file, index, guard) {
    var chunks = Math.ceil(file.size / CHUNK_SIZE);
    setStatus(index, '0% (0/' + chunks + ')');
    return plan(file, chunks, guard).then(function (chosen) {
      guard.fileId = chosen.fileId;
      probeId = chosen.fileId;
      if (guard.stopped()) throw new Cancelled();
      var held = {};
      chosen.held.forEach(function (i) { held[i] = true; });
      var last = chunks - 1;
      var queue = [];
      for (var i = 0; i < last; i++) if (!held[i]) queue.push(i);
      var view = { index: index, chunks: chunks, doneChunks: chosen.held.length };
      fileView = view;
      chosen.held.forEach(function (i) { bytesHeld += chunkLength(file, i); });
      if (chosen.held.length > 0) {
        showNotice('Resuming: ' + chosen.held.length + ' of ' + chunks + ' chunks already on the server');
      }
      drawNow();

      var job = { failed: null, complete: false, storedName: null, active: [], guard: guard };
      guard.aborts.push(function () {
        if (!job.failed) job.failed = new Cancelled();
        job.active.slice().forEach(function (p) { if (p.abort) p.abort(); });
      });
      var counted = {};  // the chunks of this run counted as sent, each once
      function finished(data) {
        if (data.complete === true) {
          job.complete = true;
          if (typeof data.filename === 'string') job.storedName = data.filename;
        }
      }
      function chunkDone(i) {
        if (!held[i] && !counted[i]) {
          counted[i] = true;
          view.doneChunks += 1;
          bytesSent += chunkLength(file, i);
        }
        scheduleDraw();
      }
      function worker() {
        if (job.failed || job.complete || queue.length === 0) return Promise.resolve();
        return sendOne(queue.shift()).then(worker);
      }
      function fail(error) {
        if (!job.failed) {
          job.failed = error;
          job.active.slice().forEach(function (p) { if (p.abort) p.abort(); });
        }
        throw job.failed;
      }
      function sendOne(i) {
        return sendChunk(file, chosen.fileId, i, chunks, job).then(function (data) {
          chunkDone(i);
          finished(data);
        });
      }
      function inParallel() {
        var workers = [];
        for (var w = 0; w < MAX_IN_FLIGHT; w++) workers.push(worker().catch(fail));
        return Promise.all(workers);
      }
      function sendLast() {
        return job.complete ? undefined : sendOne(last);
      }
      // The chunks the server lacks now, then the last one again.
      function makeWhole(round) {
        if (job.complete || round >= MAX_ROUNDS) return undefined;
        return chunksHeld(file, chosen.fileId, chunks, guard).then(function (onServer) {
          if (!onServer) return undefined;  // another division of the file: it fails below
          var has = {};
          onServer.forEach(function (i) { has[i] = true; });
          for (var i = 0; i < last; i++) if (!has[i]) queue.push(i);
          return inParallel().then(sendLast).then(function () { return makeWhole(round + 1); });
        });
      }
      // The first chunk goes alone: a server that cannot take the file says
      // so before more is sent.
      var first = queue.length > 0 ? sendOne(queue.shift()) : Promise.resolve();
      return first.then(inParallel).then(sendLast).then(function () {
        return makeWhole(0);
      }).then(function () {
        if (guard.stopped()) throw new Cancelled();
        if (!job.complete) throw new Error('Upload failed');
        setStatus(index, finishedLabel(file, job.storedName));
        drawNow();
        fileView = null;
        return chosen.kept.then(function () { return FileIds.forget(file); });
      }, function (error) {
        drawNow();
        fileView = null;
        throw guard.stopped() ? new Cancelled() : error;
      });
    });
  }

  // ---- cancelling ---------------------------------------------------------
  // Tells the server to drop what it holds of a cancelled chunked upload; the
  // row says "Cancelled" at once. Without a network the call waits for it in
  // the background, and the run goes on after at most CANCEL_WAIT ms. An
  // upload the server had already joined is told as done ("Saved as …" when
  // it took another name); a server without the call has nothing to drop.
  var CANCEL_WAIT = 2000;

  function dropOnServer(file, index, fileId) {
    fileView = null;
    setStatus(index, 'Cancelled');
    var forgotten = FileIds.forget(file);
    if (!fileId) return forgotten;
    var body = JSON.stringify({ file_id: fileId });
    var told = untilAnswered(function () {
      return send('POST', '/api/upload-cancel', { 'Content-Type': 'application/json' }, body, null);
    }, NEVER).then(function (reply) {
      var data = reply.data;
      if (reply.status === CONFLICT && data && data.complete === true) {
        setStatus(index, finishedLabel(file, typeof data.filename === 'string' ? data.filename : null));
      } else if (reply.status !== 200 && reply.status !== NOT_FOUND) {
        console.warn('Cancel of ' + fileId + ' answered ' + reply.status + ': ' + ((data && data.error) || ''));
      }
    }, function (error) {
      console.warn('Cancel of ' + fileId + ' not delivered: ' + error.message);
    });
    return forgotten.then(function () { return Promise.race([told, sleep(CANCEL_WAIT)]); });
  }

  // ---- a run --------------------------------------------------------------
  function startUpload() {
    if (selection.length === 0 || isUploading) return;
    isUploading = true;
    runStopped = false;
    cancelled = [];
    startTime = Date.now();
    bytesSent = 0;
    bytesHeld = 0;
    bytesMoved = 0;
    samples = [];
    probeId = 'connectioncheck';
    uploadBtn.disabled = true;
    uploadBtn.classList.remove('error');
    showButton('spinner', 'Uploading...');
    cancelBtn.hidden = false;
    cancelBtn.disabled = false;
    showError(null);
    progressContainer.hidden = false;
    progressDetails.textContent = '';
    showNotice('');
    updateProgress(0);
    setText(progressSpeed, formatSize(0) + '/s');
    setText(progressTimeLeft, '');
    labelCrosses();
    selection.forEach(function (_, i) { setStatus(i, 'Pending'); });
    ticker = setInterval(drawNow, REDRAW_INTERVAL);

    var index = 0;
    var stored = 0;
    function nextFile() {
      if (index >= selection.length) return Promise.resolve();
      var file = selection[index];
      var i = index;
      index += 1;
      if (runStopped) {
        setStatus(i, 'Not sent');
        return nextFile();
      }
      if (cancelled[i]) {
        setStatus(i, 'Cancelled');
        return nextFile();
      }
      var guard = makeGuard();
      current = { index: i, cancel: guard.cancel };
      var sending = file.size > CHUNK_SIZE ? uploadChunked(file, i, false, guard) : uploadWhole(file, i, guard);
      return sending.then(function () {
        current = null;
        stored += 1;
      }, function (error) {
        current = null;
        if (!guard.stopped()) throw error;
        return dropOnServer(file, i, guard.fileId);
      }).then(nextFile);
    }
    nextFile().then(function () {
      showNotice(runStopped ? 'Upload cancelled' : '');
      drawNow();
      if (runStopped || stored === 0) {
        uploadBtn.textContent = idleLabel();
        return;
      }
      updateProgress(100);
      setText(progressTimeLeft, '');
      showButton('check', 'Complete!');
      setTimeout(function () { window.location.href = '/files'; }, 1500);
    }).catch(function (error) {
      endOutage(false);
      showNotice('');
      uploadBtn.classList.add('error');
      showButton('close', 'Error: ' + error.message);
      selection.forEach(function (_, i) {
        var label = statuses[i];
        if (label === 'Pending') setStatus(i, 'Not sent');
        else if (!isDone(label) && label !== 'Cancelled') setStatus(i, 'Failed');
      });
      showError(error);
    }).then(function () {
      clearInterval(ticker);
      ticker = null;
      isUploading = false;
      current = null;
      cancelBtn.hidden = true;
      uploadBtn.disabled = false;
      setText(progressSpeed, formatSize(0) + '/s');
      setText(progressTimeLeft, '');
      labelCrosses();
    });
  }

  // ---- wiring -----------------------------------------------------------
  FileIds.open().catch(function () {});  // opened ahead, as the first upload asks it at once
  installDropGuard();
  uploadArea.addEventListener('click', function () { fileInput.click(); });
  uploadArea.addEventListener('keydown', function (event) {
    if (event.key === 'Enter' || event.key === ' ') {
      event.preventDefault();
      fileInput.click();
    }
  });
  fileInput.addEventListener('change', function () {
    addFiles(fileInput.files);
    fileInput.value = '';
  });
  uploadArea.addEventListener('dragover', function (event) {
    event.preventDefault();
    uploadArea.classList.add('dragover');
  });
  uploadArea.addEventListener('dragleave', function () { uploadArea.classList.remove('dragover'); });
  uploadArea.addEventListener('drop', function (event) {
    event.preventDefault();
    uploadArea.classList.remove('dragover');
    if (event.dataTransfer && event.dataTransfer.files.length) addFiles(event.dataTransfer.files);
  });
  uploadBtn.addEventListener('click', startUpload);
  cancelBtn.addEventListener('click', cancelRun);
  // Leaving or reloading the page mid-upload asks first; what was sent of a
  // chunked file stays on the server, and picking the file again resumes it.
  window.addEventListener('beforeunload', function (event) {
    if (!isUploading) return undefined;
    event.preventDefault();
    event.returnValue = '';
    return '';
  });

  if (new URLSearchParams(window.location.search).get('fromQueue') === '1') {
    SendQueue.takeAll().then(function (files) {
      window.history.replaceState(null, '', '/send');
      if (files.length) addFiles(files);
    }).catch(function (error) { console.log('Queue restore failed:', error); });
  }
})();
