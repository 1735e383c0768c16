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
    if (!grid.querySelector('button[data-k]')) grid.innerHTML = KEYS.map(function (key) {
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

  /* ---- brightness card ----
     brightCore holds the card's logic against a small view interface so it
     can run without a page; mountBright gives it the real controls. */

  function clampLevel(v) { return Math.min(100, Math.max(5, Math.round(v))); }
  function isNum(v) { return typeof v === 'number' && isFinite(v); }

  function brightCore(ui) {
    var st = { backends: [], backend: '', screens: [], sel: -1, lastSend: -Infinity, trail: null };

    function setSlider(v) {
      v = clampLevel(v);
      ui.setValue(v);
      ui.setLevel(v + '%');
    }

    function takeScreens(list) {
      st.screens = Array.isArray(list) && list.length > 1
        ? list.map(function (s) { return { name: s && s.name ? String(s.name) : '', v: s ? s.v : undefined }; })
        : [];
      st.sel = -1;
      ui.drawScreens(st.screens.map(function (s, i) {
        return s.name ? s.name : tr('bright_screen') + ' ' + (i + 1);
      }));
    }

    function sendNow() {
      if (st.trail !== null) { clearTimeout(st.trail); st.trail = null; }
      var v = clampLevel(Number(ui.getValue()));
      send({ t: 'bright', v: v, bd: st.sel });
      st.lastSend = performance.now();
      if (st.sel < 0) st.screens.forEach(function (s) { s.v = v; });
      else if (st.screens[st.sel]) st.screens[st.sel].v = v;
    }

    // Every slider movement: the text follows at once, the agent at most every 120 ms,
    // and a trailing send makes sure the last position lands.
    function input() {
      ui.setLevel(clampLevel(Number(ui.getValue())) + '%');
      var elapsed = performance.now() - st.lastSend;
      if (elapsed < BRIGHT_GAP_MS) {
        if (st.trail !== null) clearTimeout(st.trail);
        st.trail = setTimeout(function () { st.trail = null; sendNow(); }, BRIGHT_TRAIL_MS - elapsed);
        return;
      }
      sendNow();
    }

    function pickScreen(idx) {
      if (idx === st.sel) return;
      st.sel = idx;
      ui.lightScreen(idx);
      var ref = idx < 0 ? st.screens[0] : st.screens[idx];
      if (ref && isNum(ref.v) && ref.v >= 0) setSlider(ref.v);
      vibrate(6);
    }

    function pickBackend(id) {
      if (id === st.backend) return;
      send({ t: 'brightend', be: id });
      vibrate(6);
    }

    function welcome(m) {
      var on = !!(m && m.cap && m.cap.bright);
      ui.show(on);
      if (!on) return;
      st.backends = Array.isArray(m.backends) && m.backends.length > 1
        ? m.backends.filter(function (b) { return b && b.id; }).map(function (b) {
          return { id: String(b.id), label: b.label ? String(b.label) : String(b.id) };
        })
        : [];
      st.backend = st.backends.length ? String(m.backend || '') : '';
      ui.drawBackends(st.backends, st.backend);
      takeScreens(m.brights);
      if (isNum(m.bright)) setSlider(m.bright);
    }

    function brightend(m) {
      if (!m) return;
      if (m.backend) st.backend = String(m.backend);
      if (st.backends.length > 1) ui.lightBackend(st.backend);
      takeScreens(m.brights);
      if (isNum(m.bright)) setSlider(m.bright);
      vibrate(8);
    }

    return {
      input: input, pickScreen: pickScreen, pickBackend: pickBackend,
      welcome: welcome, brightend: brightend,
      selected: function () { return st.sel; },
      levels: function () { return st.screens.map(function (s) { return s.v; }); }
    };
  }

  function lightAlone(box, attr, val) {
    var bs = box.querySelectorAll('button[' + attr + ']');
    for (var i = 0; i < bs.length; i++) {
      var on = bs[i].getAttribute(attr) === String(val);
      bs[i].classList.toggle('is-on', on);
      bs[i].setAttribute('aria-pressed', String(on));
    }
  }

  var bright = null;

  function mountBright(card) {
    if (!card) return;
    var slider = card.querySelector('input[type=range]');
    if (!slider) {
      card.innerHTML =
        '<div class="vd-bright__head"><span class="vd-bright__ico">' + icon('sun') + '</span>' +
        '<span class="vd-bright__title">' + esc(tr('brightness')) + '</span>' +
        '<span class="vd-bright__level" data-role="level">—</span></div>' +
        '<div class="vd-chips" data-role="via" role="group" aria-label="' + esc(tr('bright_via')) + '" hidden></div>' +
        '<div class="vd-chips" data-role="screens" hidden></div>' +
        '<div class="vd-bright__row"><span class="vd-bright__end">' + icon('sundim') + '</span>' +
        '<input type="range" class="vd-bright__slider" min="5" max="100" step="1" value="70" aria-label="' +
        esc(tr('brightness')) + '"><span class="vd-bright__end">' + icon('sun') + '</span></div>';
      slider = card.querySelector('input[type=range]');
    }
    if (!slider.getAttribute('aria-label')) slider.setAttribute('aria-label', tr('brightness'));
    var level = card.querySelector('#brightVal, [data-role=level]');
    var via = card.querySelector('#brightVia, [data-role=via]');
    var chips = card.querySelector('#brightScreens, [data-role=screens]');
    // the track's filled part follows the knob
    function paint() {
      var p = (clampLevel(Number(slider.value)) - 5) / 95 * 100;
      slider.style.setProperty('--vd-fill', p.toFixed(1) + '%');
    }
    paint();
    bright = brightCore({
      getValue: function () { return slider.value; },
      setValue: function (v) { slider.value = String(v); paint(); },
      setLevel: function (txt) { level.textContent = txt; paint(); },
      show: function (on) { card.hidden = !on; },
      drawBackends: function (list, cur) {
        via.hidden = list.length < 2;
        via.innerHTML = list.map(function (b) {
          var on = b.id === cur;
          return '<button type="button" class="vd-chip' + (on ? ' is-on' : '') + '" data-be="' +
            esc(b.id) + '" aria-pressed="' + on + '">' + esc(b.label) + '</button>';
        }).join('');
      },
      lightBackend: function (id) { lightAlone(via, 'data-be', id); },
      drawScreens: function (labels) {
        chips.hidden = labels.length < 2;
        if (chips.hidden) { chips.innerHTML = ''; return; }
        chips.innerHTML = '<button type="button" class="vd-chip is-on" data-bd="-1" aria-pressed="true">' +
          esc(tr('bright_all')) + '</button>' + labels.map(function (l, i) {
          return '<button type="button" class="vd-chip" data-bd="' + i + '" aria-pressed="false">' + esc(l) + '</button>';
        }).join('');
      },
      lightScreen: function (i) { lightAlone(chips, 'data-bd', i); }
    });
    slider.addEventListener('input', function () { bright.input(); });
    slider.addEventListener('change', function () { bright.input(); vibrate(8); });
    via.addEventListener('click', function (e) {
      var b = e.target.closest ? e.target.closest('button[data-be]') : null;
      if (b) bright.pickBackend(b.getAttribute('data-be'));
    });
    chips.addEventListener('click', function (e) {
      var b = e.target.closest ? e.target.closest('button[data-bd]') : null;
      if (b) bright.pickScreen(parseInt(b.getAttribute('data-bd'), 10));
    });
  }

  function onWelcome(m) { if (bright) bright.welcome(m); }
  function onBrightend(m) { if (bright) bright.brightend(m); }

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
    brightCore: brightCore,
    isActive: function () { return active; }
  };
})();
