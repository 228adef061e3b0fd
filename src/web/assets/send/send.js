// The browser side of the upload protocol: files up to CHUNK_SIZE go whole,
// larger ones in chunks, up to MAX_IN_FLIGHT of them at once, one file after
// another, with per-file status, overall progress and speed. A chunked file's
// id is kept in IndexedDB until the file is joined, so a reload or a later
// visit sends only the chunks the server does not hold yet. When the network
// fails the page waits and tries again with growing pauses; an HTTP error is
// tried MAX_RETRIES times; "not enough space" stops at once.
(function () {
  'use strict';
  var CHUNK_SIZE = 10 * 1024 * 1024;
  var MAX_RETRIES = 3;
  var RETRY_DELAY = 1000;
  var MAX_IN_FLIGHT = 3;
  var MAX_ROUNDS = 3;  // of sending again what the server lacks at the end
  var NETWORK_PAUSES = [1, 2, 4, 8, 16, 30];  // seconds; the last one repeats
  var NETWORK_WAIT_LIMIT = 10 * 60 * 1000;
  var REDRAW_INTERVAL = 250;
  var INSUFFICIENT_STORAGE = 507;
  var NOT_FOUND = 404;

  var selection = [];   // File objects in the order chosen; duplicates allowed
  var statuses = [];    // the status shown for each, while a run is going on
  var isUploading = false;
  var startTime = 0;
  var bytesSent = 0;    // bytes posted and acknowledged in this run
  var bytesHeld = 0;    // bytes the server already held when a file resumed
  var totalBytes = 0;

  var uploadArea = document.getElementById('uploadArea');
  var fileInput = document.getElementById('fileInput');
  var fileList = document.getElementById('fileList');
  var progressContainer = document.getElementById('progressContainer');
  var progressFill = document.getElementById('progressFill');
  var progressPercent = document.getElementById('progressPercent');
  var progressSpeed = document.getElementById('progressSpeed');
  var progressDetails = document.getElementById('progressDetails');
  var progressNotice = document.getElementById('progressNotice');
  var uploadBtn = document.getElementById('uploadBtn');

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

  function sleep(ms) { return new Promise(function (done) { setTimeout(done, ms); }); }

  // ---- the list ----------------------------------------------------------
  var STATUS_CLASS = { 'Pending': '', 'Uploading...': 'uploading', 'Complete': 'complete', 'Failed': 'failed' };

  function setStatus(index, label) {
    statuses[index] = label;
    var el = fileList.querySelector('[data-index="' + index + '"] .file-status');
    if (!el) return;
    el.textContent = label;
    var cls = label in STATUS_CLASS ? STATUS_CLASS[label] : 'uploading';
    el.className = 'file-status' + (cls ? ' ' + cls : '');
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
      var n = selection.length;
      uploadBtn.classList.remove('error');
      uploadBtn.textContent = 'Upload ' + n + ' file' + (n > 1 ? 's' : '') + ' (' + formatSize(totalBytes) + ')';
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
      remove.setAttribute('aria-label', 'Remove');
      remove.appendChild(icon('close'));
      remove.addEventListener('click', function () { removeFile(file); });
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

  function removeFile(file) {
    if (isUploading) return;
    var index = selection.indexOf(file);
    if (index === -1) return;
    selection.splice(index, 1);
    statuses.splice(index, 1);
    renderList();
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

  // ---- drawing: at most every REDRAW_INTERVAL ms --------------------------
  var inFlight = [];   // the open requests of the current file: { loaded }
  var fileView = null; // the chunked file being sent: its row, counts and sizes
  var drawTimer = null;

  function setText(el, text) { if (el.textContent !== text) el.textContent = text; }

  function bytesOnTheWay() {
    return inFlight.reduce(function (sum, r) { return sum + r.loaded; }, 0);
  }

  function drawNow() {
    if (drawTimer !== null) { clearTimeout(drawTimer); drawTimer = null; }
    var moving = bytesOnTheWay();
    var done = bytesSent + bytesHeld + moving;
    updateProgress(totalBytes > 0 ? Math.min(100, Math.round(done / totalBytes * 100)) : 100, bytesSent + moving);
    if (!fileView) return;
    var v = fileView;
    if (statuses[v.index] !== 'Complete') {
      setStatus(v.index, Math.round(v.doneChunks / v.chunks * 100) + '% (' + v.doneChunks + '/' + v.chunks + ')');
    }
    setText(progressDetails, 'File ' + (v.index + 1) + ' of ' + selection.length + ' | Chunk ' + v.doneChunks + '/' +
      v.chunks + ' | Uploaded: ' + formatSize(Math.min(done, totalBytes)) + ' / ' + formatSize(totalBytes));
  }

  function scheduleDraw() {
    if (drawTimer === null) drawTimer = setTimeout(drawNow, REDRAW_INTERVAL);
  }

  function updateProgress(percent, posted) {
    progressFill.style.width = percent + '%';
    setText(progressPercent, percent + '%');
    var seconds = (Date.now() - startTime) / 1000;
    setText(progressSpeed, formatSize(seconds > 0 ? posted / seconds : 0) + '/s');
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
  // A request that got no answer: refused, dropped or cut off.
  function NetworkFailure(message) { this.message = message; }

  // Posts or gets over XMLHttpRequest, whose upload events give the progress.
  // Resolves with the status and the JSON reply (null when the reply is not
  // JSON); rejects with a NetworkFailure when no answer came.
  function send(method, url, headers, body, progress) {
    return new Promise(function (resolve, reject) {
      var xhr = new XMLHttpRequest();
      xhr.open(method, url);
      Object.keys(headers).forEach(function (name) { xhr.setRequestHeader(name, headers[name]); });
      if (progress) {
        xhr.upload.onprogress = function (event) { progress.loaded = event.loaded; scheduleDraw(); };
        progress.abort = function () { xhr.abort(); };
      }
      xhr.onload = function () {
        var data = null;
        try { data = JSON.parse(xhr.responseText); } catch (e) { data = null; }
        resolve({ status: xhr.status, data: data });
      };
      xhr.onerror = function () { reject(new NetworkFailure('Network error')); };
      xhr.ontimeout = xhr.onerror;
      xhr.onabort = function () { reject(new NetworkFailure('Upload aborted')); };
      xhr.send(body);
    });
  }

  // The network's outage, shared by every request of the run: one countdown,
  // pauses growing from 1 s to 30 s, given up NETWORK_WAIT_LIMIT ms after the
  // first failure. Any answer ends it.
  var outage = null;

  function networkAnswered() {
    if (outage) outage.end();
  }

  function waitForNetwork() {
    if (!outage) outage = { since: Date.now(), pauses: 0, waiting: null, end: function () {} };
    var o = outage;
    if (o.waiting) return o.waiting;
    if (Date.now() - o.since >= NETWORK_WAIT_LIMIT) return Promise.resolve(false);
    var seconds = NETWORK_PAUSES[Math.min(o.pauses, NETWORK_PAUSES.length - 1)];
    o.pauses += 1;
    o.waiting = new Promise(function (resolve) {
      var left = seconds;
      var timer = null;
      function wake(ended) {
        clearInterval(timer);
        o.waiting = null;
        if (ended) {
          if (outage === o) outage = null;
          showNotice('');
        }
        resolve(true);
      }
      o.end = function () { wake(true); };
      timer = setInterval(function () {
        left -= 1;
        if (left <= 0) wake(false);
        else showNotice('Waiting for the network\u2026 retrying in ' + left + ' s');
      }, 1000);
      showNotice('Waiting for the network\u2026 retrying in ' + left + ' s');
    });
    return o.waiting;
  }

  // Runs attempt() until it gives an answer: after a network failure it waits
  // for the network, and gives up with the failure once the outage has lasted
  // NETWORK_WAIT_LIMIT ms. `stopped()` ends the waiting without an answer.
  function untilAnswered(attempt, stopped) {
    return attempt().then(function (reply) {
      networkAnswered();
      return reply;
    }, function (error) {
      if (!(error instanceof NetworkFailure) || stopped()) throw error;
      return waitForNetwork().then(function (again) {
        if (!again) throw error;
        if (stopped()) throw error;
        return untilAnswered(attempt, stopped);
      });
    });
  }

  function replyError(reply) {
    return new Error((reply.data && reply.data.error) || 'Upload failed');
  }

  function outOfSpace(reply) {
    var error = replyError(reply);
    error.final = true;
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
  function uploadWhole(file, index) {
    setStatus(index, 'Uploading...');
    var form = new FormData();
    // A slice of the file, named as the file: the browser sends a Blob's
    // bytes far faster than the File object itself.
    form.append('file', file.slice(0, file.size, file.type), file.name);
    var progress = { loaded: 0 };
    inFlight = [progress];
    return untilAnswered(function () {
      progress.loaded = 0;
      return send('POST', '/upload', {}, form, progress);
    }, function () { return false; }).then(function (reply) {
      inFlight = [];
      if (reply.status === INSUFFICIENT_STORAGE) throw outOfSpace(reply);
      if (reply.status < 200 || reply.status > 299) throw new Error('HTTP ' + reply.status);
      if (!reply.data || reply.data.success !== true) throw replyError(reply);
      bytesSent += file.size;
      setStatus(index, 'Complete');
      drawNow();
    }, function (error) {
      inFlight = [];
      throw error;
    });
  }

  // ---- sending one file in chunks -----------------------------------------
  function newFileId() { return Math.random().toString(36).substring(2).substring(0, 16); }

  function chunkLength(file, i) { return Math.min(CHUNK_SIZE, file.size - i * CHUNK_SIZE); }

  // The indexes of the whole chunks the server holds for fileId, or null when
  // what it holds belongs to another division of the file. A server without
  // the status query, or one that refuses it, holds nothing.
  function chunksHeld(file, fileId, chunks) {
    var url = '/api/upload-status?file_id=' + encodeURIComponent(fileId);
    return untilAnswered(function () { return send('GET', url, {}, null, null); }, function () { return false; })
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
  function plan(file, chunks) {
    return FileIds.find(file).then(function (kept) {
      if (!kept || typeof kept.fileId !== 'string' || kept.chunks !== chunks) return null;
      return chunksHeld(file, kept.fileId, chunks).then(function (held) {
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
      'Content-Type': 'application/octet-stream',
    };
    var progress = { loaded: 0 };
    var attempt = 0;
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
      return untilAnswered(post, function () { return job.failed !== null; }).then(function (reply) {
        if (reply.status === INSUFFICIENT_STORAGE) throw outOfSpace(reply);
        if (reply.status === NOT_FOUND) throw unknownUpload(reply);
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
          throw new Error('Failed to upload chunk ' + chunkIndex + ' after ' + MAX_RETRIES + ' attempts: ' + error.message);
        }
        return sleep(RETRY_DELAY * attempt).then(tryOnce);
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
  function uploadChunked(file, index, anew) {
    var sentBefore = bytesSent;
    var heldBefore = bytesHeld;
    return sendChunked(file, index).catch(function (error) {
      if (!error.unknownId || anew) throw error;
      // Begun again once, under a new id, from the first chunk.
      bytesSent = sentBefore;
      bytesHeld = heldBefore;
      return FileIds.forget(file).then(function () { return uploadChunked(file, index, true); });
    });
  }

  function sendChunked(file, index) {
    var chunks = Math.ceil(file.size / CHUNK_SIZE);
    setStatus(index, '0% (0/' + chunks + ')');
    return plan(file, chunks).then(function (chosen) {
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

      var job = { failed: null, complete: false, active: [] };
      var counted = {};  // the chunks of this run counted as sent, each once
      function finished(data) {
        if (data.complete === true) job.complete = true;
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
        return chunksHeld(file, chosen.fileId, chunks).then(function (onServer) {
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
        if (!job.complete) throw new Error('Upload failed');
        setStatus(index, 'Complete');
        drawNow();
        fileView = null;
        return chosen.kept.then(function () { return FileIds.forget(file); });
      }, function (error) {
        drawNow();
        fileView = null;
        throw error;
      });
    });
  }

  function startUpload() {
    if (selection.length === 0 || isUploading) return;
    isUploading = true;
    startTime = Date.now();
    bytesSent = 0;
    bytesHeld = 0;
    uploadBtn.disabled = true;
    uploadBtn.classList.remove('error');
    showButton('spinner', 'Uploading...');
    progressContainer.hidden = false;
    progressDetails.textContent = '';
    showNotice('');
    updateProgress(0, 0);
    selection.forEach(function (_, i) { setStatus(i, 'Pending'); });

    var index = 0;
    function nextFile() {
      if (index >= selection.length) return Promise.resolve();
      var file = selection[index];
      var i = index;
      index += 1;
      var sending = file.size > CHUNK_SIZE ? uploadChunked(file, i) : uploadWhole(file, i);
      return sending.then(nextFile);
    }
    nextFile().then(function () {
      showNotice('');
      updateProgress(100, bytesSent);
      showButton('check', 'Complete!');
      setTimeout(function () { window.location.href = '/files'; }, 1500);
    }).catch(function (error) {
      networkAnswered();
      showNotice('');
      uploadBtn.classList.add('error');
      showButton('close', 'Error: ' + error.message);
      selection.forEach(function (_, i) {
        if (statuses[i] !== 'Complete') setStatus(i, 'Failed');
      });
    }).then(function () {
      isUploading = false;
      uploadBtn.disabled = false;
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

  if (new URLSearchParams(window.location.search).get('fromQueue') === '1') {
    SendQueue.takeAll().then(function (files) {
      window.history.replaceState(null, '', '/send');
      if (files.length) addFiles(files);
    }).catch(function (error) { console.log('Queue restore failed:', error); });
  }
})();
