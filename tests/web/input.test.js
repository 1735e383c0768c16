'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { makeContext, load } = require('./harness');

const plain = (x) => JSON.parse(JSON.stringify(x));

function pad(settings = {}) {
  const env = makeContext();
  load(env.ctx, 'js/input.js');
  const sent = [];
  const fb = [];
  const pad = { getBoundingClientRect: () => ({ left: 10, top: 100, width: 300, height: 400 }) };
  const r = env.ctx.QVInput.attach(pad, (m) => sent.push(plain(m)), () => settings, (k, x, y, sub) => fb.push([k, x, y, sub]));
  const t = (id, x, y) => ({ id, x, y });
  return {
    sent, fb, clock: env.clock, QVInput: env.ctx.QVInput,
    down: (...ps) => r.start(ps.map((p) => t(...p))),
    move: (...ps) => r.move(ps.map((p) => t(...p))),
    up: (...ids) => r.end(ids),
    wait: (ms) => env.clock.advance(ms),
  };
}

test('acceleration curve', () => {
  const { QVInput } = pad();
  const cases = [[2, 1.6, 3.2], [3, 1.6, 4.8], [4, 1.6, 4 * 1.6 * 1.2], [8, 1, 8 * 1.2], [9, 1, 9 * 1.7], [-20, 2, -20 * 2 * 1.7], [5, 0, 5 * 1.6 * 1.2]];
  for (const [v, s, want] of cases) assert.ok(Math.abs(QVInput.accel(v, s) - want) < 1e-9, `${v},${s}`);
});

test('one-finger slide sends rounded, accelerated moves; no click', () => {
  const p = pad({ sens: 1.6 });
  p.down([1, 50, 50]);
  p.move([1, 52, 50]); // 2 px -> 3.2 -> 3
  p.move([1, 52, 50]); // no change -> nothing
  p.move([1, 62, 45]); // 10,-5 -> 27.2, -9.6 -> 27, -10
  p.wait(50);
  p.up(1);
  assert.deepEqual(p.sent, [{ t: 'mv', dx: 3, dy: 0 }, { t: 'mv', dx: 27, dy: -10 }]);
  assert.deepEqual(p.fb[0], ['start', 40, -50, undefined]);
});

test('taps: quick and still clicks; slow or travelled does not', () => {
  const cases = [
    // hold ms, travel px, clicks
    [100, 0, true],
    [219, 9, true],
    [220, 0, false],
    [100, 10, false],
  ];
  for (const [hold, travel, clicks] of cases) {
    const p = pad();
    p.down([1, 50, 50]);
    if (travel) p.move([1, 50 + travel, 50]);
    p.wait(hold);
    p.up(1);
    const c = p.sent.filter((m) => m.t === 'click');
    assert.deepEqual(c, clicks ? [{ t: 'click', b: 'left' }] : [], `${hold}ms ${travel}px`);
  }
});

test('double tap gives click then down/up; tap-drag holds the button while moving', () => {
  const p = pad();
  p.down([1, 50, 50]); p.wait(60); p.up(1);
  p.wait(200);
  p.down([1, 51, 50]);
  assert.equal(p.fb.at(-1)[0], 'grab');
  p.wait(60); p.up(1);
  assert.deepEqual(p.sent, [{ t: 'click', b: 'left' }, { t: 'down', b: 'left' }, { t: 'up', b: 'left' }]);

  const q = pad({ sens: 1 });
  q.down([1, 50, 50]); q.wait(60); q.up(1);
  q.wait(100);
  q.down([1, 50, 50]);
  q.move([1, 60, 50]);
  q.wait(500);
  q.up(1);
  assert.deepEqual(q.sent.map((m) => m.t), ['click', 'down', 'mv', 'up']);

  // after the 300 ms window a second touch is a fresh touch
  const r = pad();
  r.down([1, 50, 50]); r.wait(60); r.up(1);
  r.wait(300);
  r.down([1, 50, 50]); r.wait(500); r.up(1);
  assert.deepEqual(r.sent, [{ t: 'click', b: 'left' }]);
});

test('two-finger tap is one right click, also when the fingers lift one by one', () => {
  for (const together of [true, false]) {
    const p = pad();
    p.down([1, 50, 50]);
    p.down([2, 90, 50]);
    p.wait(80);
    if (together) p.up(1, 2);
    else { p.up(1); p.wait(30); p.up(2); }
    assert.deepEqual(p.sent, [{ t: 'click', b: 'right' }], together ? 'together' : 'one by one');
    assert.deepEqual(p.fb.find((f) => f[0] === 'tap').slice(3), ['right']);
  }
});

test('two fingers landing in one event, long after an earlier touch, still tap right', () => {
  const p = pad();
  p.down([1, 50, 50]); p.wait(30); p.up(1);
  p.wait(5000);
  p.sent.length = 0;
  p.down([1, 50, 50], [2, 90, 50]);
  p.wait(80);
  p.up(1, 2);
  assert.deepEqual(p.sent, [{ t: 'click', b: 'right' }]);
});

test('two-finger slide scrolls whole numbers with direction and speed; fractions carry', () => {
  const cases = [
    // settings, finger dy per step, expected dy per message sign
    [{ natural: true, scroll: 1 }, -6, -6],
    [{ natural: false, scroll: 1 }, -6, 6],
    [{ natural: true, scroll: 1.3 }, 4, 5],
  ];
  for (const [st, step, want] of cases) {
    const p = pad(st);
    p.down([1, 50, 200], [2, 100, 200]);
    p.move([1, 50, 200 + step], [2, 100, 200 + step]);
    p.wait(300);
    p.up(1, 2);
    assert.deepEqual(p.sent, [{ t: 'scroll', dx: 0, dy: want }], JSON.stringify(st));
  }
  // horizontal never flips; half-pixel steps accumulate into whole notches
  const p = pad({ natural: false, scroll: 1 });
  p.down([1, 0, 0], [2, 10, 0]);
  for (let i = 1; i <= 4; i++) p.move([1, 0.5 * i, 0], [2, 10 + 0.5 * i, 0]);
  assert.deepEqual(p.sent, [{ t: 'scroll', dx: 1, dy: 0 }, { t: 'scroll', dx: 1, dy: 0 }]);
  for (const m of p.sent) assert.ok(Number.isInteger(m.dx) && Number.isInteger(m.dy));
});

test('a quick two-finger slide scrolls and does not also right-click', () => {
  const p = pad({ natural: true, scroll: 1 });
  p.down([1, 120, 500], [2, 200, 500]);
  for (let y = 490; y >= 440; y -= 10) p.move([1, 120, y], [2, 200, y]);
  p.wait(50); // lifted well inside the tap time
  p.up(1, 2);
  assert.ok(p.sent.length > 0);
  assert.ok(p.sent.every((m) => m.t === 'scroll'), JSON.stringify(p.sent));
});

test('dropping from two fingers to one re-anchors on the remaining finger', () => {
  const p = pad({ sens: 1 });
  p.down([1, 50, 50]);
  p.down([2, 200, 300]);
  p.move([1, 50, 80], [2, 200, 330]); // scroll
  p.wait(300);
  p.up(1);
  p.move([2, 202, 330]);
  const mv = p.sent.filter((m) => m.t === 'mv');
  assert.deepEqual(mv, [{ t: 'mv', dx: 2, dy: 0 }]);
  p.wait(50);
  p.up(2);
  assert.ok(!p.sent.some((m) => m.t === 'click'), 'no stray click after a scroll');
});
