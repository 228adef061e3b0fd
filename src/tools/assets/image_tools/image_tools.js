// What the in-browser image tools share: decoding the chosen file through a
// temporary object URL, the download's base name, and canvas encoding.
function imageToolLoad(file) {
  return new Promise(function (resolve, reject) {
    var url = URL.createObjectURL(file);
    var image = new Image();
    image.onload = function () {
      URL.revokeObjectURL(url);
      if (!image.naturalWidth || !image.naturalHeight) reject(new Error('Invalid image file.'));
      else resolve(image);
    };
    image.onerror = function () {
      URL.revokeObjectURL(url);
      reject(new Error('Invalid image file.'));
    };
    image.src = url;
  });
}

// The name without its last extension, or the page's word when nothing is left.
function imageToolBaseName(file, word) {
  var name = (file && file.name) || '';
  return name.replace(/\.[^./]+$/, '') || word;
}

// The canvas encoded, or null when the browser produces no data.
function imageToolEncode(canvas, type, quality) {
  return new Promise(function (resolve) {
    if (!canvas.width || !canvas.height) return resolve(null);
    try {
      canvas.toBlob(function (blob) { resolve(blob && blob.size ? blob : null); }, type, quality);
    } catch (e) {
      resolve(null);
    }
  });
}

// A point of a pointer event in canvas pixels from the top-left corner,
// limited to the canvas.
function imageToolCanvasPoint(canvas, event) {
  var rect = canvas.getBoundingClientRect();
  var source = event.touches && event.touches.length ? event.touches[0]
    : (event.changedTouches && event.changedTouches.length ? event.changedTouches[0] : event);
  var sx = rect.width ? canvas.width / rect.width : 1;
  var sy = rect.height ? canvas.height / rect.height : 1;
  var x = (source.clientX - rect.left) * sx;
  var y = (source.clientY - rect.top) * sy;
  return { x: Math.max(0, Math.min(canvas.width, x)), y: Math.max(0, Math.min(canvas.height, y)) };
}
