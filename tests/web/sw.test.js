'use strict';
// The offline worker with fake caches and network: what it caches, what it never touches.
const test = require('node:test');
const assert = require('node:assert/strict');
const vm = require('node:vm');
const fs = require('node:fs');
const path = require('node:path');
const { WEB, settle } = require('./harness');

const ORIGIN = 'https://relay.test';

function worker({ offline = false, failing = [] } = {}) {
  const stores = new Map(); // cache name -> Map(url without query? no: full url) -> body
  const fetched = [];
  const listeners = {};
  const norm = (r) => new URL(typeof r === 'string' ? r : r.url, ORIGIN);
  class FakeResponse {
    constructor(body, ok = true) { this.body = body; this.ok = ok; this.status = ok ? 200 : 0; }
    clone() { return new FakeResponse(this.body, this.ok); }
    static error() { return new FakeResponse(null, false); }
  }
  function cacheObj(name) {
    if (!stores.has(name)) stores.set(name, new Map());
    const m = stores.get(name);
    return {
      put: async (req, res) => { m.set(norm(req).href, res); },
      add: async (req) => { const r = await fetchFn(req); if (!r.ok) throw new Error('bad'); m.set(norm(req).href, r); },
      addAll: async (list) => { for (const u of list) await cacheObj(name).add(u); },
    };
  }
  function match(req, opts = {}) {
    const u = norm(req);
    for (const m of stores.values()) {
      for (const [k, v] of m) {
        const c = new URL(k);
        if (c.origin === u.origin && c.pathname === u.pathname && (opts.ignoreSearch || c.search === u.search)) return v;
      }
    }
    return undefined;
  }
  async function fetchFn(req) {
    const u = norm(req);
    fetched.push(u.pathname + u.search);
    if (offline || failing.includes(u.pathname)) throw new TypeError('network');
    return new FakeResponse('net:' + u.pathname + u.search);
  }
  let skipped = false;
  let claimed = false;
  const self = {
    location: { origin: ORIGIN },
    addEventListener: (t, fn) => { listeners[t] = fn; },
    skipWaiting: async () => { skipped = true; },
    clients: { claim: async () => { claimed = true; } },
  };
  const ctx = {
    self, URL, Promise, console, Response: FakeResponse, fetch: fetchFn,
    importScripts: () => { throw new Error('no config'); },
    caches: {
      open: async (n) => cacheObj(n),
      keys: async () => [...stores.keys()],
      delete: async (n) => stores.delete(n),
      match: async (req, opts) => match(req, opts),
    },
  };
  vm.createContext(ctx);
  vm.runInContext(fs.readFileSync(path.join(WEB, 'sw.js'), 'utf8'), ctx);

  // Dispatches one event; returns what respondWith got (or undefined when left alone).
  async function fire(type, props = {}) {
    let waited = Promise.resolve();
    let responded;
    const ev = {
      ...props,
      waitUntil: (p) => { waited = Promise.all([waited, p]); },
      respondWith: (p) => { responded = p; },
    };
    listeners[type](ev);
    const res = await responded;
    await waited;
    await settle();
    return res;
  }
  const get = (pathq, mode = 'no-cors', method = 'GET') => fire('fetch', { request: { url: new URL(pathq, ORIGIN).href, method, mode } });
  return { stores, fetched, fire, get, state: () => ({ skipped, claimed }), setOffline: (v) => { offline = v; } };
}

test('install caches the shell under qv-pwa-v15 and fails when a shell entry fails', async () => {
  const w = worker();
  await w.fire('install');
  const cached = [...w.stores.get('qv-pwa-v15').keys()].map((k) => new URL(k).pathname);
  for (const p of ['/r', '/app/index.html', '/app/css/client.css', '/app/js/app.js', '/app/js/conn.js', '/app.webmanifest', '/app/icons/icon-192.png', '/app/icons/icon-512.png']) {
    assert.ok(cached.includes(p), p);
  }
  assert.equal(cached.filter((p) => p.startsWith('/app/js/')).length >= 9, true);
  assert.equal(w.state().skipped, true);

  // a LAN server does not serve /r: installing fails there
  const lan = worker({ failing: ['/r'] });
  await assert.rejects(lan.fire('install'));
});

test('activate drops caches of other versions', async () => {
  const w = worker();
  await (await w.fire('install'));
  w.stores.set('qv-pwa-v14', new Map([['https://relay.test/r', 'old']]));
  w.stores.set('other', new Map());
  await w.fire('activate');
  assert.deepEqual([...w.stores.keys()], ['qv-pwa-v15']);
  assert.equal(w.state().claimed, true);
});

test('routing: live endpoints and other pages are left alone', async () => {
  const w = worker();
  await w.fire('install');
  const cases = [
    ['/api/agent/version', 'no-cors', 'GET'],
    ['/ws', 'websocket', 'GET'],
    ['/app/js/app.js', 'no-cors', 'POST'],
    ['/d/ABCD', 'navigate', 'GET'],
    ['/', 'navigate', 'GET'],
    ['/favicon.ico', 'no-cors', 'GET'],
    ['https://elsewhere.test/app/x.js', 'no-cors', 'GET'],
  ];
  for (const [u, mode, method] of cases) {
    assert.equal(await w.get(u, mode, method), undefined, `${method} ${u}`);
  }
});

test('navigations to /r go to the network first and fall back to the cached shell', async () => {
  const w = worker();
  await w.fire('install');
  const live = await w.get('/r/ABC234?src=pwa', 'navigate');
  assert.equal(live.body, 'net:/r/ABC234?src=pwa');
  assert.equal(w.stores.get('qv-pwa-v15').get('https://relay.test/r').body, 'net:/r/ABC234?src=pwa', 'stored under /r');
  w.setOffline(true);
  const off = await w.get('/r/?src=pwa', 'navigate');
  assert.equal(off.ok, true);
  assert.equal(off.body, 'net:/r/ABC234?src=pwa');
});

test('app assets are served stale-while-revalidate, matched without their query', async () => {
  const w = worker();
  await w.fire('install');
  w.fetched.length = 0;
  const r = await w.get('/app/js/app.js?v=11');
  assert.equal(r.body, 'net:/app/js/app.js', 'cached copy answers at once');
  assert.deepEqual(w.fetched, ['/app/js/app.js?v=11'], 'and is refreshed in the background');
  w.setOffline(true);
  assert.equal((await w.get('/app/js/app.js?v=12')).ok, true);
  const miss = await w.get('/app/js/unknown.js');
  assert.equal(miss.ok, false, 'no copy and no network: an error response');
});
