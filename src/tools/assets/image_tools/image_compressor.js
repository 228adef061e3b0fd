// Image Compressor: the image re-encoded as JPEG at the chosen quality.
(function () {
  'use strict';
  var input = document.getElementById('compressImage');
  var slider = document.getElementById('compressQuality');
  var shown = document.getElementById('compressQualityValue');
  var button = document.getElementById('compressRun');
  var result = document.getElementById('compressResult');

  function file() { return input.files && input.files[0]; }

  input.addEventListener('change', function () { button.disabled = !file(); });
  slider.addEventListener('input', function () {
    shown.textContent = Math.round(parseFloat(slider.value) * 100) + '%';
  });

  button.addEventListener('click', function () {
    var chosen = file();
    if (!chosen) return;
    var quality = parseFloat(slider.value);  // as it stands at the click
    imageToolLoad(chosen).then(function (image) {
      var canvas = document.createElement('canvas');
      canvas.width = image.naturalWidth;
      canvas.height = image.naturalHeight;
      var context = canvas.getContext('2d');
      if (context) context.drawImage(image, 0, 0);
      return imageToolEncode(canvas, 'image/jpeg', quality).then(function (blob) {
        if (!blob) return;
        toolSaveBlob(blob, imageToolBaseName(chosen, 'image') + '_compressed.jpg');
        toolShowResult(result, 'Compressed image downloaded.', false);
      });
    }, function (error) {
      toolShowResult(result, error.message, false);
    });
  });
})();
