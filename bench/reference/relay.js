// Reference relay for the benchmarks: the same frames as quorvel-relay, written the
// plain way with node's `ws` package (one process, one thread).
//   node bench/reference/relay.js [port]      (0 or none: a free port)
// Prints "listening on 127.0.0.1:PORT" on standard error.
'use strict';
const http = require('http');
const path = require('path');
const { WebSocketServer } = require(path.join(__dirname, '../../tests/e2e/node_modules/ws'));

const ALPHABET = 'ABCDEFGHJKLMNPQRSTUVWXYZ23456789';
const MAX_MESSAGE = 131072;
const MAX_CLIENTS = 16;
const rooms = new Map(); // name -> { host, clients: Map(id -> ws), nextId }

function send(ws, obj) {
  if (ws.readyState === ws.OPEN) ws.send(JSON.stringify(obj));
}

function freshRoom() {
  for (;;) {
    let r = '';
    for (let i = 0; i < 6; i++) r += ALPHABET[Math.floor(Math.random() * 32)];
    if (!rooms.has(r)) return r;
  }
}

const server = http.createServer((req, res) => {
  res.writeHead(404, { 'Content-Type': 'text/plain; charset=utf-8' });
  res.end('404 page not found\n');
});
const wss = new WebSocketServer({ server, path: '/ws', maxPayload: MAX_MESSAGE, perMessageDeflate: false });

wss.on('connection', (ws, req) => {
  const ip = req.socket.remoteAddress || '';
  let room = null;
  let id = 0;
  let isHost = false;
  ws.on('message', (data) => {
    let f;
    try { f = JSON.parse(data.toString()); } catch { return; }
    if (!f || typeof f !== 'object' || typeof f.t !== 'string') return;
    switch (f.t) {
      case 'ping':
        send(ws, { t: 'pong' });
        break;
      case 'host': {
        if (room) return;
        let name = typeof f.room === 'string' && f.room ? f.room.toUpperCase() : freshRoom();
        if (!/^[A-Z0-9]{4,8}$/.test(name)) return send(ws, { t: 'error', error: 'bad_room' });
        if (rooms.has(name)) return send(ws, { t: 'error', error: 'room_taken' });
        room = { name, host: ws, clients: new Map(), nextId: 1 };
        rooms.set(name, room);
        isHost = true;
        send(ws, { t: 'hosted', room: name });
        break;
      }
      case 'join': {
        if (room) return;
        const r = typeof f.room === 'string' ? rooms.get(f.room.toUpperCase()) : undefined;
        if (!r) return send(ws, { t: 'error', error: 'no_such_room' });
        if (r.clients.size >= MAX_CLIENTS) return send(ws, { t: 'error', error: 'room_full' });
        room = r;
        id = r.nextId++;
        r.clients.set(id, ws);
        send(r.host, { t: 'peer', event: 'join', id, ip });
        send(ws, { t: 'joined' });
        break;
      }
      case 'data': {
        if (!room || typeof f.payload !== 'string' || !f.payload) return;
        if (isHost) {
          const c = room.clients.get(f.to);
          if (c) send(c, { t: 'data', payload: f.payload });
        } else if (room.clients.has(id)) {
          send(room.host, { t: 'data', payload: f.payload, from: id });
        }
        break;
      }
    }
  });
  ws.on('close', () => {
    if (!room) return;
    if (isHost) {
      if (rooms.get(room.name) === room) rooms.delete(room.name);
      for (const c of room.clients.values()) {
        send(c, { t: 'closed', reason: 'host_left' });
        c.close();
      }
      room.clients.clear();
    } else if (room.clients.delete(id)) {
      send(room.host, { t: 'peer', event: 'leave', id });
    }
  });
});

server.listen(Number(process.argv[2] || 0), '127.0.0.1', () => {
  process.stderr.write(`listening on 127.0.0.1:${server.address().port}\n`);
});
