// Images to PDF: the chosen images go to the server as data URLs with the
// layout options; the PDF comes back as a download.
(function () {
  'use strict';
  var $ = function (id) { return document.getElementById(id); };
  var images = $('pdfImages'), size = $('pageSize'), button = $('buildPdf'), result = $('pdfResult');
  var margin = $('marginMm');

  function applySize() {
    var value = size.value;
    $('customSizeField').style.display = value === 'custom' ? '' : 'none';
    var native = value === 'image';
    $('orientation').disabled = native;
    $('imageFit').disabled = native;
    margin.disabled = native;
    if (native) margin.value = '0';
    else if (margin.value === '' || Number(margin.value) === 0) margin.value = '10';
  }

  function chosen() { return Array.prototype.slice.call(images.files || []); }

  function numberOr(field, fallback) {
    var text = field.value.trim();
    return text === '' ? fallback : Number(text);
  }

  // Every run of characters a file name cannot hold becomes one "_".
  function pdfName() {
    var name = ($('pdfName').value || 'document').trim().replace(/[\\/:*?"<>|]+/g, '_');
    return (name || 'document') + '-advanced.pdf';
  }

  size.addEventListener('change', applySize);
  applySize();

  images.addEventListener('change', function () {
    var n = chosen().length;
    button.disabled = n === 0;
    toolShowResult(result, n ? n + ' image(s) selected.' : '', false);
  });

  button.addEventListener('click', function () {
    var files = chosen();
    if (!files.length) return;
    button.disabled = true;
    toolShowResult(result, 'Building PDF...', false);
    Promise.all(files.map(function (file) { return toolReadDataUrl(file, 'Failed to read file'); }))
      .then(function (urls) {
        return fetch('/api/tools/images-to-pdf', {
          method: 'POST',
          headers: { 'Content-Type': 'application/json' },
          body: JSON.stringify({
            images: urls,
            page_size: size.value,
            orientation: $('orientation').value,
            fit: $('imageFit').value,
            background: $('pageBackground').value,
            margin_mm: numberOr(margin, 10),
            custom_w_mm: numberOr($('customWidth'), 210),
            custom_h_mm: numberOr($('customHeight'), 297)
          })
        });
      })
      .then(function (response) {
        if (!response.ok) {
          return toolErrorText(response, 'Failed to build PDF').then(function (text) { throw new Error(text); });
        }
        return response.blob().then(function (blob) {
          toolSaveBlob(blob, pdfName());
          toolShowResult(result, 'PDF downloaded successfully.', false);
        });
      })
      .catch(function (error) {
        toolShowResult(result, (error && error.message) || 'Failed.', true);
      })
      .then(function () { button.disabled = chosen().length === 0; });
  });
})();
