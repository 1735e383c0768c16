'use strict';
// Screen tab against the real agent on Xvfb: live frames, taps landing on X pixels,
// presets and a second monitor.
const test = require('node:test');
const assert = require('node:assert/strict');
const { Scope, needBins, waitFor, sleep, artifact } = require('./lib/env');
const { launchPhone, touchDriver } = require('./lib/browser');
const {
  QUAD, startX, pointer, xevWindow, startAgentLAN, tapSockets, sessionMessages, clearSent,
  pictureRect, canvasPixel, near,
} = require('./lib/views');

async function pairOnScreenTab(scope, X) {
  const lan = await startAgentLAN(scope, X);
  const { page } = await launchPhone(scope);
  await tapSockets(page);
  await page.goto(lan.url);
  await waitFor(() => page.locator('#stLabel').textContent().then((t) => t === 'Connected'), { timeout: 20000, what: 'paired' });
  await waitFor(() => page.locator('.tab[data-tab=screen]').isVisible(), { what: 'Screen tab offered' });
  await page.tap('.tab[data-tab=screen]');
  return { lan, page, touch: await touchDriver(page) };
}

// A slide slow enough that every step passes the 33 ms limit on absolute moves.
async function slowSlide(touch, from, to, steps) {
  await touch.start([1, from[0], from[1]]);
  for (let i = 1; i <= steps; i++) {
    await sleep(45);
    await touch.move([1, from[0] + (to[0] - from[0]) * i / steps, from[1] + (to[1] - from[1]) * i / steps]);
  }
  await touch.end(1);
}

const hud = (page) => page.locator('#scrHud').textContent();

// Waits until the HUD shows a measured rate above zero.
async function liveRate(page, re) {
  return waitFor(async () => {
    const t = await hud(page);
    const m = re.exec(t);
    return m && Number(m[1]) > 0 ? t : null;
  }, { timeout: 20000, what: 'a measured frame rate in the HUD' });
}

test('the Screen tab shows the X screen live, and taps click the matching pixel', needBins('quorvel-agent'), async () => {
  const scope = new Scope();
  try {
    const X = await startX(scope);
    const { lan, page, touch } = await pairOnScreenTab(scope, X);
    const first = (await sessionMessages(page, lan.key)).filter((m) => m.t === 'view');
    assert.deepEqual(first, [{ t: 'view', on: true, d: 0, fps: 8, q: 55, scale: 65 }]);
    await liveRate(page, /^(\d+) fps · Balanced$/);
    assert.equal(await page.locator('#scrMsg').isVisible(), false);
    assert.equal(await page.locator('#scrDisplays').isVisible(), false, 'one display: no display bar');

    // broad strokes: each quadrant of the canvas has the colour of the X screen's quadrant
    for (const [q, fx, fy] of [['tl', 0.25, 0.25], ['tr', 0.75, 0.25], ['bl', 0.25, 0.75], ['br', 0.75, 0.75]]) {
      const px = await canvasPixel(page, 1920, 1080, fx, fy);
      assert.ok(near(px, QUAD[q]), `${q}: canvas ${px} vs screen ${QUAD[q]}`);
    }

    // a preset change while streaming sends one view and keeps the picture
    await clearSent(page);
    await page.tap('#scrQuality [data-q=high]');
    await sleep(600);
    const views = (await sessionMessages(page, lan.key)).filter((m) => m.t === 'view');
    assert.deepEqual(views, [{ t: 'view', on: true, d: 0, fps: 12, q: 72, scale: 100 }]);
    assert.equal(await page.locator('#scrMsg').isVisible(), false);
    await liveRate(page, /^(\d+) fps · Sharp$/);
    await waitFor(() => page.locator('#toast').isHidden(), { timeout: 8000, what: 'the hint toast gone' });
    await page.screenshot({ path: artifact('screen-tab.png') });

    // taps: a left click and a two-finger right click, on the pixel under the finger
    const probe = await xevWindow(scope, X, { geometry: '400x300+1300+650', kind: 'mouse' });
    const pic = await pictureRect(page, 1920, 1080);
    const at = (x, y) => [pic.x + (x / 1920) * pic.w, pic.y + (y / 1080) * pic.h];
    const tol = Math.ceil(1920 / pic.w) + 1;   // one CSS pixel of the picture in X pixels
    await touch.tap(...at(1400, 760));
    await waitFor(() => probe.buttons().length >= 1, { what: 'the click in the probe window' });
    const [b1] = probe.buttons();
    assert.equal(b1.button, 1);
    assert.ok(Math.abs(b1.x - 1400) <= tol && Math.abs(b1.y - 760) <= tol, `left click at ${b1.x},${b1.y}`);

    await sleep(400);   // well past the double-tap window
    const [x2, y2] = at(1600, 850);
    await touch.start([1, x2, y2]);
    await touch.start([1, x2, y2], [2, x2 + 60, y2]);
    await sleep(40);
    await touch.end(2);
    await sleep(30);
    await touch.end(1);
    await sleep(800);
    const rights = probe.buttons().filter((b) => b.button === 3);
    assert.equal(rights.length, 1, 'one right click for one two-finger tap');
    assert.equal(probe.buttons().filter((b) => b.button === 1).length, 1, 'and no left click');
    assert.ok(Math.abs(rights[0].x - 1600) <= tol && Math.abs(rights[0].y - 850) <= tol);

    // a one-finger slide moves the pointer without clicking
    const before = probe.buttons().length;
    await slowSlide(touch, at(200, 200), at(500, 300), 8);
    await sleep(300);
    const [px, py] = pointer(X);
    assert.ok(Math.abs(px - 500) <= 3 * tol && Math.abs(py - 300) <= 3 * tol, `pointer at ${px},${py}`);
    assert.equal(probe.buttons().length, before);

    // leaving the tab stops the stream
    await clearSent(page);
    await page.tap('.tab[data-tab=pad]');
    await sleep(300);
    assert.deepEqual((await sessionMessages(page, lan.key)).filter((m) => m.t === 'view'), [{ t: 'view', on: false }]);
    assert.deepEqual(page.errors || [], []);
  } finally {
    await scope.cleanup();
  }
});

test('with two monitors the display bar switches displays and waits for the new one', needBins('quorvel-agent'), async () => {
  const scope = new Scope();
  try {
    const X = await startX(scope, { monitors: 2 });
    const { lan, page, touch } = await pairOnScreenTab(scope, X);
    const welcome = (await sessionMessages(page, lan.key, 'in')).find((m) => m.t === 'welcome');
    assert.deepEqual(welcome.screens, [{ w: 960, h: 1080 }, { w: 960, h: 1080 }]);
    await liveRate(page, /^(\d+) fps · Balanced · 1\/2$/);
    assert.deepEqual(await page.locator('#scrDisplays button').allTextContents(), ['1960×1080', '2960×1080']);

    // left monitor: red on top, blue below
    assert.ok(near(await canvasPixel(page, 960, 1080, 0.5, 0.25), QUAD.tl));
    assert.ok(near(await canvasPixel(page, 960, 1080, 0.5, 0.75), QUAD.bl));

    // note every change of the message while switching
    await page.evaluate(() => {
      const m = document.getElementById('scrMsg');
      window.__msgLog = [];
      new MutationObserver(() => window.__msgLog.push([m.hidden, m.textContent])).observe(m, { attributes: true, childList: true });
    });
    await clearSent(page);
    await page.tap('#scrDisplays [data-d="1"]');
    await waitFor(async () => /· 2\/2$/.test(await hud(page)) && !(await page.locator('#scrMsg').isVisible()),
      { timeout: 15000, what: 'the second display drawn' });
    const log = await page.evaluate(() => window.__msgLog);
    const shown = log.findIndex(([hidden, text]) => !hidden && text === 'Waiting for the screen…');
    assert.ok(shown >= 0, `waiting text shown: ${JSON.stringify(log)}`);
    assert.ok(log.slice(shown + 1).some(([hidden]) => hidden), 'and hidden by the new display\'s frame');
    assert.deepEqual((await sessionMessages(page, lan.key)).filter((m) => m.t === 'view'),
      [{ t: 'view', on: true, d: 1, fps: 8, q: 55, scale: 65 }]);
    await waitFor(async () => near(await canvasPixel(page, 960, 1080, 0.5, 0.25), QUAD.tr), { timeout: 10000, what: 'green on top' });
    assert.ok(near(await canvasPixel(page, 960, 1080, 0.5, 0.75), QUAD.br));
    assert.equal(await page.locator('#scrDisplays [data-d="1"]').getAttribute('aria-pressed'), 'true');

    // absolute moves now land on the second monitor
    const pic = await pictureRect(page, 960, 1080);
    await slowSlide(touch, [pic.x + pic.w * 0.2, pic.y + pic.h * 0.2], [pic.x + pic.w / 2, pic.y + pic.h / 2], 6);
    await sleep(300);
    const [px, py] = pointer(X);
    assert.ok(Math.abs(px - 1440) <= 12 && Math.abs(py - 540) <= 12, `pointer at ${px},${py}`);
    await page.screenshot({ path: artifact('screen-tab-two-displays.png') });
  } finally {
    await scope.cleanup();
  }
});
