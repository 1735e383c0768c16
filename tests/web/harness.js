// Loads the page scripts into a vm context with controllable fakes (timers, WebSocket, location).
'use strict';
const vm = require('node:vm');
const fs = require('node:fs');
const path = require('node:path');

const WEB = path.join(__dirname, '..', '..', 'agent', 'web');

function fakeClock() {
  let now = 0;
  let seq = 0;
  const timers = new Map();
  function add(fn, ms, every) {
    const id = ++seq;
    timers.set(id, { fn, at: now + Math.max(0, ms | 0), every: every ? Math.max(1, ms | 0) : 0 });
    return id;
  }
  return {
    setTimeout: (fn, ms) => add(fn, ms, false),
    setInterval: (fn, ms) => add(fn, ms, true),
    clearTimeout: (id) => timers.delete(id),
    clearInterval: (id) => timers.delete(id),
    now: () => now,
    pending: () => [...timers.values()].filter((t) => !t.every).length,
    // Runs every timer due up to now+ms, in time order.
    advance(ms) {
      const end = now + ms;
      for (;;) {
        let next = null;
        for (const [id, t] of timers) if (t.at <= end && (!next || t.at < next[1].at)) next = [id, t];
        if (!next) break;
        const [id, t] = next;
        now = t.at;
        if (t.every) t.at += t.every; else timers.delete(id);
        t.fn();
      }
      now = end;
    },
  };
}

class FakeWebSocket {
  constructor(url) {
    this.url = url;
    this.readyState = 0;
    this.sent = [];
    FakeWebSocket.all.push(this);
  }
  send(text) {
    if (this.readyState !== 1) throw new Error('not open');
    this.sent.push(text);
  }
  close() {
    if (this.readyState === 3) return;
    this.readyState = 3;
    if (this.onclose) this.onclose({});
  }
  // test side
  open() { this.readyState = 1; if (this.onopen) this.onopen({}); }
  receive(obj) { if (this.onmessage) this.onmessage({ data: typeof obj === 'string' ? obj : JSON.stringify(obj) }); }
  drop() { this.readyState = 3; if (this.onclose) this.onclose({}); }
  frames() { return this.sent.map((s) => JSON.parse(s)); }
}

function makeContext(opts = {}) {
  const clock = fakeClock();
  FakeWebSocket.all = [];
  const href = new URL(opts.url || 'https://pc.local:9783/#k=x');
  const location = {
    protocol: href.protocol, host: href.host, hostname: href.hostname, pathname: href.pathname,
    hash: href.hash, search: href.search, href: href.href, origin: href.origin,
  };
  const ctx = {
    console, crypto: globalThis.crypto, TextEncoder, TextDecoder, atob, btoa, URL, Promise,
    setTimeout: clock.setTimeout, setInterval: clock.setInterval,
    clearTimeout: clock.clearTimeout, clearInterval: clock.clearInterval,
    WebSocket: FakeWebSocket, location,
    navigator: { userAgent: opts.userAgent || 'Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/126.0 Mobile Safari/537.36', language: opts.language || 'en-US' },
    document: opts.document || { cookie: opts.cookie || '' },
    Date: { now: () => clock.now() },
    performance: { now: () => clock.now() },
    ...(opts.globals || {}),
  };
  ctx.window = ctx;
  vm.createContext(ctx);
  return { ctx, clock, sockets: FakeWebSocket.all };
}

function load(ctx, ...files) {
  for (const f of files) {
    const p = path.join(WEB, f);
    vm.runInContext(fs.readFileSync(p, 'utf8'), ctx, { filename: p });
  }
}

// Lets pending promise callbacks (Web Crypto included) settle.
async function settle(rounds = 20) {
  for (let i = 0; i < rounds; i++) await new Promise((r) => setImmediate(r));
}

// Waits (real time, up to `ms`) until fn() is true; Web Crypto work finishes off the main thread.
async function until(fn, ms = 5000) {
  const end = Date.now() + ms;
  while (!fn()) {
    if (Date.now() > end) throw new Error('condition not met in time');
    await new Promise((r) => setTimeout(r, 2));
  }
}

module.exports = { makeContext, load, settle, until, fakeClock, FakeWebSocket, WEB };
