// Video Compressor: the MP4 and the level go to the server; the re-encoded
// MP4 comes back.
videoToolChoicePage({
  prefix: 'video', choiceId: 'videoLevel', field: 'level', endpoint: '/api/tools/video-compressor',
  waitingText: 'Compressing video... please wait.',
  successText: 'Compressed video downloaded successfully.',
  failureText: 'Compression failed.',
  fallbackName: function (stem) { return stem + '_compressed.mp4'; }
});
