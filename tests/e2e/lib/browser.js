// Debian's chromium through playwright-core, phone-sized pages, and touches sent through the
// DevTools protocol (Input.dispatchTouchEvent) so the page sees real touch events.
'use strict';
const path = require('node:path');
const { chromium } = require(path.join(__dirname, '..', 'node_modules', 'playwright-core'));
const { tmpDir } = require('./env');
const fs = require('node:fs');

const ARGS = ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
  '--disable-sync', '--no-first-run', '--disable-quic'];

// A persistent context gives each run a fresh user-data dir of its own.
async function launchPhone(scope, { lang = 'en-US', width = 390, height = 844, touch = true, env } = {}) {
  const dir = tmpDir('qv-chromium-');
  scope.add(() => fs.rmSync(dir, { recursive: true, force: true }));
  const ctx = await chromium.launchPersistentContext(dir, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ARGS,
    ignoreHTTPSErrors: true,
    viewport: { width, height },
    deviceScaleFactor: 2,
    isMobile: touch,
    hasTouch: touch,
    locale: lang,
    userAgent: touch
      ? 'Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/126.0 Mobile Safari/537.36'
      : undefined,
    env,
  });
  scope.add(() => ctx.close());
  const page = ctx.pages()[0] || await ctx.newPage();
  page.on('pageerror', (e) => { page.errors = (page.errors || []).concat(String(e)); });
  return { ctx, page };
}

// Touch driver: positions are CSS pixels of the viewport; each point is [id, x, y].
async function touchDriver(page) {
  const cdp = await page.context().newCDPSession(page);
  const down = new Map();
  const pts = () => [...down.entries()].map(([id, [x, y]]) => ({ x, y, id, radiusX: 4, radiusY: 4, force: 1 }));
  async function dispatch(type, touchPoints) {
    await cdp.send('Input.dispatchTouchEvent', { type, touchPoints });
  }
  return {
    async start(...points) {
      for (const [id, x, y] of points) down.set(id, [x, y]);
      await dispatch('touchStart', pts());
    },
    async move(...points) {
      for (const [id, x, y] of points) down.set(id, [x, y]);
      await dispatch('touchMove', pts());
    },
    // lifts the given ids; the others stay down
    async end(...ids) {
      for (const id of ids) down.delete(id);
      if (down.size) await dispatch('touchEnd', pts());
      else await dispatch('touchEnd', []);
    },
    // a straight one-finger slide in steps; returns the per-event deltas
    async slide(id, from, to, steps) {
      await this.start([id, from[0], from[1]]);
      const deltas = [];
      let prev = from;
      for (let i = 1; i <= steps; i++) {
        const p = [Math.round(from[0] + (to[0] - from[0]) * i / steps), Math.round(from[1] + (to[1] - from[1]) * i / steps)];
        await this.move([id, p[0], p[1]]);
        await new Promise((r) => setTimeout(r, 40)); // one event per frame: no coalescing
        deltas.push([p[0] - prev[0], p[1] - prev[1]]);
        prev = p;
      }
      await this.end(id);
      return deltas;
    },
    async tap(x, y, id = 1) {
      await this.start([id, x, y]);
      await this.end(id);
    },
  };
}

// The pad's acceleration, for the expected pointer travel of a slide.
function accel(v, s = 1.6) {
  const a = Math.abs(v);
  return v * (s || 1.6) * (a > 8 ? 1.7 : a > 3 ? 1.2 : 1);
}
function expectedTravel(deltas, s) {
  return deltas.reduce((acc, [dx, dy]) => [acc[0] + Math.round(accel(dx, s)), acc[1] + Math.round(accel(dy, s))], [0, 0]);
}

async function center(page, selector) {
  const b = await page.locator(selector).boundingBox();
  return [Math.round(b.x + b.width / 2), Math.round(b.y + b.height / 2)];
}

module.exports = { launchPhone, touchDriver, accel, expectedTravel, center, ARGS };
