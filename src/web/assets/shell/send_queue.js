// The browser-side queue through which pages hand dropped files to the send
// page: one IndexedDB store of records {name, type, lastModified, blob}.
var SendQueue = (function () {
  'use strict';
  var DB_NAME = 'tarnwell_send_queue_v1';
  var STORE = 'files';

  function open() {
    return new Promise(function (resolve, reject) {
      var request = indexedDB.open(DB_NAME, 1);
      request.onupgradeneeded = function () {
        var db = request.result;
        if (!db.objectStoreNames.contains(STORE)) db.createObjectStore(STORE, { autoIncrement: true });
      };
      request.onsuccess = function () { resolve(request.result); };
      request.onerror = function () { reject(request.error); };
    });
  }

  // Empties the queue and adds one record per file, in the order given;
  // resolves when the transaction has completed.
  function replaceWith(files) {
    return open().then(function (db) {
      return new Promise(function (resolve, reject) {
        var tx = db.transaction(STORE, 'readwrite');
        var store = tx.objectStore(STORE);
        store.clear();
        Array.prototype.forEach.call(files, function (file) {
          store.add({ name: file.name, type: file.type || '', lastModified: file.lastModified, blob: file });
        });
        tx.oncomplete = function () { db.close(); resolve(); };
        tx.onerror = function () { db.close(); reject(tx.error); };
        tx.onabort = function () { db.close(); reject(tx.error || new Error('transaction aborted')); };
      });
    });
  }

  // Every queued record in key order as a File; the queue is emptied.
  function takeAll() {
    return open().then(function (db) {
      return new Promise(function (resolve, reject) {
        var tx = db.transaction(STORE, 'readwrite');
        var store = tx.objectStore(STORE);
        var files = [];
        var cursor = store.openCursor();
        cursor.onsuccess = function () {
          var c = cursor.result;
          if (c) {
            var r = c.value || {};
            files.push(new File([r.blob], r.name, {
              type: r.type || '',
              lastModified: typeof r.lastModified === 'number' ? r.lastModified : Date.now(),
            }));
            c.continue();
          } else {
            store.clear();
          }
        };
        tx.oncomplete = function () { db.close(); resolve(files); };
        tx.onerror = function () { db.close(); reject(tx.error); };
        tx.onabort = function () { db.close(); reject(tx.error || new Error('transaction aborted')); };
      });
    });
  }

  return { replaceWith: replaceWith, takeAll: takeAll };
})();

// A file dropped outside a drop area is never opened by the browser.
function installDropGuard() {
  ['dragover', 'drop'].forEach(function (type) {
    window.addEventListener(type, function (event) { event.preventDefault(); }, true);
  });
}
