// Filter buttons narrow the rows to one kind; nothing is fetched.
(function () {
  'use strict';
  var KINDS = ['image', 'video', 'audio', 'document'];

  function rows() { return document.querySelectorAll('#transferList .transfer-row'); }

  function applyFilter(key) {
    rows().forEach(function (row) {
      var type = row.getAttribute('data-type');
      var show = key === 'all' || (key === 'other' ? KINDS.indexOf(type) === -1 : type === key);
      row.classList.toggle('visible', show);
    });
  }

  function start() {
    rows().forEach(function (row) { row.classList.add('visible'); });
    document.querySelectorAll('.filter-btn').forEach(function (button) {
      button.addEventListener('click', function () {
        document.querySelectorAll('.filter-btn').forEach(function (b) { b.classList.remove('active'); });
        button.classList.add('active');
        applyFilter(button.getAttribute('data-filter'));
      });
    });
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
