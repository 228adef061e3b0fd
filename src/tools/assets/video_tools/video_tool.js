// What the three video pages share: the chosen file's information line, the
// size text, and posting the form and saving the answer.
function videoToolSizeText(bytes) {
  if (typeof bytes !== 'number' || !isFinite(bytes)) return '-';
  var units = ['B', 'KB', 'MB', 'GB'];
  var value = bytes;
  var unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit++;
  }
  return (unit === 0 ? String(Math.round(value)) : value.toFixed(2)) + ' ' + units[unit];
}

function videoToolInfo(element, file) {
  element.textContent = file ? 'Name: ' + file.name + ' | Size: ' + videoToolSizeText(file.size) : 'No file selected.';
}

// The name without its last extension.
function videoToolStem(name) {
  return (name || '').replace(/\.[^./]+$/, '');
}

// Posts `form` to `endpoint`; saves the answer or throws with its message.
function videoToolRun(options) {
  var result = options.result;
  result.textContent = options.waitingText;
  result.classList.remove('error');
  result.classList.add('waiting');
  return fetch(options.endpoint, { method: 'POST', body: options.form })
    .then(function (response) {
      if (!response.ok) {
        return toolErrorText(response, options.failureText).then(function (text) { throw new Error(text); });
      }
      var name = toolDownloadName(response.headers.get('Content-Disposition'), options.fallbackName);
      return response.blob().then(function (blob) {
        toolSaveBlob(blob, name);
        result.classList.remove('waiting');
        toolShowResult(result, options.successText, false);
      });
    })
    .catch(function (error) {
      result.classList.remove('waiting');
      toolShowResult(result, (error && error.message) || options.failureText, true);
    });
}
