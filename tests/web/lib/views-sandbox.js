'use strict';
// Loads one of the page scripts into a fresh vm context with just enough of a
// browser around it: a fake clock and timers, local storage, navigator and a
// recording send. Each test gets its own context, so module state never leaks.
const vm = require('node:vm');
const fs = require('node:fs');
const path = require('node:path');

const WEB = path.join(__dirname, '..', '..', '..', 'agent', 'web', 'js');

function makeClock() {
  let now = 1000;
  let seq = 0;
  const timers = new Map();
  return {
    now: () => now,
    setTimeout(fn, ms) {
      const id = ++seq;
      timers.set(id, { fn, at: now + Math.max(0, ms || 0) });
      return id;
    },
    clearTimeout(id) { timers.delete(id); },
    // Moves time forward, firing due timers in order.
    advance(ms) {
      const end = now + ms;
      for (;;) {
        let next = null;
        for (const [id, t] of timers) if (t.at <= end && (!next || t.at < next[1].at)) next = [id, t];
        if (!next) break;
        timers.delete(next[0]);
        now = next[1].at;
        next[1].fn();
      }
      now = end;
    },
    pending: () => timers.size,
  };
}

function makeStorage(init = {}) {
  const m = new Map(Object.entries(init));
  return {
    getItem: (k) => (m.has(k) ? m.get(k) : null),
    setItem: (k, v) => { m.set(k, String(v)); },
    removeItem: (k) => { m.delete(k); },
    dump: () => Object.fromEntries(m),
  };
}

function load(files, extra = {}) {
  const clock = makeClock();
  const storage = makeStorage(extra.storage);
  const vibrations = [];
  const ctx = {
    console,
    atob, btoa, Blob, URL, URLSearchParams, DataView, Uint8Array, ArrayBuffer, Math, JSON, Promise,
    performance: { now: clock.now },
    Date: { now: clock.now },
    setTimeout: clock.setTimeout,
    clearTimeout: clock.clearTimeout,
    localStorage: storage,
    navigator: { vibrate: (ms) => { vibrations.push(ms); return true; } },
    location: { origin: 'https://relay.test', pathname: '/r/', search: '', href: 'https://relay.test/r/' },
    devicePixelRatio: 1,
    ...extra.globals,
  };
  ctx.window = ctx;
  vm.createContext(ctx);
  for (const f of [].concat(files)) {
    vm.runInContext(fs.readFileSync(path.join(WEB, f), 'utf8'), ctx, { filename: f });
  }
  return { ctx, clock, storage, vibrations };
}

// Lets queued promise callbacks run (decodes, derived rooms).
const flush = () => new Promise((r) => setImmediate(r));

module.exports = { load, flush, makeClock, makeStorage };
