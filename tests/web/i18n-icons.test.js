'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { makeContext, load } = require('./harness');

function i18n({ cookie = '', language = 'en-US', relayHost = '', url } = {}) {
  const { ctx } = makeContext({ cookie, language, url });
  ctx.QVConfig = { relayHost };
  load(ctx, 'js/i18n.js');
  return ctx.QVI18n;
}

test('language: the vd-lang cookie first, then the browser language', () => {
  const cases = [
    // cookie, browser language, chosen
    ['', 'en-US', 'en'],
    ['', 'fr-CA', 'fr'],
    ['vd-lang=fr', 'en-US', 'fr'],
    ['theme=dark; vd-lang=en', 'fr-FR', 'en'],
    ['vd-lang=de', 'fr-FR', 'fr'], // names no locale of ours
    ['vd-lang=french', 'en-GB', 'en'], // not two word characters
    ['xvd-lang=fr', 'en-GB', 'en'],
  ];
  for (const [cookie, language, want] of cases) assert.equal(i18n({ cookie, language }).lang, want, `${cookie} / ${language}`);
});

test('string table: same keys in both locales, French really translated, lookups fall back', () => {
  const I = i18n({ cookie: 'vd-lang=fr' });
  const { en, fr } = I._table;
  assert.equal(Object.keys(en).length, 98);
  assert.deepEqual(Object.keys(fr).sort(), Object.keys(en).sort());
  for (const k of Object.keys(en)) assert.ok(typeof fr[k] === 'string' && fr[k].length > 0, k);
  assert.equal(I.t('paired'), 'Connecté');
  assert.equal(I.t('closed'), 'Déconnecté');
  assert.equal(I.t('q_med'), 'Équilibré');
  assert.equal(I.t('shift'), 'Maj');
  assert.equal(I.t('esc'), 'Échap');
  delete fr.err_full;
  assert.equal(I.t('err_full'), 'This room is full.', 'missing French falls back to English');
  assert.equal(I.t('no_such_key'), 'no_such_key');
});

test('the example pairing link uses the configured relay host, else the page\'s own', () => {
  assert.equal(i18n({ relayHost: 'relay.example.org' }).t('add_paste_ph'), 'https://relay.example.org/r/…#k=…');
  const own = i18n({ url: 'https://relay.here:8443/r/', cookie: 'vd-lang=fr' });
  assert.equal(own.t('add_paste_ph'), 'https://relay.here:8443/r/…#k=…');
});

test('icons: fifteen line drawings on a 24 grid; unknown names draw nothing', () => {
  const { ctx } = makeContext();
  load(ctx, 'js/icons.js');
  const I = ctx.QVIcon;
  const names = ['cursor', 'keyboard', 'sliders', 'vol', 'voldown', 'mute', 'play', 'prev', 'next', 'lock', 'warn', 'plug', 'monitor', 'sun', 'sundim'];
  assert.deepEqual([...I.names].sort(), [...names].sort());
  for (const n of names) {
    const s = I.svg(n);
    assert.match(s, /^<svg viewBox="0 0 24 24"[^>]*fill="none"[^>]*stroke="currentColor"[^>]*stroke-width="1.7"[^>]*stroke-linecap="round"[^>]*stroke-linejoin="round"[^>]*aria-hidden="true"/);
    assert.match(s, /<(path|rect|circle)/, n);
  }
  assert.match(I.svg('play', 2.2), /stroke-width="2.2"/);
  assert.doesNotMatch(I.svg('nope'), /<(path|rect|circle)/);
});
