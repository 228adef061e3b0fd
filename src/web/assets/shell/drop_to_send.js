// Files dropped anywhere on the page go to the send page through the queue,
// with a full-screen indicator while they are dragged over.
function installDropToSend(options) {
  'use strict';
  var overlay = document.createElement('div');
  overlay.className = 'drag-overlay';
  overlay.id = options.overlayId;
  var content = document.createElement('div');
  content.className = 'drag-overlay-content';
  var icon = document.createElement('div');
  icon.className = 'drag-overlay-icon';
  icon.innerHTML = options.iconMarkup;
  var line = document.createElement('div');
  line.className = 'drag-overlay-text';
  line.textContent = 'Drop to upload';
  var hint = document.createElement('div');
  hint.className = 'drag-overlay-hint';
  hint.textContent = 'Send page opens with your files ready';
  content.appendChild(icon);
  content.appendChild(line);
  content.appendChild(hint);
  overlay.appendChild(content);
  document.body.appendChild(overlay);

  var depth = 0;
  function show(on) {
    overlay.classList.toggle('active', on);
    document.body.classList.toggle('dragging', on);
  }
  document.addEventListener('dragenter', function (event) {
    event.preventDefault();
    depth += 1;
    show(true);
  });
  document.addEventListener('dragleave', function (event) {
    event.preventDefault();
    depth = Math.max(0, depth - 1);
    if (depth === 0) show(false);
  });
  document.addEventListener('dragover', function (event) {
    event.preventDefault();
    if (event.dataTransfer) event.dataTransfer.dropEffect = 'copy';
  });
  document.addEventListener('drop', function (event) {
    event.preventDefault();
    depth = 0;
    show(false);
    var files = event.dataTransfer && event.dataTransfer.files;
    if (!files || files.length === 0) return;
    SendQueue.replaceWith(files).then(function () {
      window.location.href = '/send?fromQueue=1';
    }).catch(function (error) {
      console.error(error);
      alert(options.failText);
    });
  });
}
