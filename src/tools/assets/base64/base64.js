// Base64 of the input's UTF-8 bytes, and back; nothing leaves the page.
(function () {
  'use strict';
  var input = document.getElementById('b64Input');
  var output = document.getElementById('b64Output');

  function bytesToBinary(bytes) {
    var parts = [];
    for (var i = 0; i < bytes.length; i += 0x8000) {
      parts.push(String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000)));
    }
    return parts.join('');
  }

  document.getElementById('b64Encode').addEventListener('click', function () {
    try {
      // encodeURIComponent throws on a lone surrogate, which TextEncoder would
      // silently turn into U+FFFD.
      encodeURIComponent(input.value);
      output.value = btoa(bytesToBinary(new TextEncoder().encode(input.value)));
    } catch (error) {
      output.value = 'Encode error: ' + ((error && error.message) || String(error));
    }
  });

  document.getElementById('b64Decode').addEventListener('click', function () {
    try {
      var binary = atob(input.value.trim());
      var bytes = new Uint8Array(binary.length);
      for (var i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
      output.value = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true }).decode(bytes);
    } catch (error) {
      output.value = 'Decode error: invalid Base64 input';
    }
  });

  document.getElementById('b64Copy').addEventListener('click', function () {
    if (!output.value || !navigator.clipboard || !navigator.clipboard.writeText) return;
    navigator.clipboard.writeText(output.value).catch(function () { /* no message either way */ });
  });

  document.getElementById('b64Clear').addEventListener('click', function () {
    input.value = '';
    output.value = '';
  });
})();
