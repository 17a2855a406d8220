import { test } from './limits.mjs';
import assert from 'node:assert/strict';
import { safeStreamUrlFor, withQueryParameter, playbackStreamUrlFor } from '../../ui/src/playback/stream-url.js';

const API = 'https://music.nuvraclub.com/';
const APP_PAGE = 'nuvramusic://localhost/index.html';
const T = 'title=%D0%9A%D1%83%D0%BA%D1%83%D1%88%D0%BA%D0%B0';
const A = 'artist=%D0%9A%D0%B8%D0%BD%D0%BE';
const track = (streamUrl, extra = {}) => ({ id: 'z2', source: 'zaycev', title: 'Кукушка', artist: 'Кино', streamUrl, ...extra });

test('title and artist are added without touching the other query bytes', () => {
  const table = [
    ['/api/stream/zaycev/z2', `${API}api/stream/zaycev/z2?${T}&${A}`],
    // a signed address: base64 "+", "/" and "=" and the parameter order survive
    ['/api/stream/zaycev/z2?sig=ab+c/d==&exp=17&a=%2F', `${API}api/stream/zaycev/z2?sig=ab+c/d==&exp=17&a=%2F&${T}&${A}`],
    ['/api/stream/zaycev/z2?b=2&a=1&a=3', `${API}api/stream/zaycev/z2?b=2&a=1&a=3&${T}&${A}`],
    // a non-empty title stays, an empty one is filled in place
    ['/api/stream/zaycev/z2?title=Own&x=1', `${API}api/stream/zaycev/z2?title=Own&x=1&${A}`],
    ['/api/stream/zaycev/z2?title=&x=1&title', `${API}api/stream/zaycev/z2?${T}&x=1&${A}`],
    ['/api/stream/zaycev/z2?artist=%D0%9A&sig=q%3D', `${API}api/stream/zaycev/z2?artist=%D0%9A&sig=q%3D&${T}`],
    // a fragment is dropped, "/music" re-rooted
    ['https://nuvraclub.com/music/api/stream/zaycev/z2?s=1#f', `${API}api/stream/zaycev/z2?s=1&${T}&${A}`],
    ['/api/stream/zaycev/z2?', `${API}api/stream/zaycev/z2?${T}&${A}`],
  ];
  for (const [streamUrl, want] of table) {
    assert.equal(safeStreamUrlFor(track(streamUrl), APP_PAGE, API), want, streamUrl);
  }
});

test('a track without title or artist gets no empty parameters', () => {
  assert.equal(
    safeStreamUrlFor(track('/api/stream/x/1?s=1', { title: '', artist: null }), APP_PAGE, API),
    `${API}api/stream/x/1?s=1`,
  );
  assert.equal(withQueryParameter('https://h/a?x=1#frag', 'title', 'T T'), 'https://h/a?x=1&title=T%20T#frag');
  assert.equal(withQueryParameter('https://h/a?title=+', 'title', 'T'), 'https://h/a?title=+', 'a "+" is a space, not empty');
});

test('stream addresses the page does not accept are refused', () => {
  for (const streamUrl of ['', null, 'https://evil.example/api/stream/x', '/api/cover?url=x', '/api/stream/../me',
    '/api/stream/%2e%2e/me', 'https://nuvraclub.com/api/stream/x', 'nuvramusic://other/api/stream/x']) {
    assert.throws(() => safeStreamUrlFor(track(streamUrl), APP_PAGE, API), /Invalid stream URL/, String(streamUrl));
  }
});

test('the desktop bridge answer is used when non-empty, the remote address otherwise', async () => {
  const remote = `${API}api/stream/zaycev/z2?${T}&${A}`;
  const calls = [];
  const bridge = (answer) => ({
    async resolveStream(payload) {
      calls.push(payload);
      if (answer instanceof Error) throw answer;
      return answer;
    },
  });
  const t = track('/api/stream/zaycev/z2', { smartRecommendation: true, durationSeconds: '5' });
  assert.equal(await playbackStreamUrlFor(t, remote, bridge('nuvrafile://localhost/cache/abc')), 'nuvrafile://localhost/cache/abc');
  assert.equal(await playbackStreamUrlFor(t, remote, bridge('')), remote);
  assert.equal(await playbackStreamUrlFor(t, remote, bridge(null)), remote);
  assert.equal(await playbackStreamUrlFor(t, remote, bridge(new Error('cache_lock_failed'))), remote);
  assert.equal(await playbackStreamUrlFor(t, remote, null), remote);
  assert.equal(await playbackStreamUrlFor(t, remote, {}), remote);
  assert.deepEqual(Object.keys(calls[0]), ['id', 'source', 'title', 'artist', 'coverUrl', 'duration', 'durationSeconds',
    'album', 'sourceUrl', 'streamUrl', 'catalogQuery', 'trackId', 'url']);
  assert.equal(calls[0].trackId, 'zaycev:z2');
  assert.equal(calls[0].url, remote);
  assert.equal(calls[0].durationSeconds, 5);
});
