// The catalogue's categories: the first opens on load, a header click toggles
// its category, and open panels follow their content's height.
(function () {
  'use strict';
  var categories = Array.prototype.slice.call(document.querySelectorAll('.tool-category'));

  function setOpen(category, open) {
    var panel = category.querySelector('.tool-category-panel');
    category.classList.toggle('open', open);
    category.querySelector('.tool-category-header').setAttribute('aria-expanded', open ? 'true' : 'false');
    panel.style.maxHeight = open ? panel.scrollHeight + 'px' : '0px';
  }

  categories.forEach(function (category, index) {
    setOpen(category, index === 0);
    category.querySelector('.tool-category-header').addEventListener('click', function () {
      setOpen(category, !category.classList.contains('open'));
    });
  });

  window.addEventListener('resize', function () {
    categories.forEach(function (category) {
      if (category.classList.contains('open')) setOpen(category, true);
    });
  });
})();
