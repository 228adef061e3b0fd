// What every tool page shares: the back link, reading the download name from
// Content-Disposition, saving a result, and reading a file as a data URL.
(function () {
  'use strict';
  var back = document.querySelector('.tool-back-link');
  if (back) {
    back.addEventListener('click', function (event) {
      event.preventDefault();
      if (window.history.length > 1) window.history.back();
      else window.location.href = '/tools';
    });
  }
})();

// The name after "filename=" (any case), one quote skipped, up to the next
// quote or the end, percent-decoded; the fallback when there is none.
function toolDownloadName(disposition, fallback) {
  if (!disposition) return fallback;
  var at = disposition.toLowerCase().indexOf('filename=');
  if (at < 0) return fallback;
  var rest = disposition.slice(at + 9);
  if (rest.charAt(0) === '"') rest = rest.slice(1);
  var end = rest.indexOf('"');
  if (end >= 0) rest = rest.slice(0, end);
  if (!rest) return fallback;
  try {
    return decodeURIComponent(rest);
  } catch (e) {
    return rest;
  }
}

// Saves bytes through a temporary object URL and a hidden link.
function toolSaveBlob(blob, name) {
  var url = URL.createObjectURL(blob);
  var link = document.createElement('a');
  link.href = url;
  link.download = name;
  link.style.display = 'none';
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(function () { URL.revokeObjectURL(url); }, 1000);
}

function toolReadDataUrl(file, failText) {
  return new Promise(function (resolve, reject) {
    var reader = new FileReader();
    reader.onload = function () { resolve(reader.result); };
    reader.onerror = function () { reject(new Error(failText)); };
    reader.readAsDataURL(file);
  });
}

// The `error` member of a failed answer's JSON body, or the fallback.
function toolErrorText(response, fallback) {
  return response.text().then(function (text) {
    try {
      var data = JSON.parse(text);
      if (data && data.error) return String(data.error);
    } catch (e) { /* not JSON */ }
    return fallback;
  }, function () { return fallback; });
}

function toolShowResult(element, text, isError) {
  element.textContent = text || '';
  element.classList.toggle('error', !!isError);
}
