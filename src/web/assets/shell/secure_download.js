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

  // Files up to this size are gathered by the page, which shows their
  // progress; larger ones go to the browser's downloads, which write them to
  // disk as they come at the network's speed (a Blob this large costs the
  // page memory and time, and chromium cancels saving one from 384 MiB).
  var PAGE_SAVE_BYTES = 64 * 1024 * 1024;
  // A transfer with no byte for this long has lost its connection.
  var STALL_MS = 10000;
  // While the network is gone, how often the page asks again.
  var RETRY_MS = 2000;
  // How long a frame that handed a download to the browser is kept; the
  // download itself goes on without it.
  var FRAME_LIFE_MS = 10 * 60 * 1000;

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
      // The bar keeps what has arrived while the page waits.
      waiting: function (message) {
        text.textContent = message;
      },
      handedOver: function (message) {
        row.classList.add('download-handed-over');
        text.textContent = message;
        bar.remove();
        actions.textContent = '';
        var dismiss = node('button', 'download-dismiss', 'Close');
        dismiss.type = 'button';
        dismiss.addEventListener('click', close);
        actions.appendChild(dismiss);
        setTimeout(function () { if (!row.classList.contains('download-failed')) close(); }, 8000);
      },
      done: function () {
        row.classList.add('download-done');
        text.textContent = 'Downloaded ' + name;
        bar.remove();
        actions.textContent = '';
        setTimeout(close, 4000);
      },
      failed: function (message, plainUrl) {
        if (!row.isConnected) panel().appendChild(row);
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

  // The file's whole size from a ranged answer ("bytes 0-0/1234"), or from its
  // length when the route sent the whole file.
  function wholeSize(response) {
    var range = /\/(\d+)\s*$/.exec(response.headers.get('Content-Range') || '');
    if (response.status === 206 && range) return Number(range[1]);
    var length = response.headers.get('Content-Length');
    return length && !response.headers.get('Content-Encoding') ? Number(length) : 0;
  }

  // Downloads the browser itself takes over. A navigation that the server
  // answers as an attachment becomes a download on the page's own connection,
  // so the certificate the user accepted holds. The browser shows its
  // progress; an answer that is a page instead (an error) loads into the
  // frame, and the page reports it.
  var frames = [];
  function handOver(url, shownName, view, startedText) {
    var now = Date.now();
    frames = frames.filter(function (f) {
      if (now - f.started < FRAME_LIFE_MS) return true;
      f.frame.remove();
      return false;
    });
    var frame = document.createElement('iframe');
    frame.hidden = true;
    frame.setAttribute('aria-hidden', 'true');
    frame.tabIndex = -1;
    frame.title = 'Download of ' + shownName;
    frame.addEventListener('load', function () {
      var text = '';
      try { text = frame.contentDocument && frame.contentDocument.body ? frame.contentDocument.body.innerText : ''; } catch (e) { /* not readable */ }
      var code = /Error code:\s*(\d+)/.exec(text);
      var message = /Message:\s*([^\n]+)/.exec(text);
      // The server's own words first: they name what went wrong.
      var reason = message ? message[1].trim().replace(/\.$/, '') :
        (code ? httpReason(Number(code[1])) : 'the computer did not send the file');
      view.failed('Download failed: ' + shownName + ' (' + reason + '). Nothing was saved.', '');
      frame.remove();
    });
    frame.src = url;
    document.body.appendChild(frame);
    frames.push({ frame: frame, started: now });
    view.handedOver(startedText);
    return true;
  }

  // Fetches `url` on the page's own connection and saves it as `name` (or the
  // name the answer gives). Files small enough to hold are gathered by the
  // page, with its progress, and survive a lost connection: a transfer that
  // stops moving is taken up again from the bytes already here once the
  // network answers. Larger ones are handed to the browser's downloads.
  // Resolves true once handed to the browser, false when cancelled or failed;
  // the page says which either way.
  function download(url, name) {
    var shownName = name || decodeURIComponent(String(url).split('?')[0].split('/').pop() || 'download');
    var view = entry(shownName);
    var controller = null;
    var cancelled = false;
    var settle;
    var result = new Promise(function (resolve) { settle = resolve; });
    var received = 0;
    var total = 0;
    var pieces = [];
    var parts = [];
    var pending = 0;
    var type = '';
    var finalName = name;
    var retryTimer = 0;
    var stallTimer = 0;

    function finish(ok) {
      clearTimeout(retryTimer);
      clearTimeout(stallTimer);
      parts = [];
      pieces = [];
      settle(ok);
    }
    function fail(reason, plainUrl) {
      view.failed('Download failed: ' + shownName + ' (' + reason + '). Nothing was saved.', plainUrl || '');
      finish(false);
    }
    view.cancel.addEventListener('click', function () {
      cancelled = true;
      if (controller) controller.abort();
      view.failed('Download cancelled: ' + shownName + '. Nothing was saved.', '');
      finish(false);
    });

    // No byte for STALL_MS is a lost connection, whatever the socket says.
    function watch() {
      clearTimeout(stallTimer);
      stallTimer = setTimeout(function () { if (controller) controller.abort(new Error('stalled')); }, STALL_MS);
    }

    // Waits for the network: a request every RETRY_MS that asks only for the
    // bytes still missing, so nothing moves until the computer answers.
    function waitForNetwork() {
      var due = Date.now() + RETRY_MS;
      function tick() {
        if (cancelled) return;
        var left = Math.ceil((due - Date.now()) / 1000);
        if (left <= 0) { attempt(); return; }
        view.waiting(shownName + ': Connection lost. Waiting for the network… retrying in ' + left + ' s');
        retryTimer = setTimeout(tick, Math.min(1000, due - Date.now()));
      }
      tick();
    }

    function attempt() {
      if (cancelled) return;
      controller = new AbortController();
      var headers = received > 0 ? { Range: 'bytes=' + received + '-' } : {};
      var final = false;
      watch();
      fetch(url, { signal: controller.signal, credentials: 'same-origin', cache: 'no-store', headers: headers })
        .then(function (response) {
          if (!response.ok) {
            final = true;
            throw new Error(httpReason(response.status));
          }
          if (received > 0 && response.status !== 206) {
            // The whole file came again: start over from its first byte.
            received = 0; parts = []; pieces = []; pending = 0;
          }
          var size = wholeSize(response);
          if (total > 0 && size > 0 && size !== total) {
            final = true;
            throw new Error('the file changed on the computer while it was downloading');
          }
          if (!total) total = size;
          if (!finalName) finalName = dispositionName(response.headers.get('Content-Disposition')) || shownName;
          if (!type) type = response.headers.get('Content-Type') || 'application/octet-stream';
          view.progress(received, total);
          var reader = response.body.getReader();
          function next() {
            return reader.read().then(function (step) {
              if (step.done) return;
              watch();
              parts.push(step.value);
              pending += step.value.byteLength;
              received += step.value.byteLength;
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
          clearTimeout(stallTimer);
          if (cancelled) return;
          if (total > 0 && received < total) { waitForNetwork(); return; }
          pieces.push(new Blob(parts));
          parts = [];
          var blob = new Blob(pieces, { type: type });
          pieces = [];
          if (total > 0 && blob.size !== total) throw new Error('the browser could not hold the whole file');
          save(blob, finalName);
          view.done();
          finish(true);
        })
        .catch(function (error) {
          clearTimeout(stallTimer);
          if (cancelled) return;
          if (final) { fail(error.message); return; }
          if (error && (error.name === 'QuotaExceededError' || error.name === 'NotReadableError' || error.name === 'RangeError')) {
            fail('the file is too large for this browser to hold', plainAddress(url));
            return;
          }
          if (error && error.message === 'the browser could not hold the whole file') {
            fail(error.message, plainAddress(url));
            return;
          }
          // A broken or stalled connection: keep what arrived and try again.
          waitForNetwork();
        });
    }

    // One byte first: it tells the size, the name and whether the computer
    // will send the file at all.
    controller = new AbortController();
    watch();
    fetch(url, { signal: controller.signal, credentials: 'same-origin', cache: 'no-store', headers: { Range: 'bytes=0-0' } })
      .then(function (response) {
        clearTimeout(stallTimer);
        if (!response.ok) {
          fail(httpReason(response.status));
          return;
        }
        total = wholeSize(response);
        finalName = finalName || dispositionName(response.headers.get('Content-Disposition')) || shownName;
        // A route without ranges answers with the whole file: it is fetched
        // again below, from its first byte.
        response.body.cancel();
        if (cancelled) return;
        if (!total || total > PAGE_SAVE_BYTES) {
          handOver(url, finalName, view, finalName + (total ? ' (' + sizeText(total) + ')' : '') +
            ' is downloading in your browser; its downloads show the progress.');
          finish(true);
          return;
        }
        attempt();
      })
      .catch(function () {
        clearTimeout(stallTimer);
        if (cancelled) return;
        // The computer could not be reached: wait for it as a broken transfer does.
        waitForNetwork();
      });
    return result;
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

  // A player's own Download goes through the browser's download manager, which
  // refuses the certificate on https; the pages offer their own Download
  // instead, so the player's is taken away there.
  function withoutPlayerDownload(root) {
    if (!root.querySelectorAll) return;
    var players = root.matches && root.matches('video, audio') ? [root] : [];
    Array.prototype.push.apply(players, root.querySelectorAll('video, audio'));
    players.forEach(function (player) {
      if (player.controlsList && !player.controlsList.contains('nodownload')) player.controlsList.add('nodownload');
    });
  }
  if (pageIsSecure()) {
    var startWatching = function () {
      withoutPlayerDownload(document.body);
      new MutationObserver(function (changes) {
        changes.forEach(function (change) {
          Array.prototype.forEach.call(change.addedNodes, withoutPlayerDownload);
        });
      }).observe(document.body, { childList: true, subtree: true });
    };
    if (document.body) startWatching();
    else document.addEventListener('DOMContentLoaded', startWatching);
  }

  window.tarnwellDownload = download;
  // Starts a download the page offers: fetched by the page on https, a plain
  // navigation otherwise.
  window.tarnwellStartDownload = function (url, name) {
    if (pageIsSecure()) {
      // An archive is made as it is sent and has no ranges: the browser takes
      // it from the first byte.
      var shownName = name || 'the ZIP';
      return Promise.resolve(handOver(url, shownName, entry(shownName),
        'Preparing ' + shownName + '… your browser shows the download when it starts.'));
    }
    window.location.href = url;
    return Promise.resolve(true);
  };
})();
