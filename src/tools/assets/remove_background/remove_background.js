// Remove Background: the image goes to the server as a data URL with the
// tolerance; a transparent PNG comes back.
(function () {
  'use strict';
  var input = document.getElementById('bgImage');
  var slider = document.getElementById('bgTolerance');
  var shown = document.getElementById('bgToleranceValue');
  var button = document.getElementById('removeBg');
  var result = document.getElementById('bgResult');

  function file() { return input.files && input.files[0]; }

  input.addEventListener('change', function () {
    button.disabled = !file();
    toolShowResult(result, '', false);
  });
  slider.addEventListener('input', function () { shown.textContent = slider.value; });

  button.addEventListener('click', function () {
    var chosen = file();
    if (!chosen) return;
    button.disabled = true;
    toolShowResult(result, 'Removing background...', false);
    toolReadDataUrl(chosen, 'Failed to read image file')
      .then(function (url) {
        return fetch('/api/tools/remove-background', {
          method: 'POST',
          headers: { 'Content-Type': 'application/json' },
          body: JSON.stringify({ file_data_url: url, filename: chosen.name || 'image', tolerance: parseInt(slider.value, 10) })
        });
      })
      .then(function (response) {
        if (!response.ok) {
          return toolErrorText(response, 'Failed to remove background').then(function (text) { throw new Error(text); });
        }
        var name = toolDownloadName(response.headers.get('Content-Disposition'), 'image_no-bg.png');
        return response.blob().then(function (blob) {
          toolSaveBlob(blob, name);
          toolShowResult(result, 'Background removed successfully.', false);
        });
      })
      .catch(function (error) {
        toolShowResult(result, (error && error.message) || 'Background removal failed.', true);
      })
      .then(function () { button.disabled = !file(); });
  });
})();
