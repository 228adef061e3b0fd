// Downloads on a page served over https. The browser's download manager
// fetches an a[download] link again on a connection of its own, which does not
// carry the user's choice to continue past the certificate warning, so there it
// fails. On https the page therefore fetches the bytes itself, gathers them in a
// Blob (chromium keeps large Blobs on disk) and hands that to the browser under
// the file's name. Nothing is handed over unless every byte arrived: a
// cancelled or broken download saves no file. Plain-HTTP pages keep their links.
(function () {
  if (window.tarnwellDownload) return;
  // Received bytes are handed to the browser's Blob storage in pieces of this
  // size, so the page holds little more than this in its own memory.
  var FOLD_BYTES = 16 * 1024 * 1024;

  // Chromium cancels saving a Blob much larger than this from a page (it
  // failed from 384 MiB where it was measured) while the page cannot tell, so
  // larger files are left to the plain address.
  var MAX_BLOB_BYTES = 256 * 1024 * 1024;

  function pageIsSecure() { return location.protocol === 'https:'; }

  function plainAddress(url) {
    var u = new URL(url, location.href);
    u.protocol = 'http:';
    return u.href;
  }

  // The name from a Content-Disposition header: filename* (UTF-8) first.
  function dispositionName(header) {
    if (!header) return '';
    var star = /filename\*\s*=\s*UTF-8''([^;]+)/i.exec(header);
    if (star) {
      try { return decodeURIComponent(star[1].trim()); } catch (e) { /* fall back on filename */ }
    }
    var plain = /filename\s*=\s*"([^"]*)"/i.exec(header) || /filename\s*=\s*([^;]+)/i.exec(header);
    if (!plain) return '';
    try { return decodeURIComponent(plain[1].trim()); } catch (e) { return plain[1].trim(); }
  }

  function sizeText(bytes) {
    if (bytes < 1024 * 1024) return Math.max(1, Math.round(bytes / 1024)) + ' KB';
    if (bytes < 1024 * 1024 * 1024) return (bytes / (1024 * 1024)).toFixed(1) + ' MB';
    return (bytes / (1024 * 1024 * 1024)).toFixed(2) + ' GB';
  }

  function node(tag, className, text) {
    var n = document.createElement(tag);
    if (className) n.className = className;
    if (text !== undefined) n.textContent = text;
    return n;
  }

  function panel() {
    var box = document.getElementById('downloadStatus');
    if (box) return box;
    box = node('div', 'download-status');
    box.id = 'downloadStatus';
    box.setAttribute('role', 'status');
    box.setAttribute('aria-live', 'polite');
    box.style.cssText = 'position:fixed;left:12px;right:12px;bottom:12px;z-index:10000;display:flex;' +
      'flex-direction:column;gap:8px;max-width:480px;margin:0 auto;pointer-events:none;';
    document.body.appendChild(box);
    return box;
  }

  function entry(name) {
    var row = node('div', 'download-entry');
    row.style.cssText = 'pointer-events:auto;background:#1f2937;color:#fff;border-radius:10px;padding:10px 12px;' +
      'font:14px/1.4 system-ui,sans-serif;box-shadow:0 4px 16px rgba(0,0,0,.3);word-break:break-word;';
    var text = node('div', 'download-text', 'Downloading ' + name + '…');
    var bar = node('progress', 'download-progress');
    bar.max = 1;
    bar.style.cssText = 'width:100%;height:6px;margin-top:6px;';
    var actions = node('div', 'download-actions');
    actions.style.cssText = 'display:flex;gap:12px;justify-content:flex-end;margin-top:6px;';
    var cancel = node('button', 'download-cancel', 'Cancel');
    cancel.type = 'button';
    actions.appendChild(cancel);
    row.appendChild(text);
    row.appendChild(bar);
    row.appendChild(actions);
    panel().appendChild(row);
    function close() { row.remove(); }
    return {
      row: row,
      cancel: cancel,
      progress: function (received, total) {
        if (total > 0) {
          bar.value = Math.min(1, received / total);
          text.textContent = 'Downloading ' + name + '… ' + Math.floor((received / total) * 100) + '% of ' + sizeText(total);
        } else {
          bar.removeAttribute('value');
          text.textContent = 'Downloading ' + name + '… ' + sizeText(received);
        }
      },
      done: function () {
        row.classList.add('download-done');
        text.textContent = 'Downloaded ' + name;
        bar.remove();
        actions.textContent = '';
        setTimeout(close, 4000);
      },
      failed: function (message, plainUrl) {
        row.classList.add('download-failed');
        row.style.background = '#991b1b';
        text.textContent = message;
        bar.remove();
        actions.textContent = '';
        if (plainUrl) {
          var plain = node('a', 'download-plain', 'Use the plain address');
          plain.href = plainUrl;
          plain.style.color = '#fff';
          actions.appendChild(plain);
        }
        var dismiss = node('button', 'download-dismiss', 'Close');
        dismiss.type = 'button';
        dismiss.addEventListener('click', close);
        actions.appendChild(dismiss);
      },
    };
  }

  function save(blob, name) {
    var url = URL.createObjectURL(blob);
    var link = document.createElement('a');
    link.href = url;
    link.download = name;
    link.style.display = 'none';
    link.setAttribute('data-page-download', '');
    document.body.appendChild(link);
    link.click();
    link.remove();
    // The browser reads the Blob after the click returns; give it time.
    setTimeout(function () { URL.revokeObjectURL(url); }, 60000);
  }

  function httpReason(status) {
    if (status === 404) return 'the file is no longer on the computer';
    if (status === 403 || status === 401) return 'this device may not download it';
    return 'the computer answered ' + status;
  }

  // Fetches `url` on the page's own connection and saves it as `name` (or the
  // name the answer gives). Resolves true once handed to the browser, false
  // when cancelled or failed; the page says which either way.
  function download(url, name) {
    var shownName = name || decodeURIComponent(String(url).split('?')[0].split('/').pop() || 'download');
    var view = entry(shownName);
    var controller = new AbortController();
    var cancelled = false;
    view.cancel.addEventListener('click', function () {
      cancelled = true;
      controller.abort();
    });
    var received = 0;
    var total = 0;
    var pieces = [];
    var parts = [];
    var pending = 0;
    var type = '';
    var finalName = name;
    var httpFailure = false;
    var tooLarge = false;
    return fetch(url, { signal: controller.signal, credentials: 'same-origin', cache: 'no-store' })
      .then(function (response) {
        if (!response.ok) {
          httpFailure = true;
          throw new Error(httpReason(response.status));
        }
        if (!finalName) finalName = dispositionName(response.headers.get('Content-Disposition')) || shownName;
        type = response.headers.get('Content-Type') || 'application/octet-stream';
        var length = response.headers.get('Content-Length');
        total = length && !response.headers.get('Content-Encoding') ? Number(length) : 0;
        if (total > MAX_BLOB_BYTES) {
          tooLarge = true;
          controller.abort();
          throw new Error('too large');
        }
        view.progress(0, total);
        var reader = response.body.getReader();
        function next() {
          return reader.read().then(function (step) {
            if (step.done) return;
            parts.push(step.value);
            pending += step.value.byteLength;
            received += step.value.byteLength;
            if (received > MAX_BLOB_BYTES) {
              tooLarge = true;
              controller.abort();
              throw new Error('too large');
            }
            if (pending >= FOLD_BYTES) {
              pieces.push(new Blob(parts));
              parts = [];
              pending = 0;
            }
            view.progress(received, total);
            return next();
          });
        }
        return next();
      })
      .then(function () {
        if (total > 0 && received !== total) throw new Error('the transfer stopped after ' + sizeText(received) + ' of ' + sizeText(total));
        pieces.push(new Blob(parts));
        parts = [];
        var blob = new Blob(pieces, { type: type });
        pieces = [];
        if (total > 0 && blob.size !== total) throw new Error('the browser could not hold the whole file');
        save(blob, finalName);
        view.done();
        return true;
      })
      .catch(function (error) {
        parts = [];
        pieces = [];
        if (tooLarge) {
          view.failed(shownName + ' is too large for this browser to save from the secure address' +
            (total > 0 ? ' (' + sizeText(total) + ')' : '') + '. Nothing was saved; the plain address can download it.',
            plainAddress(url));
        } else if (cancelled) {
          view.failed('Download cancelled: ' + shownName + '. Nothing was saved.', '');
        } else {
          var reason = error && error.message ? error.message : 'the connection broke';
          if (error && error.name === 'TypeError') reason = 'the connection broke';
          if (error && (error.name === 'QuotaExceededError' || error.name === 'NotReadableError' || error.name === 'RangeError')) {
            reason = 'the file is too large for this browser to hold';
          }
          view.failed('Download failed: ' + shownName + ' (' + reason + '). Nothing was saved.',
            httpFailure ? '' : plainAddress(url));
        }
        return false;
      });
  }

  // Same-origin a[download] links are fetched by the page on https. Runs in the
  // capture phase, before handlers that stop the click from spreading.
  function onClick(event) {
    if (!pageIsSecure() || event.defaultPrevented || event.button !== 0) return;
    if (event.ctrlKey || event.metaKey || event.shiftKey || event.altKey) return;
    var link = event.target && event.target.closest ? event.target.closest('a[download]') : null;
    if (!link || link.hasAttribute('data-page-download')) return;
    var href = link.href;
    if (!href) return;
    var target = new URL(href, location.href);
    // blob: and data: links are the page's own bytes already.
    if (target.protocol !== location.protocol || target.origin !== location.origin) return;
    event.preventDefault();
    download(target.href, link.getAttribute('download') || '');
  }
  window.addEventListener('click', onClick, true);

  window.tarnwellDownload = download;
  // Starts a download the page offers: fetched by the page on https, a plain
  // navigation otherwise.
  window.tarnwellStartDownload = function (url, name) {
    if (pageIsSecure()) return download(url, name || '');
    window.location.href = url;
    return Promise.resolve(true);
  };
})();
