// Extract Audio: the video and the format go to the server; the sound track
// comes back.
videoToolChoicePage({
  prefix: 'audio', choiceId: 'audioFormat', field: 'format', endpoint: '/api/tools/extract-audio',
  waitingText: 'Extracting audio... please wait.',
  successText: 'Audio extracted and downloaded successfully.',
  failureText: 'Audio extraction failed.',
  fallbackName: function (stem, format) { return stem + '_audio.' + format; }
});
