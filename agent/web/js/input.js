/* QVInput: the trackpad gesture recogniser. Touches (and a mouse, for trying the pad on a
   desktop) become mv / click / down / up / scroll messages.
   Choices of ours:
   - a two-finger tap keeps its two-finger mark until the last finger lifts, so it gives one
     right click and never a stray left click when the second finger comes up;
   - when a two-finger gesture drops to one finger, tracking re-anchors on the remaining finger,
     so carrying on with it moves the pointer from where it is instead of jumping. */
var QVInput = (function () {
  'use strict';
  var TAP_MS = 220;
  var TAP_PX = 10;
  var TAP_WINDOW_MS = 300;

  function accel(v, s) {
    var sens = s || 1.6;
    var a = Math.abs(v);
    var b = a > 8 ? 1.7 : (a > 3 ? 1.2 : 1);
    return v * sens * b;
  }

  function now() {
    return (typeof performance !== 'undefined' && performance.now) ? performance.now() : Date.now();
  }

  function attach(pad, send, getSettings, feedback) {
    var pointers = new Map();
    var last = null;
    var moved = 0;
    var startTime = 0;
    var tapPending = false;
    var tapTimer = null;
    var dragging = false;
    var acc = { x: 0, y: 0 };
    var twoFinger = false;
    var lastMid = null;
    var rect = { left: 0, top: 0, width: 0, height: 0 };
    var mouseDown = false;

    function fb(kind, p, sub) {
      if (!feedback) return;
      var x = p ? p.x - rect.left : 0;
      var y = p ? p.y - rect.top : 0;
      try { feedback(kind, x, y, sub); } catch (e) { /* cosmetic only */ }
    }

    function buzz(ms) {
      try { if (typeof navigator !== 'undefined' && navigator.vibrate) navigator.vibrate(ms); } catch (e) { /* unsupported */ }
    }

    function settings() {
      var s = (getSettings && getSettings()) || {};
      return {
        sens: s.sens || 1.6,
        scroll: (typeof s.scroll === 'number' && s.scroll > 0) ? s.scroll : 1,
        natural: s.natural !== false
      };
    }

    function firstTwo() {
      var it = pointers.values();
      return [it.next().value, it.next().value];
    }

    function onlyPointer() {
      return pointers.values().next().value;
    }

    function firstTouch() {
      if (pad && pad.getBoundingClientRect) {
        var r = pad.getBoundingClientRect();
        rect = { left: r.left, top: r.top, width: r.width, height: r.height };
      }
      last = copy(onlyPointer());
      moved = 0;
      startTime = now();
      twoFinger = false;
    }

    function start(list) {
      var before = pointers.size;
      for (var i = 0; i < list.length; i++) pointers.set(list[i].id, { x: list[i].x, y: list[i].y });
      // two fingers landing in one event still start the clock of the tap test
      if (before === 0 && pointers.size >= 2) firstTouch();
      if (pointers.size === 1) {
        firstTouch();
        fb(dragging || tapPending ? 'grab' : 'start', last);
        if (tapPending) {
          dragging = true;
          send({ t: 'down', b: 'left' });
        }
      } else if (pointers.size === 2) {
        twoFinger = true;
        var two = firstTwo();
        lastMid = { x: (two[0].x + two[1].x) / 2, y: (two[0].y + two[1].y) / 2 };
        fb('end', last);
      }
    }

    function move(list) {
      for (var i = 0; i < list.length; i++) {
        var known = pointers.get(list[i].id);
        if (known) { known.x = list[i].x; known.y = list[i].y; }
      }
      if (twoFinger && pointers.size >= 2) {
        var two = firstTwo();
        var mid = { x: (two[0].x + two[1].x) / 2, y: (two[0].y + two[1].y) / 2 };
        if (lastMid) {
          var mdx = mid.x - lastMid.x;
          var mdy = mid.y - lastMid.y;
          acc.x += mdx;
          acc.y += mdy;
          // a quick two-finger slide is a scroll, never also a two-finger tap
          moved += Math.sqrt(mdx * mdx + mdy * mdy);
        }
        var sx = Math.trunc(acc.x);
        var sy = Math.trunc(acc.y);
        if (sx !== 0 || sy !== 0) {
          var st = settings();
          var d = st.natural ? 1 : -1;
          send({ t: 'scroll', dx: Math.round(sx * st.scroll), dy: Math.round(sy * d * st.scroll) });
          acc.x -= sx;
          acc.y -= sy;
        }
        lastMid = mid;
        return;
      }
      if (pointers.size === 1 && last) {
        var p = onlyPointer();
        var ddx = p.x - last.x;
        var ddy = p.y - last.y;
        moved += Math.sqrt(ddx * ddx + ddy * ddy);
        last = { x: p.x, y: p.y };
        fb('move', last);
        var s = settings().sens;
        var dx = Math.round(accel(ddx, s));
        var dy = Math.round(accel(ddy, s));
        if (dx !== 0 || dy !== 0) send({ t: 'mv', dx: dx, dy: dy });
      }
    }

    function end(ids) {
      var before = pointers.size;
      for (var i = 0; i < ids.length; i++) pointers.delete(ids[i]);
      var remain = pointers.size;
      var dt = now() - startTime;

      if (dragging && remain === 0) {
        dragging = false;
        send({ t: 'up', b: 'left' });
        fb('end', last);
        return;
      }
      if (before === 2 && remain <= 1 && moved < TAP_PX && dt < TAP_MS) {
        send({ t: 'click', b: 'right' });
        buzz(8);
        fb('tap', last, 'right');
        if (remain === 1) last = copy(onlyPointer());
        else { twoFinger = false; lastMid = null; }
        return;
      }
      if (before === 1 && remain === 0 && !twoFinger) {
        if (moved < TAP_PX && dt < TAP_MS) {
          send({ t: 'click', b: 'left' });
          buzz(8);
          fb('tap', last);
          tapPending = true;
          if (tapTimer) clearTimeout(tapTimer);
          tapTimer = setTimeout(function () { tapPending = false; tapTimer = null; }, TAP_WINDOW_MS);
        }
      }
      if (remain === 0) {
        twoFinger = false;
        lastMid = null;
        fb('end', last);
      } else if (remain === 1 && before >= 2) {
        // re-anchor on the finger that stays
        last = copy(onlyPointer());
      }
    }

    function copy(p) { return p ? { x: p.x, y: p.y } : null; }

    function touchList(ev) {
      var out = [];
      var l = ev.changedTouches || [];
      for (var i = 0; i < l.length; i++) out.push({ id: l[i].identifier, x: l[i].clientX, y: l[i].clientY });
      return out;
    }

    function prevent(ev) { if (ev.cancelable !== false && ev.preventDefault) ev.preventDefault(); }

    var handlers = {
      touchstart: function (ev) { prevent(ev); start(touchList(ev)); },
      touchmove: function (ev) { prevent(ev); move(touchList(ev)); },
      touchend: function (ev) { prevent(ev); end(touchList(ev).map(function (t) { return t.id; })); },
      touchcancel: function (ev) { prevent(ev); end(touchList(ev).map(function (t) { return t.id; })); },
      mousedown: function (ev) {
        if (ev.button !== undefined && ev.button !== 0) return;
        prevent(ev);
        mouseDown = true;
        start([{ id: 'm', x: ev.clientX, y: ev.clientY }]);
      }
    };
    function winMove(ev) { if (mouseDown) move([{ id: 'm', x: ev.clientX, y: ev.clientY }]); }
    function winUp() { if (mouseDown) { mouseDown = false; end(['m']); } }

    if (pad && pad.addEventListener) {
      for (var k in handlers) pad.addEventListener(k, handlers[k], { passive: false });
    }
    if (typeof window !== 'undefined' && window.addEventListener) {
      window.addEventListener('mousemove', winMove);
      window.addEventListener('mouseup', winUp);
    }

    // The raw entry points, for tests and for other surfaces that feed positions directly.
    return { start: start, move: move, end: end };
  }

  return { attach: attach, accel: accel };
})();
