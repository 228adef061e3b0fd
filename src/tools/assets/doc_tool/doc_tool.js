// The document-tool page: choose files, run the page's check, post the form,
// save the answer. A page's own script may set window.docToolCheck(files)
// (returns an error text, empty when the choice is fine) and
// window.docToolFields(form) (adds the page's fields) and
// window.docToolOrder(files) (the order the files are posted in).
(function () {
  'use strict';
  var card = document.getElementById('docTool');
  var input = document.getElementById('docToolFiles');
  var button = document.getElementById('docToolRun');
  var result = document.getElementById('docToolResult');
  var endpoint = card.getAttribute('data-endpoint');
  var multiple = card.getAttribute('data-multiple') === 'true';

  function chosen() {
    var files = Array.prototype.slice.call(input.files || []);
    return typeof window.docToolOrder === 'function' ? window.docToolOrder(files) : files;
  }
  function refreshButton() { button.disabled = chosen().length === 0; }

  input.addEventListener('change', function () {
    refreshButton();
    toolShowResult(result, '', false);
  });

  button.addEventListener('click', function () {
    var files = chosen();
    if (files.length === 0) return;
    if (typeof window.docToolCheck === 'function') {
      var problem = window.docToolCheck(files);
      if (problem) {
        toolShowResult(result, problem, true);
        return;
      }
    }
    button.disabled = true;
    toolShowResult(result, 'Processing...', false);
    var form = new FormData();
    if (multiple) files.forEach(function (file) { form.append('files', file, file.name); });
    else form.append('file', files[0], files[0].name);
    if (typeof window.docToolFields === 'function') window.docToolFields(form);

    fetch(endpoint, { method: 'POST', body: form })
      .then(function (response) {
        if (!response.ok) {
          return toolErrorText(response, 'Operation failed').then(function (text) { throw new Error(text); });
        }
        var name = toolDownloadName(response.headers.get('Content-Disposition'), 'output');
        return response.blob().then(function (blob) {
          toolSaveBlob(blob, name);
          toolShowResult(result, 'Downloaded successfully.', false);
        });
      })
      .catch(function (error) {
        toolShowResult(result, (error && error.message) || 'Failed', true);
      })
      .then(refreshButton);
  });
})();
