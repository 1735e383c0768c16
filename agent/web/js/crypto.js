/* QVCrypto: the sealed envelope on the browser side.
   A sealed frame is base64url(nonce) "." base64url(ciphertext+tag), AES-256-GCM,
   byte-identical with what the agent produces, so either side opens the other's. */
var QVCrypto = (function () {
  'use strict';
  var ROOM_ALPHABET = 'ABCDEFGHJKLMNPQRSTUVWXYZ23456789';
  var ROOM_LABEL = 'quorvel-room-v1';
  var key = null;

  function subtle() {
    var c = (typeof crypto !== 'undefined') ? crypto : null;
    if (!c || !c.subtle) throw new Error('no web crypto');
    return c.subtle;
  }

  function b64urlEncode(bytes) {
    var s = '';
    for (var i = 0; i < bytes.length; i += 0x8000) {
      s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(s).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
  }

  // Lenient on purpose: the page only needs to read what the agent wrote.
  function b64urlDecode(text) {
    var s = String(text).replace(/-/g, '+').replace(/_/g, '/');
    while (s.length % 4) s += '=';
    var bin = atob(s);
    var out = new Uint8Array(bin.length);
    for (var i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
    return out;
  }

  function keyBytes(keyText) {
    var raw;
    try { raw = b64urlDecode(keyText); } catch (e) { throw new Error('bad key length'); }
    if (raw.length !== 32) throw new Error('bad key length');
    return raw;
  }

  async function init(keyText) {
    var raw = keyBytes(keyText);
    key = await subtle().importKey('raw', raw, { name: 'AES-GCM' }, false, ['encrypt', 'decrypt']);
  }

  async function seal(obj) {
    if (!key) throw new Error('no key');
    var iv = crypto.getRandomValues(new Uint8Array(12));
    var data = new TextEncoder().encode(JSON.stringify(obj));
    var ct = await subtle().encrypt({ name: 'AES-GCM', iv: iv }, key, data);
    return b64urlEncode(iv) + '.' + b64urlEncode(new Uint8Array(ct));
  }

  async function open(text) {
    if (!key) throw new Error('no key');
    var s = String(text);
    var dot = s.indexOf('.');
    if (dot < 0) throw new Error('bad frame');
    var iv = b64urlDecode(s.slice(0, dot));
    var ct = b64urlDecode(s.slice(dot + 1));
    if (iv.length !== 12) throw new Error('bad frame');
    var pt = await subtle().decrypt({ name: 'AES-GCM', iv: iv }, key, ct);
    return JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(pt));
  }

  async function deriveRoom(keyText) {
    var raw = keyBytes(keyText);
    var label = new TextEncoder().encode(ROOM_LABEL);
    var buf = new Uint8Array(label.length + 1 + 32);
    buf.set(label, 0);
    buf[label.length] = 0;
    buf.set(raw, label.length + 1);
    var digest = new Uint8Array(await subtle().digest('SHA-256', buf));
    var room = '';
    for (var i = 0; i < 6; i++) room += ROOM_ALPHABET.charAt(digest[i] & 31);
    return room;
  }

  return {
    init: init,
    seal: seal,
    open: open,
    deriveRoom: deriveRoom,
    get ready() { return key !== null; },
    // exposed for the link and frame helpers of the pages and their tests
    b64urlEncode: b64urlEncode,
    b64urlDecode: b64urlDecode
  };
})();
