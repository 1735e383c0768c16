'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { load, flush } = require('./lib/views-sandbox');

const KEY = 'AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8';   // 43 characters
const KEY2 = 'HxwbGhkYFxYVFBMSERAPDg0MCwoJCAcGBQQDAgEAAAA';

function fakeEl() {
  const listeners = {};
  const classes = new Set();
  return {
    hidden: true, textContent: '', innerHTML: '', value: '', listeners,
    addEventListener(type, fn) { (listeners[type] ||= []).push(fn); },
    setAttribute() {},
    classList: {
      add: (c) => classes.add(c), remove: (c) => classes.delete(c),
      toggle: (c, on) => (on ? classes.add(c) : classes.delete(c)), contains: (c) => classes.has(c),
    },
    fire(type, ev = {}) {
      for (const f of listeners[type] || []) f({ target: {}, preventDefault() {}, stopPropagation() {}, ...ev });
    },
  };
}

// Home page in a sandbox: a tiny document of the ids it looks up, a fake
// QVCrypto whose rooms the test chooses, and navigation captured.
function setup({ search = '', storage, rooms = {}, lang = 'en' } = {}) {
  const els = {};
  const document = {
    querySelector: (sel) => (els[sel] ||= fakeEl()),
    addEventListener() {},
  };
  const derived = [];
  const env = load('home.js', {
    storage,
    globals: {
      document,
      location: { origin: 'https://relay.test', pathname: '/r/', search, href: 'https://relay.test/r/' + search },
      requestAnimationFrame: (fn) => { fn(); return 1; },
      addEventListener() {},
      QVI18n: { lang, t: (k) => ({ just_now: 'just now' }[k] || k) },
      QVCrypto: {
        deriveRoom: async (k) => {
          derived.push(k);
          if (!(k in rooms)) throw new Error('bad key length');
          return rooms[k];
        },
      },
    },
  });
  const H = env.ctx.QVHome;
  const went = [];
  H.navigate = (url) => went.push(url);
  return { ...env, H, els, went, derived };
}

test('timeAgo', () => {
  const { H } = setup();
  const now = 10_000_000_000;
  const s = 1000, m = 60 * s, h = 60 * m;
  const table = [
    [30 * s, 'just now'], [44 * s, 'just now'], [60 * s, '1 min'], [59 * m + 59 * s, '59 min'],
    [90 * m, '1 h'], [23 * h + 59 * m, '23 h'], [24 * h, '1 d'], [50 * h, '2 d'],
  ];
  for (const [ago, want] of table) assert.equal(H.timeAgo(now - ago, now), want, `${ago} ms`);
  assert.equal(H.timeAgo(now - 50 * h, now, 'fr'), '2 j');
  assert.equal(setup({ lang: 'fr' }).H.timeAgo(now - 50 * h, now), '2 j');
});

test('parseLink', () => {
  const { H } = setup();
  const table = [
    [`https://relay.test/r/ABC234#k=${KEY}&p=1`, { key: KEY, room: 'ABC234', persistent: true }],
    [`  https://relay.test/r/abc234#p=1&k=${KEY}  `, { key: KEY, room: 'ABC234', persistent: true }],
    [`https://relay.test/r/ABC234#k=${KEY}`, { key: KEY, room: 'ABC234', persistent: false }],
    [`https://relay.test/r/ABC234#k=${KEY}&p=10`, { key: KEY, room: 'ABC234', persistent: false }],
    [`https://relay.test/r/ABCDEFGHJK#k=${KEY}`, { key: KEY, room: 'ABCDEFGH', persistent: false }],
    [`https://relay.test/r/AB#k=${KEY}&p=1`, { key: KEY, room: null, persistent: true }],
    [`https://192.168.1.20:9783/#k=${KEY}`, { key: KEY, room: null, persistent: false }],
    [`https://relay.test/r/ABC234?k=${KEY}`, null],      // key must follow # or &
    ['https://relay.test/r/ABC234', null],
    ['', null],
  ];
  for (const [text, want] of table) {
    const got = H.parseLink(text);
    assert.deepEqual(got && { ...got }, want, text);
  }
});

test('saving the same computer twice keeps one record, its addedAt, and moves lastUsed', () => {
  const { H, clock, storage } = setup();
  const info = { name: 'studio', os: 'linux', key: KEY, room: 'abc234', persistent: true };
  assert.equal(H.saveFromWelcome(info), 'p:ABC234');
  const first = JSON.parse(storage.getItem('qv_devices'));
  assert.deepEqual(Object.keys(first[0]), ['addedAt', 'lastUsed', 'name', 'os', 'key', 'room', 'persistent']);
  clock.advance(60_000);
  H.saveFromWelcome({ ...info, name: 'studio-2', os: 'windows' });
  const list = JSON.parse(storage.getItem('qv_devices'));
  assert.equal(list.length, 1);
  assert.equal(list[0].addedAt, first[0].addedAt);
  assert.equal(list[0].lastUsed, first[0].lastUsed + 60_000);
  assert.equal(list[0].name, 'studio-2');
  assert.equal(list[0].os, 'windows');
  H.saveFromWelcome({ name: '', key: KEY2, room: 'XYZ789', persistent: true });
  const two = JSON.parse(storage.getItem('qv_devices'));
  assert.equal(two.length, 2);
  assert.equal(two[1].name, 'new_device', 'a computer without a name is "New computer"');
});

test('a name given on the phone survives the next welcome', () => {
  const { H } = setup();
  const list = [{ addedAt: 1, lastUsed: 2, name: 'Office PC', os: 'windows', key: KEY, room: 'ABC234', persistent: true, renamed: true }];
  const r = H.mergeDevice(list, { name: 'DESKTOP-8XK2', os: 'windows', key: KEY, room: 'ABC234', persistent: true }, 99);
  assert.equal(r.list[0].name, 'Office PC');
  assert.equal(r.list[0].lastUsed, 99);
  assert.equal(r.list[0].addedAt, 1);
});

test('only persistent links with a key are saved; unreadable storage counts as empty', () => {
  for (const junk of ['{nope', '{"a":1}', '"text"', '[null, 3, "x"]']) {
    const { H, storage } = setup({ storage: { qv_devices: junk } });
    assert.deepEqual([...H.loadDevices()], [], junk);
    assert.equal(H.saveFromWelcome({ name: 'a', key: KEY, room: 'ABC234', persistent: false }), undefined);
    assert.equal(H.saveFromWelcome({ name: 'a', room: 'ABC234', persistent: true }), undefined);
    assert.equal(storage.getItem('qv_devices'), junk, 'nothing written');
    H.saveFromWelcome({ name: 'a', key: KEY, room: 'ABC234', persistent: true });
    assert.equal(JSON.parse(storage.getItem('qv_devices')).length, 1);
  }
});

test('identity and order', () => {
  const { H } = setup();
  assert.equal(H.devId({ persistent: true, room: 'ABC234', key: KEY }), 'p:ABC234');
  assert.equal(H.devId({ persistent: false, room: 'ABC234', key: KEY }), 'e:ABC234:AAECAwQF');
  const sorted = H.sortDevices([{ name: 'a' }, { name: 'b', lastUsed: 5 }, { name: 'c', lastUsed: 9 }]);
  assert.deepEqual(sorted.map((r) => r.name), ['c', 'b', 'a']);
  assert.deepEqual(['linux', 'Windows', 'win', 'darwin', 'MAC', 'beos', ''].map(H.osGlyph),
    ['🐧', '🪟', '🪟', '🍎', '🍎', '🖥', '🖥']);
});

test('one-tap reconnect goes to the room derived from the key and moves lastUsed', async () => {
  const stored = [
    { addedAt: 1, lastUsed: 2, name: 'a', os: 'linux', key: KEY, room: 'OLD234', persistent: true },
    { addedAt: 1, lastUsed: 3, name: 'b', os: 'linux', key: KEY2, room: 'KEEP22', persistent: true },
  ];
  const { H, went, storage, clock } = setup({ storage: { qv_devices: JSON.stringify(stored) }, rooms: { [KEY]: 'NEW789' } });
  clock.advance(5000);
  await H.connectTo('p:OLD234');
  assert.deepEqual(went, [`/r/NEW789#k=${KEY}&p=1`]);
  const after = JSON.parse(storage.getItem('qv_devices'));
  assert.equal(after[0].lastUsed, clock.now());
  assert.equal(after[0].room, 'NEW789', 'the record follows the derived room');
  assert.equal(after[1].lastUsed, 3);
  await H.connectTo('p:KEEP22');            // derivation fails: the stored room stays
  assert.equal(went[1], `/r/KEEP22#k=${KEY2}&p=1`);
});

test('the paste path: LAN links are refused, persistent links without a room use the derived room', async () => {
  const { H, els, went, derived } = setup({ rooms: { [KEY]: 'DER234' } });
  H.init();
  const input = els['#addInput'], err = els['#addErr'];
  const paste = async (text) => { input.value = text; els['#addGo'].fire('click'); await flush(); };

  await paste(`https://192.168.1.20:9783/#k=${KEY}`);
  assert.equal(err.hidden, false);
  assert.equal(err.textContent, 'add_bad');
  await paste('hello there');
  assert.equal(err.textContent, 'add_bad');
  assert.equal(went.length, 0);

  await paste(`https://relay.test/#k=${KEY}&p=1`);
  assert.equal(err.hidden, true);
  assert.deepEqual(went, [`/r/DER234#k=${KEY}&p=1`]);

  await paste(`https://relay.test/r/ROOM22#k=${KEY2}`);
  assert.equal(went[1], `/r/ROOM22#k=${KEY2}`, 'a link with a room goes there as it is');
  assert.deepEqual(derived, [KEY]);

  await paste(`https://relay.test/#k=short&p=1`);
  assert.equal(err.textContent, 'add_bad', 'a key that derives no room');
  assert.equal(went.length, 2);
});

test('"/r/?add=1" opens the add sheet at once; scanning is hidden without a detector', () => {
  const plain = setup();
  plain.H.init();
  assert.equal(plain.els['#addSheet'].hidden, true);
  const { H, els } = setup({ search: '?add=1' });
  H.init();
  assert.equal(els['#addSheet'].hidden, false);
  assert.equal(els['#addScan'].hidden, true);
  assert.equal(els['#addHint'].textContent, 'scan_unsupported');
  assert.match(els['#homeList'].innerHTML, /empty_title/);
});
