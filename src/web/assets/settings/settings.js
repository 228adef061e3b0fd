// The port field enables "Save Port" only for a changed, valid port and
// shows the restart warning while it differs from the running setting; the
// chat wipe asks twice before it sends anything.
(function () {
  'use strict';
  var input = document.getElementById('portInput');
  if (!input) return;
  var saveBtn = document.getElementById('saveBtn');
  var saveStatus = document.getElementById('saveStatus');
  var warning = document.getElementById('restartWarning');
  var wipeBtn = document.getElementById('deleteAllChatsBtn');
  var wipeStatus = document.getElementById('deleteChatsStatus');
  var currentPort = parseInt(input.getAttribute('data-port'), 10);

  function setStatus(element, text, kind) {
    element.textContent = text;
    element.classList.remove('success', 'error');
    if (kind) element.classList.add(kind);
  }

  function fieldPort() {
    var value = parseInt(input.value, 10);
    return isNaN(value) ? 0 : value;
  }

  function onEdit() {
    var port = fieldPort();
    var changed = port !== currentPort;
    var valid = port >= 1024 && port <= 65535;
    saveBtn.disabled = !(changed && valid);
    warning.classList.toggle('show', changed);
    setStatus(saveStatus, '', null);
  }

  function postJson(url, body) {
    return fetch(url, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body)
    }).then(function (response) {
      return response.json().catch(function () { return { success: false, error: 'HTTP ' + response.status }; });
    });
  }

  function savePort() {
    var port = fieldPort();
    saveBtn.disabled = true;
    setStatus(saveStatus, 'Saving...', null);
    postJson('/api/settings', { port: port }).then(function (reply) {
      if (reply && reply.success === true) {
        currentPort = port;
        setStatus(saveStatus, reply.message, 'success');
        warning.classList.remove('show');
        saveBtn.textContent = 'Saved';
        setTimeout(function () { saveBtn.textContent = 'Save Port'; }, 2000);
      } else {
        throw new Error((reply && reply.error) || 'Save failed');
      }
    }).catch(function (error) {
      setStatus(saveStatus, 'Error: ' + error.message, 'error');
      saveBtn.textContent = 'Save Port';
      saveBtn.disabled = false;
    });
  }

  function deleteAllChats() {
    if (!window.confirm('Delete ALL chat messages for all users? This cannot be undone.')) return;
    if (!window.confirm('Are you absolutely sure?')) return;
    wipeBtn.disabled = true;
    wipeBtn.textContent = 'Deleting...';
    setStatus(wipeStatus, '', null);
    postJson('/api/chat/delete-all-admin', { confirm: true }).then(function (reply) {
      if (!reply || reply.success !== true) throw new Error((reply && reply.error) || 'Delete failed');
      var count = reply.deleted_count === undefined || reply.deleted_count === null ? 0 : reply.deleted_count;
      setStatus(wipeStatus, 'Deleted ' + count + ' message(s).', 'success');
      wipeBtn.textContent = 'Deleted';
    }).catch(function (error) {
      setStatus(wipeStatus, 'Error: ' + error.message, 'error');
      wipeBtn.textContent = 'Delete all chat messages';
      wipeBtn.disabled = false;
    });
  }

  input.addEventListener('input', onEdit);
  saveBtn.addEventListener('click', savePort);
  wipeBtn.addEventListener('click', deleteAllChats);
})();
