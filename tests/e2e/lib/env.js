// Process and resource helpers shared by the end-to-end tests: free ports, temp folders,
// child processes that are always ended, and polling.
'use strict';
const net = require('node:net');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn } = require('node:child_process');

const ROOT = path.join(__dirname, '..', '..', '..');
const BUILD = process.env.QV_BUILD || path.join(ROOT, 'build');
const ARTIFACTS = path.join(ROOT, 'tests', 'e2e', 'artifacts');

function bin(name) { return path.join(BUILD, 'bin', name); }
function haveBin(name) {
  try { fs.accessSync(bin(name), fs.constants.X_OK); return true; } catch { return false; }
}
// A test option object that skips, with the reason, when a binary is not built.
function needBins(...names) {
  const missing = names.filter((n) => !haveBin(n));
  return missing.length ? { skip: `not built: ${missing.map(bin).join(', ')} (set QV_BUILD)` } : {};
}

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.unref();
    s.on('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

function tmpDir(tag = 'qv-e2e-') {
  return fs.mkdtempSync(path.join(os.tmpdir(), tag));
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function waitFor(fn, { timeout = 10000, every = 50, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) { last = e; }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}${last instanceof Error ? ': ' + last.message : ''}`);
    await sleep(every);
  }
}

// Every resource a test opens is registered here and released by cleanup(), also on failure.
class Scope {
  constructor() { this.closers = []; }
  add(fn) { this.closers.push(fn); return fn; }
  // Starts a child in its own process group; its output is kept for diagnostics.
  spawn(cmd, args, opts = {}) {
    const child = spawn(cmd, args, { stdio: ['pipe', 'pipe', 'pipe'], detached: true, ...opts });
    child.out = '';
    child.err = '';
    child.stdout.on('data', (d) => { child.out += d; });
    child.stderr.on('data', (d) => { child.err += d; });
    child.exited = new Promise((r) => child.on('exit', (code, sig) => r({ code, sig })));
    this.add(async () => {
      if (child.exitCode !== null || child.signalCode !== null) return;
      try { process.kill(-child.pid, 'SIGTERM'); } catch { /* gone */ }
      const t = setTimeout(() => { try { process.kill(-child.pid, 'SIGKILL'); } catch { /* gone */ } }, 2000);
      await child.exited;
      clearTimeout(t);
    });
    return child;
  }
  async cleanup() {
    const list = this.closers.reverse();
    this.closers = [];
    for (const fn of list) {
      try { await fn(); } catch { /* keep releasing the rest */ }
    }
  }
}

function artifact(name) {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  return path.join(ARTIFACTS, name);
}

module.exports = { ROOT, BUILD, bin, haveBin, needBins, freePort, tmpDir, sleep, waitFor, Scope, artifact };
