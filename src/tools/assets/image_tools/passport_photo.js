// Passport Photo Maker: the photo is placed and zoomed under a frame of the
// chosen size and exported at 300 dots per inch on a plain background.
(function () {
  'use strict';
  var SIZES = { '35x45': [413, 531], '2x2': [600, 600], '40x60': [472, 709], '30x40': [354, 472] };
  var BACKGROUNDS = { white: '#ffffff', lightgray: '#f0f0f0', blue: '#dbeafe' };
  var input = document.getElementById('passportImage');
  var sizeSelect = document.getElementById('passportSize');
  var backgroundSelect = document.getElementById('passportBackground');
  var zoomSlider = document.getElementById('passportZoom');
  var zoomShown = document.getElementById('passportZoomValue');
  var exportButton = document.getElementById('passportExport');
  var resetButton = document.getElementById('passportReset');
  var stage = document.getElementById('passportStage');
  var canvas = document.getElementById('passportCanvas');
  var result = document.getElementById('passportResult');
  var context = canvas.getContext('2d');
  var image = null;
  var baseScale = 1;
  var scale = 1;
  var offX = 0;
  var offY = 0;
  var drag = null;

  function file() { return input.files && input.files[0]; }
  function pixels() { return SIZES[sizeSelect.value] || SIZES['35x45']; }
  function background() { return BACKGROUNDS[backgroundSelect.value] || '#ffffff'; }

  function fit() {
    var size = pixels();
    var ratio = size[0] / size[1];
    var width = Math.min(700, Math.max(260, stage.clientWidth - 8));
    var height = Math.round(width / ratio);
    if (height > 900) {
      height = 900;
      width = Math.round(900 * ratio);
    }
    if (canvas.width !== width) canvas.width = width;
    if (canvas.height !== height) canvas.height = height;
  }

  function showZoom(zoom) { zoomShown.textContent = Math.round(zoom * 100) + '%'; }

  function resetView() {
    if (!image) return;
    baseScale = Math.max(canvas.width / image.naturalWidth, canvas.height / image.naturalHeight) * 1.05;
    zoomSlider.value = '1';
    showZoom(1);
    scale = baseScale;
    offX = (canvas.width - image.naturalWidth * scale) / 2;
    offY = (canvas.height - image.naturalHeight * scale) / 2;
  }

  function draw() {
    fit();
    context.fillStyle = background();
    context.fillRect(0, 0, canvas.width, canvas.height);
    if (image) context.drawImage(image, offX, offY, image.naturalWidth * scale, image.naturalHeight * scale);
    context.save();
    context.strokeStyle = 'rgba(34, 211, 238, 0.9)';
    context.lineWidth = 2;
    context.setLineDash([8, 6]);
    context.strokeRect(1, 1, canvas.width - 2, canvas.height - 2);
    context.restore();
  }

  input.addEventListener('change', function () {
    var chosen = file();
    exportButton.disabled = resetButton.disabled = !chosen;
    image = null;
    toolShowResult(result, '', false);
    draw();
    if (!chosen) return;
    imageToolLoad(chosen).then(function (loaded) {
      if (file() !== chosen) return;
      image = loaded;
      fit();
      resetView();
      draw();
    }, function (error) {
      if (file() === chosen) toolShowResult(result, error.message, false);
    });
  });

  sizeSelect.addEventListener('change', function () {
    fit();
    resetView();
    draw();
  });
  backgroundSelect.addEventListener('change', draw);
  window.addEventListener('resize', draw);
  resetButton.addEventListener('click', function () {
    fit();
    resetView();
    draw();
  });

  zoomSlider.addEventListener('input', function () {
    var zoom = parseFloat(zoomSlider.value) || 1;
    showZoom(zoom);
    if (!image) return;
    var cx = canvas.width / 2;
    var cy = canvas.height / 2;
    var px = (cx - offX) / scale;
    var py = (cy - offY) / scale;
    scale = baseScale * zoom;
    offX = cx - px * scale;
    offY = cy - py * scale;
    draw();
  });

  function press(event) {
    if (!image) return;
    if (event.type === 'mousedown' && event.button !== 0) return;
    if (event.cancelable) event.preventDefault();
    drag = imageToolCanvasPoint(canvas, event);
    canvas.classList.add('dragging');
  }

  function move(event) {
    if (!drag) return;
    if (event.cancelable && event.type === 'touchmove') event.preventDefault();
    // Unlimited here: the photo may be dragged past the frame's edges.
    var rect = canvas.getBoundingClientRect();
    var source = event.touches && event.touches.length ? event.touches[0] : event;
    var p = {
      x: (source.clientX - rect.left) * (rect.width ? canvas.width / rect.width : 1),
      y: (source.clientY - rect.top) * (rect.height ? canvas.height / rect.height : 1)
    };
    offX += p.x - drag.x;
    offY += p.y - drag.y;
    drag = p;
    draw();
  }

  function release() {
    drag = null;
    canvas.classList.remove('dragging');
  }

  canvas.addEventListener('mousedown', press);
  canvas.addEventListener('touchstart', press, { passive: false });
  window.addEventListener('mousemove', move);
  window.addEventListener('touchmove', move, { passive: false });
  window.addEventListener('mouseup', release);
  window.addEventListener('touchend', release);
  window.addEventListener('touchcancel', release);

  exportButton.addEventListener('click', function () {
    var chosen = file();
    if (!chosen) return;
    if (!image) return toolShowResult(result, 'Invalid image file.', false);
    var size = pixels();
    var rx = size[0] / canvas.width;
    var ry = size[1] / canvas.height;
    var out = document.createElement('canvas');
    out.width = size[0];
    out.height = size[1];
    var g = out.getContext('2d');
    if (g) {
      g.fillStyle = background();
      g.fillRect(0, 0, out.width, out.height);
      g.drawImage(image, offX * rx, offY * ry, image.naturalWidth * scale * rx, image.naturalHeight * scale * ry);
    }
    imageToolEncode(out, 'image/png').then(function (blob) {
      if (!blob) return toolShowResult(result, 'Export failed.', false);
      toolSaveBlob(blob, imageToolBaseName(chosen, 'passport') + '_' + sizeSelect.value + '_passport.png');
      toolShowResult(result, 'Passport photo downloaded.', false);
    });
  });

  draw();
})();
