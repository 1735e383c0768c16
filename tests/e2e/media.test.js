'use strict';
// Media tab: media keys, the brightness card, and the keys landing on the X server.
const test = require('node:test');
const assert = require('node:assert/strict');
const { Scope, needBins, waitFor, sleep, artifact } = require('./lib/env');
const { launchPhone, touchDriver, center } = require('./lib/browser');
const { startStandIn } = require('./lib/stand-in');
const {
  startX, xevWindow, startAgentLAN, tapSockets, sessionMessages, backlightPrefix, canUnshare, backlightLevel,
} = require('./lib/views');

const KEY_ORDER = ['voldown', 'mute', 'volup', 'prev', 'playpause', 'next'];

test('media keys and the brightness card against a scripted agent', async () => {
  const scope = new Scope();
  try {
    const si = await startStandIn({
      welcome: {
        t: 'welcome', name: 'studio-pc', os: 'linux', screen: { w: 1920, h: 1080 }, screens: [{ w: 1920, h: 1080 }],
        cap: { keyhold: true, screen: true, bright: true, clip: false },
        bright: 60, brights: [{ name: 'DEL41A2', v: 60 }, { name: 'LG27UK', v: 45 }],
        backends: [{ id: 'ddc', label: 'DDC/CI', kind: 'external' }, { id: 'wmi', label: 'WMI', kind: 'internal' }], backend: 'ddc',
      },
    });
    scope.add(() => si.close());
    const { page } = await launchPhone(scope);
    const touch = await touchDriver(page);
    await page.goto(`${si.origin}/r/ABCD23#k=${si.keyText}`);
    await waitFor(() => page.locator('#stLabel').textContent().then((t) => t === 'Connected'), { what: 'paired' });
    await page.tap('.tab[data-tab=media]');

    for (const k of KEY_ORDER) await touch.tap(...await center(page, `#mediaGrid [data-k=${k}]`));
    await waitFor(() => si.messages.filter((m) => m.t === 'media').length === 6, { what: 'six media messages' });
    assert.deepEqual(si.messages.filter((m) => m.t === 'media').map((m) => m.k), KEY_ORDER);

    const card = page.locator('#brightCard');
    assert.equal(await card.isVisible(), true);
    assert.equal(await page.locator('#brightVal').textContent(), '60%');
    assert.deepEqual(await page.locator('#brightVia button').allTextContents(), ['DDC/CI', 'WMI']);
    assert.deepEqual(await page.locator('#brightScreens button').allTextContents(), ['All', 'DEL41A2', 'LG27UK']);

    // choosing a screen shows its own level
    await page.tap('#brightScreens [data-bd="1"]');
    assert.equal(await page.locator('#brightSlider').inputValue(), '45');
    assert.equal(await page.locator('#brightVal').textContent(), '45%');

    // a quick drag: an input event every 10 ms from 45 to 90, then the release
    const before = si.messages.length;
    const took = await page.evaluate(async () => {
      const t0 = performance.now();
      const s = document.getElementById('brightSlider');
      for (let v = 46; v <= 90; v++) {
        s.value = String(v);
        s.dispatchEvent(new Event('input', { bubbles: true }));
        await new Promise((r) => setTimeout(r, 10));
      }
      s.dispatchEvent(new Event('change', { bubbles: true }));
      return performance.now() - t0;
    });
    await sleep(400);
    const bright = si.messages.slice(before).filter((m) => m.t === 'bright');
    // at most one per 120 ms of dragging, plus the trailing one
    assert.ok(bright.length >= 2 && bright.length <= Math.floor(took / 120) + 2,
      `${bright.length} bright messages for 45 slider events in ${Math.round(took)} ms`);
    assert.deepEqual(bright.at(-1), { t: 'bright', v: 90, bd: 1 }, 'the final position lands on the chosen screen');

    // a method chip asks the agent; the chips follow its answer
    await page.tap('#brightVia [data-be=wmi]');
    await waitFor(() => si.messages.some((m) => m.t === 'brightend'), { what: 'brightend' });
    assert.deepEqual(si.messages.filter((m) => m.t === 'brightend'), [{ t: 'brightend', be: 'wmi' }]);
    assert.equal(await page.locator('#brightVia [data-be=ddc]').getAttribute('aria-pressed'), 'true');
    si.broadcast({ t: 'data', payload: si.sealFor({ t: 'brightend', backend: 'wmi', bright: 33, brights: [{ name: 'eDP-1', v: 33 }, { name: 'HDMI-1', v: 80 }] }) });
    await waitFor(() => page.locator('#brightVia [data-be=wmi]').getAttribute('aria-pressed').then((v) => v === 'true'), { what: 'wmi lit' });
    assert.deepEqual(await page.locator('#brightScreens button').allTextContents(), ['All', 'eDP-1', 'HDMI-1']);
    assert.equal(await page.locator('#brightVal').textContent(), '33%');

    await page.screenshot({ path: artifact('media-tab.png') });
    assert.deepEqual(page.errors || [], []);
  } finally {
    await scope.cleanup();
  }
});

test('media keys arrive at the X server as XF86 keysyms; no brightness card without a back-end',
  needBins('quorvel-agent'), async () => {
    const scope = new Scope();
    try {
      const X = await startX(scope, { picture: false });
      const probe = await xevWindow(scope, X, { geometry: '400x300+100+100', kind: 'keyboard' });
      X.run('xdotool', ['mousemove', '300', '250']);
      probe.focus();
      const lan = await startAgentLAN(scope, X);
      const { page } = await launchPhone(scope);
      await tapSockets(page);
      const touch = await touchDriver(page);
      await page.goto(lan.url);
      await waitFor(() => page.locator('#stLabel').textContent().then((t) => t === 'Connected'), { timeout: 20000, what: 'paired' });
      await page.tap('.tab[data-tab=media]');
      for (const k of KEY_ORDER) {
        await touch.tap(...await center(page, `#mediaGrid [data-k=${k}]`));
        await sleep(150);
      }
      await waitFor(() => probe.keysyms().length >= 6, { timeout: 10000, what: 'six key presses in xev' });
      assert.deepEqual(probe.keysyms(), ['XF86AudioLowerVolume', 'XF86AudioMute', 'XF86AudioRaiseVolume',
        'XF86AudioPrev', 'XF86AudioPlay', 'XF86AudioNext']);

      const welcome = (await sessionMessages(page, lan.key, 'in')).find((m) => m.t === 'welcome');
      assert.ok(welcome, 'welcome seen');
      // the card shows exactly when the agent reports a brightness back-end (none under Xvfb)
      assert.equal(await page.locator('#brightCard').isVisible(), !!welcome.cap.bright);
    } finally {
      await scope.cleanup();
    }
  });

// Sets the slider as a finger would: input events, then the release.
async function slideTo(page, v) {
  await page.evaluate((val) => {
    const s = document.getElementById('brightSlider');
    s.value = String(val);
    s.dispatchEvent(new Event('input', { bubbles: true }));
    s.dispatchEvent(new Event('change', { bubbles: true }));
  }, v);
}

test('the brightness card moves the agent\'s backlight levels',
  canUnshare() ? needBins('quorvel-agent') : { skip: 'mount namespaces (unshare -m) are not available here' }, async () => {
    const scope = new Scope();
    try {
      const X = await startX(scope, { picture: false });
      const lan = await startAgentLAN(scope, X, { prefix: backlightPrefix({ qv0: [102, 255], qv1: [102, 255] }) });
      const { page } = await launchPhone(scope);
      await page.goto(lan.url);
      await waitFor(() => page.locator('#stLabel').textContent().then((t) => t === 'Connected'), { timeout: 20000, what: 'paired' });
      await page.tap('.tab[data-tab=media]');
      assert.equal(await page.locator('#brightCard').isVisible(), true);
      assert.equal(await page.locator('#brightVal').textContent(), '40%');
      assert.deepEqual(await page.locator('#brightScreens button').allTextContents(), ['All', 'qv0', 'qv1']);

      await slideTo(page, 80);   // All
      await waitFor(() => backlightLevel(lan.agent, 'qv0') === 204 && backlightLevel(lan.agent, 'qv1') === 204,
        { timeout: 15000, what: 'both backlights at 80 %' });

      await page.tap('#brightScreens [data-bd="1"]');
      await sleep(200);
      await slideTo(page, 25);
      await waitFor(() => backlightLevel(lan.agent, 'qv1') === 64, { timeout: 15000, what: 'qv1 at 25 %' });
      assert.equal(backlightLevel(lan.agent, 'qv0'), 204, 'the other screen keeps its level');
      assert.equal(await page.locator('#brightVal').textContent(), '25%');
    } finally {
      await scope.cleanup();
    }
  });
