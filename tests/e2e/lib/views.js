// Helpers for the home, screen and media tests: an Xvfb display with a known picture and
// optional second monitor, xev windows that report what the agent injected, the real
// agent and relay with a test CA, and the page's sealed traffic opened with the link's key.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { bin, freePort, tmpDir, waitFor, sleep } = require('./env');
const { open } = require('./stand-in');

// Quadrant colours of the root picture: top-left, top-right, bottom-left, bottom-right.
const QUAD = { tl: [208, 48, 48], tr: [48, 192, 64], bl: [48, 80, 224], br: [224, 208, 48] };
const hex = (c) => '#' + c.map((v) => v.toString(16).padStart(2, '0')).join('');

// Xvfb 1920x1080 on a free display. -noreset keeps the monitors and the root picture
// when the last client leaves.
async function startX(scope, { monitors = 1, picture = true } = {}) {
  const x = scope.spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp', '-noreset'],
    { stdio: ['ignore', 'pipe', 'pipe', 'pipe'] });
  let fdOut = '';
  x.stdio[3].on('data', (d) => { fdOut += d; });
  const num = await waitFor(() => /^(\d+)\n/.exec(fdOut)?.[1], { timeout: 15000, what: 'Xvfb display number' });
  const env = { ...process.env, DISPLAY: ':' + num };
  delete env.WAYLAND_DISPLAY;
  const run = (cmd, args) => execFileSync(cmd, args, { env, stdio: ['ignore', 'pipe', 'pipe'], timeout: 15000 }).toString();
  if (monitors === 2) {
    // the left monitor takes the real output, so no automatic whole-screen monitor remains
    run('xrandr', ['--setmonitor', 'qv-left', '960/254x1080/286+0+0', 'screen']);
    run('xrandr', ['--setmonitor', 'qv-right', '960/254x1080/286+960+0', 'none']);
  }
  if (picture) {
    const dir = tmpDir('qv-xpic-');
    scope.add(() => fs.rmSync(dir, { recursive: true, force: true }));
    const png = path.join(dir, 'quad.png');
    run('convert', ['(', '-size', '960x540', 'xc:' + hex(QUAD.tl), 'xc:' + hex(QUAD.tr), '+append', ')',
      '(', '-size', '960x540', 'xc:' + hex(QUAD.bl), 'xc:' + hex(QUAD.br), '+append', ')', '-append', png]);
    try { run('display', ['-window', 'root', png]); } catch { /* display exits non-zero after setting the root */ }
  }
  return { env, display: ':' + num, run };
}

function rootPixel(X, x, y) {
  const out = X.run('import', ['-window', 'root', '-crop', `1x1+${x}+${y}`, 'txt:-']);
  const m = /srgb\((\d+),(\d+),(\d+)\)/.exec(out) || /#([0-9A-F]{2})([0-9A-F]{2})([0-9A-F]{2})/i.exec(out);
  return m ? m.slice(1, 4).map((v) => (/^\d+$/.test(v) ? Number(v) : parseInt(v, 16))) : null;
}

function pointer(X) {
  const out = X.run('xdotool', ['getmouselocation']);
  const m = /x:(-?\d+) y:(-?\d+)/.exec(out);
  return [Number(m[1]), Number(m[2])];
}

// An xev window that logs button or key events; events() parses what it saw so far.
async function xevWindow(scope, X, { geometry, kind }) {
  // xev writes through stdio: without a terminal it would hold its lines until exit
  const ev = scope.spawn('stdbuf', ['-oL', 'xev', '-geometry', geometry, '-event', kind, '-name', 'qv-probe'], { env: X.env });
  const id = await waitFor(() => /Outer window is (0x[0-9a-f]+)/.exec(ev.out)?.[1], { timeout: 10000, what: 'xev window' });
  await sleep(300);
  return {
    id,
    buttons() {
      const re = /ButtonPress event[^]*?root:\((-?\d+),(-?\d+)\)[^]*?button (\d+)/g;
      return [...ev.out.matchAll(re)].map((m) => ({ x: Number(m[1]), y: Number(m[2]), button: Number(m[3]) }));
    },
    keysyms() {
      return [...ev.out.matchAll(/KeyPress event[^]*?keysym 0x[0-9a-f]+, ([A-Za-z0-9_]+)\)/g)].map((m) => m[1]);
    },
    focus() { X.run('xdotool', ['windowfocus', '--sync', id]); },
  };
}

// Runs a command in a mount namespace of its own in which /sys/class holds only fake
// backlight devices (name -> [level, max]); the test reads them through /proc/PID/root.
function backlightPrefix(devs) {
  const mk = Object.entries(devs).map(([n, [v, max]]) =>
    `mkdir -p /sys/class/backlight/${n} && echo ${max} > /sys/class/backlight/${n}/max_brightness && ` +
    `echo ${v} > /sys/class/backlight/${n}/brightness`).join(' && ');
  return ['unshare', '-m', 'sh', '-c', `mount -t tmpfs qv-backlight /sys/class && ${mk} && exec "$@"`, 'sh'];
}
function canUnshare() {
  try { execFileSync('unshare', ['-m', 'true'], { stdio: 'ignore', timeout: 5000 }); return true; } catch { return false; }
}
function backlightLevel(agent, name) {
  return Number(fs.readFileSync(`/proc/${agent.pid}/root/sys/class/backlight/${name}/brightness`, 'utf8').trim());
}

// The agent in LAN mode; resolves with its page link on 127.0.0.1 and the key.
async function startAgentLAN(scope, X, { env: extraEnv = {}, prefix = [] } = {}) {
  const port = await freePort();
  const home = tmpDir('qv-agent-');
  scope.add(() => fs.rmSync(home, { recursive: true, force: true }));
  const argv = [...prefix, bin('quorvel-agent'), '-mode', 'lan', '-machine', '-port', String(port), '-no-telemetry'];
  const agent = scope.spawn(argv[0], argv.slice(1), {
    env: { ...X.env, XDG_CONFIG_HOME: home, TMPDIR: home, DO_NOT_TRACK: '1', ...extraEnv },
  });
  const url = await waitFor(() => /@qv url=(\S+)/.exec(agent.out)?.[1], { timeout: 30000, what: 'agent url' }).catch((e) => { throw new Error(`${e.message}\nagent stderr: ${agent.err.slice(-800)}`); });
  const key = /#k=([A-Za-z0-9_-]+)/.exec(url)[1];
  return { agent, port, key, url: `https://127.0.0.1:${port}/#k=${key}` };
}

// A test CA and a certificate for 127.0.0.1, for the relay's TLS.
function testCA(scope) {
  const dir = tmpDir('qv-ca-');
  scope.add(() => fs.rmSync(dir, { recursive: true, force: true }));
  const f = (n) => path.join(dir, n);
  const ssl = (...a) => execFileSync('openssl', a, { stdio: 'pipe', timeout: 30000 });
  ssl('req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes', '-days', '2',
    '-subj', '/CN=qv test CA', '-keyout', f('ca.key'), '-out', f('ca.pem'),
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign');
  ssl('req', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes', '-subj', '/CN=127.0.0.1',
    '-keyout', f('relay.key'), '-out', f('relay.csr'));
  fs.writeFileSync(f('ext.cnf'), 'subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\n');
  ssl('x509', '-req', '-in', f('relay.csr'), '-CA', f('ca.pem'), '-CAkey', f('ca.key'), '-CAcreateserial',
    '-days', '2', '-extfile', f('ext.cnf'), '-out', f('relay.pem'));
  return { dir, ca: f('ca.pem'), cert: f('relay.pem'), key: f('relay.key') };
}

// Records every websocket frame the page writes and reads, before any script runs.
async function tapSockets(page) {
  await page.addInitScript(() => {
    window.__qvOut = [];
    window.__qvIn = [];
    const Orig = window.WebSocket;
    const send = Orig.prototype.send;
    Orig.prototype.send = function (d) { window.__qvOut.push(String(d)); return send.call(this, d); };
    function Tapped(...a) {
      const ws = new Orig(...a);
      ws.addEventListener('message', (e) => window.__qvIn.push(String(e.data)));
      return ws;
    }
    Tapped.prototype = Orig.prototype;
    for (const k of ['CONNECTING', 'OPEN', 'CLOSING', 'CLOSED']) Tapped[k] = Orig[k];
    window.WebSocket = Tapped;
  });
}

// The session messages inside the recorded data frames, opened with the link's key.
async function sessionMessages(page, keyText, dir = 'out') {
  const raw = await page.evaluate((d) => (d === 'out' ? window.__qvOut : window.__qvIn) || [], dir);
  const key = Buffer.from(keyText, 'base64url');
  const out = [];
  for (const r of raw) {
    let f;
    try { f = JSON.parse(r); } catch { continue; }
    if (f.t !== 'data') continue;
    try { out.push(open(key, f.payload)); } catch { /* another key */ }
  }
  return out;
}

async function clearSent(page) { await page.evaluate(() => { window.__qvOut = []; }); }

// The drawn picture's rectangle in CSS pixels of the viewport, for a screen of w x h.
async function pictureRect(page, w, h) {
  return page.evaluate(([fw, fh]) => {
    const r = document.getElementById('scrCanvas').getBoundingClientRect();
    const sc = Math.min(r.width / fw, r.height / fh);
    const dw = fw * sc, dh = fh * sc;
    return { x: r.left + (r.width - dw) / 2, y: r.top + (r.height - dh) / 2, w: dw, h: dh };
  }, [w, h]);
}

// Colour of the canvas at fractions (fx, fy) of a picture of w x h.
async function canvasPixel(page, w, h, fx, fy) {
  return page.evaluate(([fw, fh, px, py]) => {
    const c = document.getElementById('scrCanvas');
    const r = c.getBoundingClientRect();
    const dpr = c.width / r.width;
    const sc = Math.min(r.width / fw, r.height / fh);
    const dw = fw * sc, dh = fh * sc;
    const x = ((r.width - dw) / 2 + px * dw) * dpr, y = ((r.height - dh) / 2 + py * dh) * dpr;
    const d = c.getContext('2d').getImageData(Math.floor(x), Math.floor(y), 1, 1).data;
    return [d[0], d[1], d[2]];
  }, [w, h, fx, fy]);
}

function near(a, b, tol = 40) {
  return Array.isArray(a) && a.every((v, i) => Math.abs(v - b[i]) <= tol);
}

module.exports = {
  QUAD, startX, rootPixel, pointer, xevWindow, startAgentLAN, backlightPrefix, canUnshare, backlightLevel, testCA, tapSockets, sessionMessages, clearSent,
  pictureRect, canvasPixel, near,
};
