// The file manager: the listing polled while visible, two views, search,
// selection and ZIP, previews, the text editor and comments. Names reach the
// actions through closures over the records, never through markup.
(function () {
  'use strict';
  var REFRESH_MS_VISIBLE = 5000;
  var REFRESH_MS_HIDDEN = 20000;
  var VIEW_KEY = 'tarnwell_files_view_preference';
  var SEARCH_DELAY_MS = 150;

  var allFiles = [];
  var shownFiles = [];
  var selection = [];          // names, in the order they were selected
  var isAdmin = false;
  var currentView = 'grid';
  var searchTerm = '';
  var changeSignature = '';
  var isRefreshing = false;
  var firstPollDone = false;
  var listingTag = null;       // the ETag of the last listing
  var commentFile = null;
  var selectedCommentIds = [];
  var editedFile = null;
  var pollTimer = null;

  function $(id) { return document.getElementById(id); }

  // ---- helpers ------------------------------------------------------------
  function icon(name) {
    var holder = $('filesIcons').content.querySelector('[data-icon="' + name + '"]');
    return holder.firstElementChild.cloneNode(true);
  }
  function typeLook(type) { return fileTypeLook('filesIcons', type); }
  function typeIcon(type) { return typeLook(type).firstElementChild.cloneNode(true); }
  function typeColor(type) { return typeLook(type).getAttribute('data-color'); }

  function isTxt(name) { return /\.txt$/i.test(name); }
  function fileUrl(name) { return '/download/' + encodeURIComponent(name); }
  function el(tag, className, text) {
    var node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }
  function postJson(url, body) {
    return fetch(url, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) })
      .then(function (response) {
        return response.json().catch(function () { return {}; }).then(function (data) {
          return { status: response.status, ok: response.ok, data: data || {} };
        });
      });
  }
  // The error of a reply; an upload refused for this device (writing a text
  // file is one) in words, with the server's reason.
  function refusalOr(reply, fallback) {
    var error = reply.data.error;
    if (reply.status === 403 && typeof error === 'string' && error) return UploadRefusal.text(error);
    return error || fallback;
  }
  function isSelected(name) { return selection.indexOf(name) !== -1; }
  function setSelected(name, on) {
    var index = selection.indexOf(name);
    if (on && index === -1) selection.push(name);
    if (!on && index !== -1) selection.splice(index, 1);
  }
  function commentCount(file) { return file.comment_count || 0; }
  // "Comments: {name}": the name isolated in its own direction.
  function titled(node, label, name) {
    node.textContent = label;
    var part = el('bdi', '', name);
    part.setAttribute('dir', 'auto');
    node.appendChild(part);
    node.title = name;
  }

  // ---- drawing --------------------------------------------------------------
  function actionButton(iconName, title, extraClass, onClick) {
    var button = el('button', 'file-action-btn' + (extraClass ? ' ' + extraClass : ''));
    button.type = 'button';
    button.title = title;
    button.setAttribute('aria-label', title);
    button.appendChild(icon(iconName));
    button.addEventListener('click', function (event) {
      event.stopPropagation();
      onClick();
    });
    return button;
  }
  function downloadLink(file) {
    var link = el('a', 'file-action-btn');
    link.href = fileUrl(file.name);
    link.setAttribute('download', file.name);
    link.title = 'Download';
    link.setAttribute('aria-label', 'Download');
    link.appendChild(icon('download'));
    link.addEventListener('click', function (event) { event.stopPropagation(); });
    return link;
  }
  function checkbox(file) {
    var box = el('input', 'file-checkbox');
    box.type = 'checkbox';
    box.checked = isSelected(file.name);
    box.setAttribute('aria-label', 'Select ' + file.name);
    box.addEventListener('click', function (event) { event.stopPropagation(); });
    box.addEventListener('change', function () {
      setSelected(file.name, box.checked);
      refreshSelectionState();
    });
    return box;
  }

  var MEDIA_THUMBNAIL = /\.(mp4|m4v|mov|mkv|webm|avi|pdf)$/i;

  function buildCard(file) {
    var card = el('div', 'file-card');
    card.dataset.name = file.name;
    var thumb = el('div', 'file-thumb');
    if (file.type === 'image') {
      var img = el('img');
      img.loading = 'lazy';
      img.alt = '';
      img.addEventListener('error', function () {
        if (img.dataset.fallback !== '1') {
          img.dataset.fallback = '1';
          img.src = fileUrl(file.name);
        } else {
          img.style.display = 'none';
        }
      });
      img.src = '/thumbnail/' + encodeURIComponent(file.name);
      thumb.appendChild(img);
    } else {
      var holder = el('div', 'thumb-icon');
      holder.style.color = typeColor(file.type);
      holder.appendChild(typeIcon(file.type));
      thumb.appendChild(holder);
      // Videos and PDFs keep their icon until their thumbnail has arrived, and
      // for good when the server has none.
      if (MEDIA_THUMBNAIL.test(file.name)) {
        var frame = el('img', 'media-thumb');
        frame.loading = 'lazy';
        frame.alt = '';
        frame.addEventListener('load', function () {
          frame.classList.add('ready');
          holder.style.display = 'none';
        });
        frame.addEventListener('error', function () { frame.remove(); });
        frame.src = '/thumbnail/' + encodeURIComponent(file.name);
        thumb.insertBefore(frame, holder);
      }
    }
    var check = el('div', 'card-check');
    check.appendChild(checkbox(file));
    thumb.appendChild(check);
    var actions = el('div', 'card-actions');
    actions.appendChild(downloadLink(file));
    if (isTxt(file.name)) actions.appendChild(actionButton('edit', 'Edit TXT', '', function () { openEditor(file.name); }));
    if (isAdmin) actions.appendChild(actionButton('delete', 'Delete', 'delete admin-only', function () { deleteFile(file.name); }));
    thumb.appendChild(actions);
    card.appendChild(thumb);

    var body = el('div', 'file-card-body');
    var name = showFileName(el('div', 'file-card-name'), file.name);
    var meta = el('div', 'file-card-meta');
    meta.appendChild(el('span', 'file-size', file.size_human));
    var comments = el('button', 'comment-btn', '💬 ' + commentCount(file));
    comments.type = 'button';
    comments.title = 'Comments';
    comments.addEventListener('click', function (event) {
      event.stopPropagation();
      openComments(file.name);
    });
    meta.appendChild(comments);
    body.appendChild(name);
    body.appendChild(meta);
    card.appendChild(body);
    card.classList.toggle('selected', isSelected(file.name));
    card.addEventListener('click', function () { openPreview(file); });
    return card;
  }

  function buildRow(file) {
    var row = el('div', 'file-row');
    row.dataset.name = file.name;
    var checkCell = el('div');
    checkCell.appendChild(checkbox(file));
    var nameCell = el('div', 'file-name-cell');
    var tile = el('div', 'file-type-tile');
    var color = typeColor(file.type);
    tile.style.background = color + '20';
    tile.style.color = color;
    tile.appendChild(typeIcon(file.type));
    var text = el('div', 'file-name-text');
    var link = showFileName(el('button', 'file-name-link'), file.name);
    link.type = 'button';
    link.addEventListener('click', function () { openPreview(file); });
    text.appendChild(link);
    text.appendChild(el('div', 'file-sub', String(file.type).toUpperCase() + ' • 💬 ' + commentCount(file)));
    nameCell.appendChild(tile);
    nameCell.appendChild(text);
    var actions = el('div', 'file-actions');
    actions.appendChild(actionButton('comments', 'Comments', '', function () { openComments(file.name); }));
    actions.appendChild(downloadLink(file));
    if (isTxt(file.name)) actions.appendChild(actionButton('edit', 'Edit TXT', '', function () { openEditor(file.name); }));
    if (isAdmin) {
      actions.appendChild(actionButton('delete', 'Delete (Admin Only)', 'delete admin-only', function () { deleteFile(file.name); }));
    }
    row.appendChild(checkCell);
    row.appendChild(nameCell);
    row.appendChild(el('div', 'file-cell-muted file-size', file.size_human));
    row.appendChild(el('div', 'file-cell-muted', String(file.type).toUpperCase()));
    row.appendChild(el('div', 'file-cell-muted', file.time));
    row.appendChild(actions);
    row.classList.toggle('selected', isSelected(file.name));
    return row;
  }

  function emptyGrid() {
    var box = el('div', 'files-empty');
    if (searchTerm) {
      box.appendChild(icon('search'));
      box.appendChild(el('h2', '', 'No files found'));
      var line = el('p', '', 'No results for ');
      line.appendChild(el('strong', '', '"' + searchTerm + '"'));
      box.appendChild(line);
      var clear = el('button', 'btn btn-outline btn-sm', 'Clear Search');
      clear.type = 'button';
      clear.addEventListener('click', clearSearch);
      box.appendChild(clear);
    } else {
      box.appendChild(icon('page'));
      box.appendChild(el('h2', '', 'No files uploaded yet'));
      box.appendChild(el('p', '', 'Upload your first file to see it here'));
      var upload = el('a', 'btn btn-primary btn-sm', 'Upload Files');
      upload.href = '/send';
      box.appendChild(upload);
    }
    return box;
  }

  function draw(files) {
    shownFiles = files;
    var grid = $('filesGrid');
    var list = $('filesList');
    grid.textContent = '';
    list.textContent = '';
    if (files.length === 0) {
      grid.appendChild(emptyGrid());
      list.appendChild(el('div', 'list-empty', 'No files uploaded yet'));
    } else {
      var cards = document.createDocumentFragment();
      var rows = document.createDocumentFragment();
      files.forEach(function (file) {
        cards.appendChild(buildCard(file));
        rows.appendChild(buildRow(file));
      });
      grid.appendChild(cards);
      list.appendChild(rows);
    }
    $('gridSelectAllRow').hidden = files.length === 0;
    $('fileCount').textContent = String(files.length);
    $('totalSize').textContent = humanSize(files.reduce(function (sum, f) { return sum + (Number(f.size) || 0); }, 0));
    refreshSelectionState();
  }

  function setTriState(box, names) {
    var picked = names.filter(isSelected).length;
    box.checked = names.length > 0 && picked === names.length;
    box.indeterminate = picked > 0 && picked < names.length;
  }

  function presentNames() {
    var names = [];
    document.querySelectorAll('#filesGrid .file-card, #filesList .file-row').forEach(function (node) {
      if (names.indexOf(node.dataset.name) === -1) names.push(node.dataset.name);
    });
    return names;
  }

  function refreshSelectionState() {
    document.querySelectorAll('#filesGrid .file-card, #filesList .file-row').forEach(function (node) {
      var on = isSelected(node.dataset.name);
      node.classList.toggle('selected', on);
      var box = node.querySelector('.file-checkbox');
      if (box) box.checked = on;
    });
    setTriState($('gridSelectAll'), shownFiles.map(function (f) { return f.name; }));
    setTriState($('listSelectAll'), presentNames());
    $('selectedInfo').hidden = selection.length === 0;
    $('selectedCount').textContent = String(selection.length);
    $('downloadZipBtn').disabled = selection.length === 0;
    $('deleteSelectedBtn').disabled = selection.length === 0;
  }

  function setView(view) {
    currentView = view === 'list' ? 'list' : 'grid';
    $('gridView').hidden = currentView !== 'grid';
    $('listView').hidden = currentView !== 'list';
    $('gridViewBtn').classList.toggle('active', currentView === 'grid');
    $('listViewBtn').classList.toggle('active', currentView === 'list');
  }
  function chooseView(view) {
    setView(view);
    try {
      localStorage.setItem(VIEW_KEY, currentView);
    } catch (error) {
      console.log('View preference not saved:', error);
    }
  }

  // ---- polling --------------------------------------------------------------
  function signatureOf(files) {
    return files.map(function (f) { return f.name + f.size + f.time + commentCount(f); }).join('|');
  }

  function showIndicator() {
    var indicator = $('refreshIndicator');
    indicator.classList.add('show');
    setTimeout(function () { indicator.classList.remove('show'); }, 1000);
  }

  function applyListing(files) {
    var signature = signatureOf(files);
    var first = !firstPollDone;
    firstPollDone = true;
    if (!first && signature === changeSignature) return Promise.resolve();
    var previous = allFiles;
    allFiles = files;
    changeSignature = signature;
    if (!first) showIndicator();
    if (searchTerm) {
      runSearch();
      return Promise.resolve();
    }
    var present = {};
    files.forEach(function (f) { present[f.name] = true; });
    var gone = previous.filter(function (f) { return !present[f.name]; });
    if (first || gone.length === 0) {
      draw(allFiles);
      return Promise.resolve();
    }
    document.querySelectorAll('#filesGrid .file-card').forEach(function (card) {
      if (!present[card.dataset.name]) card.classList.add('fading');
    });
    return new Promise(function (done) {
      setTimeout(function () {
        draw(searchTerm ? shownFiles : allFiles);
        if (searchTerm) runSearch();
        done();
      }, 300);
    });
  }

  function checkForUpdates() {
    if (document.hidden || isRefreshing) return Promise.resolve();
    isRefreshing = true;
    var headers = {};
    if (listingTag) headers['If-None-Match'] = listingTag;
    return fetch('/api/files?t=' + Date.now(), { headers: headers, cache: 'no-store' }).then(function (response) {
      if (response.status === 304) return null;
      if (!response.ok) throw new Error('HTTP ' + response.status);
      listingTag = response.headers.get('ETag');
      return response.json();
    }).then(function (files) {
      if (files === null) return undefined;
      if (!Array.isArray(files)) throw new Error('unexpected listing');
      return applyListing(files);
    }).catch(function (error) {
      console.log('Refresh error:', error);
    }).then(function () {
      isRefreshing = false;
    });
  }

  function startTimer(period) {
    if (pollTimer) clearInterval(pollTimer);
    pollTimer = setInterval(checkForUpdates, period);
  }

  document.addEventListener('visibilitychange', function () {
    if (document.hidden) {
      startTimer(REFRESH_MS_HIDDEN);
    } else {
      checkForUpdates();
      startTimer(REFRESH_MS_VISIBLE);
    }
  });

  // ---- search ---------------------------------------------------------------
  function extensionOf(name) {
    var dot = name.lastIndexOf('.');
    return dot === -1 ? name : name.slice(dot + 1);
  }
  function runSearch() {
    searchTerm = $('searchInput').value.trim().toLowerCase();
    $('clearSearchBtn').hidden = $('searchInput').value === '';
    if (!searchTerm) {
      $('searchResults').hidden = true;
      draw(allFiles);
      return;
    }
    var matches = allFiles.filter(function (f) {
      var name = String(f.name).toLowerCase();
      return name.indexOf(searchTerm) !== -1 || String(f.type).toLowerCase().indexOf(searchTerm) !== -1 ||
        extensionOf(name).indexOf(searchTerm) !== -1;
    });
    draw(matches);
    $('searchResults').textContent = matches.length + ' of ' + allFiles.length + ' files';
    $('searchResults').hidden = false;
  }
  function clearSearch() {
    $('searchInput').value = '';
    runSearch();
    $('searchInput').focus();
  }
  function startSearch() {
    var timer = null;
    $('searchInput').addEventListener('input', function () {
      $('clearSearchBtn').hidden = $('searchInput').value === '';
      clearTimeout(timer);
      timer = setTimeout(runSearch, SEARCH_DELAY_MS);
    });
    $('searchInput').addEventListener('keydown', function (event) {
      if (event.key === 'Escape') {
        event.preventDefault();
        event.stopPropagation();
        clearSearch();
      }
    });
    $('clearSearchBtn').addEventListener('click', clearSearch);
    document.addEventListener('keydown', function (event) {
      if ((event.ctrlKey || event.metaKey) && (event.key === 'f' || event.key === 'F')) {
        event.preventDefault();
        $('searchInput').focus();
        $('searchInput').select();
      }
    });
  }

  // ---- selection and ZIP ----------------------------------------------------
  $('gridSelectAll').addEventListener('change', function () {
    var on = this.checked;
    shownFiles.forEach(function (f) { setSelected(f.name, on); });
    refreshSelectionState();
  });
  $('listSelectAll').addEventListener('change', function () {
    var on = this.checked;
    presentNames().forEach(function (name) { setSelected(name, on); });
    refreshSelectionState();
  });
  $('downloadZipBtn').addEventListener('click', function () {
    if (selection.length === 0) return;
    window.tarnwellStartDownload('/download-zip?files=' + encodeURIComponent(selection.join(',')), '');
  });

  // ---- deleting ---------------------------------------------------------------
  function nodesFor(name) {
    return Array.prototype.filter.call(document.querySelectorAll('#filesGrid .file-card, #filesList .file-row'),
      function (node) { return node.dataset.name === name; });
  }
  function deleteFile(name) {
    if (!isAdmin) {
      alert('Only admin can delete files!');
      return;
    }
    if (!confirm('Are you sure you want to delete "' + name + '"?')) return;
    var nodes = nodesFor(name);
    nodes.forEach(function (n) { n.classList.add('fading'); });
    var restore = function () { nodes.forEach(function (n) { n.classList.remove('fading'); }); };
    postJson('/api/delete', { filename: name }).then(function (reply) {
      if (reply.ok) return checkForUpdates();
      restore();
      alert(reply.status === 403 ? 'Only admin can delete files!' : 'Failed to delete file');
      return undefined;
    }).catch(function (error) {
      restore();
      alert('Error: ' + error.message);
    });
  }
  $('deleteSelectedBtn').addEventListener('click', function () {
    if (selection.length === 0) return;
    if (!isAdmin) {
      alert('Only admin can delete files!');
      return;
    }
    if (!confirm('Are you sure you want to delete ' + selection.length + ' files?')) return;
    var names = selection.slice();
    names.forEach(function (name) { nodesFor(name).forEach(function (n) { n.classList.add('fading'); }); });
    setTimeout(function () {
      var chain = Promise.resolve();
      names.forEach(function (name) {
        chain = chain.then(function () {
          return postJson('/api/delete', { filename: name }).catch(function () { console.log('Failed to delete:', name); });
        });
      });
      chain.then(function () {
        selection = [];
        return checkForUpdates();
      });
    }, 300);
  });

  // ---- panels -------------------------------------------------------------------
  var PANELS = ['previewModal', 'commentsModal', 'editorModal'];
  // The panels cover the whole window, the sidebar included: they live in the body.
  PANELS.forEach(function (id) { document.body.appendChild($(id)); });
  function openPanel(id) {
    $(id).hidden = false;
    document.body.style.overflow = 'hidden';
  }
  function panelClosed() {
    var anyOpen = PANELS.some(function (id) { return !$(id).hidden; });
    if (!anyOpen) document.body.style.overflow = '';
  }
  function closePanel(id) {
    if ($(id).hidden) return;
    if (id === 'previewModal') closePreview();
    if (id === 'commentsModal') closeComments();
    if (id === 'editorModal') closeEditor();
  }
  PANELS.forEach(function (id) {
    $(id).addEventListener('click', function (event) { if (event.target === $(id)) closePanel(id); });
  });
  document.querySelectorAll('[data-close]').forEach(function (button) {
    button.addEventListener('click', function () { closePanel(button.getAttribute('data-close')); });
  });
  document.addEventListener('keydown', function (event) {
    if (event.key === 'Escape') PANELS.forEach(closePanel);
  });

  // Preview
  // Phones, and browsers that show no PDF inline (mobile chromium), get a
  // PDF's first page from the server, at screen size, with Open and Download
  // instead of the embedded viewer. Pictures are stepped through with the arrow keys, the
  // two buttons, or a swipe.
  var PHONE = window.matchMedia('(max-width: 640px)');
  var SWIPE_PX = 50;
  var previewFile = null;

  function showsPdfInline() { return !PHONE.matches && navigator.pdfViewerEnabled !== false; }

  function noPreview(name) {
    var box = el('div', 'no-preview');
    box.appendChild(icon('page'));
    box.appendChild(el('div', '', 'Preview not available'));
    box.appendChild(showFileName(el('div', 'no-preview-name'), name));
    return box;
  }
  function pdfFirstPage(file) {
    var url = fileUrl(file.name);
    var box = el('div', 'pdf-first-page');
    var page = el('img', 'pdf-page-image');
    page.alt = 'First page of ' + file.name;
    page.addEventListener('error', function () {
      page.replaceWith(el('div', 'pdf-page-missing', 'Preview not available'));
    });
    page.src = '/thumbnail/' + encodeURIComponent(file.name) + '?size=page';
    box.appendChild(page);
    var actions = el('div', 'pdf-page-actions');
    var open = el('a', 'btn btn-outline', 'Open');
    open.href = url;
    open.target = '_blank';
    open.rel = 'noopener';
    var download = el('a', 'btn btn-primary', 'Download');
    download.href = url;
    download.setAttribute('download', file.name);
    actions.appendChild(open);
    actions.appendChild(download);
    box.appendChild(actions);
    return box;
  }

  function pictures() { return shownFiles.filter(function (f) { return f.type === 'image'; }); }
  function stepPicture(by) {
    if (!previewFile || previewFile.type !== 'image') return;
    var list = pictures();
    var index = -1;
    for (var i = 0; i < list.length; i++) if (list[i].name === previewFile.name) index = i;
    var next = list[index + by];
    if (index === -1 || !next) return;
    releasePreview();
    openPreview(next);
  }
  function pictureNav(file) {
    var list = pictures();
    var index = -1;
    for (var i = 0; i < list.length; i++) if (list[i].name === file.name) index = i;
    var nav = el('div', 'preview-nav');
    var prev = el('button', 'preview-step prev', '\u2190');
    prev.type = 'button';
    prev.setAttribute('aria-label', 'Previous picture');
    prev.disabled = index <= 0;
    prev.addEventListener('click', function () { stepPicture(-1); });
    var next = el('button', 'preview-step next', '\u2192');
    next.type = 'button';
    next.setAttribute('aria-label', 'Next picture');
    next.disabled = index === -1 || index >= list.length - 1;
    next.addEventListener('click', function () { stepPicture(1); });
    nav.appendChild(prev);
    nav.appendChild(el('span', 'preview-count', (index + 1) + ' / ' + list.length));
    nav.appendChild(next);
    return nav;
  }

  function openPreview(file) {
    previewFile = file;
    var area = $('previewArea');
    area.textContent = '';
    var title = $('previewTitle');
    title.textContent = file.name;
    title.title = file.name;
    title.setAttribute('dir', 'auto');
    var download = $('previewDownload');
    download.href = fileUrl(file.name);
    download.setAttribute('download', file.name);
    var url = fileUrl(file.name);
    var lower = String(file.name).toLowerCase();
    $('previewModal').classList.remove('pdf-page-shown');
    var nav = $('previewNav');
    nav.textContent = '';
    nav.hidden = file.type !== 'image' || pictures().length < 2;
    if (file.type === 'image') {
      var img = el('img');
      img.alt = file.name;
      img.draggable = false;
      img.addEventListener('error', function () {
        img.replaceWith(noPreview(file.name));
      });
      img.src = url;
      area.appendChild(img);
      if (!nav.hidden) nav.appendChild(pictureNav(file));
    } else if (isTxt(file.name)) {
      var box = el('div', 'text-preview');
      box.appendChild(el('div', 'text-preview-header', 'Text Preview'));
      var pre = el('pre', '', 'Loading...');
      box.appendChild(pre);
      area.appendChild(box);
      fetch(url).then(function (response) {
        if (!response.ok) throw new Error('Failed to load text preview');
        return response.text();
      }).then(function (text) { pre.textContent = text; })
        .catch(function (error) { pre.textContent = 'Preview error: ' + error.message; });
    } else if (file.type === 'video') {
      var video = el('video');
      video.controls = true;
      video.preload = 'metadata';
      video.playsInline = true;
      video.setAttribute('playsinline', '');
      video.src = url;
      area.appendChild(video);
    } else if (file.type === 'audio') {
      var audio = el('audio');
      audio.controls = true;
      audio.preload = 'metadata';
      audio.src = url;
      area.appendChild(audio);
    } else if (file.type === 'document' && /\.pdf$/.test(lower)) {
      if (showsPdfInline()) {
        var frame = el('iframe');
        frame.title = file.name;
        frame.src = url + '#toolbar=1&navpanes=1';
        area.appendChild(frame);
      } else {
        area.appendChild(pdfFirstPage(file));
        $('previewModal').classList.add('pdf-page-shown');
      }
    } else {
      area.appendChild(noPreview(file.name));
    }
    openPanel('previewModal');
  }
  function releasePreview() {
    var area = $('previewArea');
    area.querySelectorAll('video, audio').forEach(function (media) {
      media.pause();
      media.removeAttribute('src');
      media.load();
    });
    area.querySelectorAll('img, iframe').forEach(function (node) { node.removeAttribute('src'); });
    area.textContent = '';
  }
  function closePreview() {
    releasePreview();
    previewFile = null;
    $('previewModal').hidden = true;
    panelClosed();
  }

  document.addEventListener('keydown', function (event) {
    if ($('previewModal').hidden || event.altKey || event.ctrlKey || event.metaKey) return;
    // Arrows in a text field move its caret, and a panel over the preview keeps them.
    if (event.target.closest && event.target.closest('input, textarea, select, [contenteditable]')) return;
    if (!$('commentsModal').hidden || !$('editorModal').hidden) return;
    if (event.key === 'ArrowRight') stepPicture(1);
    if (event.key === 'ArrowLeft') stepPicture(-1);
  });
  (function watchSwipes() {
    var area = $('previewArea');
    var from = null;
    area.addEventListener('touchstart', function (event) {
      from = event.touches.length === 1 ? { x: event.touches[0].clientX, y: event.touches[0].clientY } : null;
    }, { passive: true });
    area.addEventListener('touchend', function (event) {
      if (!from || !event.changedTouches.length) return;
      var dx = event.changedTouches[0].clientX - from.x;
      var dy = event.changedTouches[0].clientY - from.y;
      from = null;
      if (Math.abs(dx) < SWIPE_PX || Math.abs(dx) < Math.abs(dy)) return;
      stepPicture(dx < 0 ? 1 : -1);
    });
    area.addEventListener('touchcancel', function () { from = null; });
  })();

  // Comments
  function renderComments(comments) {
    var list = $('commentsList');
    list.textContent = '';
    $('commentsSelectAll').checked = false;
    $('deleteCommentsBtn').disabled = true;
    if (!comments.length) {
      list.appendChild(el('div', 'comments-note', 'No comments yet. Start the discussion.'));
      return;
    }
    comments.forEach(function (comment) {
      var item = el('div', 'comment-item');
      var top = el('div', 'comment-top');
      if (isAdmin) {
        var tick = el('input', 'file-checkbox');
        tick.type = 'checkbox';
        tick.addEventListener('change', function () {
          var index = selectedCommentIds.indexOf(comment.id);
          if (tick.checked && index === -1) selectedCommentIds.push(comment.id);
          if (!tick.checked && index !== -1) selectedCommentIds.splice(index, 1);
          $('deleteCommentsBtn').disabled = selectedCommentIds.length === 0;
          $('commentsSelectAll').checked = selectedCommentIds.length === comments.length;
        });
        tick.dataset.commentId = comment.id;
        top.appendChild(tick);
      }
      top.appendChild(el('span', 'comment-author', comment.author || 'Unknown'));
      top.appendChild(el('span', 'comment-date', comment.created_at || ''));
      if (isAdmin) {
        var remove = el('button', 'btn btn-ghost btn-sm', 'Delete');
        remove.type = 'button';
        remove.addEventListener('click', function () {
          if (confirm('Delete this comment?')) deleteComments([comment.id]);
        });
        top.appendChild(remove);
      }
      item.appendChild(top);
      item.appendChild(el('div', 'comment-text', comment.text || comment.comment || ''));
      list.appendChild(item);
    });
    list.scrollTop = list.scrollHeight;
  }
  function loadComments() {
    var name = commentFile;
    var list = $('commentsList');
    list.textContent = '';
    list.appendChild(el('div', 'comments-note', 'Loading comments...'));
    return fetch('/api/file-comments?filename=' + encodeURIComponent(name)).then(function (response) {
      return response.json().then(function (data) { return { ok: response.ok, data: data || {} }; });
    }).then(function (reply) {
      if (name !== commentFile) return;
      if (!reply.ok || reply.data.success === false) throw new Error(reply.data.error || 'Failed to load comments');
      renderComments(Array.isArray(reply.data.comments) ? reply.data.comments : []);
    }).catch(function (error) {
      if (name !== commentFile) return;
      list.textContent = '';
      list.appendChild(el('div', 'comments-note', 'Error loading comments: ' + error.message));
    });
  }
  function openComments(name) {
    commentFile = name;
    selectedCommentIds = [];
    titled($('commentsTitle'), 'Comments: ', name);
    $('commentsAdmin').hidden = !isAdmin;
    openPanel('commentsModal');
    loadComments();
  }
  function closeComments() {
    $('commentInput').value = '';
    selectedCommentIds = [];
    commentFile = null;
    $('commentsModal').hidden = true;
    panelClosed();
  }
  function deleteComments(ids) {
    if (!isAdmin) {
      alert('Only admin can delete comments.');
      return;
    }
    postJson('/api/file-comments/delete', { filename: commentFile, comment_ids: ids }).then(function (reply) {
      if (!reply.ok || reply.data.success === false) {
        alert('Error deleting comments: ' + (reply.data.error || 'Failed to delete comments'));
        return undefined;
      }
      selectedCommentIds = [];
      loadComments();
      return checkForUpdates();
    }).catch(function (error) { alert('Error deleting comments: ' + error.message); });
  }
  $('commentsSelectAll').addEventListener('change', function () {
    var on = this.checked;
    selectedCommentIds = [];
    $('commentsList').querySelectorAll('input[data-comment-id]').forEach(function (tick) {
      tick.checked = on;
      if (on) selectedCommentIds.push(tick.dataset.commentId);
    });
    $('deleteCommentsBtn').disabled = selectedCommentIds.length === 0;
  });
  $('deleteCommentsBtn').addEventListener('click', function () {
    if (!isAdmin) {
      alert('Only admin can delete comments.');
      return;
    }
    if (selectedCommentIds.length === 0) return;
    if (confirm('Delete selected comments?')) deleteComments(selectedCommentIds.slice());
  });
  $('addCommentBtn').addEventListener('click', function () {
    var text = $('commentInput').value.trim();
    if (!text) {
      alert('Please write a comment first.');
      return;
    }
    var button = $('addCommentBtn');
    button.textContent = 'Adding...';
    button.disabled = true;
    postJson('/api/file-comments', { filename: commentFile, comment: text }).then(function (reply) {
      if (!reply.ok || reply.data.success === false) {
        alert('Error adding comment: ' + (reply.data.error || 'Failed to add comment'));
        return undefined;
      }
      $('commentInput').value = '';
      loadComments();
      return checkForUpdates();
    }).catch(function (error) {
      alert('Error adding comment: ' + error.message);
    }).then(function () {
      button.textContent = 'Add Comment';
      button.disabled = false;
    });
  });

  // Editor
  function openEditor(name) {
    editedFile = name;
    var text = $('editorText');
    titled($('editorTitle'), 'Editing: ', name);
    text.value = 'Loading...';
    text.disabled = true;
    openPanel('editorModal');
    postJson('/api/text-file/read', { filename: name }).then(function (reply) {
      if (editedFile !== name) return;
      if (!reply.ok || reply.data.success === false) throw new Error(reply.data.error || 'Failed to load text file');
      text.value = typeof reply.data.content === 'string' ? reply.data.content : '';
      text.disabled = false;
      text.focus();
    }).catch(function (error) {
      if (editedFile !== name) return;
      text.value = '';
      alert('Open TXT failed: ' + error.message);
      closeEditor();
    });
  }
  function closeEditor() {
    editedFile = null;
    $('editorText').value = '';
    $('editorModal').hidden = true;
    panelClosed();
  }
  $('editorCloseBtn').addEventListener('click', closeEditor);
  $('editorSaveBtn').addEventListener('click', function () {
    if (!editedFile) return;
    var button = $('editorSaveBtn');
    button.textContent = 'Saving...';
    button.disabled = true;
    postJson('/api/text-file/save', { filename: editedFile, content: $('editorText').value }).then(function (reply) {
      if (!reply.ok || reply.data.success === false) {
        alert('Save TXT failed: ' + refusalOr(reply, 'Save failed'));
        return;
      }
      checkForUpdates();
      alert('Saved successfully');
    }).catch(function (error) {
      alert('Save TXT failed: ' + error.message);
    }).then(function () {
      button.textContent = 'Save';
      button.disabled = false;
    });
  });

  // New TXT
  $('newTxtBtn').addEventListener('click', function () {
    var answer = prompt('Enter text file name (.txt):', 'new-file.txt');
    if (answer === null) return;
    var name = answer.trim();
    if (!name) return;
    if (!/\.txt$/i.test(name)) name += '.txt';
    postJson('/api/text-file/create', { filename: name, content: '' }).then(function (reply) {
      if (!reply.ok || reply.data.success === false) {
        var error = refusalOr(reply, 'Could not create file');
        if (String(error).indexOf('already exists') !== -1) {
          alert('A .txt file with this name already exists. Please choose a different name.');
        } else {
          alert('Create TXT failed: ' + error);
        }
        return undefined;
      }
      var created = reply.data.filename || name;
      return checkForUpdates().then(function () { openEditor(created); });
    }).catch(function (error) { alert('Create TXT failed: ' + error.message); });
  });

  // ---- start ------------------------------------------------------------------
  $('gridViewBtn').addEventListener('click', function () { chooseView('grid'); });
  $('listViewBtn').addEventListener('click', function () { chooseView('list'); });

  function start() {
    var preference = null;
    try {
      preference = localStorage.getItem(VIEW_KEY);
    } catch (error) {
      console.log('View preference not read:', error);
    }
    setView(preference === 'list' ? 'list' : 'grid');
    fetch('/api/check-admin').then(function (r) { return r.json(); }).then(function (state) {
      if (!state || state.is_admin !== true) return;
      isAdmin = true;
      $('adminBadge').hidden = false;
      $('deleteSelectedBtn').hidden = false;
      if (allFiles.length || firstPollDone) draw(shownFiles);
    }).catch(function (error) { console.log('Admin check failed:', error); });
    checkForUpdates().then(function () {
      startTimer(document.hidden ? REFRESH_MS_HIDDEN : REFRESH_MS_VISIBLE);
      startSearch();
    });
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
