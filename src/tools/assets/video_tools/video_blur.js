// Video Blur: a rectangle drawn over the preview, converted to the video's own
// pixels and sent with the file and the strength.
(function () {
  'use strict';
  var input = document.getElementById('blurFile');
  var info = document.getElementById('blurInfo');
  var strength = document.getElementById('blurStrength');
  var strengthShown = document.getElementById('blurStrengthValue');
  var preview = document.getElementById('blurPreview');
  var hint = document.getElementById('blurHint');
  var video = document.getElementById('blurVideo');
  var canvas = document.getElementById('blurCanvas');
  var clearButton = document.getElementById('blurClear');
  var runButton = document.getElementById('blurRun');
  var result = document.getElementById('blurResult');
  var context = canvas.getContext('2d');
  var objectUrl = null;
  var start = null;
  var end = null;
  var hasSelection = false;
  var dragging = false;
  var running = false;

  function file() { return input.files && input.files[0]; }
  function sizeKnown() { return video.videoWidth > 0 && video.videoHeight > 0; }

  function updateButtons() {
    clearButton.disabled = !hasSelection;
    runButton.disabled = running || !(file() && hasSelection && sizeKnown());
  }

  function rect() {
    if (!hasSelection) return null;
    return {
      x: Math.min(start.x, end.x), y: Math.min(start.y, end.y),
      w: Math.abs(end.x - start.x), h: Math.abs(end.y - start.y)
    };
  }

  function draw() {
    context.clearRect(0, 0, canvas.width, canvas.height);
    var r = rect();
    if (!r || r.w < 2 || r.h < 2) return;
    context.fillStyle = 'rgba(34, 211, 238, 0.15)';
    context.fillRect(r.x, r.y, r.w, r.h);
    context.strokeStyle = 'rgba(34, 211, 238, 0.95)';
    context.lineWidth = 2;
    context.strokeRect(r.x, r.y, r.w, r.h);
  }

  function fitCanvas() {
    canvas.width = Math.round(video.clientWidth);
    canvas.height = Math.round(video.clientHeight);
    canvas.style.width = video.clientWidth + 'px';
    canvas.style.height = video.clientHeight + 'px';
    draw();
  }

  function clearSelection() {
    start = end = null;
    hasSelection = false;
    dragging = false;
    draw();
    updateButtons();
  }

  input.addEventListener('change', function () {
    var chosen = file();
    videoToolInfo(info, chosen);
    clearSelection();
    if (objectUrl) URL.revokeObjectURL(objectUrl);
    objectUrl = null;
    toolShowResult(result, '', false);
    if (!chosen) {
      video.removeAttribute('src');
      video.load();
      preview.hidden = true;
      hint.hidden = true;
      updateButtons();
      return;
    }
    objectUrl = URL.createObjectURL(chosen);
    video.src = objectUrl;
    preview.hidden = false;
    hint.hidden = false;
    updateButtons();
  });

  video.addEventListener('loadedmetadata', function () {
    fitCanvas();
    updateButtons();
  });
  window.addEventListener('resize', function () { if (!preview.hidden) fitCanvas(); });
  strength.addEventListener('input', function () { strengthShown.textContent = strength.value; });

  function point(event) {
    var box = canvas.getBoundingClientRect();
    var source = event.touches && event.touches.length ? event.touches[0] : event;
    return {
      x: Math.max(0, Math.min(canvas.width, source.clientX - box.left)),
      y: Math.max(0, Math.min(canvas.height, source.clientY - box.top))
    };
  }

  function press(event) {
    if (!sizeKnown()) return;
    if (event.type === 'mousedown' && event.button !== 0) return;
    if (event.cancelable) event.preventDefault();
    start = end = point(event);
    hasSelection = true;
    dragging = true;
    draw();
    updateButtons();
  }

  function move(event) {
    if (!dragging) return;
    if (event.cancelable) event.preventDefault();
    end = point(event);
    draw();
  }

  function release() { dragging = false; }

  canvas.addEventListener('mousedown', press);
  canvas.addEventListener('mousemove', move);
  canvas.addEventListener('mouseup', release);
  canvas.addEventListener('mouseleave', release);
  canvas.addEventListener('touchstart', press, { passive: false });
  canvas.addEventListener('touchmove', move, { passive: false });
  canvas.addEventListener('touchend', release);
  canvas.addEventListener('touchcancel', release);

  clearButton.addEventListener('click', clearSelection);

  runButton.addEventListener('click', function () {
    var chosen = file();
    var r = rect();
    if (!chosen || !r || !sizeKnown()) return;
    if (r.w < 4 || r.h < 4) {
      toolShowResult(result, 'Selection too small. Drag a larger rectangle.', true);
      return;
    }
    var vw = video.videoWidth;
    var vh = video.videoHeight;
    var fx = vw / canvas.width;
    var fy = vh / canvas.height;
    var round = function (v) { return Math.floor(v + 0.5); };
    var x = Math.max(0, Math.min(vw - 1, round(r.x * fx)));
    var y = Math.max(0, Math.min(vh - 1, round(r.y * fy)));
    var w = Math.max(8, Math.min(round(r.w * fx), vw - x));
    var h = Math.max(8, Math.min(round(r.h * fy), vh - y));
    var form = new FormData();
    form.append('file', chosen, chosen.name);
    form.append('x', String(x));
    form.append('y', String(y));
    form.append('w', String(w));
    form.append('h', String(h));
    form.append('blur', strength.value);
    running = true;
    updateButtons();
    videoToolRun({
      endpoint: '/api/tools/video-blur', form: form, result: result,
      waitingText: 'Processing video... please wait.',
      successText: 'Blurred video downloaded successfully.',
      failureText: 'Blur failed.',
      fallbackName: videoToolStem(chosen.name) + '_blurred.mp4'
    }).then(function () {
      running = false;
      updateButtons();
    });
  });
})();
