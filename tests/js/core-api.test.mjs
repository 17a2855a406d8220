// The page's service calls against the stand-in service on loopback.
import { test, before, after, beforeEach } from './limits.mjs';
import assert from 'node:assert/strict';
import { startStandin } from '../standin/server.mjs';
import * as env from '../../ui/src/core/env.js';
import * as api from '../../ui/src/core/api.js';

let standin;
let token;

before(async () => {
  standin = await startStandin({ https: false });
});
after(() => standin.close());
beforeEach(() => {
  standin.clearFaults();
  standin.log.clear();
  token = standin.service.issueToken({ id: `u-${Math.random()}`, username: 'api' });
  // The desktop window: page on the app scheme, service at the bridge's root.
  env.initEnvironment(
    { location: { href: 'nuvramusic://localhost/index.html' }, NUVRAMusicDesktop: { apiRoot: `${standin.origin}/` } },
    'nuvramusic://localhost/js/app.js',
  );
});

const requests = (pred) => standin.log.filter((e) => e.kind === 'http' && pred(e));

test('ids that climb out of a playlist never reach the account endpoint', async () => {
  const me = standin.service.userForToken(token);
  for (const id of ['../../me', '..%2F..%2Fme', '%2e%2e/%2e%2e/me']) {
    await assert.rejects(api.deletePlaylist(token, id), /Account request failed: 404/, id);
  }
  for (const id of ['..', '.', '']) {
    await assert.rejects(api.deletePlaylist(token, id), /Invalid path segment/, JSON.stringify(id));
  }
  assert.equal(requests((e) => e.path === 'api/me').length, 0);
  assert.equal(standin.service.userForToken(token), me, 'the account still exists');
});

test('accountRequest refuses paths that resolve outside the account API', async () => {
  for (const path of ['../../me', '../me', '%2e%2e/%2e%2e/me', '.%2E/x', 'a/../../../me']) {
    await assert.rejects(api.accountRequest(token, path, { method: 'DELETE' }), /refused/, path);
  }
  assert.equal(standin.log.entries.length, 0, 'nothing was sent');
  await assert.rejects(api.accountRequest('', 'state'), /Account is unavailable/);
});

test('account answers: empty body is null, failures carry the status', async () => {
  assert.equal(await api.putProfileState(token, { favorites: [], history: [], preferences: ['рок'], queries: [] }), null);
  const loaded = await api.getProfileState(token);
  assert.deepEqual(loaded.state.preferences, ['рок']);
  const put = requests((e) => e.method === 'PUT')[0];
  assert.equal(put.headers['content-type'], 'application/json');
  assert.equal(put.headers.authorization, `Bearer ${token}`);

  standin.setFault('GET api/nuvramusic/state', { status: 503, times: 1 });
  await assert.rejects(api.getProfileState(token), (err) => err.status === 503 && /Account request failed: 503/.test(err.message));
  standin.setFault('GET api/nuvramusic/state', { badJson: true, times: 1 });
  await assert.rejects(api.getProfileState(token), SyntaxError);
  await assert.rejects(api.getProfileState('wrong-token'), /401/);
});

test('playlists: create, add, remove with encoded source and id', async () => {
  const { playlist } = await api.createPlaylist(token, { name: 'Мой / плейлист', coverUrl: null });
  const track = { id: 'a/b c:d', source: 'hitmos', title: 'T', artist: 'A', savedAt: 5 };
  await api.addPlaylistTrack(token, playlist.id, track);
  let opened = await api.getPlaylist(token, playlist.id);
  assert.equal(opened.tracks.length, 1);
  assert.equal(opened.tracks[0].savedAt, undefined, 'the stored form travels');
  await api.removePlaylistTrack(token, playlist.id, 'hitmos', 'a/b c:d');
  opened = await api.getPlaylist(token, playlist.id);
  assert.equal(opened.tracks.length, 0);
  const del = requests((e) => e.method === 'DELETE')[0];
  assert.match(del.path, /tracks\/hitmos\/a%2Fb%20c%3Ad$/);
});

test('the token goes only to the service roots', async () => {
  await api.fetchMe(token);
  assert.equal(requests((e) => e.path === 'api/me')[0].headers.authorization, `Bearer ${token}`);
  assert.throws(() => api.bearerHeaders('https://elsewhere.example/api/me', token), /only sent to the service/);
  assert.equal(api.bearerHeaders('https://elsewhere.example/x', '').has('authorization'), false);
  await api.searchTracks('кино');
  assert.equal(requests((e) => e.path === 'api/search')[0].headers.authorization, undefined);
});

test('query values are encoded and album ids are one segment', async () => {
  const q = 'AC/DC & friends?#1';
  await api.searchTracks(q, { limit: 10, sources: 'downloadmusicvk' });
  const entry = requests((e) => e.path === 'api/search')[0];
  assert.deepEqual(entry.query, { q, limit: '10', sources: 'downloadmusicvk' });
  const album = await api.fetchAlbum('alb/slash id');
  assert.equal(album.status, 200);
  assert.equal((await album.json()).tracks.length, 3);
  assert.equal(api.searchStreamUrl('a b'), `${standin.origin}/api/search/stream?q=a%20b&limit=30`);
  assert.equal(api.coverProxyUrl('https://cdn.hitmos.me/x.png?a=1'), `${standin.origin}/api/cover?url=https%3A%2F%2Fcdn.hitmos.me%2Fx.png%3Fa%3D1`);
  assert.equal(api.steamSignInUrl(), `${standin.origin}/auth/steam?return=music`);
});

test('discovery is aborted by the caller', async () => {
  standin.setFault('POST api/discovery', { delayMs: 400 });
  const caller = new AbortController();
  const pending = api.postDiscovery({ artists: [] }, { signal: caller.signal });
  caller.abort();
  await assert.rejects(pending, (err) => err.name === 'AbortError');
  standin.clearFaults();
  const res = await api.postDiscovery({ artists: [], excludeArtists: ['justice'], page: 0 });
  const { groups } = await res.json();
  assert.ok(groups.length > 0);
  assert.ok(groups.every((g) => g.items.every((t) => t.artist !== 'Justice')));
});

test('warm-up sends at most twelve tracks with four fields, as keep-alive', async () => {
  const tracks = Array.from({ length: 20 }, (_, i) => ({ id: `${i}`, source: 'hitmos', title: 't', artist: 'a', coverUrl: 'x' }));
  const res = await api.warmTracks(tracks);
  assert.equal(res.status, 202);
  const body = requests((e) => e.path === 'api/warm')[0].json();
  assert.equal(body.tracks.length, 12);
  assert.deepEqual(Object.keys(body.tracks[0]), ['source', 'id', 'title', 'artist']);
});

test('sign-in calls go under API_ROOT with their bodies', async () => {
  const start = await (await api.startQrSignIn()).json();
  assert.match(start.qr_svg, /^<svg/);
  assert.equal(requests((e) => e.path === 'api/auth/qr/start')[0].body, '{}');
  standin.service.qr.approve(start.code);
  assert.equal((await (await api.qrSignInStatus(start.code, start.poll)).json()).status, 'approved');
  standin.service.qr.complete(start.code);
  assert.match((await (await api.qrSignInStatus(start.code, start.poll)).json()).token, /^tok-/);
  assert.equal((await (await api.psnSignIn({ online_id: 'tester', pin: '0000' })).json()).error, 'bad_pin');
  assert.ok((await (await api.nintendoSignIn({ friend_code: 'SW-1234-5678-9012', name: 'Tester', pin: '1234' })).json()).token);
  const del = await api.deleteMe(token);
  assert.equal(del.status, 204);
  assert.equal((await api.fetchMe(token)).status, 401);
});
