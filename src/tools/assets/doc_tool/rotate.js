window.docToolFields = function (form) {
  form.append('degrees', document.getElementById('rotateDegrees').value);
  var pages = document.getElementById('rotatePages').value.trim();
  if (pages) form.append('pages', pages);
};
