// Add Watermark: a live preview for images, then the file goes to the server
// as a data URL with the text and its settings; the marked file comes back.
(function () {
  'use strict';
  var $ = function (id) { return document.getElementById(id); };
  var input = $('wmFile'), text = $('wmText'), position = $('wmPosition');
  var opacity = $('wmOpacity'), size = $('wmSize'), thickness = $('wmThickness');
  var button = $('wmApply'), result = $('wmResult');
  var hint = $('wmPreviewHint'), area = $('wmPreview'), canvas = $('wmCanvas');
  var preview = null;  // the loaded image
  var generation = 0;

  function file() { return input.files && input.files[0]; }
  function refreshButton() { button.disabled = !(file() && text.value.trim()); }

  function showValues() {
    $('wmOpacityValue').textContent = Math.round(Number(opacity.value) * 100) + '%';
    var v = Number(size.value);
    $('wmSizeValue').textContent = String(Math.min(100, Math.max(1, Math.round(((v - 100) / 100) * 99) + 1)));
    $('wmThicknessValue').textContent = thickness.value;
  }

  function isPdf(f) { return (f.type || '').indexOf('pdf') >= 0 || /\.pdf$/i.test(f.name || ''); }

  function preparePreview() {
    preview = null;
    area.classList.remove('show');
    hint.hidden = true;
    var f = file();
    var mine = ++generation;
    if (!f) return;
    if (isPdf(f)) {
      hint.textContent = 'Preview for PDF is not available here. Download to check final file.';
      hint.hidden = false;
      return;
    }
    toolReadDataUrl(f, 'Failed to read file').then(function (url) {
      var image = new Image();
      image.onload = function () {
        if (mine !== generation) return;
        preview = image;
        hint.textContent = 'Live preview is available for image files.';
        hint.hidden = false;
        area.classList.add('show');
        drawPreview();
      };
      image.src = url;
    }, function () { /* no preview */ });
  }

  function drawPreview() {
    if (!preview) return;
    var iw = preview.naturalWidth, ih = preview.naturalHeight, ratio = iw / ih;
    var width = Math.min(900, Math.max(320, area.clientWidth - 4));
    var height = Math.round(width / ratio);
    if (height > 560) {
      height = 560;
      width = Math.round(560 * ratio);
    }
    canvas.width = width;
    canvas.height = height;
    var ctx = canvas.getContext('2d');
    ctx.globalAlpha = 1;
    ctx.drawImage(preview, 0, 0, width, height);
    var label = text.value.trim();
    if (!label) return;
    var sx = width / iw, sy = height / ih;
    var f = Math.max(12, Math.min(Number(size.value), Math.round(0.7 * Math.min(iw, ih))));
    var th = Math.max(12, Math.round(f * Math.min(sx, sy)));
    ctx.font = th + 'px Arial, sans-serif';
    ctx.fillStyle = '#ffffff';
    ctx.globalAlpha = Math.min(1, Math.max(0.05, Number(opacity.value)));
    var tw = ctx.measureText(label).width, mx = 24 * sx, my = 24 * sy;
    var p = position.value, x, y;
    if (p === 'top-left' || p === 'bottom-left') x = mx;
    else if (p === 'top-center' || p === 'center' || p === 'bottom-center') x = Math.round((width - tw) / 2);
    else x = Math.max(mx, width - tw - mx);
    if (p === 'top-left' || p === 'top-center' || p === 'top-right') y = my + th;
    else if (p === 'center') y = Math.round((height + th) / 2);
    else y = Math.max(th + my, height - my);
    var r = Number(thickness.value) - 1;
    for (var dx = -r; dx <= r; dx++) {
      for (var dy = -r; dy <= r; dy++) {
        if (Math.abs(dx) + Math.abs(dy) <= r) ctx.fillText(label, x + dx, y + dy);
      }
    }
  }

  function watermarkedName(name) {
    var dot = name.lastIndexOf('.');
    return dot > 0 ? name.slice(0, dot) + '_watermarked' + name.slice(dot) : name + '_watermarked';
  }

  input.addEventListener('change', function () { refreshButton(); preparePreview(); });
  text.addEventListener('input', function () { refreshButton(); drawPreview(); });
  [position, opacity, size, thickness].forEach(function (control) {
    control.addEventListener('input', function () { showValues(); drawPreview(); });
    control.addEventListener('change', function () { showValues(); drawPreview(); });
  });
  window.addEventListener('resize', drawPreview);
  showValues();

  button.addEventListener('click', function () {
    var chosen = file();
    if (!chosen) return;
    button.disabled = true;
    toolShowResult(result, 'Applying watermark...', false);
    toolReadDataUrl(chosen, 'Failed to read file')
      .then(function (url) {
        return fetch('/api/tools/add-watermark', {
          method: 'POST',
          headers: { 'Content-Type': 'application/json' },
          body: JSON.stringify({
            file_data_url: url,
            filename: chosen.name || 'file',
            watermark_text: text.value.trim(),
            position: position.value,
            opacity: Number(opacity.value),
            text_size: parseInt(size.value, 10),
            text_thickness: parseInt(thickness.value, 10)
          })
        });
      })
      .then(function (response) {
        if (!response.ok) {
          return toolErrorText(response, 'Failed to add watermark').then(function (t) { throw new Error(t); });
        }
        var name = toolDownloadName(response.headers.get('Content-Disposition'), watermarkedName(chosen.name || 'file'));
        return response.blob().then(function (blob) {
          toolSaveBlob(blob, name);
          toolShowResult(result, 'Watermark added and downloaded successfully.', false);
        });
      })
      .catch(function (error) {
        toolShowResult(result, (error && error.message) || 'Watermark failed.', true);
      })
      .then(refreshButton);
  });
})();
