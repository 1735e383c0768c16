/* QVScreen: the Screen tab. Asks the agent for a JPEG stream, reassembles the
   slices, decodes off the main work (newest frame wins), draws letterboxed, and
   turns touches on the picture into absolute pointer messages. */
var QVScreen = (function () {
  'use strict';

  var PRESETS = {
    low: { label: 'q_low', fps: 5, q: 40, scale: 40 },
    med: { label: 'q_med', fps: 8, q: 55, scale: 65 },
    high: { label: 'q_high', fps: 12, q: 72, scale: 100 }
  };
  var PRESET_ORDER = ['low', 'med', 'high'];
  var STORE_KEY = 'qv_view_q';
  var MOVE_GAP_MS = 33;
  var QUICK_MS = 260, QUICK_PX = 12;
  var DOUBLE_MS = 320, DOUBLE_PX = 24;

  var api = {};
  var send = function () {};
  var canvas = null, ctx = null, hud = null, msgEl = null, stage = null;
  var active = false;
  var preset = readPreset();
  var screens = [];
  var display = 0;
  var asm = null;            // frame being reassembled
  var decoding = false;
  var pending = null;        // newest complete frame waiting for the decoder
  var gen = 0;               // bumped on start/display change so stale decodes are not drawn
  var view = { x: 0, y: 0, w: 0, h: 0 };
  var meter = { count: 0, since: 0, rate: -1 };

  // touch state
  var tStart = null, tLast = null, tMoved = 0, twoFinger = false, rightDone = false;
  var lastMoveAt = -Infinity;
  var lastTap = null;

  function tr(k) { return typeof api._t === 'function' ? api._t(k) : k; }
  function now() { return performance.now(); }
  function vibrate(ms) {
    try { if (navigator.vibrate) navigator.vibrate(ms); } catch (e) { /* not offered */ }
  }

  function readPreset() {
    var p = null;
    try { p = localStorage.getItem(STORE_KEY); } catch (e) { /* no storage */ }
    return Object.prototype.hasOwnProperty.call(PRESETS, p) ? p : 'med';
  }

  function showMsg(text) {
    if (!msgEl) return;
    msgEl.textContent = text;
    msgEl.hidden = false;
  }
  function hideMsg() { if (msgEl) msgEl.hidden = true; }

  function sendView() {
    var p = PRESETS[preset];
    send({ t: 'view', on: true, d: display, fps: p.fps, q: p.q, scale: p.scale });
  }

  function resetFrames() {
    asm = null;
    pending = null;
    gen++;
  }

  function start() {
    active = true;
    resetFrames();
    meter = { count: 0, since: now(), rate: -1 };
    showMsg(tr('screen_wait'));
    sendView();
  }

  function stop() {
    if (!active) return;
    active = false;
    resetFrames();
    send({ t: 'view', on: false });
    if (ctx && canvas) {
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      ctx.clearRect(0, 0, canvas.width, canvas.height);
    }
    view = { x: 0, y: 0, w: 0, h: 0 };
    if (hud) hud.textContent = '';
    hideMsg();
  }

  function setActive(on) { if (on) start(); else stop(); }

  function setPreset(name) {
    if (!Object.prototype.hasOwnProperty.call(PRESETS, name)) return;
    preset = name;
    try { localStorage.setItem(STORE_KEY, name); } catch (e) { /* no storage */ }
    if (active) sendView();
    if (meter.rate >= 0) drawHud();
  }

  function setScreens(list) {
    screens = Array.isArray(list) ? list.slice() : [];
    if (display >= Math.max(1, screens.length)) display = 0;
  }

  function setDisplay(i) {
    if (typeof i !== 'number' || !isFinite(i) || Math.floor(i) !== i) return;
    if (i < 0 || (screens.length && i >= screens.length) || i === display) return;
    display = i;
    if (active) {
      resetFrames();
      showMsg(tr('screen_wait'));
      sendView();
    }
  }

  /* ---- frames ---- */

  function b64urlToBytes(s) {
    s = String(s).replace(/-/g, '+').replace(/_/g, '/');
    while (s.length % 4) s += '=';
    var bin = atob(s);
    var out = new Uint8Array(bin.length);
    for (var i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
    return out;
  }

  function onFrame(m) {
    if (!active || !m) return;
    var n = m.n | 0, s = m.s;
    if (!asm || asm.id !== m.i) {
      // a slice of another frame: whatever was unfinished is lost for good
      asm = { id: m.i, n: n, got: 0, parts: new Array(Math.max(n, 0)), w: m.w, h: m.h };
    }
    if (typeof s !== 'number' || s !== Math.floor(s) || s < 0 || s >= asm.n || asm.parts[s]) return;
    var bytes;
    try { bytes = b64urlToBytes(m.d || ''); } catch (e) { return; }
    asm.parts[s] = bytes;
    asm.got++;
    if (asm.got < asm.n) return;
    var total = 0, i;
    for (i = 0; i < asm.n; i++) total += asm.parts[i].length;
    var jpeg = new Uint8Array(total), at = 0;
    for (i = 0; i < asm.n; i++) { jpeg.set(asm.parts[i], at); at += asm.parts[i].length; }
    var frame = { bytes: jpeg, w: asm.w, h: asm.h, gen: gen };
    asm = null;
    hideMsg();
    present(frame);
  }

  function present(frame) {
    if (decoding) { pending = frame; return; }
    decoding = true;
    var done = function () {
      decoding = false;
      var next = pending;
      pending = null;
      if (next) present(next);
    };
    var p;
    try {
      p = createImageBitmap(new Blob([frame.bytes], { type: 'image/jpeg' }));
    } catch (e) { done(); return; }
    Promise.resolve(p).then(function (bmp) {
      try {
        if (active && frame.gen === gen) { draw(bmp, frame.w, frame.h); tick(); }
      } finally {
        if (bmp && bmp.close) bmp.close();
      }
      done();
    }, function () { done(); });
  }

  function draw(bmp, fw, fh) {
    if (!canvas || !ctx) return;
    var r = canvas.getBoundingClientRect();
    var cw = r.width, ch = r.height;
    if (!cw || !ch) return;
    var dpr = (typeof devicePixelRatio === 'number' && devicePixelRatio > 0) ? devicePixelRatio : 1;
    var pw = Math.round(cw * dpr), ph = Math.round(ch * dpr);
    if (canvas.width !== pw) canvas.width = pw;
    if (canvas.height !== ph) canvas.height = ph;
    var w = fw > 0 ? fw : (bmp.width || 1), h = fh > 0 ? fh : (bmp.height || 1);
    var sc = Math.min(cw / w, ch / h);
    var dw = w * sc, dh = h * sc;
    var x = (cw - dw) / 2, y = (ch - dh) / 2;
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    ctx.fillStyle = '#000';
    ctx.fillRect(0, 0, cw, ch);
    ctx.imageSmoothingQuality = 'high';
    ctx.drawImage(bmp, x, y, dw, dh);
    view = { x: x, y: y, w: dw, h: dh };
  }

  function tick() {
    var t = now();
    meter.count++;
    var el = t - meter.since;
    if (el >= 1000) {
      meter.rate = Math.round(meter.count * 1000 / el);
      meter.count = 0;
      meter.since = t;
    }
    drawHud();
  }

  function drawHud() {
    if (!hud || !active) return;
    var rate = meter.rate >= 0 ? meter.rate : meter.count;
    var s = rate + ' fps · ' + tr(PRESETS[preset].label);
    if (screens.length >= 2) s += ' · ' + (display + 1) + '/' + screens.length;
    hud.textContent = s;
  }

  function onErr(reason) {
    if (!active) return;
    showMsg(reason === 'unsupported' ? tr('screen_unsup') : tr('screen_err'));
  }

  /* ---- touches ---- */

  function clamp01(v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

  // CSS point -> fractions of the drawn picture; margins land on the nearest edge.
  function norm(x, y) {
    if (!canvas || !view.w || !view.h) return { nx: 0, ny: 0 };
    var r = canvas.getBoundingClientRect();
    return {
      nx: clamp01((x - r.left - view.x) / view.w),
      ny: clamp01((y - r.top - view.y) / view.h)
    };
  }

  function pt(touch) { return { x: touch.clientX, y: touch.clientY }; }

  function begin(touch) {
    tStart = pt(touch);
    tStart.at = now();
    tLast = { x: tStart.x, y: tStart.y };
    tMoved = 0;
  }

  function onStart(e) {
    e.preventDefault();
    var ts = e.touches;
    if (ts.length === 2) {
      twoFinger = true;
      // both fingers landed in one event: the tap still needs a start time and a point
      if (!tStart) begin(ts[0]);
      return;
    }
    begin(ts[0]);
    twoFinger = ts.length > 1;
  }

  function onMove(e) {
    e.preventDefault();
    if (e.touches.length !== 1 || !tLast) return;
    var p = pt(e.touches[0]);
    tMoved += Math.hypot(p.x - tLast.x, p.y - tLast.y);
    tLast = p;
    var t = now();
    if (t - lastMoveAt >= MOVE_GAP_MS) {
      lastMoveAt = t;
      var n = norm(p.x, p.y);
      send({ t: 'mvabs', nx: n.nx, ny: n.ny });
    }
  }

  function onEnd(e) {
    e.preventDefault();
    var left = e.touches.length;
    if (tStart && tLast) {
      var t = now();
      var quick = (t - tStart.at) < QUICK_MS && tMoved < QUICK_PX;
      var n;
      if (twoFinger) {
        // one right click per two-finger tap, however the fingers lift
        if (quick && !rightDone) {
          rightDone = true;
          n = norm(tLast.x, tLast.y);
          send({ t: 'clickabs', nx: n.nx, ny: n.ny, b: 'right' });
          vibrate(10);
        }
      } else if (quick) {
        var dbl = !!(lastTap && t - lastTap.at < DOUBLE_MS &&
          Math.hypot(tLast.x - lastTap.x, tLast.y - lastTap.y) < DOUBLE_PX);
        n = norm(tLast.x, tLast.y);
        send({ t: 'clickabs', nx: n.nx, ny: n.ny, b: 'left', double: dbl });
        vibrate(dbl ? 16 : 8);
        lastTap = dbl ? null : { x: tLast.x, y: tLast.y, at: t };
      }
    }
    if (!left) { tStart = null; tLast = null; twoFinger = false; rightDone = false; }
  }

  function onCancel(e) {
    if (e && e.preventDefault) e.preventDefault();
    tStart = null; tLast = null; twoFinger = false; rightDone = false;
  }

  function config(sendFn, cv, hudEl, msg, stageEl) {
    if (typeof sendFn === 'function') send = sendFn;
    canvas = cv || null;
    hud = hudEl || null;
    msgEl = msg || null;
    stage = stageEl || null;
    if (canvas) {
      ctx = canvas.getContext('2d', { alpha: false });
      var opts = { passive: false };
      canvas.addEventListener('touchstart', onStart, opts);
      canvas.addEventListener('touchmove', onMove, opts);
      canvas.addEventListener('touchend', onEnd, opts);
      canvas.addEventListener('touchcancel', onCancel, opts);
    }
  }

  /* ---- bars (built by the page) ---- */

  function icon(name) {
    return (typeof QVIcon !== 'undefined' && QVIcon.svg) ? QVIcon.svg(name) : '';
  }

  function lightAlone(box, attr, val) {
    var bs = box.querySelectorAll('button[' + attr + ']');
    for (var i = 0; i < bs.length; i++) {
      var on = bs[i].getAttribute(attr) === String(val);
      bs[i].classList.toggle('is-on', on);
      bs[i].setAttribute('aria-pressed', String(on));
    }
  }

  function buildQualityBar(box) {
    if (!box) return;
    box.innerHTML = '';
    PRESET_ORDER.forEach(function (name) {
      var b = document.createElement('button');
      b.type = 'button';
      b.className = 'vd-qbtn';
      b.setAttribute('data-q', name);
      b.textContent = tr(PRESETS[name].label);
      box.appendChild(b);
    });
    lightAlone(box, 'data-q', preset);
    if (box._qvWired) return;
    box._qvWired = true;
    box.addEventListener('click', function (e) {
      var b = e.target.closest ? e.target.closest('button[data-q]') : null;
      if (!b) return;
      var name = b.getAttribute('data-q');
      setPreset(name);
      lightAlone(box, 'data-q', name);
      vibrate(6);
    });
  }

  function buildDisplayBar(box, list, show) {
    if (!box) return;
    box.innerHTML = '';
    var arr = Array.isArray(list) ? list : [];
    if (!show || arr.length < 2) { box.hidden = true; return; }
    arr.forEach(function (s, i) {
      var b = document.createElement('button');
      b.type = 'button';
      b.className = 'vd-dbtn';
      b.setAttribute('data-d', String(i));
      b.setAttribute('aria-label', tr('display') + ' ' + (i + 1));
      var res = s && s.w ? '<span class="vd-dbtn__res">' + Math.round(s.w) + '×' + Math.round(s.h) + '</span>' : '';
      b.innerHTML = '<span class="vd-dbtn__ico">' + icon('monitor') + '</span><span class="vd-dbtn__n">' + (i + 1) + '</span>' + res;
      box.appendChild(b);
    });
    lightAlone(box, 'data-d', display);
    box.hidden = false;
    if (!box._qvWired) {
      box._qvWired = true;
      box.addEventListener('click', function (e) {
        var b = e.target.closest ? e.target.closest('button[data-d]') : null;
        if (!b) return;
        var i = parseInt(b.getAttribute('data-d'), 10);
        setDisplay(i);
        lightAlone(box, 'data-d', display);
        vibrate(6);
      });
    }
  }

  api.config = config;
  api.onFrame = onFrame;
  api.onErr = onErr;
  api.setActive = setActive;
  api.isActive = function () { return active; };
  api.start = start;
  api.stop = stop;
  api.setPreset = setPreset;
  api.getPreset = function () { return preset; };
  api.setScreens = setScreens;
  api.getScreens = function () { return screens.slice(); };
  api.setDisplay = setDisplay;
  api.getDisplay = function () { return display; };
  api.presets = PRESETS;
  api.buildQualityBar = buildQualityBar;
  api.buildDisplayBar = buildDisplayBar;
  api._norm = norm;
  return api;
})();
