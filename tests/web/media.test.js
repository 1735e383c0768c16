'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { load, flush } = require('./lib/views-sandbox');

test('the silent WAV is 6444 bytes with the exact header and silence after it', () => {
  const { ctx } = load('media-session.js');
  const wav = Buffer.from(ctx.QVMedia.silentWav());
  const want = Buffer.alloc(44);
  want.write('RIFF', 0, 'ascii');
  want.writeUInt32LE(6436, 4);
  want.write('WAVE', 8, 'ascii');
  want.write('fmt ', 12, 'ascii');
  want.writeUInt32LE(16, 16);
  want.writeUInt16LE(1, 20);      // PCM
  want.writeUInt16LE(1, 22);      // mono
  want.writeUInt32LE(8000, 24);
  want.writeUInt32LE(16000, 28);
  want.writeUInt16LE(2, 32);
  want.writeUInt16LE(16, 34);
  want.write('data', 36, 'ascii');
  want.writeUInt32LE(6400, 40);
  assert.equal(wav.length, 6444);
  assert.deepEqual(wav.subarray(0, 44), want);
  assert.ok(wav.subarray(44).every((b) => b === 0));
});

// The brightness card's logic against a recording view.
function brightSetup() {
  const env = load('media-session.js');
  const sent = [];
  const at = [];
  const M = env.ctx.QVMedia;
  M.config((m) => { sent.push(JSON.parse(JSON.stringify(m))); at.push(env.clock.now()); }, (k) => k);
  const ui = {
    value: 70, level: '', shown: null, backends: null, backendLit: null, screens: null, screenLit: null,
    getValue() { return String(this.value); },
    setValue(v) { this.value = Number(v); },
    setLevel(t) { this.level = t; },
    show(on) { this.shown = on; },
    drawBackends(list, cur) { this.backends = Array.from(list, (b) => b.label); this.backendLit = cur; },
    lightBackend(id) { this.backendLit = id; },
    drawScreens(labels) { this.screens = Array.from(labels); this.screenLit = -1; },
    lightScreen(i) { this.screenLit = i; },
  };
  const core = M.brightCore(ui);
  return { ...env, sent, at, ui, core };
}

test('brightness: at most one send per 120 ms and the final position always lands', () => {
  const { core, ui, sent, at, clock } = brightSetup();
  core.welcome({ cap: { bright: true }, bright: 40 });
  // a 1 s drag with an input event every 16 ms, from 40 up to 99
  for (let i = 1; i <= 60; i++) {
    clock.advance(16);
    ui.value = 40 + i - 1;
    core.input();
    assert.equal(ui.level, `${ui.value}%`, 'the level text follows at once');
  }
  const lastInput = clock.now();
  clock.advance(1000);
  assert.ok(sent.length >= 8 && sent.length <= 10, `${sent.length} sends`);
  for (let i = 1; i < at.length; i++) assert.ok(at[i] - at[i - 1] >= 120, `gap ${at[i] - at[i - 1]}`);
  assert.deepEqual(sent.at(-1), { t: 'bright', v: 99, bd: -1 });
  assert.ok(at.at(-1) - lastInput <= 130, 'the trailing send follows the release promptly');

  // after a quiet spell a single move goes out at once
  sent.length = 0; at.length = 0;
  ui.value = 20;
  core.input();
  assert.deepEqual(sent, [{ t: 'bright', v: 20, bd: -1 }]);
});

test('brightness: screen chips remember levels; All records every screen', () => {
  const { core, ui, sent } = brightSetup();
  core.welcome({ cap: { bright: true }, bright: 30, brights: [{ name: 'DEL41A2', v: 30 }, { name: '', v: 60 }] });
  assert.deepEqual(ui.screens, ['DEL41A2', 'bright_screen 2']);
  assert.equal(ui.level, '30%');
  core.pickScreen(1);
  assert.equal(ui.value, 60, 'the slider moves to the chosen screen');
  ui.value = 75;
  core.input();
  assert.deepEqual(sent.at(-1), { t: 'bright', v: 75, bd: 1 });
  core.pickScreen(0);
  assert.equal(ui.value, 30);
  core.pickScreen(-1);
  assert.equal(ui.value, 30, 'All shows the first screen');
  ui.value = 50;
  core.input();   // more than 120 ms have not passed: the trailing send goes later
  assert.deepEqual([...core.levels()], [30, 75]);
});

test('brightness: All with two screens records the level for both', () => {
  const { core, ui, clock } = brightSetup();
  core.welcome({ cap: { bright: true }, brights: [{ name: 'a', v: 10 }, { name: 'b', v: 90 }] });
  ui.value = 44;
  core.input();
  clock.advance(200);
  assert.deepEqual([...core.levels()], [44, 44]);
  core.pickScreen(1);
  assert.equal(ui.value, 44);
});

test('brightness: the card follows the welcome and the agent\'s brightend', () => {
  const { core, ui, sent } = brightSetup();
  core.welcome({ cap: { bright: false }, bright: 50 });
  assert.equal(ui.shown, false);
  assert.equal(ui.level, '', 'a hidden card takes no level');

  core.welcome({ cap: { bright: true }, bright: 150, backends: [{ id: 'x', label: 'X' }], brights: [{ name: 'a', v: 3 }] });
  assert.equal(ui.shown, true);
  assert.deepEqual([ui.backends, ui.screens], [[], []], 'one backend and one screen: only the slider');
  assert.equal(ui.value, 100, 'levels from messages are clamped');

  core.welcome({
    cap: { bright: true }, bright: 2,
    backends: [{ id: 'ddc', label: 'DDC/CI' }, { id: 'sysfs', label: '' }], backend: 'ddc',
  });
  assert.equal(ui.value, 5);
  assert.deepEqual(ui.backends, ['DDC/CI', 'sysfs']);
  assert.equal(ui.backendLit, 'ddc');
  core.pickBackend('ddc');
  assert.equal(sent.length, 0, 'the current method sends nothing');
  core.pickBackend('sysfs');
  assert.deepEqual(sent, [{ t: 'brightend', be: 'sysfs' }]);
  assert.equal(ui.backendLit, 'ddc', 'chips wait for the agent');
  core.brightend({ backend: 'sysfs', bright: 64.6, brights: [{ name: 'p', v: 64 }, { name: 'q', v: 12 }] });
  assert.equal(ui.backendLit, 'sysfs');
  assert.deepEqual(ui.screens, ['p', 'q']);
  assert.equal(ui.value, 65);
});

// The lock-screen card against a recording Media Session.
function lockSetup(storage) {
  const policy = { allow: true };   // false: the browser refuses play until a gesture
  const handlers = new Map();
  const session = {
    metadata: 'none-yet', playbackState: '',
    setActionHandler(a, fn) {
      if (a === 'seekforward') throw new Error('not supported here');
      if (fn) handlers.set(a, fn); else handlers.delete(a);
    },
  };
  const audios = [];
  const docListeners = new Map();
  const env = load('media-session.js', {
    storage,
    globals: {
      MediaMetadata: function (init) { Object.assign(this, init); },
      URL: { createObjectURL: () => 'blob:silent' },
      document: {
        createElement() {
          const a = {
            paused: true, listeners: {}, attrs: {},
            setAttribute(k, v) { this.attrs[k] = v; },
            addEventListener(t, f) { this.listeners[t] = f; },
            play() {
              if (!policy.allow) return Promise.reject(new Error('NotAllowedError'));
              this.paused = false; return Promise.resolve();
            },
            pause() { this.paused = true; },
          };
          audios.push(a);
          return a;
        },
        addEventListener: (t, f) => docListeners.set(t, f),
        removeEventListener: (t) => docListeners.delete(t),
      },
    },
  });
  env.ctx.navigator.mediaSession = session;
  const sent = [];
  const M = env.ctx.QVMedia;
  M.config((m) => sent.push(m), (k) => ({ to: 'controlling', paired: 'Connected' }[k] || k));
  return { ...env, M, session, handlers, audios, sent, docListeners, policy };
}

test('lock-screen controls stay off until the setting is on', () => {
  const { M, handlers, audios, session } = lockSetup();
  assert.equal(M.supported(), true);
  assert.equal(M.enabled(), false);
  M.start('studio');
  assert.equal(handlers.size, 0);
  assert.equal(audios.length, 0);
  assert.equal(session.metadata, 'none-yet');
});

test('lock-screen session: metadata, actions, and stop', async () => {
  const { M, handlers, audios, session, sent, storage } = lockSetup({ qv_lockctl: '1' });
  M.start('studio');
  await flush();
  assert.equal(session.metadata.artist, 'controlling studio');
  assert.equal(session.metadata.title, 'Quorvel');
  assert.deepEqual(Array.from(session.metadata.artwork, (a) => a.src),
    ['https://relay.test/app/icons/icon-192.png', 'https://relay.test/app/icons/icon-512.png']);
  assert.deepEqual([...handlers.keys()].sort(), ['nexttrack', 'pause', 'play', 'previoustrack', 'seekbackward']);
  const a = audios[0];
  assert.equal(a.loop, true);
  assert.equal(a.volume, 0.0001);
  assert.equal(a.paused, false);

  session.playbackState = 'paused';
  handlers.get('pause')();
  handlers.get('previoustrack')();
  handlers.get('seekbackward')();
  assert.deepEqual(sent.map((m) => m.k), ['playpause', 'prev', 'voldown']);
  assert.equal(session.playbackState, 'playing');
  assert.equal(a.paused, false, 'pause never pauses the silent stream');

  M.stop();
  assert.equal(handlers.size, 0);
  assert.equal(session.playbackState, 'none');
  assert.equal(session.metadata, null);
  assert.equal(a.paused, true);

  M.setEnabled(true);      // starts again with the last host name
  assert.equal(session.metadata.artist, 'controlling studio');
  M.setEnabled(false);
  assert.equal(storage.getItem('qv_lockctl'), '0');
  assert.equal(handlers.size, 0);
});

test('a refused play waits for the first gesture', async () => {
  const env = lockSetup({ qv_lockctl: '1' });
  const { M, audios, docListeners, policy } = env;
  policy.allow = false;
  M.start('');
  await flush();
  assert.equal(audios[0].paused, true);
  assert.ok(docListeners.has('pointerdown') && docListeners.has('touchend') && docListeners.has('keydown'));
  policy.allow = true;
  docListeners.get('touchend')();
  await flush();
  assert.equal(audios[0].paused, false);
  assert.equal(docListeners.size, 0, 'the prime removes all three listeners');
  assert.equal(env.session.metadata.artist, 'Connected', 'no name known');
});
