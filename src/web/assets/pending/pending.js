// Asks every 5 s whether the desktop user has decided; reloads once the
// address is admitted, shows the denial while it is blocked.
(function () {
  'use strict';

  function showDenied() {
    document.body.innerHTML =
      '<div class="pending-container">' +
      '<svg class="denied-icon" width="80" height="80" viewBox="0 0 24 24" fill="none" stroke="#EF4444" ' +
      'stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">' +
      '<circle cx="12" cy="12" r="10"></circle>' +
      '<line x1="15" y1="9" x2="9" y2="15"></line><line x1="9" y1="9" x2="15" y2="15"></line></svg>' +
      '<h1 class="pending-title denied-title">Access Denied</h1>' +
      '<p class="pending-text">Your request was rejected by the administrator.<br>You cannot access this server.</p>' +
      '</div>';
  }

  function check() {
    fetch('/api/check-auth')
      .then(function (response) { return response.json(); })
      .then(function (state) {
        if (state.authorized) {
          window.location.reload();
        } else if (state.rejected) {
          showDenied();
        }
      })
      .catch(function (error) { console.log('Check failed:', error); });
  }

  setInterval(check, 5000);
})();
