/* The control page's wiring: labels, connection overlay and status, welcome, trackpad,
   scroll rail, mouse bar, tabs, keyboard, settings, desktop offer, toast, wake lock.
   The home, screen and media scripts are called through their entry points and only when
   they are present, so this page keeps working while one of them is missing. */
(function () {
  'use strict';

  var ECHO_MAX = 7;
  var ECHO_IDLE_MS = 1600;
  var ECHO_FADE_MS = 420;
  var TOAST_MS = 3200;
  var TOAST_FADE_MS = 300;
  var MODS = ['ctrl', 'alt', 'shift', 'meta'];

  function $(id) { return document.getElementById(id); }
  function T(k) { return (typeof QVI18n !== 'undefined' && QVI18n.t) ? QVI18n.t(k) : k; }
  function icon(name, w) { return (typeof QVIcon !== 'undefined' && QVIcon.svg) ? QVIcon.svg(name, w) : ''; }

  // Calls obj.fn(...) when the script that defines obj has loaded and offers fn.
  function part(name) { return (typeof window[name] === 'object' && window[name]) ? window[name] : null; }
  function call(name, fn) {
    var o = part(name);
    if (!o || typeof o[fn] !== 'function') return undefined;
    try { return o[fn].apply(o, Array.prototype.slice.call(arguments, 2)); } catch (e) { console.error(e); return undefined; }
  }
  function ask(name, fn) {
    var o = part(name);
    if (!o) return false;
    var v = o[fn];
    try { return typeof v === 'function' ? !!v.call(o) : !!v; } catch (e) { return false; }
  }

  function vibrate(ms) {
    try { if (navigator.vibrate) navigator.vibrate(ms); } catch (e) { /* not offered */ }
  }

  function store(k, v) { try { localStorage.setItem(k, v); } catch (e) { /* private mode */ } }
  function stored(k) { try { return localStorage.getItem(k); } catch (e) { return null; } }

  /* ---- settings ---- */
  function num(k, def, lo, hi) {
    var v = parseFloat(stored(k));
    if (!isFinite(v) || v === 0) return def;
    return Math.min(hi, Math.max(lo, v));
  }
  var settings = {
    sens: num('qv_sens', 1.6, 0.6, 3.2),
    scroll: num('qv_scroll', 1.0, 0.3, 2.5),
    natural: stored('qv_natural') !== '0'
  };
  function getSettings() { return settings; }

  /* ---- page state ---- */
  var paired = false;
  var sticky = [];
  var dragLock = false;
  var screenHintShown = false;
  var currentTab = 'pad';

  function send(m) {
    if (!paired) return;
    QVConn.send(m);
  }

  /* ---- labels ---- */
  function fillLabels() {
    document.documentElement.lang = (typeof QVI18n !== 'undefined' && QVI18n.lang) || 'en';
    var i, els = document.querySelectorAll('[data-i18n]');
    for (i = 0; i < els.length; i++) els[i].textContent = T(els[i].getAttribute('data-i18n'));
    els = document.querySelectorAll('[data-i18n-ph]');
    for (i = 0; i < els.length; i++) els[i].setAttribute('placeholder', T(els[i].getAttribute('data-i18n-ph')));
    els = document.querySelectorAll('[data-i18n-aria]');
    for (i = 0; i < els.length; i++) els[i].setAttribute('aria-label', T(els[i].getAttribute('data-i18n-aria')));
    // the pad's hint reads best one gesture per line
    var hint = $('padHint');
    hint.textContent = '';
    T('hint_pad').split(' · ').forEach(function (line) {
      var span = document.createElement('span');
      span.textContent = line;
      hint.appendChild(span);
    });
  }

  /* ---- toast ---- */
  var toastTimer = null;
  var toastFadeTimer = null;
  function toast(text) {
    var el = $('toast');
    el.textContent = text;
    el.classList.remove('fade');
    el.hidden = false;
    clearTimeout(toastTimer);
    clearTimeout(toastFadeTimer);
    toastTimer = setTimeout(function () {
      el.classList.add('fade');
      toastFadeTimer = setTimeout(function () { el.hidden = true; el.classList.remove('fade'); }, TOAST_FADE_MS);
    }, TOAST_MS);
  }

  /* ---- overlay and status ---- */
  var overlayAction = null;
  function overlay(o) {
    var box = $('overlay');
    if (!o) { box.hidden = true; return; }
    $('ovSpin').hidden = !o.spin;
    var ic = $('ovIcon');
    ic.hidden = !o.icon;
    ic.innerHTML = o.icon ? icon(o.icon, 1.5) : '';
    var title = $('ovTitle');
    title.hidden = !o.title;
    title.textContent = o.title || '';
    var text = $('ovText');
    text.hidden = !o.text;
    text.textContent = o.text || '';
    var btn = $('ovBtn');
    btn.hidden = !o.btn;
    btn.textContent = o.btn || '';
    overlayAction = o.btn ? function () { location.reload(); } : null;
    $('ovHome').hidden = !o.home;
    box.hidden = false;
  }

  function status(label, kind) {
    $('stLabel').textContent = label;
    var dot = $('stDot');
    dot.className = 'st-dot' + (kind ? ' ' + kind : '');
  }

  function lost() {
    paired = false;
    call('QVMedia', 'stop');
    call('QVScreen', 'stop');
    status(T('closed'), 'bad');
  }

  function onState(s) {
    switch (s) {
      case 'connecting':
        overlay({ spin: true, title: T('connecting') });
        status(T('connecting'), 'warn');
        break;
      case 'linked':
        overlay({ spin: true, title: T('linking') });
        status(T('linking'), 'warn');
        break;
      case 'reconnecting':
        status(T('reconnecting'), 'warn');
        break;
      case 'nokey':
        overlay({ icon: 'lock', text: T('nokey') });
        status(T('closed'), 'bad');
        break;
      case 'closed':
      case 'error':
        lost();
        break;
      default:
        break;
    }
  }

  function onError(code) {
    lost();
    if (code === 'no_such_room' && QVConn.isPersistent()) {
      overlay({ icon: 'plug', title: T('offline_title'), text: T('offline_sub'), btn: T('try_again'), home: true });
    } else if (code === 'no_such_room') {
      overlay({ icon: 'warn', text: T('err_room'), btn: T('reconnect'), home: true });
    } else if (code === 'room_full') {
      overlay({ icon: 'warn', text: T('err_full'), btn: T('reconnect'), home: true });
    } else {
      overlay({ icon: 'warn', text: T('err_connect'), btn: T('reconnect'), home: true });
    }
  }

  function onClosed(reason) {
    lost();
    overlay({ icon: 'plug', text: T(reason === 'host_left' ? 'closed_host' : 'closed'), btn: T('reconnect'), home: true });
  }

  /* ---- welcome ---- */
  function onWelcome(m) {
    paired = true;
    QVConn.markPaired();
    overlay(null);
    status(T('paired'), 'ok');
    $('hostName').textContent = typeof m.name === 'string' ? m.name : '';
    vibrate(20);
    call('QVMedia', 'start', typeof m.name === 'string' ? m.name : '');

    var cap = (m.cap && typeof m.cap === 'object') ? m.cap : {};
    var screens = Array.isArray(m.screens) ? m.screens : [];
    var screenTab = document.querySelector('.tab[data-tab="screen"]');
    screenTab.hidden = !cap.screen;
    call('QVScreen', 'setScreens', screens);
    buildDisplayBar(screens, !!cap.screen);
    if (cap.screen && currentTab === 'screen') call('QVScreen', 'start');
    if (!cap.screen && currentTab === 'screen') switchTab('pad');

    $('brightCard').hidden = !cap.bright;
    call('QVMedia', 'onWelcome', m);
    $('brightCard').hidden = !cap.bright;

    if (QVConn.isPersistent()) {
      call('QVHome', 'saveFromWelcome', {
        name: m.name, os: m.os, key: QVConn.getKeyB64(), room: QVConn.getRoom(), persistent: true
      });
      toast(T('saved_toast'));
    } else {
      toast(T('ephemeral_note'));
    }
  }

  function onCmd(m) {
    if (!m || typeof m !== 'object') return;
    switch (m.t) {
      case 'welcome': onWelcome(m); break;
      case 'f': call('QVScreen', 'onFrame', m); break;
      case 'viewerr': call('QVScreen', 'onErr', m.reason); break;
      case 'brightend': call('QVMedia', 'onBrightend', m); break;
      default: break;
    }
  }

  /* ---- trackpad feedback ---- */
  var glow = null;
  var glowTimer = null;
  var hintGone = false;
  function padFeedback(kind, x, y, sub) {
    var fx = $('padFx');
    if (!hintGone && (kind === 'start' || kind === 'grab' || kind === 'tap')) {
      hintGone = true;
      $('padHint').classList.add('gone');
      $('pad').classList.add('touched');
    }
    if (kind === 'start' || kind === 'grab' || kind === 'move') {
      clearTimeout(glowTimer);
      if (!glow) {
        glow = document.createElement('div');
        glow.className = 'glow';
        fx.appendChild(glow);
      }
      if (kind !== 'move') glow.classList.toggle('grab', kind === 'grab');
      glow.classList.remove('fade');
      glow.style.left = x + 'px';
      glow.style.top = y + 'px';
    } else if (kind === 'tap') {
      var r = document.createElement('div');
      r.className = 'ripple' + (sub === 'right' ? ' right' : '');
      r.style.left = x + 'px';
      r.style.top = y + 'px';
      fx.appendChild(r);
      setTimeout(function () { r.remove(); }, 500);
      fadeGlow();
    } else if (kind === 'end') {
      fadeGlow();
    }
  }
  function fadeGlow() {
    if (!glow) return;
    var g = glow;
    g.classList.add('fade');
    clearTimeout(glowTimer);
    glowTimer = setTimeout(function () { if (glow === g) glow = null; g.remove(); }, 260);
  }

  /* ---- scroll rail ---- */
  function wireRail() {
    var rail = $('rail');
    var prevY = null;
    function first(ev) { return ev.touches && ev.touches[0] ? ev.touches[0] : null; }
    rail.addEventListener('touchstart', function (ev) {
      ev.preventDefault();
      var t = first(ev);
      if (t && prevY === null) prevY = t.clientY;
      rail.classList.add('active');
    }, { passive: false });
    rail.addEventListener('touchmove', function (ev) {
      ev.preventDefault();
      var t = first(ev);
      if (!t || prevY === null) return;
      var dy = t.clientY - prevY;
      prevY = t.clientY;
      var d = settings.natural ? 1 : -1;
      var v = Math.round(dy * d * settings.scroll * 1.3);
      if (v !== 0) send({ t: 'scroll', dx: 0, dy: v });
    }, { passive: false });
    function stop(ev) {
      ev.preventDefault();
      prevY = null;
      rail.classList.remove('active');
    }
    rail.addEventListener('touchend', stop, { passive: false });
    rail.addEventListener('touchcancel', stop, { passive: false });
  }

  /* ---- mouse bar ---- */
  function wireMouseBar() {
    [['bLeft', 'left'], ['bMid', 'middle'], ['bRight', 'right']].forEach(function (p) {
      $(p[0]).addEventListener('click', function () {
        send({ t: 'click', b: p[1] });
        vibrate(8);
      });
    });
    $('bDrag').addEventListener('click', function () {
      dragLock = !dragLock;
      send({ t: dragLock ? 'down' : 'up', b: 'left' });
      $('bDrag').classList.toggle('on', dragLock);
      $('bDrag').setAttribute('aria-pressed', String(dragLock));
      vibrate(12);
    });
  }

  /* ---- tabs ---- */
  function switchTab(name) {
    if (name === currentTab) return;
    currentTab = name;
    var tabs = document.querySelectorAll('.tab');
    for (var i = 0; i < tabs.length; i++) tabs[i].classList.toggle('active', tabs[i].getAttribute('data-tab') === name);
    var views = document.querySelectorAll('.view');
    for (var j = 0; j < views.length; j++) {
      var v = views[j];
      var on = v.getAttribute('data-view') === name;
      v.hidden = !on;
      v.classList.toggle('active', on);
      v.classList.remove('enter');
      if (on) { void v.offsetWidth; v.classList.add('enter'); }
    }
    if (name === 'keys') setTimeout(function () { $('type').focus(); }, 60);
    if (name === 'screen') {
      call('QVScreen', 'setActive', true);
      if (!screenHintShown) { screenHintShown = true; toast(T('screen_hint')); }
    } else {
      call('QVScreen', 'stop');
    }
  }
  function wireTabs() {
    var tabs = document.querySelectorAll('.tab');
    for (var i = 0; i < tabs.length; i++) {
      tabs[i].addEventListener('click', function (ev) { switchTab(ev.currentTarget.getAttribute('data-tab')); });
    }
  }

  /* ---- keyboard ---- */
  function paintMods() {
    var btns = document.querySelectorAll('.mod');
    for (var i = 0; i < btns.length; i++) {
      var on = sticky.indexOf(btns[i].getAttribute('data-mod')) >= 0;
      btns[i].classList.toggle('on', on);
      btns[i].setAttribute('aria-pressed', String(on));
    }
  }
  function toggleMod(mod) {
    var i = sticky.indexOf(mod);
    if (i >= 0) sticky.splice(i, 1); else sticky.push(mod);
    paintMods();
    vibrate(8);
  }
  function pressKey(k) {
    var mods = sticky.slice();
    send({ t: 'key', k: k, mods: mods });
    if (mods.length) { sticky = []; paintMods(); }
    vibrate(8);
  }

  // echo strip
  var batch = null;
  var batchCount = 0;
  var echoIdle = null;
  function echo(ch, cls) {
    var strip = $('echo');
    if (!batch) {
      batch = document.createElement('span');
      batch.className = 'echo-batch';
      batchCount = 0;
      strip.appendChild(batch);
      strip.parentNode.classList.add('echoing');
    }
    var s = document.createElement('span');
    s.className = 'echo-ch' + (cls ? ' ' + cls : '');
    s.textContent = ch === ' ' ? '␣' : ch;
    batch.appendChild(s);
    batchCount++;
    clearTimeout(echoIdle);
    if (batchCount >= ECHO_MAX) endBatch();
    else echoIdle = setTimeout(endBatch, ECHO_IDLE_MS);
  }
  function endBatch() {
    clearTimeout(echoIdle);
    if (!batch) return;
    var b = batch;
    batch = null;
    b.classList.add('fade');
    setTimeout(function () {
      var strip = $('echo');
      b.remove();
      if (!strip.children.length) strip.parentNode.classList.remove('echoing');
    }, ECHO_FADE_MS);
  }

  var HW_KEYS = {
    Enter: 'enter', Backspace: 'backspace', Tab: 'tab', Escape: 'escape',
    ArrowUp: 'up', ArrowDown: 'down', ArrowLeft: 'left', ArrowRight: 'right', Delete: 'delete'
  };

  function wireKeyboard() {
    var field = $('type');
    field.addEventListener('beforeinput', function (ev) {
      var it = ev.inputType || '';
      if (it === 'insertLineBreak' || it === 'insertParagraph') {
        ev.preventDefault();
        pressKey('enter');
        echo('↵', 'accent');
        endBatch();
      } else if (it === 'deleteContentBackward') {
        ev.preventDefault();
        pressKey('backspace');
        echo('⌫', 'del');
      }
    });
    field.addEventListener('input', function (ev) {
      var it = ev.inputType || '';
      if ((it === 'insertText' || it === 'insertCompositionText') && ev.data) {
        var s = ev.data;
        var chars = Array.from(s);
        if (sticky.length && chars.length === 1) {
          pressKey(s);
          echo(s, 'accent');
        } else {
          send({ t: 'text', s: s });
          chars.forEach(function (c) { echo(c); });
        }
      }
      field.value = '';
    });
    field.addEventListener('keydown', function (ev) {
      var k = HW_KEYS[ev.key];
      if (!k || ev.isComposing) return;
      ev.preventDefault();
      pressKey(k);
      if (k === 'enter') { echo('↵', 'accent'); endBatch(); }
      else if (k === 'backspace') echo('⌫', 'del');
    });

    var mods = document.querySelectorAll('.mod');
    for (var i = 0; i < mods.length; i++) {
      mods[i].addEventListener('mousedown', function (ev) { ev.preventDefault(); });
      mods[i].addEventListener('click', function (ev) { toggleMod(ev.currentTarget.getAttribute('data-mod')); });
    }
    var keys = document.querySelectorAll('#viewKeys [data-key]');
    for (var j = 0; j < keys.length; j++) {
      // keep the soft keyboard up while pressing the on-screen keys
      keys[j].addEventListener('mousedown', function (ev) { ev.preventDefault(); });
      keys[j].addEventListener('click', function (ev) { pressKey(ev.currentTarget.getAttribute('data-key')); });
    }
  }

  /* ---- media tab and screen bars (the views' own builders when their scripts offer them) ---- */
  function wireMedia() {
    var grid = $('mediaGrid');
    if (part('QVMedia') && typeof QVMedia.mountKeys === 'function') {
      call('QVMedia', 'mountKeys', grid);
    } else {
      grid.addEventListener('click', function (ev) {
        var b = ev.target.closest ? ev.target.closest('button[data-k]') : null;
        if (!b) return;
        send({ t: 'media', k: b.getAttribute('data-k') });
        vibrate(10);
      });
    }
    call('QVMedia', 'mountBright', $('brightCard'));
    $('brightCard').hidden = true;
  }

  function buildQualityBar() {
    var box = $('scrQuality');
    if (part('QVScreen') && typeof QVScreen.buildQualityBar === 'function') { call('QVScreen', 'buildQualityBar', box); return; }
    var sc = part('QVScreen');
    if (!sc || !sc.presets) { box.hidden = true; return; }
    var cur = call('QVScreen', 'getPreset');
    ['low', 'med', 'high'].forEach(function (name) {
      if (!sc.presets[name]) return;
      var b = document.createElement('button');
      b.type = 'button';
      b.className = 'seg-btn' + (name === cur ? ' on' : '');
      b.setAttribute('data-q', name);
      b.textContent = T('q_' + name);
      b.addEventListener('click', function () {
        call('QVScreen', 'setPreset', name);
        var all = box.querySelectorAll('[data-q]');
        for (var i = 0; i < all.length; i++) all[i].classList.toggle('on', all[i] === b);
        vibrate(6);
      });
      box.appendChild(b);
    });
  }

  function buildDisplayBar(screens, show) {
    var box = $('scrDisplays');
    if (part('QVScreen') && typeof QVScreen.buildDisplayBar === 'function') { call('QVScreen', 'buildDisplayBar', box, screens, show); return; }
    box.innerHTML = '';
    if (!show || screens.length < 2) { box.hidden = true; return; }
    var cur = call('QVScreen', 'getDisplay') || 0;
    screens.forEach(function (s, i) {
      var b = document.createElement('button');
      b.type = 'button';
      b.className = 'seg-btn' + (i === cur ? ' on' : '');
      b.setAttribute('aria-label', T('display') + ' ' + (i + 1));
      b.innerHTML = icon('monitor') + '<span>' + (i + 1) + '</span>' +
        (s && s.w ? '<span>' + Math.round(s.w) + '×' + Math.round(s.h) + '</span>' : '');
      b.addEventListener('click', function () {
        call('QVScreen', 'setDisplay', i);
        var all = box.children;
        for (var k = 0; k < all.length; k++) all[k].classList.toggle('on', all[k] === b);
        vibrate(6);
      });
      box.appendChild(b);
    });
    box.hidden = false;
  }

  /* ---- settings sheet ---- */
  function wireSettings() {
    var sheet = $('settings');
    $('gearBtn').addEventListener('click', function () { sheet.hidden = false; });
    var closers = sheet.querySelectorAll('[data-close]');
    for (var i = 0; i < closers.length; i++) closers[i].addEventListener('click', function () { sheet.hidden = true; });

    function slider(id, valId, key, field) {
      var el = $(id);
      el.value = String(settings[field]);
      $(valId).textContent = settings[field].toFixed(1) + '×';
      el.addEventListener('input', function () {
        var v = parseFloat(el.value);
        if (!isFinite(v)) return;
        settings[field] = v;
        store(key, String(v));
        $(valId).textContent = v.toFixed(1) + '×';
      });
    }
    slider('setSens', 'setSensVal', 'qv_sens', 'sens');
    slider('setScroll', 'setScrollVal', 'qv_scroll', 'scroll');
    var nat = $('setNatural');
    nat.checked = settings.natural;
    nat.addEventListener('change', function () {
      settings.natural = nat.checked;
      store('qv_natural', nat.checked ? '1' : '0');
    });
    if (ask('QVMedia', 'supported')) {
      $('setLockctlRow').hidden = false;
      var lc = $('setLockctl');
      lc.checked = ask('QVMedia', 'enabled');
      lc.addEventListener('change', function () { call('QVMedia', 'setEnabled', lc.checked); });
    }
  }

  /* ---- desktop offer ---- */
  function offerDesktopUI() {
    var fine = window.matchMedia && window.matchMedia('(pointer: fine)').matches;
    var touchless = !navigator.maxTouchPoints;
    if (!fine || !touchless || window.innerWidth < 900 || stored('qv_stay_touch') === '1') return;
    var bar = $('deskOffer');
    bar.hidden = false;
    $('deskOpen').addEventListener('click', function () {
      var m = /^\/r\/([A-Za-z0-9]{4,8})/.exec(location.pathname);
      location.href = (m ? '/d/' + m[1] : '/d') + location.hash;
    });
    $('deskStay').addEventListener('click', function () {
      store('qv_stay_touch', '1');
      bar.remove();
    });
  }

  /* ---- wake lock ---- */
  function wakeLock() {
    try {
      if (navigator.wakeLock && document.visibilityState === 'visible') {
        navigator.wakeLock.request('screen').catch(function () {});
      }
    } catch (e) { /* not offered */ }
  }

  /* ---- start-up ---- */
  function init() {
    fillLabels();
    $('ovBtn').addEventListener('click', function () { if (overlayAction) overlayAction(); });
    $('ovHome').addEventListener('click', function () { location.href = '/r/'; });
    $('homeBtn').addEventListener('click', function () { location.href = '/r/'; });

    QVInput.attach($('pad'), send, getSettings, padFeedback);
    wireRail();
    wireMouseBar();
    wireTabs();
    wireKeyboard();
    wireSettings();

    var sc = part('QVScreen');
    if (sc) sc._t = T;
    call('QVScreen', 'config', send, $('scrCanvas'), $('scrHud'), $('scrMsg'), $('scrStage'));
    call('QVMedia', 'config', send, T);
    buildQualityBar();
    wireMedia();

    if (QVConn.hasTarget()) {
      document.body.classList.add('mode-control');
      $('topbar').hidden = false;
      $('stage').hidden = false;
      $('tabbar').hidden = false;
      wakeLock();
      document.addEventListener('visibilitychange', wakeLock);
      QVConn.on('state', onState);
      QVConn.on('cmd', onCmd);
      QVConn.on('error', onError);
      QVConn.on('closed', onClosed);
      QVConn.start();
      offerDesktopUI();
    } else {
      document.body.classList.add('mode-home');
      $('home').hidden = false;
      call('QVHome', 'init');
    }
  }

  init();
})();
