// The phone page in chromium against a scripted stand-in server: overlay texts and languages,
// and the exact messages that the keyboard tab and the trackpad send.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { Scope, waitFor, sleep, artifact } = require('./lib/env');
const { startStandIn } = require('./lib/stand-in');
const { launchPhone, touchDriver } = require('./lib/browser');

async function open(scope, standInOpts, { path = '/', hash, lang, cookie } = {}) {
  const si = await startStandIn(standInOpts);
  scope.add(() => si.close());
  const { ctx, page } = await launchPhone(scope, { lang });
  if (cookie) await ctx.addCookies([{ name: 'vd-lang', value: cookie, url: si.origin }]);
  await page.goto(si.origin + path + (hash === undefined ? `#k=${si.keyText}` : hash));
  return { si, page };
}

async function overlayText(page) {
  await page.waitForFunction(() => {
    const t = document.getElementById('ovText');
    return !document.getElementById('overlay').hidden && !t.hidden && t.textContent;
  }, null, { timeout: 8000 });
  return page.evaluate(() => ({
    title: document.getElementById('ovTitle').hidden ? '' : document.getElementById('ovTitle').textContent,
    text: document.getElementById('ovText').textContent,
    btn: document.getElementById('ovBtn').hidden ? '' : document.getElementById('ovBtn').textContent,
    home: !document.getElementById('ovHome').hidden,
    status: document.getElementById('stLabel').textContent,
  }));
}

async function paired(page) {
  await page.waitForFunction(() => document.getElementById('overlay').hidden && document.getElementById('stLabel').textContent !== '…', null, { timeout: 8000 });
}

test('overlay texts for every way a connection ends, in English and French', async () => {
  const cases = [
    {
      name: 'nokey', hash: '#k=c2hvcnQ', want: {
        en: { title: '', text: 'This link is missing its encryption key. Scan the QR code from the agent again.', btn: '', home: false, status: 'Disconnected' },
        fr: { title: '', text: 'Il manque la clé de chiffrement dans ce lien. Scannez à nouveau le QR code affiché par l’agent.', btn: '', home: false, status: 'Déconnecté' },
      },
    },
    {
      name: 'no_such_room, persistent', path: '/r/ABC234', persistent: true, join: { t: 'error', error: 'no_such_room' }, want: {
        en: { title: 'Computer is offline', text: 'It isn’t reachable right now. Start Quorvel on it (with --remember), then try again.', btn: 'Try again', home: true, status: 'Disconnected' },
        fr: { title: 'L’ordinateur est hors ligne', text: 'Il est injoignable pour le moment. Lancez Quorvel dessus (avec --remember), puis réessayez.', btn: 'Réessayer', home: true, status: 'Déconnecté' },
      },
    },
    {
      name: 'no_such_room', path: '/r/ABC234', join: { t: 'error', error: 'no_such_room' }, want: {
        en: { title: '', text: 'That room no longer exists — restart the agent and rescan.', btn: 'Reconnect', home: true, status: 'Disconnected' },
        fr: { title: '', text: 'Ce salon n’existe plus — relancez l’agent et scannez à nouveau.', btn: 'Se reconnecter', home: true, status: 'Déconnecté' },
      },
    },
    {
      name: 'room_full', path: '/r/ABC234', join: { t: 'error', error: 'room_full' }, want: {
        en: { title: '', text: 'This room is full.', btn: 'Reconnect', home: true, status: 'Disconnected' },
        fr: { title: '', text: 'Ce salon est complet.', btn: 'Se reconnecter', home: true, status: 'Déconnecté' },
      },
    },
    {
      name: 'connect_failed', path: '/r/ABC234', join: 'hangup', want: {
        en: { title: '', text: 'Could not reach the relay. Check your connection.', btn: 'Reconnect', home: true, status: 'Disconnected' },
        fr: { title: '', text: 'Impossible de joindre le relais. Vérifiez votre connexion.', btn: 'Se reconnecter', home: true, status: 'Déconnecté' },
      },
    },
    {
      name: 'host_left', path: '/r/ABC234', after: { t: 'closed', reason: 'host_left' }, want: {
        en: { title: '', text: 'The computer ended the session.', btn: 'Reconnect', home: true, status: 'Disconnected' },
        fr: { title: '', text: 'L’ordinateur a mis fin à la session.', btn: 'Se reconnecter', home: true, status: 'Déconnecté' },
      },
    },
  ];
  const scope = new Scope();
  try {
    // English by the browser's language; French by the cookie, whatever the browser says
    const { ctx } = await launchPhone(scope, { lang: 'en-US' });
    for (const c of cases) {
      for (const lang of ['en', 'fr']) {
        const si = await startStandIn({
          onJoin: () => (c.join === 'hangup' ? (si.dropAll(), null) : c.join || { t: 'joined' }),
        });
        const page = await ctx.newPage();
        page.on('pageerror', (e) => { page.errors = (page.errors || []).concat(String(e)); });
        try {
          await ctx.clearCookies(); // cookies ignore the port
          if (lang === 'fr') await ctx.addCookies([{ name: 'vd-lang', value: 'fr', url: si.origin }]);
          const hash = c.hash || `#k=${si.keyText}${c.persistent ? '&p=1' : ''}`;
          await page.goto(si.origin + (c.path || '/') + hash);
          if (c.after) {
            await paired(page);
            si.broadcast(c.after);
          }
          const got = await overlayText(page);
          assert.deepEqual(got, c.want[lang], `${c.name} (${lang})`);
          assert.equal(await page.evaluate(() => document.documentElement.lang), lang);
          assert.deepEqual(page.errors || [], []);
        } finally {
          await page.close();
          await si.close();
        }
      }
    }
  } finally {
    await scope.cleanup();
  }
});

test('French follows the browser language when the cookie names no locale', async () => {
  const scope = new Scope();
  try {
    const { page } = await open(scope, {}, { lang: 'fr-FR', cookie: 'de' });
    await paired(page);
    assert.equal(await page.locator('#stLabel').textContent(), 'Connecté');
    assert.equal(await page.locator('.tab[data-tab=pad]').textContent(), 'Pavé tactile');
  } finally {
    await scope.cleanup();
  }
});

test('keyboard tab: typed text, sticky Ctrl, Enter and special keys', async () => {
  const scope = new Scope();
  try {
    const { si, page } = await open(scope);
    await paired(page);
    await page.locator('.tab[data-tab=keys]').tap();
    await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'type');
    const since = () => si.messages.filter((m) => m.t !== 'hello');

    await page.keyboard.type('héllo');
    await waitFor(() => since().length >= 5, { what: 'five text messages' });
    assert.equal(since().map((m) => (m.t === 'text' ? m.s : '?')).join(''), 'héllo');
    assert.equal(await page.locator('#type').inputValue(), '', 'the field stays empty');
    assert.equal(await page.locator('.echo-ch').count() > 0, true, 'echo shows the characters');

    si.messages.length = 0;
    await page.locator('.mod[data-mod=ctrl]').tap();
    assert.equal(await page.locator('.mod[data-mod=ctrl].on').count(), 1);
    await page.keyboard.type('c');
    await page.keyboard.press('Enter');
    await page.locator('.mod[data-mod=shift]').tap();
    await page.locator('[data-key=pagedown]').tap();
    await page.locator('[data-key=up]').tap();
    await waitFor(() => si.messages.length >= 4, { what: 'four key messages' });
    assert.deepEqual(si.messages, [
      { t: 'key', k: 'c', mods: ['ctrl'] },
      { t: 'key', k: 'enter', mods: [] },
      { t: 'key', k: 'pagedown', mods: ['shift'] },
      { t: 'key', k: 'up', mods: [] },
    ]);
    assert.equal(await page.locator('.mod.on').count(), 0, 'sticky modifiers act once');

    // two characters at once with Ctrl on: text, and Ctrl stays on
    si.messages.length = 0;
    await page.locator('.mod[data-mod=ctrl]').tap();
    await page.keyboard.insertText('ab');
    await waitFor(() => si.messages.length >= 1);
    assert.deepEqual(si.messages, [{ t: 'text', s: 'ab' }]);
    assert.equal(await page.locator('.mod[data-mod=ctrl].on').count(), 1);
    await page.screenshot({ path: artifact('standin-keyboard.png') });
  } finally {
    await scope.cleanup();
  }
});

test('trackpad gestures, rail, mouse bar and drag lock send their messages; nothing before welcome', async () => {
  const scope = new Scope();
  try {
    // no welcome yet: nothing goes out
    const { si, page } = await open(scope, { welcome: null });
    const touch = await touchDriver(page);
    await page.waitForFunction(() => document.getElementById('stLabel').textContent === 'Pairing securely…');
    await touch.slide(1, [150, 300], [200, 300], 5);
    await touch.tap(150, 300);
    await sleep(300);
    assert.deepEqual(si.messages.map((m) => m.t), ['hello']);
  } finally {
    await scope.cleanup();
  }

  const scope2 = new Scope();
  try {
    const { si, page } = await open(scope2);
    await paired(page);
    const touch = await touchDriver(page);
    const take = () => { const m = si.messages.filter((x) => x.t !== 'hello'); si.messages.length = 0; return m; };
    await sleep(100);
    take();

    await touch.tap(150, 300);
    await sleep(350); // let the tap window pass
    assert.deepEqual(take(), [{ t: 'click', b: 'left' }]);

    await touch.start([1, 120, 300], [2, 200, 300]);
    await touch.end(1, 2);
    await waitFor(() => si.messages.length >= 1);
    assert.deepEqual(take(), [{ t: 'click', b: 'right' }]);

    // two fingers sliding up with natural scrolling: negative dy, whole numbers
    await touch.start([1, 120, 400], [2, 200, 400]);
    for (let y = 390; y >= 340; y -= 10) await touch.move([1, 120, y], [2, 200, y]);
    await touch.end(1, 2);
    await sleep(200);
    const sc = take();
    assert.ok(sc.length >= 3 && sc.every((m) => m.t === 'scroll' && m.dx === 0 && m.dy < 0 && Number.isInteger(m.dy)), JSON.stringify(sc));
    assert.equal(sc.reduce((a, m) => a + m.dy, 0), -60);

    const rail = await page.locator('#rail').boundingBox();
    const rx = rail.x + rail.width / 2;
    await touch.start([3, rx, 400]);
    await touch.move([3, rx, 420]);
    await touch.end(3);
    await sleep(200);
    assert.deepEqual(take(), [{ t: 'scroll', dx: 0, dy: 26 }]);

    for (const id of ['#bLeft', '#bMid', '#bRight', '#bDrag', '#bDrag']) await page.locator(id).tap();
    await waitFor(() => si.messages.length >= 5);
    assert.deepEqual(take(), [
      { t: 'click', b: 'left' }, { t: 'click', b: 'middle' }, { t: 'click', b: 'right' },
      { t: 'down', b: 'left' }, { t: 'up', b: 'left' },
    ]);

    await page.screenshot({ path: artifact('standin-trackpad.png') });
  } finally {
    await scope2.cleanup();
  }
});

test('welcome toasts: saved on a persistent link, remember-mode note otherwise; reconnects once', async () => {
  const scope = new Scope();
  try {
    const { si, page } = await open(scope, {}, { path: '/r/ABC234', hash: undefined });
    await paired(page);
    await page.waitForSelector('#toast:not([hidden])');
    assert.match(await page.locator('#toast').textContent(), /remember mode/);
    assert.equal(await page.locator('#hostName').textContent(), 'studio-pc');

    // a dropped connection comes back by itself once
    si.dropAll();
    await page.waitForFunction(() => document.getElementById('stLabel').textContent === 'Reconnecting…');
    await waitFor(() => si.messages.filter((m) => m.t === 'hello').length === 2, { what: 'second hello' });
    await paired(page);
  } finally {
    await scope.cleanup();
  }
});

test('desktop offer: shown on a wide mouse-only window, gone for good after "Stay here"; never on a phone', async () => {
  const scope = new Scope();
  try {
    const si = await startStandIn();
    scope.add(() => si.close());
    const { page } = await launchPhone(scope, { touch: false, width: 1280, height: 800 });
    await page.goto(`${si.origin}/r/abc234#k=${si.keyText}`);
    await page.waitForSelector('#deskOffer:not([hidden])');
    assert.equal(await page.locator('#deskOffer span').first().textContent(), 'On a computer? The desktop remote gives you the screen, your mouse and your keyboard.');
    const [req] = await Promise.all([
      page.waitForRequest((r) => r.isNavigationRequest()),
      page.locator('#deskOpen').click(),
    ]);
    assert.equal(new URL(req.url()).pathname, '/d/abc234');
    await page.goto(`${si.origin}/r/abc234#k=${si.keyText}`);
    await page.locator('#deskStay').click();
    assert.equal(await page.locator('#deskOffer').count(), 0);
    await page.reload();
    await page.waitForFunction(() => document.getElementById('stLabel').textContent !== '…');
    assert.equal(await page.locator('#deskOffer:not([hidden])').count(), 0);

    const phone = await launchPhone(scope);
    await phone.page.goto(`${si.origin}/#k=${si.keyText}`);
    await paired(phone.page);
    assert.equal(await phone.page.locator('#deskOffer:not([hidden])').count(), 0);
  } finally {
    await scope.cleanup();
  }
});

test('offline worker: the home page opens from the cache without a network', async () => {
  const scope = new Scope();
  try {
    const si = await startStandIn();
    scope.add(() => si.close());
    const { ctx, page } = await launchPhone(scope);
    await page.goto(`${si.origin}/r/`);
    await page.waitForFunction(() => navigator.serviceWorker.ready.then(() => true));
    assert.deepEqual(await page.evaluate(() => caches.keys()), ['qv-pwa-v15']);
    await page.reload(); // now controlled: the shell goes through the worker
    await page.waitForFunction(() => !!navigator.serviceWorker.controller);
    await ctx.setOffline(true);
    await page.goto(`${si.origin}/r/?src=pwa`);
    await page.waitForSelector('#home:not([hidden])');
    assert.ok(await page.evaluate(() => document.body.classList.contains('mode-home')));
  } finally {
    await scope.cleanup();
  }
});
