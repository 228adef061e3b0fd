window.docToolCheck = function (files) {
  return files.length < 2 ? 'Please select at least 2 PDF files.' : '';
};
window.docToolFields = function (form) {
  var name = document.getElementById('mergeOutputName').value.trim();
  if (name) form.append('output_name', name);
};
