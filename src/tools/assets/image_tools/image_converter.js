// Image Converter: PNG, JPEG and WEBP from the browser's encoders; ICO as one
// PNG image in an icon container written here.
(function () {
  'use strict';
  var FORMATS = {
    png: { type: 'image/png', quality: 1, extension: '.png' },
    jpeg: { type: 'image/jpeg', quality: 0.92, extension: '.jpg' },
    webp: { type: 'image/webp', quality: 0.92, extension: '.webp' }
  };
  var input = document.getElementById('convertImage');
  var format = document.getElementById('convertFormat');
  var button = document.getElementById('convertRun');
  var result = document.getElementById('convertResult');

  function file() { return input.files && input.files[0]; }

  // The icon header and its one directory entry, then the PNG data.
  function icoFromPng(png, size) {
    var header = new DataView(new ArrayBuffer(22));
    header.setUint16(0, 0, true);
    header.setUint16(2, 1, true);
    header.setUint16(4, 1, true);
    header.setUint8(6, size >= 256 ? 0 : size);
    header.setUint8(7, size >= 256 ? 0 : size);
    header.setUint8(8, 0);
    header.setUint8(9, 0);
    header.setUint16(10, 1, true);
    header.setUint16(12, 32, true);
    header.setUint32(14, png.byteLength, true);
    header.setUint32(18, 22, true);
    return new Blob([header.buffer, png], { type: 'image/x-icon' });
  }

  function toIco(image, base) {
    var size = Math.max(16, Math.min(256, Math.min(image.naturalWidth, image.naturalHeight)));
    var canvas = document.createElement('canvas');
    canvas.width = size;
    canvas.height = size;
    var context = canvas.getContext('2d');
    if (!context) throw new Error('no canvas');
    context.imageSmoothingEnabled = true;
    context.imageSmoothingQuality = 'high';
    context.drawImage(image, 0, 0, size, size);
    return imageToolEncode(canvas, 'image/png').then(function (blob) {
      if (!blob) throw new Error('no data');
      return blob.arrayBuffer();
    }).then(function (png) {
      toolSaveBlob(icoFromPng(png, size), base + '.ico');
      toolShowResult(result, 'ICO file downloaded successfully.', false);
    });
  }

  input.addEventListener('change', function () {
    button.disabled = !file();
    toolShowResult(result, '', false);
  });

  button.addEventListener('click', function () {
    var chosen = file();
    if (!chosen) return;
    var target = format.value;
    imageToolLoad(chosen).then(function (image) {
      var base = imageToolBaseName(chosen, 'image');
      if (target === 'ico') {
        return Promise.resolve().then(function () { return toIco(image, base); }).catch(function () {
          toolShowResult(result, 'ICO conversion failed.', false);
        });
      }
      var chosenFormat = FORMATS[target] || FORMATS.png;
      var canvas = document.createElement('canvas');
      canvas.width = image.naturalWidth;
      canvas.height = image.naturalHeight;
      var context = canvas.getContext('2d');
      if (context) context.drawImage(image, 0, 0);
      return imageToolEncode(canvas, chosenFormat.type, chosenFormat.quality).then(function (blob) {
        if (!blob) return toolShowResult(result, 'Conversion failed.', false);
        toolSaveBlob(blob, base + chosenFormat.extension);
        toolShowResult(result, 'Converted file downloaded successfully.', false);
      });
    }, function (error) {
      toolShowResult(result, error.message, false);
    });
  });
})();
