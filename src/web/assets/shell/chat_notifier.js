// The chat notifier of every page with the sidebar: polls the incoming chat
// messages, counts them into the Chat entry's badge (shared by every tab
// through localStorage) and shows a toast per message. On /chat it only keeps
// the per-partner counts and leaves the total at 0. Runs once per page.
(function () {
  'use strict';
  if (window.__tarnwellChatNotifier) return;
  window.__tarnwellChatNotifier = true;

  var POLL_MS = 5000;
  var CURSOR_KEY = 'globalChatLastIncomingTs';
  var TOTAL_KEY = 'globalChatUnreadCount';
  var BY_USER_KEY = 'chatUnreadByUser';
  var TOAST_MS = 4200;
  var FADE_MS = 220;

  var onChatPage = window.location.pathname === '/chat';
  var inFlight = false;
  var timer = null;

  function readNumber(key) {
    var value;
    try { value = parseFloat(localStorage.getItem(key)); } catch (e) { value = NaN; }
    return isFinite(value) ? value : 0;
  }
  function readTotal() {
    var total = readNumber(TOTAL_KEY);
    return total > 0 ? Math.floor(total) : 0;
  }
  function readByUser() {
    try {
      var map = JSON.parse(localStorage.getItem(BY_USER_KEY) || '{}');
      return map && typeof map === 'object' && !Array.isArray(map) ? map : {};
    } catch (e) {
      return {};
    }
  }

  function drawBadge() {
    var badge = document.getElementById('globalChatUnreadBadge');
    if (!badge) return;
    var total = readTotal();
    if (total <= 0) {
      badge.hidden = true;
      badge.textContent = '0';
    } else {
      badge.hidden = false;
      badge.textContent = total > 99 ? '99+' : String(total);
    }
  }

  // A tap on a toast opens its conversation on the chat page; its close
  // button, or a sideways swipe, only puts it away.
  var SWIPE_PX = 60;
  function dismiss(toast) {
    if (toast.__gone) return;
    toast.__gone = true;
    clearTimeout(toast.__timer);
    toast.classList.remove('shown');
    toast.classList.add('leaving');
    setTimeout(function () { toast.remove(); }, FADE_MS);
  }
  function conversationUrl(from) { return '/chat?with=' + encodeURIComponent(from); }
  function watchSwipe(toast) {
    var from = null;
    var moved = 0;
    toast.addEventListener('touchstart', function (event) {
      if (event.touches.length !== 1) return;
      from = { x: event.touches[0].clientX, y: event.touches[0].clientY };
      moved = 0;
      toast.classList.add('dragging');
    }, { passive: true });
    toast.addEventListener('touchmove', function (event) {
      if (!from) return;
      var dx = event.touches[0].clientX - from.x;
      if (Math.abs(dx) < Math.abs(event.touches[0].clientY - from.y)) return;
      moved = dx;
      toast.style.transform = 'translateX(' + dx + 'px)';
    }, { passive: true });
    function end() {
      if (!from) return;
      from = null;
      toast.classList.remove('dragging');
      if (Math.abs(moved) >= SWIPE_PX) {
        toast.__swiped = true;
        toast.style.transform = 'translateX(' + (moved < 0 ? -120 : 120) + '%)';
        dismiss(toast);
      } else {
        toast.style.transform = '';
      }
    }
    toast.addEventListener('touchend', end);
    toast.addEventListener('touchcancel', end);
  }

  function showToast(sender, body, from) {
    var host = document.getElementById('globalChatToastHost');
    if (!host) return;
    var toast = document.createElement('div');
    toast.className = 'global-chat-toast';
    var open = document.createElement(from ? 'a' : 'div');
    open.className = 'global-chat-toast-open';
    if (from) open.href = conversationUrl(from);
    var title = document.createElement('div');
    title.className = 'global-chat-toast-title';
    title.textContent = 'New message from ' + sender;
    var text = document.createElement('div');
    text.className = 'global-chat-toast-body';
    text.setAttribute('dir', 'auto');
    text.textContent = body;
    open.appendChild(title);
    open.appendChild(text);
    open.addEventListener('click', function (event) {
      if (toast.__swiped) {
        event.preventDefault();
        return;
      }
      dismiss(toast);
    });
    var close = document.createElement('button');
    close.type = 'button';
    close.className = 'global-chat-toast-close';
    close.setAttribute('aria-label', 'Dismiss');
    close.textContent = '\u00d7';
    close.addEventListener('click', function () { dismiss(toast); });
    toast.appendChild(open);
    toast.appendChild(close);
    watchSwipe(toast);
    host.appendChild(toast);
    requestAnimationFrame(function () { toast.classList.add('shown'); });
    toast.__timer = setTimeout(function () { dismiss(toast); }, TOAST_MS);
  }

  function poll() {
    if (inFlight || document.hidden) return;
    inFlight = true;
    var cursor = readNumber(CURSOR_KEY);
    fetch('/api/chat/incoming?since=' + encodeURIComponent(String(cursor)), { cache: 'no-store' })
      .then(function (response) { return response.json(); })
      .then(function (data) {
        if (!data || !data.success || !Array.isArray(data.messages) || data.messages.length === 0) return;
        var newest = cursor;
        var count = 0;
        var byUser = readByUser();
        data.messages.forEach(function (m) {
          var ts = Number(m.timestamp) || 0;
          if (ts > newest) newest = ts;
          count += 1;
          var from = String(m.from_fingerprint || '').trim();
          if (from) byUser[from] = (Number(byUser[from]) > 0 ? Number(byUser[from]) : 0) + 1;
          if (!onChatPage) showToast(m.sender_label || 'User', m.text || 'New message', from);
        });
        try { localStorage.setItem(BY_USER_KEY, JSON.stringify(byUser)); } catch (e) { /* a full storage keeps the old map */ }
        if (newest > cursor) localStorage.setItem(CURSOR_KEY, String(newest));
        if (!onChatPage) {
          localStorage.setItem(TOTAL_KEY, String(readTotal() + count));
          drawBadge();
        }
      })
      .catch(function () { /* the next tick tries again */ })
      .then(function () { inFlight = false; });
  }

  if (onChatPage) {
    try { localStorage.setItem(TOTAL_KEY, '0'); } catch (e) { /* storage disabled */ }
  }
  drawBadge();
  poll();
  timer = setInterval(poll, POLL_MS);
  window.addEventListener('storage', function (event) {
    if (event.key === TOTAL_KEY || event.key === null) drawBadge();
  });
  window.addEventListener('pagehide', function () {
    if (timer) clearInterval(timer);
    timer = null;
  });
  window.addEventListener('pageshow', function (event) {
    if (event.persisted && !timer) timer = setInterval(poll, POLL_MS);
  });
})();
