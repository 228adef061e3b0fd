// Image Crop: a rectangle dragged on the preview, mapped back to image pixels
// and cut out at full resolution as PNG.
(function () {
  'use strict';
  var input = document.getElementById('cropImage');
  var runButton = document.getElementById('cropRun');
  var resetButton = document.getElementById('cropReset');
  var stage = document.getElementById('cropStage');
  var canvas = document.getElementById('cropCanvas');
  var result = document.getElementById('cropResult');
  var context = canvas.getContext('2d');
  var image = null;
  var selection = null;   // {x, y, w, h} in canvas pixels
  var start = null;       // the press point while selecting

  function file() { return input.files && input.files[0]; }

  function fit() {
    if (!image) return;
    var ratio = image.naturalWidth / image.naturalHeight;
    var width = Math.min(1200, Math.max(320, stage.clientWidth - 8));
    var height = Math.round(width / ratio);
    if (height > 780) {
      height = 780;
      width = Math.round(780 * ratio);
    }
    canvas.width = Math.max(1, width);
    canvas.height = Math.max(1, height);
  }

  function draw() {
    context.clearRect(0, 0, canvas.width, canvas.height);
    if (!image) return;
    context.drawImage(image, 0, 0, canvas.width, canvas.height);
    if (selection && selection.w > 2 && selection.h > 2) {
      context.save();
      context.fillStyle = 'rgba(34, 211, 238, 0.12)';
      context.fillRect(selection.x, selection.y, selection.w, selection.h);
      context.setLineDash([8, 5]);
      context.lineWidth = 2;
      context.strokeStyle = '#22d3ee';
      context.strokeRect(selection.x + 0.5, selection.y + 0.5, selection.w, selection.h);
      context.restore();
    }
  }

  input.addEventListener('change', function () {
    var chosen = file();
    runButton.disabled = resetButton.disabled = !chosen;
    selection = null;
    image = null;
    toolShowResult(result, '', false);
    draw();
    if (!chosen) return;
    imageToolLoad(chosen).then(function (loaded) {
      if (file() !== chosen) return;
      image = loaded;
      fit();
      draw();
    }, function (error) {
      if (file() === chosen) toolShowResult(result, error.message, false);
    });
  });

  function press(event) {
    if (!image) return;
    if (event.type === 'mousedown' && event.button !== 0) return;
    if (event.cancelable) event.preventDefault();
    start = imageToolCanvasPoint(canvas, event);
    selection = { x: start.x, y: start.y, w: 0, h: 0 };
    draw();
  }

  function move(event) {
    if (!start) return;
    if (event.cancelable && event.type === 'touchmove') event.preventDefault();
    var p = imageToolCanvasPoint(canvas, event);
    selection = {
      x: Math.min(start.x, p.x), y: Math.min(start.y, p.y),
      w: Math.abs(p.x - start.x), h: Math.abs(p.y - start.y)
    };
    draw();
  }

  function release() {
    if (!start) return;
    start = null;
    if (selection && (selection.w < 3 || selection.h < 3)) selection = null;
    draw();
  }

  canvas.addEventListener('mousedown', press);
  canvas.addEventListener('touchstart', press, { passive: false });
  window.addEventListener('mousemove', move);
  window.addEventListener('touchmove', move, { passive: false });
  window.addEventListener('mouseup', release);
  window.addEventListener('touchend', release);
  window.addEventListener('touchcancel', release);

  resetButton.addEventListener('click', function () {
    selection = null;
    draw();
  });

  runButton.addEventListener('click', function () {
    var chosen = file();
    if (!chosen) return;
    if (!image) {
      toolShowResult(result, 'Invalid image file.', false);
      return;
    }
    var iw = image.naturalWidth;
    var ih = image.naturalHeight;
    var region = { left: 0, top: 0, width: iw, height: ih };
    if (selection && selection.w > 2 && selection.h > 2) {
      var fx = iw / canvas.width;
      var fy = ih / canvas.height;
      region.left = Math.max(0, Math.floor(selection.x * fx));
      region.top = Math.max(0, Math.floor(selection.y * fy));
      region.width = Math.max(1, Math.floor(selection.w * fx));
      region.height = Math.max(1, Math.floor(selection.h * fy));
      region.left = Math.min(region.left, iw - 1);
      region.top = Math.min(region.top, ih - 1);
      region.width = Math.min(region.width, iw - region.left);
      region.height = Math.min(region.height, ih - region.top);
    }
    var out = document.createElement('canvas');
    out.width = region.width;
    out.height = region.height;
    var g = out.getContext('2d');
    if (g) g.drawImage(image, region.left, region.top, region.width, region.height, 0, 0, region.width, region.height);
    imageToolEncode(out, 'image/png').then(function (blob) {
      if (!blob) return toolShowResult(result, 'Crop failed.', false);
      toolSaveBlob(blob, imageToolBaseName(chosen, 'image') + '_cropped.png');
      toolShowResult(result, 'Cropped image downloaded.', false);
    });
  });

  window.addEventListener('resize', function () {
    if (!image) return;
    // The selection is kept in the same place of the image.
    var oldW = canvas.width;
    var oldH = canvas.height;
    fit();
    if (selection && oldW && oldH) {
      var kx = canvas.width / oldW;
      var ky = canvas.height / oldH;
      selection = { x: selection.x * kx, y: selection.y * ky, w: selection.w * kx, h: selection.h * ky };
    }
    draw();
  });
})();
