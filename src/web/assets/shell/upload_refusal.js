// What an upload refused for this device means to the person holding it, and
// what the device may still do. The server's reason is kept as it gave it.
var UploadRefusal = (function () {
  'use strict';
  var EVERYONE = 'Administrator has disabled uploads for everyone.';
  var NEXT = 'You can still browse and download from the Files page.';

  function words(reason) {
    var text = typeof reason === 'string' ? reason : '';
    var headline = text === EVERYONE
      ? 'Uploads are turned off on this server for every device.'
      : 'This device may only download files.';
    return { headline: headline, next: NEXT, reason: text };
  }

  return {
    words: words,
    // One line: the words, what the device may still do, then the reason.
    text: function (reason) {
      var w = words(reason);
      return w.headline + ' ' + w.next + (w.reason ? ' (' + w.reason + ')' : '');
    },
  };
})();
