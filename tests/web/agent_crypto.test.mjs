// Sealed frames and rooms agree byte for byte between the browser's Web Crypto (node's
// implementation here) and the agent (through qv-sealtool).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';

const build = process.env.QV_BUILD || join(import.meta.dirname ?? '.', '../../build');
const tool = join(build, 'bin', 'qv-sealtool');
const skip = existsSync(tool) ? false : `qv-sealtool not built at ${tool} (set QV_BUILD)`;
const subtle = globalThis.crypto.subtle;

function sealtool(args, input = '') {
  const r = spawnSync(tool, args, { input: Buffer.from(input, 'utf8'), timeout: 10000 });
  return { code: r.status, out: r.stdout.toString('utf8'), err: r.stderr.toString('utf8') };
}

const b64url = (bytes) => Buffer.from(bytes).toString('base64').replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
// The phone's lenient decoder: map the alphabet, pad, decode standard base64.
function unb64url(text) {
  let s = text.replace(/-/g, '+').replace(/_/g, '/');
  while (s.length % 4) s += '=';
  return new Uint8Array(Buffer.from(s, 'base64'));
}
const importKey = (text) => subtle.importKey('raw', unb64url(text), 'AES-GCM', false, ['encrypt', 'decrypt']);

async function webSeal(keyText, message) {
  const iv = crypto.getRandomValues(new Uint8Array(12));
  const ct = await subtle.encrypt({ name: 'AES-GCM', iv }, await importKey(keyText), new TextEncoder().encode(message));
  return b64url(iv) + '.' + b64url(new Uint8Array(ct));
}

async function webOpen(keyText, frame) {
  const dot = frame.indexOf('.');
  if (dot < 0) throw new Error('bad frame');
  const pt = await subtle.decrypt({ name: 'AES-GCM', iv: unb64url(frame.slice(0, dot)) }, await importKey(keyText), unb64url(frame.slice(dot + 1)));
  return new TextDecoder().decode(pt);
}

const messages = [
  '',
  '{"t":"text","s":"Grüße aus Köln — 東京 🙂"}',
  JSON.stringify({ t: 'clip', s: 'ü'.repeat(700) + '\n<&>' }),
];

test('frames sealed by Web Crypto open on the agent', { skip }, async () => {
  const key = sealtool(['newkey']).out.trim();
  assert.equal(key.length, 43);
  for (const m of messages) {
    const frame = await webSeal(key, m);
    const r = sealtool(['open', key], frame);
    assert.equal(r.code, 0, r.err);
    assert.equal(r.out, m);
  }
  // Another key's frame does not open.
  const other = sealtool(['newkey']).out.trim();
  assert.equal(sealtool(['open', key], await webSeal(other, 'x')).code, 1);
});

test('frames sealed by the agent open with Web Crypto', { skip }, async () => {
  const key = sealtool(['newkey']).out.trim();
  for (const m of messages) {
    const r = sealtool(['seal', key], m);
    assert.equal(r.code, 0, r.err);
    const frame = r.out.trim();
    const bytes = Buffer.byteLength(m, 'utf8');
    assert.equal(frame.length, 16 + 1 + Math.floor((4 * (bytes + 16) + 2) / 3));
    assert.equal(await webOpen(key, frame), m);
  }
});

test('the agent rejects padded and standard-alphabet frames that a lenient decoder takes', { skip }, async () => {
  const key = sealtool(['newkey']).out.trim();
  const frame = await webSeal(key, 'padded?');  // 23 bytes: the ciphertext part has spare bits
  const [n, c] = frame.split('.');
  const padded = n + '.' + c + '='.repeat((4 - (c.length % 4)) % 4);
  assert.notEqual(padded, frame);
  assert.equal(await webOpen(key, padded), 'padded?');
  assert.equal(sealtool(['open', key], padded).code, 1);
  const standard = Buffer.from(unb64url(n)).toString('base64') + '.' + Buffer.from(unb64url(c)).toString('base64');
  if (/[+/=]/.test(standard)) assert.equal(sealtool(['open', key], standard).code, 1);
  assert.equal(sealtool(['open', key], frame.replace('.', '')).code, 1);
});

test('the room agrees with an independent SHA-256 derivation', { skip }, async () => {
  const alphabet = 'ABCDEFGHJKLMNPQRSTUVWXYZ23456789';
  for (let i = 0; i < 5; i++) {
    const key = sealtool(['newkey']).out.trim();
    const label = new TextEncoder().encode('quorvel-room-v1\0');
    const input = new Uint8Array([...label, ...unb64url(key)]);
    const digest = new Uint8Array(await subtle.digest('SHA-256', input));
    const room = Array.from(digest.slice(0, 6), (b) => alphabet[b & 31]).join('');
    assert.equal(sealtool(['room', key]).out.trim(), room);
  }
});
