'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { load, flush } = require('./lib/views-sandbox');

function fakeCanvas(rect) {
  const draws = [];
  const listeners = {};
  const g = {
    setTransform() {}, fillRect() {}, clearRect() { draws.push('clear'); },
    drawImage(img, x, y, w, h) { draws.push({ img, x, y, w, h }); },
  };
  return {
    width: 300, height: 150, draws, listeners,
    getBoundingClientRect: () => rect,
    getContext: () => g,
    addEventListener: (type, fn) => { listeners[type] = fn; },
  };
}

// A viewer wired to a fake canvas; decodes finish only when the test says so.
function setup({ rect = { left: 0, top: 0, width: 390, height: 600 }, dpr = 1, storage } = {}) {
  const decodes = [];
  const sent = [];
  const env = load('screen.js', {
    storage,
    globals: {
      devicePixelRatio: dpr,
      createImageBitmap(blob) {
        let resolve, reject;
        const p = new Promise((a, b) => { resolve = a; reject = b; });
        const bmp = { closed: false, close() { this.closed = true; } };
        decodes.push({ blob, bmp, ok: () => resolve(bmp), fail: () => reject(new Error('bad jpeg')) });
        return p;
      },
    },
  });
  const canvas = fakeCanvas(rect);
  const hud = { textContent: '' };
  const msg = { textContent: '', hidden: true };
  const S = env.ctx.QVScreen;
  S._t = (k) => ({ q_low: 'Low', q_med: 'Balanced', q_high: 'Sharp', screen_wait: 'Waiting for the screen…' }[k] || k);
  S.config((m) => sent.push(JSON.parse(JSON.stringify(m))), canvas, hud, msg, {});
  const touch = (type, pts) => canvas.listeners[type]({
    touches: pts.map(([x, y]) => ({ clientX: x, clientY: y })),
    preventDefault() {},
  });
  return { ...env, S, canvas, hud, msg, sent, decodes, touch };
}

const slice = (i, s, n, bytes, w = 1920, h = 1080) =>
  ({ t: 'f', i, s, n, w, h, d: Buffer.from(bytes).toString('base64url') });

const blobBytes = async (b) => [...new Uint8Array(await b.arrayBuffer())];

test('reassembly: a newer frame drops an unfinished one; repeated and out-of-range slices are ignored', async () => {
  const v = setup();
  v.S.start();
  v.S.onFrame(slice(7, 0, 2, [1, 2]));          // frame 7 never completes
  v.S.onFrame(slice(8, 1, 3, [30, 31]));
  v.S.onFrame(slice(8, 1, 3, [99]));            // repeat: ignored
  v.S.onFrame(slice(8, 3, 3, [99]));            // s == n
  v.S.onFrame(slice(8, -1, 3, [99]));
  v.S.onFrame(slice(8, 0, 3, [10]));
  assert.equal(v.decodes.length, 0, 'frame 8 still lacks a slice');
  v.S.onFrame(slice(7, 1, 2, [3]));             // late slice of 7 drops unfinished 8
  v.S.onFrame(slice(8, 2, 3, [40]));
  assert.equal(v.decodes.length, 0, 'frame 8 was dropped by the slice of 7');
  v.S.onFrame(slice(9, 0, 2, [5, 6]));
  v.S.onFrame(slice(9, 1, 2, [7]));
  assert.equal(v.decodes.length, 1);
  assert.deepEqual(await blobBytes(v.decodes[0].blob), [5, 6, 7]);
  assert.equal(v.decodes[0].blob.type, 'image/jpeg');
  assert.equal(v.msg.hidden, true, 'a complete frame hides "Waiting for the screen…"');
});

test('frames are ignored while the viewer is not active', () => {
  const v = setup();
  v.S.onFrame(slice(1, 0, 1, [1]));
  v.S.start();
  v.S.stop();
  v.S.onFrame(slice(2, 0, 1, [1]));
  assert.equal(v.decodes.length, 0);
});

test('at most one decode runs and one waits; the newest complete frame wins', async () => {
  const v = setup();
  v.S.start();
  for (let i = 1; i <= 4; i++) v.S.onFrame(slice(i, 0, 1, [i]));
  assert.equal(v.decodes.length, 1, 'one decode at a time');
  v.decodes[0].ok();
  await flush();
  assert.equal(v.decodes.length, 2);
  assert.deepEqual(await blobBytes(v.decodes[1].blob), [4], 'frames 2 and 3 were skipped');
  assert.equal(v.decodes[0].bmp.closed, true, 'the drawn image is released');
  // a failed decode still lets the waiting frame through
  v.S.onFrame(slice(5, 0, 1, [5]));
  v.decodes[1].fail();
  await flush();
  assert.equal(v.decodes.length, 3);
  assert.deepEqual(await blobBytes(v.decodes[2].blob), [5]);
  v.decodes[2].ok();
  await flush();
  assert.equal(v.canvas.draws.filter((d) => d.img).length, 2, 'frames 1 and 5 drawn, the failed one not');
});

async function drawOne(v, w = 1920, h = 1080) {
  v.S.onFrame(slice(100, 0, 1, [1], w, h));
  v.decodes.at(-1).ok();
  await flush();
}

test('drawing letterboxes at device pixel ratio and taps on the margins land on the edges', async () => {
  const v = setup({ rect: { left: 0, top: 100, width: 390, height: 600 }, dpr: 2 });
  v.S.start();
  await drawOne(v);
  assert.equal(v.canvas.width, 780);
  assert.equal(v.canvas.height, 1200);
  const d = v.canvas.draws.find((x) => x.img);
  const scale = 390 / 1920;
  assert.equal(d.x, 0);
  assert.equal(d.w, 390);
  assert.ok(Math.abs(d.h - 1080 * scale) < 1e-9);
  assert.ok(Math.abs(d.y - (600 - 1080 * scale) / 2) < 1e-9);

  const cases = [
    // [client x, client y, nx, ny]
    [195, 100 + d.y + d.h / 2, 0.5, 0.5],
    [97.5, 100 + d.y + d.h / 4, 0.25, 0.25],
    [200, 110, 200 / 390, 0],           // top black margin
    [5, 690, 5 / 390, 1],               // bottom black margin
  ];
  for (const [x, y, nx, ny] of cases) {
    v.sent.length = 0;
    v.clock.advance(1000);              // far from any earlier tap: always a single click
    v.touch('touchstart', [[x, y]]);
    v.clock.advance(50);
    v.touch('touchend', []);
    assert.equal(v.sent.length, 1);
    const m = v.sent[0];
    assert.equal(m.t, 'clickabs');
    assert.equal(m.b, 'left');
    assert.ok(Math.abs(m.nx - nx) < 1e-9 && Math.abs(m.ny - ny) < 1e-9, `${x},${y} -> ${m.nx},${m.ny}`);
  }
});

test('a tall picture is pillarboxed and taps left of it land on x 0', async () => {
  const v = setup({ rect: { left: 10, top: 0, width: 400, height: 300 } });
  v.S.start();
  await drawOne(v, 300, 600);           // scale 0.5: drawn 150 x 300 at x 125
  v.touch('touchstart', [[20, 150]]);
  v.touch('touchend', []);
  assert.deepEqual([v.sent.at(-1).nx, v.sent.at(-1).ny], [0, 0.5]);
  v.clock.advance(1000);
  v.touch('touchstart', [[10 + 125 + 150, 300]]);
  v.touch('touchend', []);
  assert.deepEqual([v.sent.at(-1).nx, v.sent.at(-1).ny], [1, 1]);
});

test('tap classification: single, double, then single again', async () => {
  const v = setup();
  v.S.start();
  await drawOne(v);
  const tap = (x, y) => {
    v.touch('touchstart', [[x, y]]);
    v.clock.advance(40);
    v.touch('touchend', []);
    return v.sent.at(-1);
  };
  // [ms from the previous lift to this lift, x, y, expected double]
  const table = [
    [1000, 100, 300, false],
    [300, 120, 300, true],     // 300 ms and 20 px apart
    [100, 120, 300, false],    // third tap is single again
    [330, 120, 300, false],    // too slow after the previous single
    [100, 145, 300, false],    // 25 px away
    [100, 145, 310, true],
  ];
  for (const [gap, x, y, dbl] of table) {
    v.clock.advance(gap - 40);
    const m = tap(x, y);
    assert.equal(m.t, 'clickabs');
    assert.equal(m.double, dbl, `gap ${gap} at ${x},${y}`);
  }
  assert.deepEqual(v.vibrations.slice(-2), [8, 16]);
});

test('slow or long touches click nothing; a slide sends mvabs at most every 33 ms', async () => {
  const v = setup();
  v.S.start();
  await drawOne(v);
  v.sent.length = 0;
  v.touch('touchstart', [[100, 300]]);
  v.clock.advance(300);
  v.touch('touchend', []);
  v.touch('touchstart', [[100, 300]]);
  for (let i = 1; i <= 20; i++) { v.clock.advance(10); v.touch('touchmove', [[100 + i, 300]]); }
  v.touch('touchend', []);
  assert.equal(v.sent.filter((m) => m.t === 'clickabs').length, 0);
  const moves = v.sent.filter((m) => m.t === 'mvabs');
  assert.ok(moves.length >= 5 && moves.length <= 7, `${moves.length} moves in 200 ms`);
});

test('one right click per two-finger tap, whether the fingers lift together or apart', async () => {
  const v = setup();
  v.S.start();
  await drawOne(v);
  const cases = {
    'land apart, lift apart': () => {
      v.touch('touchstart', [[100, 300]]);
      v.touch('touchstart', [[100, 300], [160, 300]]);
      v.clock.advance(60);
      v.touch('touchend', [[160, 300]]);
      v.clock.advance(20);
      v.touch('touchend', []);
    },
    'land together, lift together': () => {
      v.touch('touchstart', [[100, 300], [160, 300]]);
      v.clock.advance(60);
      v.touch('touchend', []);
    },
    'land together, lift apart': () => {
      v.touch('touchstart', [[100, 300], [160, 300]]);
      v.clock.advance(60);
      v.touch('touchend', [[100, 300]]);
      v.touch('touchend', []);
    },
  };
  for (const [name, run] of Object.entries(cases)) {
    v.clock.advance(1000);
    v.sent.length = 0;
    run();
    assert.deepEqual(v.sent.map((m) => `${m.t}:${m.b}`), ['clickabs:right'], name);
  }
  // the next one-finger tap is a plain left click again
  v.clock.advance(1000);
  v.touch('touchstart', [[100, 300]]);
  v.touch('touchend', []);
  assert.equal(v.sent.at(-1).b, 'left');
});

test('view messages: start, preset changes, displays and stop', () => {
  const v = setup({ storage: { qv_view_q: 'bogus' } });
  assert.equal(v.S.getPreset(), 'med', 'unknown stored preset means Balanced');
  v.S.setPreset('high');
  assert.equal(v.sent.length, 0, 'no view while inactive');
  assert.equal(v.storage.getItem('qv_view_q'), 'high');
  v.S.setScreens([{ w: 1920, h: 1080 }, { w: 1280, h: 1024 }]);
  v.S.start();
  assert.deepEqual(v.sent, [{ t: 'view', on: true, d: 0, fps: 12, q: 72, scale: 100 }]);
  assert.deepEqual(Object.keys(v.sent[0]), ['t', 'on', 'd', 'fps', 'q', 'scale']);
  assert.equal(v.msg.hidden, false);
  v.sent.length = 0;

  v.S.setPreset('low');
  v.S.setPreset('nope');
  assert.deepEqual(v.sent, [{ t: 'view', on: true, d: 0, fps: 5, q: 40, scale: 40 }]);
  v.sent.length = 0;

  for (const bad of [-1, 2, 0, 0.5]) v.S.setDisplay(bad);
  assert.equal(v.sent.length, 0, 'negative, out of range, current and fractional indexes are ignored');
  v.msg.hidden = true;
  v.S.setDisplay(1);
  assert.deepEqual(v.sent, [{ t: 'view', on: true, d: 1, fps: 5, q: 40, scale: 40 }]);
  assert.equal(v.msg.hidden, false);
  assert.equal(v.msg.textContent, 'Waiting for the screen…');

  v.S.setScreens([{ w: 1920, h: 1080 }]);
  assert.equal(v.S.getDisplay(), 0, 'the list shrank under the current display');
  v.sent.length = 0;
  v.S.stop();
  v.S.stop();
  assert.deepEqual(v.sent, [{ t: 'view', on: false }], 'stop sends once');
});

test('switching displays hides the old display\'s decode and waits for the new one', async () => {
  const v = setup();
  v.S.setScreens([{ w: 1920, h: 1080 }, { w: 1920, h: 1080 }]);
  v.S.start();
  v.S.onFrame(slice(1, 0, 1, [1]));
  v.S.setDisplay(1);
  v.decodes[0].ok();
  await flush();
  assert.equal(v.canvas.draws.filter((d) => d.img).length, 0, 'old display frame not drawn');
  assert.equal(v.msg.hidden, false);
  v.S.onFrame(slice(2, 0, 1, [2]));
  assert.equal(v.msg.hidden, true);
});

test('HUD shows the rate, the preset and the display counter', async () => {
  const v = setup();
  v.S.setScreens([{ w: 1, h: 1 }, { w: 1, h: 1 }]);
  v.S.start();
  for (let i = 1; i <= 9; i++) {
    v.clock.advance(125);
    v.S.onFrame(slice(i, 0, 1, [i]));
    v.decodes.at(-1).ok();
    await flush();
  }
  assert.equal(v.hud.textContent, '8 fps · Balanced · 1/2');
  v.S.setPreset('high');
  assert.equal(v.hud.textContent, '8 fps · Sharp · 1/2');
  v.S.setScreens([{ w: 1, h: 1 }]);
  v.S.setPreset('low');
  assert.equal(v.hud.textContent, '8 fps · Low', 'no counter with one display');
});

test('viewerr texts show only while active', () => {
  const v = setup();
  v.S.onErr('capture');
  assert.equal(v.msg.hidden, true);
  v.S.start();
  v.S.onErr('unsupported');
  assert.equal(v.msg.textContent, 'screen_unsup');
  v.S.onErr('capture');
  assert.equal(v.msg.textContent, 'screen_err');
});
