/* QVMedia: the Media tab (key grid, brightness card) and the lock-screen media card.
   The lock-screen card exists only while an audio stream plays, so we loop an
   inaudible in-memory WAV and describe it through the Media Session interface. */
var QVMedia = (function () {
  'use strict';

  var LOCK_KEY = 'qv_lockctl';
  var ACTIONS = ['play', 'pause', 'previoustrack', 'nexttrack', 'seekbackward', 'seekforward'];
  var ACTION_KEYS = {
    play: 'playpause', pause: 'playpause', previoustrack: 'prev',
    nexttrack: 'next', seekbackward: 'voldown', seekforward: 'volup'
  };
  var KEYS = [
    { k: 'voldown', ico: 'voldown', label: 'vol_down' },
    { k: 'mute', ico: 'mute', label: 'mute' },
    { k: 'volup', ico: 'vol', label: 'vol_up' },
    { k: 'prev', ico: 'prev', label: 'prev' },
    { k: 'playpause', ico: 'play', label: 'play', primary: true },
    { k: 'next', ico: 'next', label: 'next' }
  ];
  var BRIGHT_GAP_MS = 120;   // the agent starts a tool per level, so keep them sparse
  var BRIGHT_TRAIL_MS = 130;

  var send = function () {};
  var tr = function (k) { return k; };
  var active = false;
  var host = '';
  var primed = false;
  var audio = null;
  var audioURL = null;
  var primeArmed = false;

  function vibrate(ms) {
    try { if (navigator.vibrate) navigator.vibrate(ms); } catch (e) { /* not offered */ }
  }
  function icon(name, w) {
    return (typeof QVIcon !== 'undefined' && QVIcon.svg) ? QVIcon.svg(name, w) : '';
  }
  function esc(s) {
    return String(s).replace(/[&<>"']/g, function (c) {
      return { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }[c];
    });
  }

  // 0.4 s of 16-bit mono silence at 8 kHz: a 44-byte header and 6400 zero bytes.
  function silentWav() {
    var dataLen = 6400;
    var b = new Uint8Array(44 + dataLen);
    var dv = new DataView(b.buffer);
    function str(at, s) { for (var i = 0; i < s.length; i++) b[at + i] = s.charCodeAt(i); }
    str(0, 'RIFF'); dv.setUint32(4, 36 + dataLen, true); str(8, 'WAVE');
    str(12, 'fmt '); dv.setUint32(16, 16, true);
    dv.setUint16(20, 1, true); dv.setUint16(22, 1, true);
    dv.setUint32(24, 8000, true); dv.setUint32(28, 16000, true);
    dv.setUint16(32, 2, true); dv.setUint16(34, 16, true);
    str(36, 'data'); dv.setUint32(40, dataLen, true);
    return b;
  }

  function supported() {
    return typeof navigator !== 'undefined' && !!navigator.mediaSession;
  }
  function enabled() {
    try { return localStorage.getItem(LOCK_KEY) === '1'; } catch (e) { return false; }
  }

  function ensureAudio() {
    if (audio) return audio;
    audioURL = URL.createObjectURL(new Blob([silentWav()], { type: 'audio/wav' }));
    audio = document.createElement('audio');
    audio.loop = true;
    audio.preload = 'auto';
    audio.setAttribute('playsinline', '');
    audio.playsInline = true;
    audio.src = audioURL;
    audio.volume = 0.0001;  // inaudible, yet a real stream the system keeps a card for
    audio.addEventListener('pause', function () {
      // The system or another app paused us: take the stream back so the card stays.
      if (active && primed) setTimeout(function () { if (active) tryPlay(); }, 0);
    });
    return audio;
  }

  function tryPlay() {
    var a;
    try { a = ensureAudio(); } catch (e) { return; }
    var p;
    try { p = a.play(); } catch (e) { return; }
    if (p && typeof p.then === 'function') {
      p.then(function () { primed = true; }, function () { /* wants a gesture first */ });
    } else {
      primed = true;
    }
  }

  function onGesture() {
    disarmGesturePrime();
    if (active && !primed) tryPlay();
  }
  function armGesturePrime() {
    if (primed || primeArmed) return;
    primeArmed = true;
    document.addEventListener('pointerdown', onGesture, true);
    document.addEventListener('touchend', onGesture, true);
    document.addEventListener('keydown', onGesture, true);
  }
  function disarmGesturePrime() {
    primeArmed = false;
    document.removeEventListener('pointerdown', onGesture, true);
    document.removeEventListener('touchend', onGesture, true);
    document.removeEventListener('keydown', onGesture, true);
  }

  function setMeta() {
    var ms = navigator.mediaSession;
    if (typeof MediaMetadata === 'undefined') return;
    var origin = location.origin;
    try {
      ms.metadata = new MediaMetadata({
        title: 'Quorvel',
        artist: host ? tr('to') + ' ' + host : tr('paired'),
        album: 'Quorvel',
        artwork: [
          { src: origin + '/app/icons/icon-192.png', sizes: '192x192', type: 'image/png' },
          { src: origin + '/app/icons/icon-512.png', sizes: '512x512', type: 'image/png' }
        ]
      });
    } catch (e) { /* metadata is decoration */ }
  }

  function setHandlers() {
    var ms = navigator.mediaSession;
    ACTIONS.forEach(function (act) {
      try {
        ms.setActionHandler(act, function () {
          try { send({ t: 'media', k: ACTION_KEYS[act] }); } catch (e) { /* dropped */ }
          if (act === 'play' || act === 'pause') tryPlay();
          try { ms.playbackState = 'playing'; } catch (e) { /* ignore */ }
        });
      } catch (e) { /* action not offered by this browser */ }
    });
  }

  function start(name) {
    if (name) host = String(name);
    if (!supported() || !enabled()) return;
    active = true;
    setMeta();
    setHandlers();
    try { navigator.mediaSession.playbackState = 'playing'; } catch (e) { /* ignore */ }
    tryPlay();
    armGesturePrime();
  }

  function stop() {
    active = false;
    if (supported()) {
      var ms = navigator.mediaSession;
      ACTIONS.forEach(function (act) {
        try { ms.setActionHandler(act, null); } catch (e) { /* ignore */ }
      });
      try { ms.playbackState = 'none'; } catch (e) { /* ignore */ }
      try { ms.metadata = null; } catch (e) { /* ignore */ }
    }
    if (audio) { try { audio.pause(); } catch (e) { /* ignore */ } }
  }

  function setEnabled(on) {
    try { localStorage.setItem(LOCK_KEY, on ? '1' : '0'); } catch (e) { /* private mode */ }
    if (on) start(''); else stop();
  }

  function config(sendFn, t) {
    if (typeof sendFn === 'function') send = sendFn;
    if (typeof t === 'function') tr = t;
  }

  /* ---- key grid ---- */

  function mountKeys(grid) {
    if (!grid) return;
    grid.innerHTML = KEYS.map(function (key) {
      return '<button type="button" class="vd-mkey' + (key.primary ? ' vd-mkey--primary' : '') +
        '" data-k="' + key.k + '" aria-label="' + esc(tr(key.label)) + '">' +
        '<span class="vd-mkey__ico">' + icon(key.ico, key.primary ? 1.9 : 1.7) + '</span>' +
        '<span class="vd-mkey__label">' + esc(tr(key.label)) + '</span></button>';
    }).join('');
    grid.addEventListener('click', function (e) {
      var b = e.target && e.target.closest ? e.target.closest('button[data-k]') : null;
      if (!b) return;
      send({ t: 'media', k: b.getAttribute('data-k') });
      vibrate(10);
      if (active && !primed) tryPlay();
    });
  }

  /* ---- brightness card ---- */

  var bc = {
    el: null, slider: null, level: null, via: null, chips: null,
    backends: [], backend: '', screens: [], sel: -1,
    lastSend: -Infinity, trail: null
  };

  function now() { return performance.now(); }
  function clampLevel(v) { return Math.min(100, Math.max(5, Math.round(v))); }
  function isNum(v) { return typeof v === 'number' && isFinite(v); }

  function showLevel(v) { if (bc.level) bc.level.textContent = v + '%'; }
  function setSlider(v) {
    v = clampLevel(v);
    if (bc.slider) bc.slider.value = String(v);
    showLevel(v);
  }

  function renderBackends() {
    if (!bc.via) return;
    if (bc.backends.length < 2) { bc.via.hidden = true; bc.via.innerHTML = ''; return; }
    bc.via.hidden = false;
    bc.via.innerHTML = bc.backends.map(function (b) {
      var on = b.id === bc.backend;
      return '<button type="button" class="vd-chip' + (on ? ' is-on' : '') + '" data-be="' +
        esc(b.id) + '" aria-pressed="' + on + '">' + esc(b.label || b.id) + '</button>';
    }).join('');
  }

  function renderScreens() {
    if (!bc.chips) return;
    bc.sel = -1;
    if (bc.screens.length < 2) { bc.chips.hidden = true; bc.chips.innerHTML = ''; return; }
    bc.chips.hidden = false;
    var html = '<button type="button" class="vd-chip is-on" data-bd="-1" aria-pressed="true">' +
      esc(tr('bright_all')) + '</button>';
    bc.screens.forEach(function (s, i) {
      var label = s.name ? s.name : tr('bright_screen') + ' ' + (i + 1);
      html += '<button type="button" class="vd-chip" data-bd="' + i + '" aria-pressed="false">' +
        esc(label) + '</button>';
    });
    bc.chips.innerHTML = html;
  }

  function lightAlone(box, attr, val) {
    var bs = box.querySelectorAll('button');
    for (var i = 0; i < bs.length; i++) {
      var on = bs[i].getAttribute(attr) === String(val);
      bs[i].classList.toggle('is-on', on);
      bs[i].setAttribute('aria-pressed', String(on));
    }
  }

  function takeScreens(list) {
    bc.screens = Array.isArray(list) && list.length > 1
      ? list.map(function (s) { return { name: s && s.name ? String(s.name) : '', v: s ? s.v : undefined }; })
      : [];
    renderScreens();
  }

  function brightSendNow() {
    if (bc.trail !== null) { clearTimeout(bc.trail); bc.trail = null; }
    var v = clampLevel(Number(bc.slider ? bc.slider.value : 70));
    send({ t: 'bright', v: v, bd: bc.sel });
    bc.lastSend = now();
    if (bc.sel < 0) bc.screens.forEach(function (s) { s.v = v; });
    else if (bc.screens[bc.sel]) bc.screens[bc.sel].v = v;
  }

  function sendBright() {
    if (bc.slider) showLevel(clampLevel(Number(bc.slider.value)));
    var elapsed = now() - bc.lastSend;
    if (elapsed < BRIGHT_GAP_MS) {
      if (bc.trail !== null) clearTimeout(bc.trail);
      bc.trail = setTimeout(function () { bc.trail = null; brightSendNow(); }, BRIGHT_TRAIL_MS - elapsed);
      return;
    }
    brightSendNow();
  }

  function mountBright(card) {
    if (!card) return;
    bc.el = card;
    card.innerHTML =
      '<div class="vd-bright__head"><span class="vd-bright__ico">' + icon('sun') + '</span>' +
      '<span class="vd-bright__title">' + esc(tr('brightness')) + '</span>' +
      '<span class="vd-bright__level" data-role="level">—</span></div>' +
      '<div class="vd-chips" data-role="via" role="group" aria-label="' + esc(tr('bright_via')) + '" hidden></div>' +
      '<div class="vd-chips" data-role="screens" hidden></div>' +
      '<div class="vd-bright__row"><span class="vd-bright__end">' + icon('sundim') + '</span>' +
      '<input type="range" class="vd-bright__slider" min="5" max="100" step="1" value="70" aria-label="' +
      esc(tr('brightness')) + '"><span class="vd-bright__end">' + icon('sun') + '</span></div>';
    bc.slider = card.querySelector('input[type=range]');
    bc.level = card.querySelector('[data-role=level]');
    bc.via = card.querySelector('[data-role=via]');
    bc.chips = card.querySelector('[data-role=screens]');
    bc.slider.addEventListener('input', function () { sendBright(); });
    bc.slider.addEventListener('change', function () { sendBright(); vibrate(8); });
    bc.via.addEventListener('click', function (e) {
      var b = e.target.closest ? e.target.closest('button[data-be]') : null;
      if (!b) return;
      var id = b.getAttribute('data-be');
      if (id === bc.backend) return;
      send({ t: 'brightend', be: id });
      vibrate(6);
    });
    bc.chips.addEventListener('click', function (e) {
      var b = e.target.closest ? e.target.closest('button[data-bd]') : null;
      if (!b) return;
      var idx = parseInt(b.getAttribute('data-bd'), 10);
      if (idx === bc.sel) return;
      bc.sel = idx;
      lightAlone(bc.chips, 'data-bd', idx);
      var ref = idx < 0 ? bc.screens[0] : bc.screens[idx];
      if (ref && isNum(ref.v) && ref.v >= 0) setSlider(ref.v);
      vibrate(6);
    });
  }

  function onWelcome(m) {
    if (!bc.el) return;
    var on = !!(m && m.cap && m.cap.bright);
    bc.el.hidden = !on;
    if (!on) return;
    bc.backends = Array.isArray(m.backends) && m.backends.length > 1
      ? m.backends.filter(function (b) { return b && b.id; }).map(function (b) {
        return { id: String(b.id), label: b.label ? String(b.label) : '' };
      })
      : [];
    bc.backend = bc.backends.length ? String(m.backend || '') : '';
    renderBackends();
    takeScreens(m.brights);
    if (isNum(m.bright)) setSlider(m.bright);
  }

  function onBrightend(m) {
    if (!bc.el || !m) return;
    if (m.backend) bc.backend = String(m.backend);
    if (bc.via && bc.backends.length > 1) lightAlone(bc.via, 'data-be', bc.backend);
    takeScreens(m.brights);
    if (isNum(m.bright)) setSlider(m.bright);
    vibrate(8);
  }

  return {
    config: config,
    start: start,
    stop: stop,
    setEnabled: setEnabled,
    enabled: enabled,
    supported: supported,
    silentWav: silentWav,
    mountKeys: mountKeys,
    mountBright: mountBright,
    onWelcome: onWelcome,
    onBrightend: onBrightend,
    sendBright: sendBright,
    isActive: function () { return active; }
  };
})();
