// Extract Audio: the video and the format go to the server; the sound track
// comes back.
(function () {
  'use strict';
  var input = document.getElementById('audioFile');
  var info = document.getElementById('audioInfo');
  var format = document.getElementById('audioFormat');
  var button = document.getElementById('audioRun');
  var result = document.getElementById('audioResult');

  function file() { return input.files && input.files[0]; }

  input.addEventListener('change', function () {
    videoToolInfo(info, file());
    button.disabled = !file();
  });

  button.addEventListener('click', function () {
    var chosen = file();
    if (!chosen) return;
    button.disabled = true;
    var form = new FormData();
    form.append('file', chosen, chosen.name);
    form.append('format', format.value);
    videoToolRun({
      endpoint: '/api/tools/extract-audio', form: form, result: result,
      waitingText: 'Extracting audio... please wait.',
      successText: 'Audio extracted and downloaded successfully.',
      failureText: 'Audio extraction failed.',
      fallbackName: videoToolStem(chosen.name) + '_audio.' + format.value
    }).then(function () { button.disabled = !file(); });
  });
})();
