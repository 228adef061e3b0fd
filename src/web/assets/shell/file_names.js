// File names as every page shows them: in their own direction (dir="auto", so
// right-to-left names read right), whole in the title, and, where the name is
// wider than its box, cut in the middle so that its end and extension stay:
// "IMG_2026…1531.jpg". The cut is measured against the box's real width and
// font, and measured again whenever the box changes size. A long press on a
// touch screen shows the whole name in a small bubble.
//
// showFileName(node, name) fills a node built by a page script; elements the
// server wrote with a data-file-name attribute are taken up when the page has
// loaded. A box's width must come from its container, not from the name.
(function () {
  'use strict';
  if (window.showFileName) return;

  var ELLIPSIS = '\u2026';
  var LONGEST_EXTENSION = 10;
  var TIP_MS = 3500;
  var canvas = null;
  var watched = [];
  var pending = false;

  function context(font) {
    if (!canvas) canvas = document.createElement('canvas');
    var ctx = canvas.getContext('2d');
    ctx.font = font;
    return ctx;
  }

  // User-perceived characters, so that a cut never splits a letter from its
  // marks or an emoji in two.
  var segmenter = typeof Intl !== 'undefined' && Intl.Segmenter ? new Intl.Segmenter(undefined, { granularity: 'grapheme' }) : null;
  function characters(text) {
    if (segmenter) return Array.from(segmenter.segment(text), function (s) { return s.segment; });
    return Array.from(text);
  }

  function extensionLength(chars) {
    for (var i = chars.length - 1; i > 0 && chars.length - i <= LONGEST_EXTENSION + 1; i--) {
      if (chars[i] === '.') return chars.length - i;
    }
    return 0;
  }

  // The name with `keep` characters left: about half from the start and half
  // from the end, but the end first keeps the extension and the four
  // characters before it, where the names of one series differ.
  function shortened(chars, keep, extension) {
    var tail = Math.max(Math.floor(keep / 2), Math.min(extension + 4, keep));
    var head = keep - tail;
    return chars.slice(0, head).join('') + ELLIPSIS + chars.slice(chars.length - tail).join('');
  }

  function fitted(node, available) {
    var name = node.getAttribute('data-file-name') || '';
    var style = getComputedStyle(node);
    var ctx = context([style.fontStyle, style.fontWeight, style.fontSize, style.fontFamily].join(' '));
    if (ctx.measureText(name).width <= available) return name;
    var chars = characters(name);
    var extension = extensionLength(chars);
    var low = 0;
    var high = chars.length - 1;
    while (low < high) {
      var middle = Math.ceil((low + high) / 2);
      if (ctx.measureText(shortened(chars, middle, extension)).width <= available) low = middle;
      else high = middle - 1;
    }
    node.__fileNameKeep = low;
    return shortened(chars, low, extension);
  }

  // Refits in three passes so that the layout is worked out once for all
  // boxes, not once per box: the whole names are put back, the widths read,
  // the cut names written; a box that still overflows (the canvas and the page
  // disagree by a pixel) loses one more character.
  function refit() {
    pending = false;
    watched = watched.filter(function (node) {
      if (node.isConnected) return true;
      if (observer) observer.unobserve(node);
      node.removeEventListener('contextmenu', onContextMenu);
      node.removeEventListener('pointerdown', onPress);
      return false;
    });
    watched.forEach(function (node) {
      var name = node.getAttribute('data-file-name') || '';
      if (node.textContent !== name) node.textContent = name;
    });
    var measured = watched.map(function (node) {
      return { node: node, width: node.clientWidth, overflows: node.scrollWidth > node.clientWidth };
    });
    var cut = [];
    measured.forEach(function (m) {
      if (!m.width || !m.overflows) return;
      m.node.textContent = fitted(m.node, m.width);
      cut.push(m.node);
    });
    cut.forEach(function (node) {
      var name = node.getAttribute('data-file-name') || '';
      var chars = characters(name);
      var keep = node.__fileNameKeep || 0;
      while (keep > 0 && node.scrollWidth > node.clientWidth) {
        keep -= 1;
        node.textContent = shortened(chars, keep, extensionLength(chars));
      }
    });
  }
  function scheduleRefit() {
    if (pending) return;
    pending = true;
    requestAnimationFrame(refit);
  }

  var observer = typeof ResizeObserver === 'function' ? new ResizeObserver(scheduleRefit) : null;
  window.addEventListener('resize', scheduleRefit);
  if (document.fonts && document.fonts.ready) document.fonts.ready.then(scheduleRefit);

  function take(node) {
    node.classList.add('file-name');
    node.setAttribute('dir', 'auto');
    node.title = node.getAttribute('data-file-name') || '';
    if (watched.indexOf(node) === -1) {
      watched.push(node);
      if (observer) observer.observe(node);
      node.addEventListener('contextmenu', onContextMenu);
      node.addEventListener('pointerdown', onPress);
    }
    scheduleRefit();
  }

  window.showFileName = function (node, name) {
    node.setAttribute('data-file-name', String(name));
    node.textContent = String(name);
    take(node);
    return node;
  };

  // ---- the whole name on a long press -------------------------------------
  // A finger held still for LONG_PRESS_MS on a name shows the bubble; the tap
  // that the browser may still report on release is swallowed, so a long press
  // on a card opens nothing.
  var LONG_PRESS_MS = 500;
  var STILL_PX = 10;
  var tip = null;
  var tipTimer = null;
  var press = null;
  var swallowClickUntil = 0;
  var pressedNode = null;
  function hideTip() {
    if (tip) tip.remove();
    tip = null;
    clearTimeout(tipTimer);
  }
  function showTip(node) {
    hideTip();
    tip = document.createElement('div');
    tip.className = 'file-name-tip';
    tip.setAttribute('role', 'tooltip');
    tip.setAttribute('dir', 'auto');
    tip.textContent = node.getAttribute('data-file-name') || '';
    document.body.appendChild(tip);
    var box = node.getBoundingClientRect();
    var top = box.bottom + 6;
    if (top + tip.offsetHeight > window.innerHeight - 8) top = Math.max(8, box.top - tip.offsetHeight - 6);
    tip.style.top = top + 'px';
    tipTimer = setTimeout(hideTip, TIP_MS);
    swallowClickUntil = Date.now() + 1000;
    pressedNode = node;
  }
  function endPress() {
    if (press) clearTimeout(press.timer);
    press = null;
  }
  function onPress(event) {
    if (event.pointerType !== 'touch') return;
    endPress();
    var node = event.currentTarget;
    press = { x: event.clientX, y: event.clientY, timer: setTimeout(function () {
      press = null;
      showTip(node);
    }, LONG_PRESS_MS) };
  }
  function onContextMenu(event) {
    if (!window.matchMedia || !window.matchMedia('(pointer: coarse)').matches) return;
    event.preventDefault();
    endPress();
    if (!tip) showTip(event.currentTarget);
  }
  document.addEventListener('pointermove', function (event) {
    if (press && Math.abs(event.clientX - press.x) + Math.abs(event.clientY - press.y) > STILL_PX) endPress();
  }, true);
  document.addEventListener('pointerup', endPress, true);
  document.addEventListener('pointercancel', endPress, true);
  document.addEventListener('click', function (event) {
    if (Date.now() >= swallowClickUntil || !pressedNode || !pressedNode.contains(event.target)) return;
    swallowClickUntil = 0;
    event.preventDefault();
    event.stopPropagation();
  }, true);
  document.addEventListener('pointerdown', function (event) {
    if (tip && event.target !== tip) hideTip();
  }, true);
  window.addEventListener('scroll', hideTip, true);

  function takeServerNames() {
    document.querySelectorAll('[data-file-name]').forEach(take);
  }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', takeServerNames);
  else takeServerNames();
})();
