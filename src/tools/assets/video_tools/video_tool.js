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

// "Name: {name} | Size: {size}", the name isolated in its own direction.
function videoToolInfo(element, file) {
  if (!file) {
    element.textContent = 'No file selected.';
    return;
  }
  element.textContent = 'Name: ';
  var name = document.createElement('bdi');
  name.setAttribute('dir', 'auto');
  name.textContent = file.name;
  element.appendChild(name);
  element.appendChild(document.createTextNode(' | Size: ' + videoToolSizeText(file.size)));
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

// A page of one file, one choice and a run button (ids `{prefix}File`,
// `{prefix}Info`, `{prefix}Run`, `{prefix}Result` and the choice's id): the
// choice goes to the server under `field`, and the answer is saved.
function videoToolChoicePage(options) {
  var input = document.getElementById(options.prefix + 'File');
  var info = document.getElementById(options.prefix + 'Info');
  var choice = document.getElementById(options.choiceId);
  var button = document.getElementById(options.prefix + 'Run');
  var result = document.getElementById(options.prefix + 'Result');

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
    form.append(options.field, choice.value);
    videoToolRun({
      endpoint: options.endpoint, form: form, result: result,
      waitingText: options.waitingText,
      successText: options.successText,
      failureText: options.failureText,
      fallbackName: options.fallbackName(videoToolStem(chosen.name), choice.value)
    }).then(function () { button.disabled = !file(); });
  });
}
