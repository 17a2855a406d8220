import { test } from './limits.mjs';
import assert from 'node:assert/strict';
import * as env from '../../ui/src/core/env.js';

const fakeWindow = (href, extra = {}) => ({ location: { href }, ...extra });

test('host flags per mode', () => {
  const cases = [
    [fakeWindow('https://m.example/'), [false, false, false, false]],
    [fakeWindow('https://m.example/?embed=1'), [true, false, false, true]],
    [fakeWindow('https://m.example/?embed=true'), [false, false, false, false]],
    [fakeWindow('https://m.example/', { NUVRAMusicNative: {} }), [false, true, false, true]],
    [fakeWindow('nuvramusic://localhost/index.html', { NUVRAMusicDesktop: {} }), [false, false, true, false]],
  ];
  for (const [win, expected] of cases) {
    const f = env.detectHost(win);
    assert.deepEqual([f.EMBEDDED, f.NATIVE_HOST, f.DESKTOP_HOST, f.DELEGATED], expected, win.location.href);
  }
});

test('UI language: lang=en in any case, otherwise Russian', () => {
  const cases = [['?lang=en', 'en'], ['?lang=EN', 'en'], ['?lang=de', 'ru'], ['', 'ru'], ['?lang=', 'ru']];
  for (const [query, lang] of cases) assert.equal(env.uiLanguage(`https://m.example/${query}`), lang, query);
});

test('appUrl under the bridge root and under the page folder', () => {
  env.initEnvironment(
    fakeWindow('nuvramusic://localhost/index.html', { NUVRAMusicDesktop: { apiRoot: 'https://music.example/' } }),
    'nuvramusic://localhost/js/app.js?v=1',
  );
  assert.equal(env.appUrl('api/me'), 'https://music.example/api/me');
  assert.equal(env.appUrl('///api/me'), 'https://music.example/api/me');
  assert.equal(env.assetUrl('assets/nuvramusic-icon.png'), 'nuvramusic://localhost/assets/nuvramusic-icon.png');
  assert.equal(env.API_ROOT, 'https://music.example/');
  assert.equal(env.PROFILE_API, 'https://music.example/api/nuvramusic/state');
  assert.equal(env.DESKTOP_HOST, true);

  env.initEnvironment(fakeWindow('https://site.example/music/index.html?lang=en'), 'https://site.example/music/js/app.js');
  assert.equal(env.appUrl('api/me'), 'https://site.example/music/api/me');
  assert.equal(env.appUrl('/api/me'), 'https://site.example/music/api/me', 'leading slashes keep the folder');
  assert.equal(env.appUrl(undefined), 'https://site.example/music/');
  assert.equal(env.apiUrl('api/me'), 'https://site.example/api/me', 'the sign-in root is the origin');
  assert.equal(env.UI_LANG, 'en');
});

test('a bridge root without its slash keeps its folder; a bad one is ignored', () => {
  env.initEnvironment(
    fakeWindow('nuvramusic://localhost/', { NUVRAMusicDesktop: { apiRoot: 'https://h.example/music' } }),
    'nuvramusic://localhost/js/app.js',
  );
  assert.equal(env.appUrl('api/me'), 'https://h.example/music/api/me');
  env.initEnvironment(
    fakeWindow('https://p.example/', { NUVRAMusicDesktop: { apiRoot: 'javascript:alert(1)' } }),
    'https://p.example/js/app.js',
  );
  assert.equal(env.APP_ROOT, 'https://p.example/');
});

test('the token may travel only to the service roots', () => {
  env.initEnvironment(
    fakeWindow('nuvramusic://localhost/index.html', { NUVRAMusicDesktop: { apiRoot: 'https://music.example/' } }),
    'nuvramusic://localhost/js/app.js',
  );
  const cases = [
    ['https://music.example/api/me', true],
    ['https://music.example.evil/api/me', false],
    ['http://music.example/api/me', false],
    ['https://other.example/api/me', false],
    ['nuvramusic://localhost/x', false],
    ['not a url', false],
  ];
  for (const [url, allowed] of cases) assert.equal(env.mayCarryToken(url), allowed, url);
});
