// The switch and the tunnel buttons change only the page; "Save
// Configuration" hands a typed ngrok token to the ngrok client first, then
// saves the setting and shows the QR code of the saved URL.
(function () {
  'use strict';
  var enabled = {{enabled}};
  var tunnel = {{tunnel}};
  var savedUrl = {{public_url}};

  var toggle = document.getElementById('remoteToggle');
  var toggleLabel = document.getElementById('remoteToggleLabel');
  var urlSection = document.getElementById('urlSection');
  var urlInput = document.getElementById('publicUrl');
  var tokenInput = document.getElementById('authToken');
  var saveBtn = document.getElementById('saveRemoteBtn');
  var status = document.getElementById('saveRemoteStatus');
  var qrSection = document.getElementById('qrSection');
  var qrImage = document.getElementById('publicQr');
  var qrPlaceholder = document.getElementById('qrPlaceholder');
  var urlDisplay = document.getElementById('publicUrlDisplay');
  var tunnelButtons = document.querySelectorAll('.tunnel-btn');

  function setStatus(text, kind) {
    status.textContent = text;
    status.classList.remove('success', 'error');
    if (kind) status.classList.add(kind);
  }

  function showQr(url) {
    qrImage.src = '/api/qr?url=' + encodeURIComponent(url);
    qrImage.hidden = false;
    qrPlaceholder.hidden = true;
    urlDisplay.textContent = url;
  }

  function drawSwitch() {
    toggle.classList.toggle('on', enabled);
    toggle.setAttribute('aria-checked', enabled ? 'true' : 'false');
    toggleLabel.textContent = enabled ? 'Enabled' : 'Disabled';
    urlSection.hidden = !enabled;
  }

  function drawTunnels() {
    tunnelButtons.forEach(function (button) {
      button.classList.toggle('selected', button.getAttribute('data-tunnel') === tunnel);
    });
  }

  function postJson(url, body) {
    return fetch(url, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body)
    }).then(function (response) {
      return response.json().catch(function () { throw new Error('HTTP ' + response.status); });
    });
  }

  function save() {
    var url = urlInput.value.trim();
    var token = tokenInput.value.trim();
    if (enabled && !url) {
      setStatus('Please enter a public URL', 'error');
      return;
    }
    saveBtn.disabled = true;
    setStatus('Saving...', null);
    var ready = Promise.resolve();
    if (tunnel === 'ngrok' && token) {
      setStatus('Configuring ngrok token...', null);
      ready = postJson('/api/setup-ngrok-token', { token: token }).then(function (reply) {
        if (!reply || reply.success !== true) throw new Error((reply && reply.error) || 'Failed to configure ngrok token');
        setStatus('✓ Token configured! Saving...', null);
      });
    }
    ready.then(function () {
      return postJson('/api/remote-config', {
        enabled: enabled, public_url: url, tunnel_type: tunnel, auth_token: token
      });
    }).then(function (reply) {
      if (!reply || reply.success !== true) throw new Error((reply && reply.error) || 'Save failed');
      setStatus('✓ Saved successfully!', 'success');
      savedUrl = url;
      if (enabled && url) {
        showQr(url);
        qrSection.hidden = false;
      }
      setTimeout(function () {
        saveBtn.textContent = 'Save Configuration';
        saveBtn.disabled = false;
      }, 2000);
    }).catch(function (error) {
      setStatus('✗ Error: ' + error.message, 'error');
      saveBtn.textContent = 'Save Configuration';
      saveBtn.disabled = false;
    });
  }

  toggle.addEventListener('click', function () {
    enabled = !enabled;
    drawSwitch();
    if (enabled) {
      if (savedUrl) {
        if (qrImage.hidden) showQr(savedUrl);
        qrSection.hidden = false;
      }
    } else {
      qrSection.hidden = true;
    }
  });
  tunnelButtons.forEach(function (button) {
    button.addEventListener('click', function () {
      tunnel = button.getAttribute('data-tunnel');
      drawTunnels();
    });
  });
  saveBtn.addEventListener('click', save);

  if (enabled && savedUrl) showQr(savedUrl);
})();
