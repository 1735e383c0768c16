'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const nodeCrypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { makeContext, load } = require('./harness');

// Objects made inside the page's context have its own prototypes.
const plain = (x) => JSON.parse(JSON.stringify(x));
const KEY = Buffer.alloc(32, 0).map((_, i) => (i * 7 + 3) & 255);
const KEY_TEXT = KEY.toString('base64url');

function page(keyText = KEY_TEXT) {
  const { ctx } = makeContext();
  load(ctx, 'js/crypto.js');
  return { C: ctx.QVCrypto, ready: ctx.QVCrypto.init(keyText) };
}

// An independent reading of the envelope, with node's own AES-GCM.
function nodeOpen(frame, key = KEY) {
  const [n, c] = frame.split('.');
  const iv = Buffer.from(n, 'base64url');
  const ct = Buffer.from(c, 'base64url');
  const d = nodeCrypto.createDecipheriv('aes-256-gcm', key, iv);
  d.setAuthTag(ct.subarray(ct.length - 16));
  return Buffer.concat([d.update(ct.subarray(0, ct.length - 16)), d.final()]).toString('utf8');
}
function nodeSeal(text, key = KEY) {
  const iv = nodeCrypto.randomBytes(12);
  const c = nodeCrypto.createCipheriv('aes-256-gcm', key, iv);
  const ct = Buffer.concat([c.update(Buffer.from(text, 'utf8')), c.final(), c.getAuthTag()]);
  return iv.toString('base64url') + '.' + ct.toString('base64url');
}
function nodeRoom(key) {
  const d = nodeCrypto.createHash('sha256').update(Buffer.concat([Buffer.from('quorvel-room-v1\0'), key])).digest();
  const A = 'ABCDEFGHJKLMNPQRSTUVWXYZ23456789';
  return [...d.subarray(0, 6)].map((b) => A[b & 31]).join('');
}

test('sealed frames have the exact envelope form and open with plain AES-GCM', async () => {
  const { C, ready } = page();
  await ready;
  assert.equal(C.ready, true);
  const msg = { t: 'text', s: 'héllo ✓ 日本' };
  const a = await C.seal(msg);
  const b = await C.seal(msg);
  assert.notEqual(a, b, 'fresh nonce per seal');
  assert.match(a, /^[A-Za-z0-9_-]{16}\.[A-Za-z0-9_-]+$/);
  const bytes = Buffer.byteLength(JSON.stringify(msg));
  assert.equal(a.length, 16 + 1 + Math.floor((4 * (bytes + 16) + 2) / 3));
  assert.deepEqual(JSON.parse(nodeOpen(a)), msg);
});

test('opens frames sealed elsewhere and refuses altered or foreign ones', async () => {
  const { C, ready } = page();
  await ready;
  const good = nodeSeal(JSON.stringify({ t: 'welcome', name: 'Bürо-PC' }));
  assert.deepEqual(plain(await C.open(good)), { t: 'welcome', name: 'Bürо-PC' });

  const flipped = good.slice(0, 20) + (good[20] === 'A' ? 'B' : 'A') + good.slice(21);
  const otherKey = nodeSeal('{"t":"x"}', Buffer.alloc(32, 9));
  const shortNonce = Buffer.alloc(11).toString('base64url') + good.slice(good.indexOf('.'));
  const cases = [
    ['no dot', good.replace('.', ''), /bad frame/],
    ['altered ciphertext', flipped, null],
    ['other key', otherKey, null],
    ['11-byte nonce', shortNonce, null],
    ['not json inside', nodeSeal('not json'), null],
  ];
  for (const [name, frame, re] of cases) {
    await assert.rejects(C.open(frame), (e) => (re ? re.test(e.message) : true), name);
  }
});

test('init accepts only 32-byte keys', async () => {
  for (const k of [Buffer.alloc(31, 1).toString('base64url'), Buffer.alloc(33, 1).toString('base64url'), 'abc', '%%%%']) {
    const { C, ready } = page(k);
    await assert.rejects(ready, /bad key length/, k);
    assert.equal(C.ready, false);
  }
});

test('deriveRoom matches the room derivation for many keys', async () => {
  const { C, ready } = page();
  await ready;
  for (let i = 0; i < 40; i++) {
    const k = nodeCrypto.randomBytes(32);
    const room = await C.deriveRoom(k.toString('base64url'));
    assert.equal(room, nodeRoom(k));
    assert.match(room, /^[A-HJ-NP-Z2-9]{6}$/);
  }
  await assert.rejects(C.deriveRoom(Buffer.alloc(16).toString('base64url')), /bad key length/);
});

// With the agent's own sealing tool in the loop, when it has been built.
const SEALTOOL = path.join(process.env.QV_BUILD || path.join(__dirname, '../../build'), 'bin', 'qv-sealtool');
const haveTool = fs.existsSync(SEALTOOL);
test('interoperates with the agent (qv-sealtool)', { skip: !haveTool && `qv-sealtool not built at ${SEALTOOL}` }, async () => {
  const keyText = execFileSync(SEALTOOL, ['newkey']).toString().trim();
  assert.match(keyText, /^[A-Za-z0-9_-]{43}$/);
  const { C, ready } = page(keyText);
  await ready;

  const msg = { t: 'text', s: 'héllo — ça va? 🙂' };
  const phoneFrame = await C.seal(msg);
  const opened = execFileSync(SEALTOOL, ['open', keyText], { input: phoneFrame }).toString();
  assert.deepEqual(JSON.parse(opened), msg);

  const agentFrame = execFileSync(SEALTOOL, ['seal', keyText], { input: JSON.stringify({ t: 'welcome', name: 'Éric' }) }).toString().trim();
  assert.deepEqual(plain(await C.open(agentFrame)), { t: 'welcome', name: 'Éric' });

  const altered = phoneFrame.slice(0, -2) + (phoneFrame.endsWith('AA') ? 'BB' : 'AA');
  assert.throws(() => execFileSync(SEALTOOL, ['open', keyText], { input: altered, stdio: 'pipe' }));

  const room = execFileSync(SEALTOOL, ['room', keyText]).toString().trim();
  assert.equal(await C.deriveRoom(keyText), room);
});
