window.docToolFields = function (form) {
  form.append('format', document.getElementById('imageFormat').value);
};
