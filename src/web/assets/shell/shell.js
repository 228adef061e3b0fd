// The off-canvas menu of narrow screens: the menu button, the close button,
// the overlay and every entry (on narrow screens) open and close it.
function toggleMobileMenu() {
  var sidebar = document.getElementById('sidebar');
  var overlay = document.getElementById('mobileOverlay');
  if (!sidebar) return;
  var open = sidebar.classList.toggle('open');
  if (overlay) overlay.classList.toggle('show', open);
  document.body.style.overflow = open ? 'hidden' : '';
}

// Byte counts as the server writes them in the shell: one decimal and a unit
// in steps of 1024, from B up to TB.
function humanSize(bytes) {
  var units = ['B', 'KB', 'MB', 'GB'];
  var value = Number(bytes) || 0;
  for (var i = 0; i < units.length; i++) {
    if (value < 1024) return value.toFixed(1) + ' ' + units[i];
    value /= 1024;
  }
  return value.toFixed(1) + ' TB';
}

// The server's icon and colour for a file-type category, from a <template>
// holding one <span data-type data-color> per category (the server's
// type_look_templates); unknown categories get the entry whose type is empty.
function fileTypeLook(templateId, type) {
  var looks = document.getElementById(templateId).content.querySelectorAll('[data-type]');
  var fallback = null;
  for (var i = 0; i < looks.length; i++) {
    var t = looks[i].getAttribute('data-type');
    if (t === type) return looks[i];
    if (t === '') fallback = looks[i];
  }
  return fallback;
}

(function () {
  'use strict';
  document.querySelectorAll('.nav-item').forEach(function (item) {
    item.addEventListener('click', function () {
      if (window.innerWidth <= 768) toggleMobileMenu();
    });
  });
})();
