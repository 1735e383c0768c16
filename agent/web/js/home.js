/* QVHome: the home page (no key in the link). Saved computers, one-tap
   reconnection to the room derived from the stored key, the add sheet (scan or
   paste a link), the install pill and the lock-screen card. */
var QVHome = (function () {
  'use strict';

  var STORE_KEY = 'qv_devices';
  var LOCK_KEY = 'qv_lockctl';

  // Page hooks; the markup lives in index.html.
  var SEL = {
    list: '#homeList',
    add: '#homeAdd',
    install: '#installPill',
    lockCard: '#lockCard',
    lockSwitch: '#lockSwitch',
    sheet: '#addSheet',
    backdrop: '#addBackdrop',
    close: '#addClose',
    camBox: '#camBox',
    video: '#camVideo',
    scan: '#addScan',
    hint: '#addHint',
    input: '#addInput',
    go: '#addGo',
    err: '#addErr'
  };

  var el = {};
  var scan = { on: false, stream: null, detector: null, raf: 0 };
  var wired = false;

  function t(k) { return (typeof QVI18n !== 'undefined' && QVI18n.t) ? QVI18n.t(k) : k; }
  function lang() { return (typeof QVI18n !== 'undefined' && QVI18n.lang) || 'en'; }
  function icon(n, w) { return (typeof QVIcon !== 'undefined' && QVIcon.svg) ? QVIcon.svg(n, w) : ''; }
  function esc(s) {
    return String(s).replace(/[&<>"']/g, function (c) {
      return { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }[c];
    });
  }
  function $(sel) { return typeof document !== 'undefined' ? document.querySelector(sel) : null; }

  /* ---- records ---- */

  function loadDevices() {
    var raw = null;
    try { raw = localStorage.getItem(STORE_KEY); } catch (e) { return []; }
    var list;
    try { list = JSON.parse(raw); } catch (e) { return []; }
    if (!Array.isArray(list)) return [];
    return list.filter(function (r) { return r && typeof r === 'object' && !Array.isArray(r); });
  }

  function storeDevices(list) {
    try { localStorage.setItem(STORE_KEY, JSON.stringify(list)); } catch (e) { /* full or private */ }
  }

  function devId(r) {
    var room = String(r.room || '');
    return r.persistent ? 'p:' + room : 'e:' + room + ':' + String(r.key || '').slice(0, 8);
  }

  function sortDevices(list) {
    return list.slice().sort(function (a, b) { return (Number(b.lastUsed) || 0) - (Number(a.lastUsed) || 0); });
  }

  function osGlyph(os) {
    var o = String(os || '').toLowerCase();
    if (o === 'linux') return '🐧';
    if (o === 'windows' || o === 'win') return '🪟';
    if (o === 'darwin' || o === 'mac') return '🍎';
    return '🖥';
  }

  function timeAgo(then, nowMs, lng) {
    var s = Math.floor(((nowMs === undefined ? Date.now() : nowMs) - then) / 1000);
    if (s < 45) return t('just_now');
    var m = Math.floor(s / 60);
    if (m < 60) return m + ' min';
    var h = Math.floor(m / 60);
    if (h < 24) return h + ' h';
    return Math.floor(h / 24) + ((lng || lang()) === 'fr' ? ' j' : ' d');
  }

  function parseLink(text) {
    var s = String(text == null ? '' : text).trim();
    var km = /[#&]k=([A-Za-z0-9_-]+)/.exec(s);
    if (!km) return null;
    var rm = /\/r\/([A-Za-z0-9]{4,8})/.exec(s);
    return {
      key: km[1],
      room: rm ? rm[1].toUpperCase() : null,
      persistent: /[#&]p=1\b/.test(s)
    };
  }

  function buildLink(room, key, persistent) {
    return '/r/' + room + '#k=' + key + (persistent ? '&p=1' : '');
  }

  // Merge one welcome into the list: same identity keeps addedAt (and a name the
  // user gave it), everything else takes the computer's latest word.
  function mergeDevice(list, info, nowMs) {
    var rec = {
      addedAt: nowMs,
      lastUsed: nowMs,
      name: info.name ? String(info.name) : t('new_device'),
      os: info.os ? String(info.os) : '',
      key: String(info.key),
      room: String(info.room || '').toUpperCase(),
      persistent: true
    };
    var id = devId(rec);
    var out = list.slice();
    for (var i = 0; i < out.length; i++) {
      if (devId(out[i]) !== id) continue;
      var old = out[i];
      var merged = {};
      for (var k in old) if (Object.prototype.hasOwnProperty.call(old, k)) merged[k] = old[k];
      merged.name = old.renamed && old.name ? old.name : rec.name;
      merged.os = rec.os;
      merged.key = rec.key;
      merged.room = rec.room;
      merged.persistent = true;
      merged.lastUsed = nowMs;
      if (typeof merged.addedAt !== 'number') merged.addedAt = nowMs;
      out[i] = merged;
      return { list: out, id: id };
    }
    out.push(rec);
    return { list: out, id: id };
  }

  function saveFromWelcome(info) {
    if (!info || !info.persistent || !info.key) return undefined;
    var r = mergeDevice(loadDevices(), info, Date.now());
    storeDevices(r.list);
    return r.id;
  }

  /* ---- navigation ---- */

  function nav(url) {
    var path = url.split('#')[0];
    var same = location.pathname === path && !location.search;
    location.href = url;
    // only the fragment changed: the browser would not load the page again
    if (same && typeof location.reload === 'function') location.reload();
  }

  function deriveRoom(key) {
    if (typeof QVCrypto === 'undefined' || !QVCrypto.deriveRoom) return Promise.reject(new Error('no crypto'));
    try { return Promise.resolve(QVCrypto.deriveRoom(key)); } catch (e) { return Promise.reject(e); }
  }

  function connectTo(id) {
    var list = loadDevices();
    var rec = null;
    for (var i = 0; i < list.length; i++) if (devId(list[i]) === id) { rec = list[i]; break; }
    if (!rec) return Promise.resolve();
    var p = (rec.persistent && rec.key)
      ? deriveRoom(rec.key).then(function (r) { return r || rec.room; }, function () { return rec.room; })
      : Promise.resolve(rec.room);
    return p.then(function (room) {
      var fresh = loadDevices();
      for (var j = 0; j < fresh.length; j++) {
        if (devId(fresh[j]) !== id) continue;
        fresh[j].lastUsed = Date.now();
        // keep the record under the room the computer really hosts, so its welcome merges into it
        if (room) fresh[j].room = room;
        break;
      }
      storeDevices(fresh);
      api.navigate(buildLink(room, rec.key, !!rec.persistent));
    });
  }

  /* ---- drawing ---- */

  function closeMenus(except) {
    if (!el.list) return;
    var ms = el.list.querySelectorAll('.vd-dev__menu');
    for (var i = 0; i < ms.length; i++) {
      if (ms[i] === except) continue;
      ms[i].hidden = true;
      var card = ms[i].closest('.vd-dev');
      if (card) card.classList.remove('is-open');
    }
  }

  function render() {
    if (!el.list) return;
    var list = sortDevices(loadDevices());
    if (!list.length) {
      el.list.innerHTML =
        '<div class="vd-home-empty"><span class="vd-home-empty__ico">' + icon('cursor', 1.5) + '</span>' +
        '<div class="vd-home-empty__title">' + esc(t('empty_title')) + '</div>' +
        '<div class="vd-home-empty__sub">' + esc(t('empty_sub')) + '</div></div>';
      return;
    }
    var now = Date.now();
    el.list.innerHTML = list.map(function (r) {
      var id = devId(r);
      var meta = r.lastUsed ? esc(t('last_used')) + ' · ' + esc(timeAgo(r.lastUsed, now)) : '';
      return '<div class="vd-dev" data-id="' + esc(id) + '">' +
        '<button type="button" class="vd-dev__main" data-act="connect" aria-label="' + esc(t('connect')) + '">' +
        '<span class="vd-dev__os" aria-hidden="true">' + osGlyph(r.os) + '</span>' +
        '<span class="vd-dev__text"><span class="vd-dev__name">' + esc(r.name || t('unknown_device')) + '</span>' +
        (meta ? '<span class="vd-dev__meta">' + meta + '</span>' : '') + '</span>' +
        '<span class="vd-dev__go">' + icon('cursor') + '</span></button>' +
        '<button type="button" class="vd-dev__more" data-act="menu" aria-label="' + esc(t('settings')) + '">⋯</button>' +
        '<div class="vd-dev__menu" role="menu" hidden>' +
        '<button type="button" role="menuitem" data-act="rename">' + esc(t('rename')) + '</button>' +
        '<button type="button" role="menuitem" class="is-danger" data-act="remove">' + esc(t('remove')) + '</button>' +
        '</div></div>';
    }).join('');
  }

  function onListClick(e) {
    var b = e.target.closest ? e.target.closest('button[data-act]') : null;
    if (!b) return;
    var card = b.closest('.vd-dev');
    if (!card) return;
    var id = card.getAttribute('data-id');
    var act = b.getAttribute('data-act');
    if (act === 'menu') {
      e.stopPropagation();
      var menu = card.querySelector('.vd-dev__menu');
      var open = menu.hidden;
      closeMenus(menu);
      menu.hidden = !open;
      card.classList.toggle('is-open', open);
      return;
    }
    if (act === 'connect') { connectTo(id); return; }
    if (act === 'rename') { rename(id); return; }
    if (act === 'remove') { remove(id); }
  }

  function rename(id) {
    var list = loadDevices();
    for (var i = 0; i < list.length; i++) {
      if (devId(list[i]) !== id) continue;
      var ans = window.prompt(t('rename_ph'), list[i].name || '');
      if (ans == null) return;
      ans = String(ans).trim();
      if (!ans) return;
      list[i].name = ans;
      list[i].renamed = true;
      storeDevices(list);
      render();
      return;
    }
  }

  function remove(id) {
    if (!window.confirm(t('remove_q'))) return;
    storeDevices(loadDevices().filter(function (r) { return devId(r) !== id; }));
    render();
  }

  /* ---- add sheet ---- */

  function canScan() {
    return typeof window !== 'undefined' && 'BarcodeDetector' in window &&
      !!(navigator.mediaDevices && navigator.mediaDevices.getUserMedia);
  }

  function showErr(text) {
    if (!el.err) return;
    el.err.textContent = text;
    el.err.hidden = false;
  }
  function clearErr() { if (el.err) { el.err.hidden = true; el.err.textContent = ''; } }

  function openAdd() {
    if (!el.sheet) return;
    clearErr();
    if (el.scan) el.scan.hidden = !canScan();
    if (el.hint) el.hint.textContent = canScan() ? t('add_scan_hint') : t('scan_unsupported');
    el.sheet.hidden = false;
    // next frame, so the rise animates from its hidden position
    requestAnimationFrame(function () { el.sheet.classList.add('is-open'); });
  }

  function closeAdd() {
    stopScan();
    if (!el.sheet) return;
    el.sheet.classList.remove('is-open');
    el.sheet.hidden = true;
  }

  function go(target) {
    clearErr();
    var p;
    if (target && target.room) p = Promise.resolve(target.room);
    else if (target && target.persistent) p = deriveRoom(target.key).then(function (r) { return r; }, function () { return null; });
    else p = Promise.resolve(null);
    return p.then(function (room) {
      if (!room) { showErr(t('add_bad')); return false; }
      api.navigate(buildLink(room, target.key, target.persistent));
      return true;
    });
  }

  function goPasted() {
    var target = parseLink(el.input ? el.input.value : '');
    if (!target) { showErr(t('add_bad')); return Promise.resolve(false); }
    return go(target);
  }

  function startScan() {
    if (scan.on) return Promise.resolve();
    clearErr();
    var detector;
    try {
      detector = new window.BarcodeDetector({ formats: ['qr_code'] });
    } catch (e) {
      showErr(t('scan_denied'));
      return Promise.resolve();
    }
    var gum;
    try {
      gum = navigator.mediaDevices.getUserMedia({ video: { facingMode: 'environment' }, audio: false });
    } catch (e) {
      showErr(t('scan_denied'));
      return Promise.resolve();
    }
    return Promise.resolve(gum).then(function (stream) {
      scan.on = true;
      scan.stream = stream;
      scan.detector = detector;
      if (el.video) {
        el.video.srcObject = stream;
        el.video.setAttribute('playsinline', '');
        el.video.muted = true;
        var pp = el.video.play();
        if (pp && pp.catch) pp.catch(function () {});
      }
      if (el.camBox) el.camBox.hidden = false;
      var busy = false;
      var tick = function () {
        if (!scan.on) return;
        scan.raf = requestAnimationFrame(tick);
        if (busy || !el.video || el.video.readyState < 2) return;
        busy = true;
        Promise.resolve().then(function () { return detector.detect(el.video); }).then(function (codes) {
          busy = false;
          if (!scan.on) return;
          for (var i = 0; i < (codes || []).length; i++) {
            var target = parseLink(codes[i].rawValue);
            if (target) { stopScan(); go(target); return; }
          }
        }, function () { busy = false; /* a frame the detector could not read */ });
      };
      scan.raf = requestAnimationFrame(tick);
    }, function () {
      showErr(t('scan_denied'));
    });
  }

  function stopScan() {
    scan.on = false;
    if (scan.raf) { cancelAnimationFrame(scan.raf); scan.raf = 0; }
    if (scan.stream) {
      try { scan.stream.getTracks().forEach(function (tr) { tr.stop(); }); } catch (e) { /* gone */ }
      scan.stream = null;
    }
    if (el.video) { try { el.video.srcObject = null; } catch (e) { /* ignore */ } }
    if (el.camBox) el.camBox.hidden = true;
  }

  /* ---- install pill and lock-screen card ---- */

  function standalone() {
    try {
      if (window.matchMedia && window.matchMedia('(display-mode: standalone)').matches) return true;
    } catch (e) { /* ignore */ }
    return navigator.standalone === true;
  }

  function setupInstall() {
    var pill = el.install;
    if (!pill) return;
    pill.hidden = true;
    if (standalone()) return;
    var hooked = false;
    var check = function () {
      try {
        var kit = window.Ombrel;
        if (!kit) return;
        if (!hooked && typeof kit.on === 'function') { hooked = true; kit.on('available', check); }
        if (kit.canInstall() === true) pill.hidden = false;
      } catch (e) { pill.hidden = true; }
    };
    check();
    setTimeout(check, 900);  // the kit loads deferred
    window.addEventListener('appinstalled', function () { pill.hidden = true; });
    pill.addEventListener('click', function () {
      try { window.Ombrel.open(); } catch (e) { pill.hidden = true; }
    });
  }

  function setupLockCard() {
    var card = el.lockCard;
    if (!card) return;
    var sup = typeof QVMedia !== 'undefined' && QVMedia.supported && QVMedia.supported();
    card.hidden = !sup;
    if (!sup) return;
    var paint = function (on) {
      card.classList.toggle('is-on', on);
      if (el.lockSwitch) {
        el.lockSwitch.classList.toggle('is-on', on);
        el.lockSwitch.setAttribute('aria-checked', String(on));
      }
    };
    paint(!!QVMedia.enabled());
    card.addEventListener('click', function () {
      var on = !card.classList.contains('is-on');
      // only the preference: the card starts with the next connection
      try { localStorage.setItem(LOCK_KEY, on ? '1' : '0'); } catch (e) { /* ignore */ }
      paint(on);
    });
  }

  function init() {
    Object.keys(SEL).forEach(function (k) { el[k] = $(SEL[k]); });
    if (!wired) {
      wired = true;
      if (el.list) el.list.addEventListener('click', onListClick);
      document.addEventListener('click', function (e) {
        if (!e.target.closest || !e.target.closest('.vd-dev__menu')) closeMenus(null);
      });
      if (el.add) el.add.addEventListener('click', openAdd);
      if (el.close) el.close.addEventListener('click', closeAdd);
      if (el.backdrop) el.backdrop.addEventListener('click', closeAdd);
      if (el.scan) el.scan.addEventListener('click', function () { startScan(); });
      if (el.go) el.go.addEventListener('click', function () { goPasted(); });
      if (el.input) {
        el.input.addEventListener('keydown', function (e) {
          if (e.key === 'Enter') { e.preventDefault(); goPasted(); }
        });
      }
      setupInstall();
      setupLockCard();
    }
    render();
    var q = null;
    try { q = new URLSearchParams(location.search).get('add'); } catch (e) { /* ignore */ }
    if (q === '1') openAdd();
  }

  var api = {
    init: init,
    render: render,
    saveFromWelcome: saveFromWelcome,
    openAdd: openAdd,
    closeAdd: closeAdd,
    parseLink: parseLink,
    timeAgo: timeAgo,
    devId: devId,
    mergeDevice: mergeDevice,
    sortDevices: sortDevices,
    osGlyph: osGlyph,
    buildLink: buildLink,
    loadDevices: loadDevices,
    connectTo: connectTo,
    go: go,
    navigate: nav
  };
  return api;
})();
