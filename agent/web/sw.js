/* Offline worker: lets the installed app open its shell without a network.
   Touches only the app's own shell and assets; live endpoints stay on the network.
   Raise the cache number whenever the shell, an /app/ asset or a version query changes. */
'use strict';
var CACHE = 'qv-pwa-v15';
var SHELL = [
  '/r',
  '/app/index.html',
  '/app/tokens.css',
  '/app/css/client.css',
  '/app/js/icons.js',
  '/app/js/i18n.js',
  '/app/js/crypto.js',
  '/app/js/conn.js',
  '/app/js/input.js',
  '/app/js/home.js',
  '/app/js/media-session.js',
  '/app/js/screen.js',
  '/app/js/app.js',
  '/app/js/config.js',
  '/app.webmanifest',
  '/app/icons/icon-192.png',
  '/app/icons/icon-512.png'
];

try { importScripts('/app/js/config.js'); } catch (e) { /* no outside settings */ }
var EXTRA = (typeof QVConfig !== 'undefined' && QVConfig.tokensCSS) ? [QVConfig.tokensCSS] : [];

self.addEventListener('install', function (ev) {
  ev.waitUntil(caches.open(CACHE).then(function (c) {
    return c.addAll(SHELL).then(function () {
      return Promise.all(EXTRA.map(function (u) { return c.add(u).catch(function () {}); }));
    });
  }).then(function () { return self.skipWaiting(); }));
});

self.addEventListener('activate', function (ev) {
  ev.waitUntil(caches.keys().then(function (names) {
    return Promise.all(names.filter(function (n) { return n !== CACHE; }).map(function (n) { return caches.delete(n); }));
  }).then(function () { return self.clients.claim(); }));
});

function isExtra(url) {
  return EXTRA.some(function (u) {
    try { var x = new URL(u, self.location.origin); return x.origin === url.origin && x.pathname === url.pathname; } catch (e) { return false; }
  });
}

function networkFirstShell(req) {
  return fetch(req).then(function (res) {
    if (res && res.ok) {
      var copy = res.clone();
      caches.open(CACHE).then(function (c) { return c.put('/r', copy); }).catch(function () {});
    }
    return res;
  }).catch(function () {
    return caches.match('/r', { ignoreSearch: true }).then(function (hit) { return hit || Response.error(); });
  });
}

function staleWhileRevalidate(ev) {
  var req = ev.request;
  var refresh = fetch(req).then(function (res) {
    if (res && res.ok) {
      var copy = res.clone();
      caches.open(CACHE).then(function (c) { return c.put(req, copy); }).catch(function () {});
    }
    return res;
  });
  return caches.match(req, { ignoreSearch: true }).then(function (hit) {
    if (hit) {
      ev.waitUntil(refresh.catch(function () {}));
      return hit;
    }
    return refresh.catch(function () { return Response.error(); });
  });
}

self.addEventListener('fetch', function (ev) {
  var req = ev.request;
  if (req.method !== 'GET') return;
  var url = new URL(req.url);
  var same = url.origin === self.location.origin;
  if (same && (url.pathname.indexOf('/api/') === 0 || url.pathname === '/ws')) return;
  if (req.mode === 'navigate') {
    if (same && (url.pathname === '/r' || url.pathname.indexOf('/r/') === 0)) ev.respondWith(networkFirstShell(req));
    return;
  }
  if ((same && (url.pathname === '/app.webmanifest' || url.pathname.indexOf('/app/') === 0)) || isExtra(url)) {
    ev.respondWith(staleWhileRevalidate(ev));
  }
});
