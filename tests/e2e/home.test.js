'use strict';
// Home page: saved computers through the real relay and agents, card menus, the add sheet.
const test = require('node:test');
const assert = require('node:assert/strict');
const net = require('node:net');
const fs = require('node:fs');
const { Scope, needBins, bin, freePort, tmpDir, waitFor, sleep, artifact } = require('./lib/env');
const { launchPhone } = require('./lib/browser');
const { startStandIn } = require('./lib/stand-in');
const { testCA } = require('./lib/views');

const KEY = 'AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8';
const names = (page) => page.locator('.vd-dev__name').allTextContents();

test('card menus, the add shortcut and the paste error on the home page', async () => {
  const scope = new Scope();
  try {
    const si = await startStandIn();
    scope.add(() => si.close());
    const { page } = await launchPhone(scope);
    await page.goto(`${si.origin}/r/`);
    await page.evaluate((k) => localStorage.setItem('qv_devices', JSON.stringify([
      { addedAt: 1, lastUsed: Date.now() - 30e3, name: 'alpha', os: 'linux', key: k, room: 'AAAA22', persistent: true },
      { addedAt: 1, lastUsed: Date.now() - 50 * 3600e3, name: 'beta', os: 'windows', key: k, room: 'BBBB22', persistent: true },
    ])), KEY);
    await page.reload();
    assert.deepEqual(await names(page), ['alpha', 'beta']);
    assert.deepEqual(await page.locator('.vd-dev__meta').allTextContents(), ['Last used · just now', 'Last used · 2 d']);

    const menus = page.locator('.vd-dev__menu');
    const more = page.locator('.vd-dev__more');
    await more.nth(0).tap();
    assert.deepEqual([await menus.nth(0).isVisible(), await menus.nth(1).isVisible()], [true, false]);
    await more.nth(1).tap();
    assert.deepEqual([await menus.nth(0).isVisible(), await menus.nth(1).isVisible()], [false, true], 'another card\'s ⋯ closes the first');
    await more.nth(1).tap();
    assert.equal(await menus.nth(1).isVisible(), false, 'its own ⋯ closes it');
    await more.nth(0).tap();
    await page.tap('#homeTitle');
    assert.equal(await menus.nth(0).isVisible(), false, 'a press elsewhere closes it');

    // a LAN link cannot be saved or reached through the relay
    await page.tap('#homeAdd');
    assert.equal(await page.locator('#addSheet').isVisible(), true);
    await page.fill('#addInput', `https://192.168.1.20:9783/#k=${KEY}`);
    await page.press('#addInput', 'Enter');
    await waitFor(() => page.locator('#addErr').isVisible(), { what: 'add_bad' });
    assert.equal(await page.locator('#addErr').textContent(),
      'That doesn’t look like a Quorvel link. Copy it from the agent and try again.');
    await page.tap('#addClose');
    assert.equal(await page.locator('#addSheet').isVisible(), false);

    await page.goto(`${si.origin}/r/?add=1`);
    await waitFor(() => page.locator('#addSheet').isVisible(), { what: 'the add sheet at once' });
    assert.equal(await page.locator('#installPill').isVisible(), false, 'no install kit, no pill');
    assert.deepEqual(page.errors || [], []);
  } finally {
    await scope.cleanup();
  }
});

function waitPort(port) {
  return waitFor(() => new Promise((resolve) => {
    const s = net.connect(port, '127.0.0.1', () => { s.destroy(); resolve(true); });
    s.on('error', () => resolve(false));
  }), { timeout: 15000, what: `port ${port}` });
}

async function startRelay(scope) {
  const tls = testCA(scope);
  const port = await freePort();
  const relay = scope.spawn(bin('quorvel-relay'), ['-listen', `127.0.0.1:${port}`, '-cert', tls.cert, '-key', tls.key, '-threads', '1']);
  await waitPort(port).catch((e) => { throw new Error(`${e.message}\nrelay: ${relay.err.slice(-600)}`); });
  return { port, ca: tls.ca, origin: `https://127.0.0.1:${port}` };
}

// An agent with a remembered identity of its own; resolves with its persistent link.
async function startRememberingAgent(scope, relay) {
  const home = tmpDir('qv-agent-');
  scope.add(() => fs.rmSync(home, { recursive: true, force: true }));
  const agent = scope.spawn(bin('quorvel-agent'),
    ['-mode', 'remote', '-relay', `127.0.0.1:${relay.port}`, '-machine', '-remember', '-no-telemetry'], {
      env: { ...process.env, DISPLAY: '', SSL_CERT_FILE: relay.ca, XDG_CONFIG_HOME: home, TMPDIR: home, DO_NOT_TRACK: '1' },
    });
  const url = await waitFor(() => /@qv url=(\S+)/.exec(agent.out)?.[1], { timeout: 30000, what: 'agent url' })
    .catch((e) => { throw new Error(`${e.message}\nagent: ${agent.err.slice(-800)}`); });
  const m = /\/r\/([A-Z0-9]+)#k=([A-Za-z0-9_-]+)&p=1$/.exec(url);
  assert.ok(m, `a persistent relay link: ${url}`);
  const host = /@qv host=(.*)/.exec(agent.out)?.[1] ?? '';
  return { agent, url, room: m[1], key: m[2], host, path: `/r/${m[1]}#k=${m[2]}&p=1` };
}

const paired = (page) => waitFor(() => page.locator('#stLabel').textContent().then((t) => t === 'Connected'),
  { timeout: 20000, what: 'paired' });

test('saved computers through quorvel-relay: save, list, reconnect, rename, remove', needBins('quorvel-agent', 'quorvel-relay'), async () => {
  const scope = new Scope();
  try {
    const relay = await startRelay(scope);
    const a = await startRememberingAgent(scope, relay);
    const b = await startRememberingAgent(scope, relay);
    assert.notEqual(a.room, b.room);
    const { page } = await launchPhone(scope);

    await page.goto(`${relay.origin}/r/`);
    await waitFor(() => page.locator('.vd-home-empty').isVisible(), { what: 'the empty list' });
    await page.screenshot({ path: artifact('home-empty.png') });

    // pairing on a persistent link saves the computer, with the toast
    for (const ag of [a, b]) {
      await page.goto(relay.origin + ag.path);
      await paired(page);
      await waitFor(() => page.locator('#toast').textContent().then((t) => t === 'Saved — reconnect anytime from your devices.'),
        { what: 'the saved toast' });
      await sleep(50);
    }
    await page.goto(`${relay.origin}/r/`);
    await waitFor(() => page.locator('.vd-dev').count().then((n) => n === 2), { what: 'two cards' });
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('qv_devices')));
    assert.deepEqual(stored.map((r) => r.room).sort(), [a.room, b.room].sort());
    assert.ok(stored.every((r) => r.persistent === true && r.name === (a.host || 'New computer')));
    assert.equal(stored.find((r) => r.room === b.room).key, b.key);

    // newest first: b, then a. One tap on a reconnects to the room its key derives.
    await page.evaluate(([ra, rb]) => {
      const list = JSON.parse(localStorage.getItem('qv_devices'));
      for (const r of list) r.room = r.room === ra ? 'STALE1' : r.room;   // the key alone must find the room
      localStorage.setItem('qv_devices', JSON.stringify(list));
    }, [a.room, b.room]);
    await page.reload();
    await page.locator('.vd-dev__main').nth(1).tap();
    await waitFor(() => page.url().endsWith(a.path), { what: `navigation to ${a.path}` });
    await paired(page);

    await page.goto(`${relay.origin}/r/`);
    await waitFor(() => page.locator('.vd-dev').count().then((n) => n === 2), { what: 'two cards' });
    const order = await page.evaluate(() => JSON.parse(localStorage.getItem('qv_devices'))
      .sort((x, y) => y.lastUsed - x.lastUsed).map((r) => r.room));
    assert.deepEqual(order, [a.room, b.room], 'the reconnected computer moves to the top');

    // rename the first card, remove the second
    page.once('dialog', (d) => { assert.equal(d.type(), 'prompt'); assert.equal(d.message(), 'Device name'); d.accept('  Office PC  '); });
    await page.locator('.vd-dev__more').nth(0).tap();
    await page.locator('.vd-dev__menu [data-act=rename]').nth(0).tap();
    await waitFor(async () => (await names(page))[0] === 'Office PC', { what: 'the new name' });
    await page.screenshot({ path: artifact('home-two.png') });

    page.once('dialog', (d) => { assert.equal(d.message(), 'Remove this device?'); d.accept(); });
    await page.locator('.vd-dev__more').nth(1).tap();
    await page.locator('.vd-dev__menu [data-act=remove]').nth(1).tap();
    await waitFor(() => page.locator('.vd-dev').count().then((n) => n === 1), { what: 'one card left' });
    assert.deepEqual(await names(page), ['Office PC']);

    // the name given here survives the next welcome
    await page.locator('.vd-dev__main').nth(0).tap();
    await paired(page);
    await page.goto(`${relay.origin}/r/`);
    await waitFor(() => page.locator('.vd-dev').count().then((n) => n === 1), { what: 'the card' });
    assert.deepEqual(await names(page), ['Office PC']);

    // a LAN link is refused
    await page.tap('#homeAdd');
    await page.fill('#addInput', `https://192.168.1.20:9783/#k=${a.key}`);
    await page.tap('#addGo');
    await waitFor(() => page.locator('#addErr').isVisible(), { what: 'add_bad' });
    assert.equal(new URL(page.url()).pathname, '/r/');
    assert.deepEqual(page.errors || [], []);
  } finally {
    await scope.cleanup();
  }
});
