/* QVConn: reads the link, owns the one websocket of the page and its state machine.
   Pages above speak plain message objects; sealing and opening happen here only. */
var QVConn = (function () {
  'use strict';
  var RECONNECT_MS = 1200;
  var PING_MS = 25000;

  var socket = null;
  var mode = 'direct';
  var room = null;
  var handlers = {};
  var state = 'init';
  var reconnectTimer = null;
  var manualClose = false;
  var keyB64 = null;
  var persistent = false;
  // Sealing and opening are asynchronous; chaining them keeps messages in call order.
  var sendChain = Promise.resolve();
  var recvChain = Promise.resolve();

  function emit(ev, arg) {
    var h = handlers[ev];
    if (!h) return;
    try { h(arg); } catch (e) { if (typeof console !== 'undefined') console.error(e); }
  }

  function setState(s) {
    state = s;
    emit('state', s);
  }

  function readPath(path) {
    var m = /^\/[rd]\/([A-Za-z0-9]{4,8})/.exec(path || '');
    return m ? { mode: 'relay', room: m[1].toUpperCase() } : { mode: 'direct', room: null };
  }

  function readKey(hash) {
    var m = /k=([A-Za-z0-9_-]+)/.exec(hash || '');
    return m ? m[1] : null;
  }

  function readPersistent(hash) {
    return /[#&]p=1\b/.test(hash || '');
  }

  function readLink() {
    var p = readPath(location.pathname);
    mode = p.mode;
    room = p.room;
    keyB64 = readKey(location.hash);
    persistent = readPersistent(location.hash);
  }

  function isOpen(s) { return !!s && s.readyState === 1; }

  function wsURL() {
    return (location.protocol === 'https:' ? 'wss' : 'ws') + '://' + location.host + '/ws';
  }

  function writeRaw(s, frame) {
    try { s.send(JSON.stringify(frame)); } catch (e) { /* a dead socket shows up as its close */ }
  }

  function afterLink() {
    setState('linked');
    var ua = (typeof navigator !== 'undefined' && navigator.userAgent) ? String(navigator.userAgent) : '';
    send({ t: 'hello', v: 1, ua: ua.slice(0, 80) });
  }

  function onFrame(s, text) {
    if (typeof text !== 'string') return;
    var f;
    try { f = JSON.parse(text); } catch (e) { return; }
    if (!f || typeof f !== 'object') return;
    switch (f.t) {
      case 'joined':
        afterLink();
        break;
      case 'data':
        var payload = f.payload;
        recvChain = recvChain.then(function () {
          return QVCrypto.open(payload).then(function (msg) {
            if (socket === s) emit('cmd', msg);
          }, function () { /* not ours or altered: drop */ });
        });
        break;
      case 'closed':
        setState('closed');
        emit('closed', f.reason);
        break;
      case 'error':
        setState('error');
        emit('error', f.error);
        break;
      default:
        break; // pong and anything new
    }
  }

  function onSocketClose() {
    if (manualClose) return;
    if (state === 'paired' || state === 'linked') {
      setState('reconnecting');
      reconnectTimer = setTimeout(function () {
        reconnectTimer = null;
        connect();
      }, RECONNECT_MS);
    } else if (state === 'connecting') {
      setState('error');
      emit('error', 'connect_failed');
    }
  }

  function connect() {
    setState('connecting');
    manualClose = false;
    var s;
    try {
      s = new WebSocket(wsURL());
    } catch (e) {
      socket = null;
      onSocketClose();
      return;
    }
    socket = s;
    s.onopen = function () {
      if (socket !== s) return;
      if (mode === 'relay') writeRaw(s, { t: 'join', room: room });
      else afterLink();
    };
    s.onmessage = function (ev) {
      if (socket !== s) return;
      onFrame(s, ev.data);
    };
    s.onerror = function () { /* only the close event drives the state */ };
    s.onclose = function () {
      if (socket !== s) return;
      onSocketClose();
    };
  }

  async function start() {
    readLink();
    if (!keyB64) { setState('nokey'); return; }
    try {
      await QVCrypto.init(keyB64);
    } catch (e) {
      setState('nokey');
      return;
    }
    connect();
  }

  function send(msg) {
    var s = socket;
    if (!isOpen(s)) return;
    var sealing = QVCrypto.seal(msg);
    sealing.catch(function () {});
    sendChain = sendChain.then(function () {
      return sealing.then(function (payload) {
        if (socket === s && isOpen(s)) writeRaw(s, { t: 'data', payload: payload });
      }, function () { /* unsealable: dropped */ });
    });
  }

  function on(ev, fn) { handlers[ev] = fn; }

  function close() {
    manualClose = true;
    if (reconnectTimer) { clearTimeout(reconnectTimer); reconnectTimer = null; }
    if (socket) { try { socket.close(); } catch (e) { /* already gone */ } }
  }

  function markPaired() { setState('paired'); }

  function hasTarget() {
    return !!readKey(location.hash);
  }

  readLink();

  // Keep-alive for the life of the page; the relay answers pong, the LAN server ignores it.
  setInterval(function () {
    if (isOpen(socket)) writeRaw(socket, { t: 'ping' });
  }, PING_MS);

  return {
    start: start,
    send: send,
    on: on,
    close: close,
    markPaired: markPaired,
    hasTarget: hasTarget,
    getState: function () { return state; },
    getMode: function () { return mode; },
    getRoom: function () { return room; },
    getKeyB64: function () { return keyB64; },
    isPersistent: function () { return persistent; },
    // link reading, shared with the pages' own link helpers
    readPath: readPath,
    readKey: readKey,
    readPersistent: readPersistent
  };
})();
