// The phone page against the real agent (LAN, and remote through the real relay) with its X11
// back-ends on a private Xvfb: the pointer, the buttons and the typed text land on the desktop.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { Scope, waitFor, sleep, artifact, needBins } = require('./lib/env');
const { launchPhone, touchDriver, expectedTravel } = require('./lib/browser');
const x11 = require('./lib/x11');
const { startAgent, startRelay, makeTestCA } = require('./lib/servers');

async function pairedPage(page) {
  await page.waitForFunction(() => document.getElementById('overlay').hidden &&
    document.getElementById('stLabel').textContent === 'Connected', null, { timeout: 15000 });
}

// Slides one finger over the pad and checks the X pointer moved by the curve's amount.
async function checkPointerSlide(page, touch, display) {
  x11.movePointer(display, 960, 540);
  await sleep(100);
  const before = x11.pointer(display);
  const deltas = await touch.slide(1, [120, 300], [180, 260], 6); // 10,-7 per event: both branches of the curve
  const want = expectedTravel(deltas, 1.6);
  const target = [before[0] + want[0], before[1] + want[1]];
  await waitFor(() => {
    const p = x11.pointer(display);
    return p[0] === target[0] && p[1] === target[1];
  }, { timeout: 5000, what: `pointer at ${target} (from ${before}, by ${want})` });
  assert.notDeepEqual(want, [0, 0]);
}

test('LAN: the page from the agent pairs, drives the pointer, buttons, wheel and keyboard', needBins('quorvel-agent'), async () => {
  const scope = new Scope();
  try {
    const x = await x11.startXvfb(scope);
    const rec = await x11.startRecorder(scope, x);
    const agent = await startAgent(scope, { mode: 'lan', env: x.env });
    const link = new URL(agent.url);
    assert.equal(link.protocol, 'https:');
    const { page } = await launchPhone(scope);
    await page.goto(`https://127.0.0.1:${agent.port}/${link.hash}`);
    await pairedPage(page);
    assert.ok(agent.status().some((l) => l.key === 'event' && l.value === 'paired'));
    await sleep(3700); // let the welcome toast go before the screenshot
    await page.screenshot({ path: artifact('trackpad-390x844.png') });

    const touch = await touchDriver(page);
    await checkPointerSlide(page, touch, x.display);

    // tap = left click; two-finger tap = right click
    rec.clear();
    await touch.tap(150, 300);
    await waitFor(() => rec.buttons().length >= 1, { what: 'a button press' });
    await sleep(350);
    await touch.start([1, 120, 300], [2, 200, 300]);
    await touch.end(1, 2);
    await waitFor(() => rec.buttons().length >= 2, { what: 'a second button press' });
    await sleep(200);
    assert.deepEqual(rec.buttons(), [1, 3]);

    // two fingers up: natural scrolling moves the content up (wheel down, X button 5) ...
    async function twoFingerUp() {
      rec.clear();
      await touch.start([1, 120, 500], [2, 200, 500]);
      for (let y = 490; y >= 440; y -= 10) await touch.move([1, 120, y], [2, 200, y]);
      await touch.end(1, 2);
      await waitFor(() => rec.buttons().length >= 3, { what: 'wheel clicks' });
      await sleep(300);
      return [...new Set(rec.buttons())];
    }
    assert.deepEqual(await twoFingerUp(), [5]);
    // ... and the other way with natural scrolling off
    await page.locator('#gearBtn').tap();
    await page.locator('#setNatural').tap();
    assert.equal(await page.evaluate(() => localStorage.getItem('qv_natural')), '0');
    await page.locator('#settings .sheet-backdrop').tap({ position: { x: 20, y: 20 } });
    assert.deepEqual(await twoFingerUp(), [4]);

    // keyboard tab: text, sticky Ctrl, Enter
    await page.locator('.tab[data-tab=keys]').tap();
    await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'type');
    rec.clear();
    await page.keyboard.type('héllo');
    await waitFor(() => rec.text() === 'héllo', { what: `"héllo" typed (got "${rec.text()}")` });

    rec.clear();
    await page.locator('.mod[data-mod=ctrl]').tap();
    await page.keyboard.type('c');
    await waitFor(() => rec.keys().some((k) => k.name === 'c'), { what: 'key c' });
    const c = rec.keys().find((k) => k.name === 'c');
    assert.ok(c.state & x11.CONTROL_MASK, 'c went with ctrl held');
    assert.equal(await page.locator('.mod.on').count(), 0, 'Ctrl turned off');

    rec.clear();
    await page.keyboard.press('Enter');
    await waitFor(() => rec.keys().some((k) => k.name === 'Return'), { what: 'Return' });
    await sleep(200);
    assert.deepEqual(rec.keys().map((k) => k.name), ['Return'], 'enter key only, no line-break text');
    assert.equal(rec.keys()[0].state & x11.CONTROL_MASK, 0);

    await page.keyboard.type('Hi');
    await page.locator('.mod[data-mod=shift]').tap(); // a lit sticky modifier, for the picture
    await sleep(150);
    await page.screenshot({ path: artifact('keyboard-390x844.png') });
    assert.deepEqual(page.errors || [], []);
  } finally {
    await scope.cleanup();
  }
});

test('remote: the page at the relay\'s /r/ROOM pairs through the relay and moves the pointer', needBins('quorvel-agent', 'quorvel-relay'), async () => {
  const scope = new Scope();
  try {
    const x = await x11.startXvfb(scope);
    const tls = makeTestCA(scope);
    const relay = await startRelay(scope, tls, { args: ['-max-clients', '1'] });
    const agent = await startAgent(scope, { mode: 'remote', relay: relay.addr, ca: tls.ca, env: x.env });
    const link = new URL(agent.url);
    const room = /^\/r\/([A-Z0-9]{4,8})$/.exec(link.pathname);
    assert.ok(room, `room link: ${agent.url}`);
    const { ctx, page } = await launchPhone(scope);
    await page.goto(`${relay.origin}${link.pathname}${link.hash}`);
    await pairedPage(page);
    assert.equal(await page.evaluate(() => QVConn.getMode() + ' ' + QVConn.getRoom()), 'relay ' + room[1]);
    const touch = await touchDriver(page);
    await checkPointerSlide(page, touch, x.display);

    // a second phone does not fit in a room for one
    const second = await ctx.newPage();
    await second.goto(`${relay.origin}${link.pathname}${link.hash}`);
    await second.waitForFunction(() => document.getElementById('ovText').textContent === 'This room is full.', null, { timeout: 10000 });
    await second.close();

    // the computer going away ends the session with its own text
    agent.child.kill('SIGKILL');
    await page.waitForFunction(() => !document.getElementById('overlay').hidden &&
      document.getElementById('ovText').textContent === 'The computer ended the session.', null, { timeout: 10000 });
  } finally {
    await scope.cleanup();
  }
});

test('remote: a room that is not hosted shows the offline or the no-room overlay', needBins('quorvel-relay'), async () => {
  const scope = new Scope();
  try {
    const tls = makeTestCA(scope);
    const relay = await startRelay(scope, tls);
    const { page } = await launchPhone(scope);
    const key = Buffer.alloc(32, 7).toString('base64url');
    await page.goto(`${relay.origin}/r/ZZZZ99#k=${key}&p=1`);
    await page.waitForFunction(() => document.getElementById('ovTitle').textContent === 'Computer is offline', null, { timeout: 10000 });
    await page.goto(`${relay.origin}/r/ZZZZ98#k=${key}`); // another path: a hash change alone would not reload
    await page.waitForFunction(() => document.getElementById('ovText').textContent === 'That room no longer exists — restart the agent and rescan.', null, { timeout: 10000 });
  } finally {
    await scope.cleanup();
  }
});
