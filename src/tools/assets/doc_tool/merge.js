// The chosen PDFs are listed in the order they will be merged; the up and down
// buttons change that order, and the form is posted in it.
(function () {
  'use strict';
  var input = document.getElementById('docToolFiles');
  var list = document.getElementById('mergeOrder');
  var field = document.getElementById('mergeOrderField');
  var hint = document.getElementById('mergeHint');
  var ordered = [];

  function key(file) { return [file.name, file.size, file.lastModified].join('\u0000'); }
  function sameFiles(files) {
    var keys = ordered.map(key);
    return files.length === ordered.length && files.every(function (f) { return keys.indexOf(key(f)) !== -1; });
  }

  function moveButton(label, symbol, index, by) {
    var button = document.createElement('button');
    button.type = 'button';
    button.className = 'merge-move';
    button.textContent = symbol;
    button.setAttribute('aria-label', label);
    button.disabled = index + by < 0 || index + by >= ordered.length;
    button.addEventListener('click', function () {
      var file = ordered.splice(index, 1)[0];
      ordered.splice(index + by, 0, file);
      draw();
      // The focus follows the file it moved, or the other button at an end.
      var row = list.children[index + by];
      var again = row.querySelector(by < 0 ? '.merge-up' : '.merge-down');
      if (again.disabled) again = row.querySelector(by < 0 ? '.merge-down' : '.merge-up');
      again.focus();
    });
    return button;
  }

  function draw() {
    list.textContent = '';
    ordered.forEach(function (file, index) {
      var item = document.createElement('li');
      item.className = 'merge-item';
      var name = document.createElement('span');
      name.className = 'merge-item-name';
      showFileName(name, file.name);
      var size = document.createElement('span');
      size.className = 'merge-item-size';
      size.textContent = humanSize(file.size);
      var up = moveButton('Move ' + file.name + ' up', '\u2191', index, -1);
      up.classList.add('merge-up');
      var down = moveButton('Move ' + file.name + ' down', '\u2193', index, 1);
      down.classList.add('merge-down');
      item.appendChild(name);
      item.appendChild(size);
      item.appendChild(up);
      item.appendChild(down);
      list.appendChild(item);
    });
    field.hidden = ordered.length === 0;
    hint.hidden = ordered.length >= 2;
  }

  input.addEventListener('change', function () {
    ordered = Array.prototype.slice.call(input.files || []);
    draw();
  });

  // The page posts the chosen files in this order.
  window.docToolOrder = function (files) { return sameFiles(files) ? ordered.slice() : files; };
})();
window.docToolCheck = function (files) {
  return files.length < 2 ? 'Please select at least 2 PDF files.' : '';
};
window.docToolFields = function (form) {
  var name = document.getElementById('mergeOutputName').value.trim();
  if (name) form.append('output_name', name);
};
