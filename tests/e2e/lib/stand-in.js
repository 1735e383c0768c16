// A scripted stand-in for the agent and the relay, for browser tests of the page's own logic:
// serves agent/web the way both servers do (/, /r/…, /d, /app/…, /sw.js, /app.webmanifest)
// over plain HTTP on 127.0.0.1 (a secure context, so Web Crypto works), and speaks the
// websocket frames at /ws. It opens every sealed message with the key and records it, and
// answers hello with a welcome, so a test sees exactly what the page sent.
'use strict';
const http = require('node:http');
const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');
const { WebSocketServer } = require(path.join(__dirname, '..', 'node_modules', 'ws'));
const { ROOT } = require('./env');

const WEB = path.join(ROOT, 'agent', 'web');
const TYPES = {
  '.html': 'text/html; charset=utf-8', '.css': 'text/css; charset=utf-8', '.js': 'text/javascript; charset=utf-8',
  '.png': 'image/png', '.svg': 'image/svg+xml', '.webmanifest': 'application/manifest+json; charset=utf-8', '.json': 'application/json',
};

function newKey() {
  const key = crypto.randomBytes(32);
  return { key, text: key.toString('base64url') };
}
function seal(key, obj) {
  const iv = crypto.randomBytes(12);
  const c = crypto.createCipheriv('aes-256-gcm', key, iv);
  const ct = Buffer.concat([c.update(JSON.stringify(obj)), c.final(), c.getAuthTag()]);
  return iv.toString('base64url') + '.' + ct.toString('base64url');
}
function open(key, frame) {
  const [n, c] = String(frame).split('.');
  const ct = Buffer.from(c, 'base64url');
  const d = crypto.createDecipheriv('aes-256-gcm', key, Buffer.from(n, 'base64url'));
  d.setAuthTag(ct.subarray(-16));
  return JSON.parse(Buffer.concat([d.update(ct.subarray(0, -16)), d.final()]).toString('utf8'));
}

function fileFor(urlPath) {
  if (urlPath === '/' || urlPath === '/r' || urlPath.startsWith('/r/')) return 'index.html';
  if (urlPath === '/d' || urlPath === '/d/' || urlPath.startsWith('/d/')) return 'desk/index.html';
  if (urlPath === '/sw.js') return 'sw.js';
  if (urlPath === '/app.webmanifest') return 'app.webmanifest';
  if (urlPath.startsWith('/app/')) return urlPath.slice(5) || 'index.html';
  return null;
}

/*
 * opts.onJoin(room) -> frame to answer the join with (default {t:'joined'})
 * opts.welcome -> the welcome object (default a plain one)
 */
async function startStandIn(opts = {}) {
  const { key, text } = opts.keyText ? { key: Buffer.from(opts.keyText, 'base64url'), text: opts.keyText } : newKey();
  const messages = [];
  const frames = [];
  const sockets = new Set();
  const server = http.createServer((req, res) => {
    const u = new URL(req.url, 'http://x');
    const rel = fileFor(decodeURIComponent(u.pathname));
    const p = rel && path.join(WEB, path.normalize(rel));
    if (!p || !p.startsWith(WEB) || !fs.existsSync(p) || fs.statSync(p).isDirectory()) {
      res.writeHead(404, { 'Content-Type': 'text/plain' });
      res.end('404 page not found');
      return;
    }
    const headers = { 'Content-Type': TYPES[path.extname(p)] || 'application/octet-stream', 'Cache-Control': 'no-store' };
    if (rel === 'sw.js') headers['Service-Worker-Allowed'] = '/';
    res.writeHead(200, headers);
    res.end(fs.readFileSync(p));
  });
  const wss = new WebSocketServer({ server, path: '/ws' });
  wss.on('connection', (ws) => {
    sockets.add(ws);
    ws.on('close', () => sockets.delete(ws));
    ws.on('message', (data) => {
      let f;
      try { f = JSON.parse(String(data)); } catch { return; }
      frames.push(f);
      if (f.t === 'join') {
        const answer = opts.onJoin ? opts.onJoin(f.room) : { t: 'joined' };
        if (answer) ws.send(JSON.stringify(answer));
        return;
      }
      if (f.t !== 'data') return;
      let m;
      try { m = open(key, f.payload); } catch { return; }
      messages.push(m);
      if (m.t === 'hello' && opts.welcome !== null) {
        const w = opts.welcome || { t: 'welcome', name: 'studio-pc', os: 'linux', screen: { w: 1920, h: 1080 }, screens: [{ w: 1920, h: 1080 }], cap: { keyhold: true, screen: false, bright: false, clip: false } };
        ws.send(JSON.stringify({ t: 'data', payload: seal(key, w) }));
      }
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const port = server.address().port;
  return {
    port,
    keyText: text,
    origin: `http://127.0.0.1:${port}`,
    messages,
    frames,
    // sends a raw frame to every connected page
    broadcast(frame) { for (const ws of sockets) ws.send(JSON.stringify(frame)); },
    dropAll() { for (const ws of sockets) ws.terminate(); },
    sealFor: (obj) => seal(key, obj),
    async close() {
      for (const ws of sockets) ws.terminate();
      wss.close();
      await new Promise((r) => server.close(r));
    },
  };
}

module.exports = { startStandIn, seal, open, newKey };
