// Image Resizer: the whole image scaled to the asked size (the aspect ratio
// is not kept), saved as PNG.
(function () {
  'use strict';
  var input = document.getElementById('resizeImage');
  var widthField = document.getElementById('resizeWidth');
  var heightField = document.getElementById('resizeHeight');
  var button = document.getElementById('resizeRun');
  var result = document.getElementById('resizeResult');

  function file() { return input.files && input.files[0]; }

  // A side as a whole number; the image's own side when the field's text is
  // empty or not a number. Sizes below 1 give no data, so nothing is saved.
  function side(text, own) {
    if (text.trim() === '') return own;
    var n = parseInt(text, 10);
    return isNaN(n) ? own : n;
  }

  input.addEventListener('change', function () { button.disabled = !file(); });

  button.addEventListener('click', function () {
    var chosen = file();
    if (!chosen) return;
    // The sizes as they stand at the click: the fields may change while the
    // image loads.
    var widthText = widthField.value;
    var heightText = heightField.value;
    imageToolLoad(chosen).then(function (image) {
      var width = side(widthText, image.naturalWidth);
      var height = side(heightText, image.naturalHeight);
      if (width < 1 || height < 1) return;
      var canvas = document.createElement('canvas');
      canvas.width = width;
      canvas.height = height;
      var context = canvas.getContext('2d');
      if (!context) return;
      context.drawImage(image, 0, 0, width, height);
      return imageToolEncode(canvas, 'image/png').then(function (blob) {
        if (!blob) return;
        toolSaveBlob(blob, imageToolBaseName(chosen, 'image') + '_' + width + 'x' + height + '.png');
        toolShowResult(result, 'Resized image downloaded.', false);
      });
    }, function (error) {
      toolShowResult(result, error.message, false);
    });
  });
})();
