window.docToolFields = function (form) {
  var ranges = document.getElementById('splitRanges').value.trim();
  if (ranges) form.append('ranges', ranges);
};
