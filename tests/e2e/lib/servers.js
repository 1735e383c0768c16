// The real programs for end-to-end tests: quorvel-agent (LAN or remote mode) and quorvel-relay,
// each with its own temp config folder, plus a throw-away test CA for the relay's TLS.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { bin, freePort, tmpDir, waitFor } = require('./env');

// A CA and a server certificate for 127.0.0.1 and localhost, made with the openssl tool.
function makeTestCA(scope) {
  const dir = tmpDir('qv-ca-');
  scope.add(() => fs.rmSync(dir, { recursive: true, force: true }));
  const p = (f) => path.join(dir, f);
  const ossl = (...args) => execFileSync('openssl', args, { stdio: 'pipe' });
  ossl('req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-days', '2',
    '-subj', '/CN=Quorvel test CA', '-keyout', p('ca.key'), '-out', p('ca.pem'),
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign');
  ossl('req', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-subj', '/CN=127.0.0.1', '-keyout', p('server.key'), '-out', p('server.csr'));
  fs.writeFileSync(p('ext.cnf'), 'subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n');
  ossl('x509', '-req', '-in', p('server.csr'), '-CA', p('ca.pem'), '-CAkey', p('ca.key'), '-CAcreateserial',
    '-days', '2', '-extfile', p('ext.cnf'), '-out', p('server.pem'));
  return { dir, ca: p('ca.pem'), cert: p('server.pem'), key: p('server.key') };
}

function statusLines(out) {
  return out.split('\n').filter((l) => l.startsWith('@qv ')).map((l) => {
    const s = l.slice(4);
    const i = s.indexOf('=');
    return { key: s.slice(0, i), value: s.slice(i + 1) };
  });
}

/*
 * opts: mode ('lan' | 'remote'), env (with DISPLAY), relay ('127.0.0.1:PORT'), ca (file), args (extra)
 * Resolves with the child, the link it printed and its key text.
 */
async function startAgent(scope, opts) {
  const home = tmpDir('qv-agent-');
  scope.add(() => fs.rmSync(home, { recursive: true, force: true }));
  const args = ['-mode', opts.mode || 'lan', '-machine', '-no-update-check'];
  let port = null;
  if ((opts.mode || 'lan') === 'lan') {
    port = await freePort();
    args.push('-port', String(port));
  } else {
    args.push('-relay', opts.relay);
  }
  args.push(...(opts.args || []));
  const env = {
    ...(opts.env || process.env), XDG_CONFIG_HOME: home, HOME: home, TMPDIR: home,
    DO_NOT_TRACK: '1', QUORVEL_NO_TELEMETRY: '1',
  };
  if (opts.ca) env.SSL_CERT_FILE = opts.ca;
  const child = scope.spawn(bin('quorvel-agent'), args, { env });
  const url = await waitFor(() => {
    if (child.exitCode !== null) throw new Error(`agent exited ${child.exitCode}: ${child.err}`);
    const u = statusLines(child.out).find((l) => l.key === 'url');
    return u && u.value;
  }, { timeout: 20000, what: 'the agent\'s url status line' });
  const key = /#k=([A-Za-z0-9_-]+)/.exec(url)[1];
  return { child, url, key, port, status: () => statusLines(child.out) };
}

async function startRelay(scope, tls, opts = {}) {
  const port = await freePort();
  const args = ['-listen', `127.0.0.1:${port}`, '-cert', tls.cert, '-key', tls.key, ...(opts.args || [])];
  const child = scope.spawn(bin('quorvel-relay'), args, { env: { ...process.env, TMPDIR: tls.dir } });
  await waitFor(() => {
    if (child.exitCode !== null) throw new Error(`relay exited ${child.exitCode}: ${child.err}`);
    return /listening/.test(child.err + child.out);
  }, { timeout: 15000, what: 'the relay to listen' });
  return { child, port, origin: `https://127.0.0.1:${port}`, addr: `127.0.0.1:${port}` };
}

module.exports = { makeTestCA, startAgent, startRelay, statusLines };
