// X11 side of the end-to-end tests: a private Xvfb, the real pointer position, and the
// recording test window (xrecorder.c) that tells which keys and buttons reached the desktop.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { tmpDir, waitFor } = require('./env');

// Xvfb picks a free display number itself and reports it on the given descriptor.
async function startXvfb(scope) {
  const child = scope.spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp', '-noreset'],
    { stdio: ['ignore', 'pipe', 'pipe', 'pipe'] });
  let got = '';
  child.stdio[3].on('data', (d) => { got += d; });
  await waitFor(() => /\d+\n/.test(got), { timeout: 10000, what: 'Xvfb display number' });
  const display = ':' + got.trim();
  return { display, env: { ...process.env, DISPLAY: display } };
}

function pointer(display) {
  const out = execFileSync('xdotool', ['getmouselocation'], { env: { ...process.env, DISPLAY: display } }).toString();
  const m = /x:(-?\d+) y:(-?\d+)/.exec(out);
  if (!m) throw new Error('xdotool: ' + out);
  return [Number(m[1]), Number(m[2])];
}

function movePointer(display, x, y) {
  execFileSync('xdotool', ['mousemove', String(x), String(y)], { env: { ...process.env, DISPLAY: display } });
}

let built = null;
function buildRecorder() {
  if (built && fs.existsSync(built)) return built;
  const dir = tmpDir('qv-xrec-');
  const out = path.join(dir, 'xrecorder');
  process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));
  execFileSync('cc', ['-O1', '-o', out, path.join(__dirname, 'xrecorder.c'), '-lX11']);
  built = out;
  return out;
}

// Keysym to the character it types (Latin-1 and Unicode keysyms; enough for the tests).
function keysymChar(ks) {
  if ((ks >= 0x20 && ks <= 0x7e) || (ks >= 0xa0 && ks <= 0xff)) return String.fromCodePoint(ks);
  if (ks >= 0x1000100 && ks <= 0x110ffff) return String.fromCodePoint(ks - 0x1000000);
  return null;
}

async function startRecorder(scope, x) {
  const child = scope.spawn(buildRecorder(), [], { env: x.env });
  await waitFor(() => child.out.includes('ready\n'), { timeout: 10000, what: 'X test window' });
  const events = () => child.out.split('\n').slice(1).filter(Boolean).map((l) => {
    const p = l.split(' ');
    if (p[0] === 'K') return { type: 'key', keysym: parseInt(p[1], 16), name: p[2], state: Number(p[3]), ch: keysymChar(parseInt(p[1], 16)) };
    return { type: 'button', button: Number(p[1]), x: Number(p[2]), y: Number(p[3]) };
  });
  return {
    events,
    keys: () => events().filter((e) => e.type === 'key'),
    buttons: () => events().filter((e) => e.type === 'button').map((e) => e.button),
    text: () => events().filter((e) => e.type === 'key' && e.ch !== null).map((e) => e.ch).join(''),
    clear() { child.out = 'ready\n'; },
  };
}

const CONTROL_MASK = 4;
module.exports = { startXvfb, pointer, movePointer, startRecorder, keysymChar, CONTROL_MASK };
