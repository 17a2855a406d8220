// The road of a stream through the real executable: the page asks the bridge
// for a track, misses and plays the stand-in's stream while the shell stores
// it; the next time the bridge answers the cached file on the loopback file
// endpoint, which plays and seeks without another request to the service.
import { test, before, after } from './limits.mjs';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { readdir, readFile } from 'node:fs/promises';
import path from 'node:path';
import { waitFor } from './harness.mjs';
import { playInPage } from './page-audio.mjs';
import { startStandinClient, fetchFromStandin } from './standin-client.mjs';

const MAX_CACHE_BYTES = 12884901888;

let sc;
let client;
let track;
let cachedPath;

const sha256 = (text) => createHash('sha256').update(text, 'utf8').digest('hex');
const listCache = async () => (await readdir(sc.folders.audioCache).catch(() => [])).sort();
// The shell's own stream downloads; the web view's media requests say they are for audio.
const shellDownloads = () => sc.streamRequests().filter((e) => e.headers['sec-fetch-dest'] === undefined);

const playFrom = (src, at = null) => playInPage(client, src, at);

const resolveStream = (t) => client.evalJs(`window.NUVRAMusicDesktop.resolveStream(${JSON.stringify(t)})`);

before(async () => {
  sc = await startStandinClient({ signedIn: true });
  client = sc.client;
  // The record the page hands to the bridge: its stored track, the wire id and the remote stream.
  track = { id: 'h1', source: 'hitmos', title: 'Группа крови', artist: 'Кино', trackId: 'hitmos:h1', url: sc.streamUrl('hitmos', 'h1') };
});

after(async () => {
  await sc?.close();
});

test('the page reaches the stand-in through the bridge as the signed-in test user', async () => {
  const r = await client.evalBody(`
    const d = window.NUVRAMusicDesktop;
    const me = await fetch(d.apiRoot + 'api/me', { headers: { authorization: 'Bearer ' + d.savedToken } });
    return { apiRoot: d.apiRoot, token: d.savedToken, status: me.status, user: await me.json() };`);
  assert.deepEqual(r, {
    apiRoot: sc.apiRoot,
    token: sc.standin.service.defaultToken,
    status: 200,
    user: { id: 'u-standin', username: 'Тестер', avatar: null },
  });
});

test('a miss answers the remote stream, which plays from the stand-in, while the shell stores it', async () => {
  assert.deepEqual(await listCache(), []);
  assert.equal(await resolveStream(track), track.url);

  // What the page does on a miss: play the remote address (the web view trusts the stand-in).
  const remote = await playFrom(track.url);
  assert.equal(remote.error, undefined, JSON.stringify(remote));
  assert.ok(Math.abs(remote.duration - 6) < 0.1, `duration ${remote.duration}`);
  assert.ok(sc.streamRequests().some((e) => e.headers['sec-fetch-dest'] === 'audio'), 'the web view played the remote stream');

  // The bridge's warm_stream, fired without waiting, leaves one finished file named by the key.
  const name = `${sha256('hitmos:h1')}.mp3`;
  await waitFor(async () => {
    const files = await listCache();
    return files.length === 1 && files[0] === name;
  }, { timeout: 20000, message: `${name} in the audio cache` });
  cachedPath = path.join(sc.folders.audioCache, name);
  assert.equal(shellDownloads().length, 1, 'one download by the shell');
  const expected = await fetchFromStandin(sc.standin, '/api/stream/hitmos/h1');
  assert.ok((await readFile(cachedPath)).equals(expected.body), 'the cached file holds the whole stream');
});

test('the next resolveStream answers the cached file on the loopback endpoint, which plays and seeks with no further request', async () => {
  assert.ok(cachedPath, 'the previous step stored the stream');
  const before = sc.streamRequests().length;

  const answer = await resolveStream(track);
  assert.match(answer, /^http:\/\/127\.0\.0\.1:\d+\/[^/]+\//);
  assert.equal(answer, await client.evalJs(`window.__NUVRA_SHELL__.convertFileSrc(${JSON.stringify(cachedPath)})`));

  const plain = await playFrom(answer);
  assert.equal(plain.error, undefined, JSON.stringify(plain));
  assert.ok(Math.abs(plain.duration - 6) < 0.1, `duration ${plain.duration}`);
  assert.ok(plain.now >= plain.start + 0.3);

  const seeked = await playFrom(answer, 4);
  assert.equal(seeked.error, undefined, JSON.stringify(seeked));
  assert.ok(seeked.start >= 3.9 && seeked.start <= 4.1, `started at ${seeked.start}`);
  assert.ok(seeked.now > 4.2, `played on from the seek point: ${seeked.now}`);

  // warmTrack after the start finds the file: null, and no download either.
  assert.equal(await client.evalJs(`window.NUVRAMusicDesktop.warmTrack(${JSON.stringify(track)})`), null);
  assert.equal(sc.streamRequests().length, before, 'no stream request after the cache hit');
  assert.deepEqual(await listCache(), [path.basename(cachedPath)]);
});

test('cacheStatus reports the entry, its keys in the order entries, bytes, maxBytes, directory', async () => {
  const size = (await readFile(cachedPath)).length;
  // The channel's own text, before any parsing, and the object the bridge hands over.
  const raw = await client.evalBody(`
    const r = await fetch('ipc://localhost/cache_status', { method: 'POST', body: '{}' });
    return { status: r.status, text: await r.text() };`);
  assert.equal(raw.status, 200);
  assert.equal(
    raw.text,
    JSON.stringify({ entries: 1, bytes: size, maxBytes: MAX_CACHE_BYTES, directory: sc.folders.audioCache }),
  );
  const viaBridge = await client.evalBody(`
    const s = await window.NUVRAMusicDesktop.cacheStatus();
    return { keys: Object.keys(s), s };`);
  assert.deepEqual(viaBridge.keys, ['entries', 'bytes', 'maxBytes', 'directory']);
  assert.deepEqual(viaBridge.s, { entries: 1, bytes: size, maxBytes: MAX_CACHE_BYTES, directory: sc.folders.audioCache });
});

test('a stream on a host that is neither the service nor the community host is refused before any request', async () => {
  const port = sc.standin.port;
  const before = sc.standin.log.entries.length;
  // [url, answer]: "localhost" reaches the same stand-in, yet it is not the service host.
  const cases = [
    [`https://localhost:${port}/api/stream/hitmos/h2`, 'stream_host_not_allowed'],
    ['https://cdn.hitmos.me/api/stream/hitmos/h2', 'stream_host_not_allowed'],
    [`https://127.0.0.1.example/api/stream/hitmos/h2`, 'stream_host_not_allowed'],
    [`http://127.0.0.1:${port}/api/stream/hitmos/h2`, 'stream_protocol_not_allowed'],
  ];
  for (const [url, expected] of cases) {
    const t = { ...track, id: 'h2', trackId: 'hitmos:h2', url };
    const outcome = await client.evalBody(`
      try { return { ok: true, value: await window.NUVRAMusicDesktop.warmTrack(${JSON.stringify(t)}) }; }
      catch (e) { return { ok: false, error: e }; }`);
    assert.deepEqual(outcome, { ok: false, error: expected }, url);
  }
  assert.equal(sc.standin.log.entries.length, before, 'no request reached the stand-in');
  assert.deepEqual(await listCache(), [path.basename(cachedPath)]);
});

test('clear_audio_cache empties the folder; the track misses again', async () => {
  assert.deepEqual(await client.invoke('clear_audio_cache'), { ok: true, value: null });
  assert.deepEqual(await listCache(), []);
  assert.deepEqual(await client.invoke('cached_stream', { trackId: track.trackId, url: track.url }), { ok: true, value: null });
  const status = await client.evalJs('window.NUVRAMusicDesktop.cacheStatus()');
  assert.deepEqual(status, { entries: 0, bytes: 0, maxBytes: MAX_CACHE_BYTES, directory: sc.folders.audioCache });
});

test('a stream that ends only with its connection is never stored, however it closes', async () => {
  const t = { ...track, id: 'h3', trackId: 'hitmos:h3', url: sc.streamUrl('hitmos', 'h3') };
  const route = 'api/stream/hitmos/h3';
  const whole = (await fetchFromStandin(sc.standin, '/' + route)).body;
  const warm = () => client.invoke('warm_stream', { trackId: t.trackId, url: t.url });
  const before = await listCache();

  // All the bytes dropped without close_notify, and all of them closed
  // cleanly: neither can be told from a track that a relay cut short.
  for (const fault of [
    { closeDelimited: true, closeAfterBytes: whole.length, times: 1 },
    { closeDelimited: true, times: 1 },
  ]) {
    sc.standin.setFault(route, fault);
    assert.deepEqual(await warm(), { ok: false, error: 'stream_end_unconfirmed' }, JSON.stringify(fault));
    assert.deepEqual(await listCache(), before, JSON.stringify(fault));
    assert.deepEqual(await client.invoke('cached_stream', { trackId: t.trackId, url: t.url }), { ok: true, value: null });
  }

  // The same track with its length declared is stored whole.
  assert.deepEqual(await warm(), { ok: true, value: null });
  const name = `${sha256('hitmos:h3')}.mp3`;
  assert.deepEqual(await listCache(), [...before, name].sort());
  assert.ok((await readFile(path.join(sc.folders.audioCache, name))).equals(whole));
});

test('a stream sent with a transfer coding other than chunked is refused, and nothing is stored', async () => {
  const t = { ...track, id: 'h4', trackId: 'hitmos:h4', url: sc.streamUrl('hitmos', 'h4') };
  const route = 'api/stream/hitmos/h4';
  const warm = () => client.invoke('warm_stream', { trackId: t.trackId, url: t.url });
  const before = await listCache();
  // The client sends no TE header: the coded bytes must not pass for the track.
  for (const transferCodings of [['gzip, chunked'], ['br, chunked'], ['gzip', 'chunked']]) {
    sc.standin.setFault(route, { transferCodings, times: 1 });
    assert.deepEqual(await warm(), { ok: false, error: 'Unrecognized or bad HTTP Content or Transfer-Encoding' },
      JSON.stringify(transferCodings));
    assert.deepEqual(await listCache(), before, JSON.stringify(transferCodings));
    assert.deepEqual(await client.invoke('cached_stream', { trackId: t.trackId, url: t.url }), { ok: true, value: null });
  }
  // Served plainly, the track is stored whole.
  assert.deepEqual(await warm(), { ok: true, value: null });
  const whole = (await fetchFromStandin(sc.standin, '/' + route)).body;
  assert.ok((await readFile(path.join(sc.folders.audioCache, `${sha256('hitmos:h4')}.mp3`))).equals(whole));
});
