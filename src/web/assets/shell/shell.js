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

(function () {
  'use strict';
  document.querySelectorAll('.nav-item').forEach(function (item) {
    item.addEventListener('click', function () {
      if (window.innerWidth <= 768) toggleMobileMenu();
    });
  });
})();
