'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const nodeCrypto = require('node:crypto');
const { makeContext, load, settle, until } = require('./harness');

const plain = (x) => JSON.parse(JSON.stringify(x));
const KEY = nodeCrypto.randomBytes(32);
const K = KEY.toString('base64url');

function page(url) {
  const env = makeContext({ url });
  load(env.ctx, 'js/crypto.js', 'js/conn.js');
  const C = env.ctx.QVConn;
  const states = [];
  const errors = [];
  const cmds = [];
  const closed = [];
  C.on('state', (s) => states.push(s));
  C.on('error', (e) => errors.push(e));
  C.on('cmd', (m) => cmds.push(m));
  C.on('closed', (r) => closed.push(r));
  return { ...env, C, states, errors, cmds, closed };
}

function agentOpen(payload) {
  const [n, c] = payload.split('.');
  const ct = Buffer.from(c, 'base64url');
  const d = nodeCrypto.createDecipheriv('aes-256-gcm', KEY, Buffer.from(n, 'base64url'));
  d.setAuthTag(ct.subarray(-16));
  return JSON.parse(Buffer.concat([d.update(ct.subarray(0, -16)), d.final()]).toString());
}
function agentSeal(obj, key = KEY) {
  const iv = nodeCrypto.randomBytes(12);
  const c = nodeCrypto.createCipheriv('aes-256-gcm', key, iv);
  const ct = Buffer.concat([c.update(JSON.stringify(obj)), c.final(), c.getAuthTag()]);
  return iv.toString('base64url') + '.' + ct.toString('base64url');
}
function dataFrames(ws) {
  return ws.frames().filter((f) => f.t === 'data').map((f) => agentOpen(f.payload));
}

test('reading the link', () => {
  const cases = [
    // url, mode, room, key, persistent
    [`https://relay.test/r/abc123#k=${K}`, 'relay', 'ABC123', K, false],
    [`https://relay.test/d/abc123#k=${K}`, 'relay', 'ABC123', K, false],
    [`https://relay.test/r/AB#k=${K}`, 'direct', null, K, false],
    [`https://relay.test/r/abcdefghijk#k=${K}`, 'relay', 'ABCDEFGH', K, false],
    [`https://relay.test/r/ABCD#p=1&k=${K}`, 'relay', 'ABCD', K, true],
    [`https://relay.test/r/ABCD#k=${K}&p=1`, 'relay', 'ABCD', K, true],
    [`https://relay.test/r/ABCD#k=${K}&p=10`, 'relay', 'ABCD', K, false],
    [`https://relay.test/r/ABCD#xp=1&k=${K}`, 'relay', 'ABCD', K, false],
    ['https://192.168.1.5:9783/#k=abc_-9', 'direct', null, 'abc_-9', false],
    ['https://relay.test/r/ABCD', 'relay', 'ABCD', null, false],
  ];
  for (const [url, mode, room, key, pers] of cases) {
    const { C } = page(url);
    assert.deepEqual([C.getMode(), C.getRoom(), C.getKeyB64(), C.isPersistent(), C.hasTarget()],
      [mode, room, key, pers, key !== null], url);
  }
});

test('a key that is not 32 bytes gives nokey and opens no socket', async () => {
  for (const k of [Buffer.alloc(31).toString('base64url'), Buffer.alloc(33).toString('base64url')]) {
    const p = page(`https://relay.test/r/ABCD#k=${k}`);
    await p.C.start();
    assert.deepEqual(p.states, ['nokey']);
    assert.equal(p.sockets.length, 0);
  }
  const none = page('https://relay.test/r/ABCD');
  await none.C.start();
  assert.deepEqual(none.states, ['nokey']);
  assert.equal(none.sockets.length, 0);
});

test('relay mode joins, says hello once joined, and hands opened messages to cmd', async () => {
  const p = page(`https://relay.test:8443/r/abc123#k=${K}`);
  await p.C.start();
  assert.equal(p.sockets.length, 1);
  const ws = p.sockets[0];
  assert.equal(ws.url, 'wss://relay.test:8443/ws');
  ws.open();
  assert.deepEqual(ws.frames(), [{ t: 'join', room: 'ABC123' }]);
  ws.receive({ t: 'joined' });
  await until(() => ws.sent.length === 2);
  const hello = dataFrames(ws);
  assert.equal(hello.length, 1);
  assert.equal(hello[0].t, 'hello');
  assert.equal(hello[0].v, 1);
  assert.equal(hello[0].ua.length, 80);

  ws.receive({ t: 'data', payload: agentSeal({ t: 'welcome', name: 'desk' }) });
  ws.receive({ t: 'data', payload: agentSeal({ t: 'x' }, Buffer.alloc(32, 1)) }); // other key: dropped
  ws.receive('not json');
  ws.receive({ t: 'pong' });
  await until(() => p.cmds.length >= 1);
  await settle(); // the foreign frame after it is dropped, not delivered
  assert.deepEqual(plain(p.cmds), [{ t: 'welcome', name: 'desk' }]);
  p.C.markPaired();
  assert.deepEqual(p.states, ['connecting', 'linked', 'paired']);
});

test('direct mode sends hello at open, without join; messages keep their order', async () => {
  const p = page(`http://127.0.0.1:9783/#k=${K}`);
  await p.C.start();
  const ws = p.sockets[0];
  assert.equal(ws.url, 'ws://127.0.0.1:9783/ws');
  ws.open();
  for (let i = 0; i < 30; i++) p.C.send({ t: 'mv', dx: i, dy: 0 });
  await until(() => ws.sent.length === 31);
  const msgs = dataFrames(ws);
  assert.equal(msgs[0].t, 'hello');
  assert.deepEqual(msgs.slice(1).map((m) => m.dx), [...Array(30).keys()]);
  assert.ok(!ws.frames().some((f) => f.t === 'join'));
});

test('one reconnection after 1200 ms from linked or paired; connect_failed when it fails', async () => {
  for (const pairFirst of [false, true]) {
    const p = page(`https://relay.test/r/ABCD#k=${K}`);
    await p.C.start();
    p.sockets[0].open();
    p.sockets[0].receive({ t: 'joined' });
    if (pairFirst) p.C.markPaired();
    p.sockets[0].drop();
    assert.equal(p.C.getState(), 'reconnecting');
    p.clock.advance(1199);
    assert.equal(p.sockets.length, 1);
    p.clock.advance(1);
    assert.equal(p.sockets.length, 2);
    assert.equal(p.C.getState(), 'connecting');
    p.sockets[1].drop(); // never opened
    assert.equal(p.C.getState(), 'error');
    assert.deepEqual(p.errors, ['connect_failed']);
    p.clock.advance(10000);
    assert.equal(p.sockets.length, 2, 'nothing retries after connect_failed');
  }
});

test('a socket that closes before linking is connect_failed', async () => {
  const p = page(`https://relay.test/r/ABCD#k=${K}`);
  await p.C.start();
  p.sockets[0].open(); // open but never joined
  p.sockets[0].drop();
  assert.deepEqual(p.states, ['connecting', 'error']);
  assert.deepEqual(p.errors, ['connect_failed']);
});

test('closed and error frames end the connection for good', async () => {
  for (const [frame, state] of [[{ t: 'closed', reason: 'host_left' }, 'closed'], [{ t: 'error', error: 'room_full' }, 'error'], [{ t: 'error', error: 'no_such_room' }, 'error']]) {
    const p = page(`https://relay.test/r/ABCD#k=${K}`);
    await p.C.start();
    p.sockets[0].open();
    p.sockets[0].receive({ t: 'joined' });
    p.C.markPaired();
    p.sockets[0].receive(frame);
    assert.equal(p.C.getState(), state);
    if (state === 'closed') assert.deepEqual(p.closed, ['host_left']);
    else assert.deepEqual(p.errors, [frame.error]);
    p.sockets[0].drop();
    p.clock.advance(5000);
    assert.equal(p.sockets.length, 1);
    assert.equal(p.C.getState(), state);
  }
});

test('close stops everything and leaves the state alone', async () => {
  const p = page(`https://relay.test/r/ABCD#k=${K}`);
  await p.C.start();
  p.sockets[0].open();
  p.sockets[0].receive({ t: 'joined' });
  p.C.markPaired();
  p.C.close();
  p.clock.advance(5000);
  assert.equal(p.sockets.length, 1);
  assert.equal(p.C.getState(), 'paired');

  // close while a reconnection is pending cancels it
  const q = page(`https://relay.test/r/ABCD#k=${K}`);
  await q.C.start();
  q.sockets[0].open();
  q.sockets[0].receive({ t: 'joined' });
  q.sockets[0].drop();
  q.C.close();
  q.clock.advance(5000);
  assert.equal(q.sockets.length, 1);
  assert.equal(q.C.getState(), 'reconnecting');
});

test('keep-alive pings every 25 s while open, unsealed; send drops while not open', async () => {
  const p = page(`https://relay.test/r/ABCD#k=${K}`);
  await p.C.start();
  const ws = p.sockets[0];
  p.C.send({ t: 'mv', dx: 1, dy: 1 }); // not open yet: dropped
  p.clock.advance(25000);
  assert.equal(ws.sent.length, 0);
  ws.open();
  p.clock.advance(24999);
  assert.equal(ws.frames().filter((f) => f.t === 'ping').length, 0);
  p.clock.advance(1);
  p.clock.advance(25000);
  assert.deepEqual(ws.frames().filter((f) => f.t === 'ping'), [{ t: 'ping' }, { t: 'ping' }]);
  await settle();
  assert.ok(!ws.frames().some((f) => f.t === 'data'), 'the early mv was not queued');
});
