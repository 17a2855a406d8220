import { test } from './limits.mjs';
import assert from 'node:assert/strict';
import {
  normalizePlayerStreamUrl,
  routeSelectedTrack,
  selectRecoveryCandidate,
  sameOrigin,
} from '../../ui/src/algorithms/player-url.js';

const API = 'https://music.nuvraclub.com/';
const APP_PAGE = 'nuvramusic://localhost/index.html';
const WEB_PAGE = 'https://music.nuvraclub.com/index.html';

test('stream addresses accepted and re-rooted at the API root', () => {
  const table = [
    ['/api/stream/x?y=1', WEB_PAGE, `${API}api/stream/x?y=1`],
    ['/music/api/stream/x?y=1', WEB_PAGE, `${API}api/stream/x?y=1`],
    ['https://music.nuvraclub.com/api/stream/abc?sig=a%2Bb', APP_PAGE, `${API}api/stream/abc?sig=a%2Bb`],
    ['https://music.nuvraclub.com:443/api/stream/abc', APP_PAGE, `${API}api/stream/abc`],
    ['https://nuvraclub.com/music/api/stream/z?q=1#frag', APP_PAGE, `${API}api/stream/z?q=1`],
    ['nuvramusic://localhost/api/stream/local', APP_PAGE, `${API}api/stream/local`],
    ['api/stream/rel', WEB_PAGE, `${API}api/stream/rel`],
  ];
  for (const [value, page, want] of table) {
    assert.equal(normalizePlayerStreamUrl(value, page, API), want, value);
  }
});

test('stream addresses refused', () => {
  const table = [
    ['', WEB_PAGE],
    [undefined, WEB_PAGE],
    ['https://nuvraclub.com/api/stream/x', APP_PAGE],
    ['https://evil.example/api/stream/x', APP_PAGE],
    ['http://music.nuvraclub.com/api/stream/x', APP_PAGE],
    ['https://music.nuvraclub.com/api/other/x', APP_PAGE],
    ['/api/stream/%2e%2e/me', WEB_PAGE],
    ['/api/stream/../me', WEB_PAGE],
    ['nuvramusic://evil/api/stream/x', APP_PAGE],
    ['data:audio/mpeg,xx', APP_PAGE],
    ['javascript:alert(1)//api/stream/', APP_PAGE],
    ['nuvramusic:/api/stream/x', 'nuvramusic:/index.html'],
  ];
  for (const [value, page] of table) {
    assert.throws(
      () => normalizePlayerStreamUrl(value, page, API),
      (e) => e.message === 'Invalid stream URL',
      String(value),
    );
  }
  assert.throws(() => normalizePlayerStreamUrl('http://[bad', WEB_PAGE, API), TypeError);
});

test('origins of hostless and custom-scheme addresses never match by "null"', () => {
  assert.equal(sameOrigin(new URL('data:x,1'), new URL('data:y,2')), false);
  assert.equal(sameOrigin(new URL('nuvramusic://localhost/a'), new URL('nuvramusic://other/a')), false);
  assert.equal(sameOrigin(new URL('nuvramusic://localhost/a'), new URL('nuvramusic://localhost/b')), true);
  assert.equal(sameOrigin(new URL('https://a.test:8443/'), new URL('https://a.test/')), false);
});

test('routeSelectedTrack keeps the selection first when the queue lacks it', () => {
  const a = { trackId: 'x:1' };
  const b = { trackId: 'x:2' };
  assert.equal(routeSelectedTrack({}, [a]), null);
  assert.deepEqual(routeSelectedTrack(b, [a, null, b]), { queue: [a, b], index: 1 });
  const sel = { trackId: 'x:9' };
  assert.deepEqual(routeSelectedTrack(sel, [a, b]), { queue: [sel, a, b], index: 0 });
});

test('selectRecoveryCandidate rule by rule', () => {
  const keyOf = (t) => `${t.artist}::${t.title}`;
  const current = { artist: 'a', title: 's', source: 'hitmos' };
  const exactVk = { artist: 'a', title: 's', source: 'downloadmusicvk' };
  const exactOther = { artist: 'a', title: 's', source: 'zaycev' };
  const exactSame = { artist: 'a', title: 's', source: 'hitmos' };
  const anyVk = { artist: 'b', title: 't', source: 'downloadmusicvk' };
  const anyOther = { artist: 'b', title: 't', source: 'zaycev' };
  const anySame = { artist: 'b', title: 't', source: 'hitmos' };
  const table = [
    [[anyVk, exactOther, exactVk], exactVk],
    [[anyVk, exactSame, exactOther], exactOther],
    [[anyOther, exactSame, anyVk], anyVk],
    [[exactSame, anySame, anyOther], anyOther],
    [[anySame, exactSame], exactSame],
    [[anySame, null], anySame],
    [[], null],
  ];
  for (const [items, want] of table) assert.equal(selectRecoveryCandidate(items, current, keyOf), want);
});
