// Video Compressor: the MP4 and the level go to the server; the re-encoded
// MP4 comes back.
(function () {
  'use strict';
  var input = document.getElementById('videoFile');
  var info = document.getElementById('videoInfo');
  var level = document.getElementById('videoLevel');
  var button = document.getElementById('videoRun');
  var result = document.getElementById('videoResult');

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
    form.append('level', level.value);
    videoToolRun({
      endpoint: '/api/tools/video-compressor', form: form, result: result,
      waitingText: 'Compressing video... please wait.',
      successText: 'Compressed video downloaded successfully.',
      failureText: 'Compression failed.',
      fallbackName: videoToolStem(chosen.name) + '_compressed.mp4'
    }).then(function () { button.disabled = !file(); });
  });
})();
