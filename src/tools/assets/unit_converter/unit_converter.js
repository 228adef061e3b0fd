// Converts through each category's base unit: v × factor(from) ÷ factor(to).
(function () {
  'use strict';
  var UNITS = {
    storage: [['B', 1], ['KB', 1024], ['MB', 1048576], ['GB', 1073741824], ['TB', 1099511627776]],
    length: [['mm', 0.001], ['cm', 0.01], ['m', 1], ['km', 1000], ['in', 0.0254], ['ft', 0.3048]],
    weight: [['mg', 0.000001], ['g', 0.001], ['kg', 1], ['lb', 0.45359237]]
  };
  var category = document.getElementById('ucCategory');
  var value = document.getElementById('ucValue');
  var from = document.getElementById('ucFrom');
  var to = document.getElementById('ucTo');
  var result = document.getElementById('ucResult');

  function factor(symbol) {
    var units = UNITS[category.value] || [];
    for (var i = 0; i < units.length; i++) if (units[i][0] === symbol) return units[i][1];
    return NaN;
  }

  function convert() {
    var v = value.value === '' ? 0 : parseFloat(value.value);
    if (isNaN(v)) v = 0;
    var converted = v * factor(from.value) / factor(to.value);
    result.textContent = String(v) + ' ' + from.value + ' = ' +
      converted.toLocaleString(undefined, { maximumFractionDigits: 10 }) + ' ' + to.value;
  }

  function loadUnits() {
    var units = UNITS[category.value] || [];
    [from, to].forEach(function (select) {
      select.textContent = '';
      units.forEach(function (unit) {
        var option = document.createElement('option');
        option.value = unit[0];
        option.textContent = unit[0];
        select.appendChild(option);
      });
    });
    from.selectedIndex = 0;
    to.selectedIndex = units.length > 1 ? 1 : 0;
    convert();
  }

  category.addEventListener('change', loadUnits);
  value.addEventListener('input', convert);
  from.addEventListener('change', convert);
  to.addEventListener('change', convert);
  loadUnits();
})();
