// The browser side of the upload protocol: files up to CHUNK_SIZE go whole,
// larger ones in chunks with retries, one file after another, with per-file
// status, overall progress and speed.
(function () {
  'use strict';
  var CHUNK_SIZE = 10 * 1024 * 1024;
  var MAX_RETRIES = 3;
  var RETRY_DELAY = 1000;

  var selection = [];   // File objects in the order chosen; duplicates allowed
  var statuses = [];    // the status shown for each, while a run is going on
  var isUploading = false;
  var startTime = 0;
  var bytesSent = 0;
  var totalBytes = 0;

  var uploadArea = document.getElementById('uploadArea');
  var fileInput = document.getElementById('fileInput');
  var fileList = document.getElementById('fileList');
  var progressContainer = document.getElementById('progressContainer');
  var progressFill = document.getElementById('progressFill');
  var progressPercent = document.getElementById('progressPercent');
  var progressSpeed = document.getElementById('progressSpeed');
  var progressDetails = document.getElementById('progressDetails');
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
      name.textContent = file.name;
      name.title = file.name;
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

  // ---- progress and the button ------------------------------------------
  function updateProgress(percent) {
    progressFill.style.width = percent + '%';
    progressPercent.textContent = percent + '%';
    var seconds = (Date.now() - startTime) / 1000;
    progressSpeed.textContent = formatSize(seconds > 0 ? bytesSent / seconds : 0) + '/s';
  }

  function overallPercent() {
    return totalBytes > 0 ? Math.round(bytesSent / totalBytes * 100) : 100;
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

  // ---- sending ----------------------------------------------------------
  function replyError(data) {
    return new Error((data && data.error) || 'Upload failed');
  }

  function uploadWhole(file, index) {
    setStatus(index, 'Uploading...');
    var form = new FormData();
    form.append('file', file);
    return fetch('/upload', { method: 'POST', body: form }).then(function (response) {
      if (!response.ok) throw new Error('HTTP ' + response.status);
      return response.json();
    }).then(function (data) {
      if (!data || data.success !== true) throw replyError(data);
      bytesSent += file.size;
      setStatus(index, 'Complete');
      updateProgress(overallPercent());
    });
  }

  function sendChunk(file, fileId, chunkIndex, chunks) {
    var start = chunkIndex * CHUNK_SIZE;
    var blob = file.slice(start, Math.min(start + CHUNK_SIZE, file.size));
    var attempt = 0;
    var lastError = null;
    function tryOnce() {
      attempt += 1;
      return fetch('/upload', {
        method: 'POST',
        headers: {
          'X-Chunk-Index': String(chunkIndex),
          'X-Total-Chunks': String(chunks),
          'X-Filename': encodeURIComponent(file.name),
          'X-File-Id': fileId,
          'Content-Type': 'application/octet-stream',
        },
        body: blob,
      }).then(function (response) {
        if (!response.ok) throw new Error('HTTP ' + response.status);
        return response.json();
      }).then(function (data) {
        if (!data || data.success !== true) throw replyError(data);
        return { data: data, length: blob.size };
      }).catch(function (error) {
        lastError = error;
        console.warn('Chunk ' + chunkIndex + ' attempt ' + attempt + ' failed: ' + error.message);
        if (attempt >= MAX_RETRIES) {
          throw new Error('Failed to upload chunk ' + chunkIndex + ' after ' + MAX_RETRIES + ' attempts: ' + lastError.message);
        }
        return sleep(RETRY_DELAY * attempt).then(tryOnce);
      });
    }
    return tryOnce();
  }

  function uploadChunked(file, index) {
    var fileId = Math.random().toString(36).substring(2).substring(0, 16);
    var chunks = Math.ceil(file.size / CHUNK_SIZE);
    setStatus(index, '0% (0/' + chunks + ')');
    var chunkIndex = 0;
    function next() {
      if (chunkIndex >= chunks) return Promise.resolve();
      var i = chunkIndex;
      return sendChunk(file, fileId, i, chunks).then(function (sent) {
        bytesSent += sent.length;
        setStatus(index, Math.round((i + 1) / chunks * 100) + '% (' + (i + 1) + '/' + chunks + ')');
        updateProgress(overallPercent());
        progressDetails.textContent = 'File ' + (index + 1) + ' of ' + selection.length + ' | Chunk ' + (i + 1) + '/' +
          chunks + ' | Uploaded: ' + formatSize(bytesSent) + ' / ' + formatSize(totalBytes);
        if (sent.data.complete === true) {
          setStatus(index, 'Complete');
          return undefined;
        }
        chunkIndex += 1;
        return next();
      });
    }
    return next();
  }

  function startUpload() {
    if (selection.length === 0 || isUploading) return;
    isUploading = true;
    startTime = Date.now();
    bytesSent = 0;
    uploadBtn.disabled = true;
    uploadBtn.classList.remove('error');
    showButton('spinner', 'Uploading...');
    progressContainer.hidden = false;
    progressDetails.textContent = '';
    updateProgress(0);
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
      updateProgress(100);
      showButton('check', 'Complete!');
      setTimeout(function () { window.location.href = '/files'; }, 1500);
    }).catch(function (error) {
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
