// A cached copy that the desktop's engine cannot play, in the real test client
// under Xvfb against the stand-in: WebKit's media stack, not chromium's, turns
// the copy down, so this road is tested in the real window.
//
// The copy is broken in place (a disk fault, or a file stored by an older
// build), and the song has no other copy, so a recovery would find the same
// one again: the track plays from the service all the same, without a
// message, and the shell replaces the copy with the whole stream.
import { test, before, after, afterEach } from './limits.mjs';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { readdir, readFile, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { gzipSync } from 'node:zlib';
import { RECORD_TOASTS, playerFacts } from './page-audio.mjs';
import { waitFor } from './harness.mjs';
import { startStandinClient, fetchFromStandin } from './standin-client.mjs';

// Songs of which the stand-in holds one copy only.
const STAR = { id: 'hitmos:h2', query: 'Кино Звезда', title: 'Звезда по имени Солнце' };
const ONE_MORE_TIME = { id: 'hitmos:h5', query: 'Daft Punk One More Time', title: 'One More Time' };

const BROKEN = [
  { name: 'bytes that no decoder takes, the size unchanged', track: STAR, damage: (whole) => Buffer.alloc(whole.length, 'Z') },
  // What a stream sent with a transfer coding other than chunked left behind.
  { name: 'the gzip of the track', track: ONE_MORE_TIME, damage: (whole) => gzipSync(whole) },
];

let sc;
let client;

before(async () => {
  sc = await startStandinClient();
  client = sc.client;
  // Every message the toast shows, in order.
  await client.evalBody(`
    ${RECORD_TOASTS}
    return true;`);
});

after(async () => {
  await sc?.close();
});

afterEach(async () => {
  await client.evalBody(`document.getElementById('audio').pause(); return true;`).catch(() => {});
});

const streamPath = (id) => `api/stream/${id.replace(':', '/')}`;
const keyOf = (id) => createHash('sha256').update(id, 'utf8').digest('hex');
// The web view's own requests for a stream, and the shell's downloads (which send no fetch metadata).
const pageRequests = (id) => sc.streamRequests().filter((e) => e.path === streamPath(id) && e.headers['sec-fetch-dest'] !== undefined);
const shellDownloads = (id) => sc.streamRequests().filter((e) => e.path === streamPath(id) && e.headers['sec-fetch-dest'] === undefined);
// The finished files the cache holds for a track.
const copiesOf = async (id) => (await readdir(sc.folders.audioCache)).filter((n) => n.startsWith(keyOf(id)) && !n.endsWith('.part'));

async function play(track) {
  await client.evalBody(`
    window.__toasts.length = 0;
    const input = document.getElementById('searchInput');
    input.value = ${JSON.stringify(track.query)};
    document.getElementById('searchForm').requestSubmit();
    return true;`);
  const row = `document.querySelector('#searchResults .track-row[data-track-id=${JSON.stringify(track.id)}] .row-play')`;
  await waitFor(() => client.evalJs(`${row} !== null`), { timeout: 20000, message: `the row of ${track.title}` });
  await client.evalBody(`${row}.click(); return true;`);
}

for (const { name, track, damage } of BROKEN) {
  test(`a cached copy holding ${name} is not played again: the track plays from the service and the copy is replaced`, async () => {
    const remote = sc.streamUrl(...track.id.split(':'));
    const whole = (await fetchFromStandin(sc.standin, `/${streamPath(track.id)}`)).body;
    const copy = path.join(sc.folders.audioCache, `${keyOf(track.id)}.mp3`);
    await writeFile(copy, damage(whole));
    // The shell answers that copy for the track.
    assert.deepEqual(await client.invoke('cached_stream', { trackId: track.id, url: remote }), { ok: true, value: copy });
    const downloads = shellDownloads(track.id).length;

    await play(track);
    let last = null;
    await waitFor(async () => {
      last = await playerFacts(client, '{ toasts: window.__toasts.slice() }');
      return last.playing && !last.paused && last.time > 0.5 && last.title === track.title;
    }, { timeout: 60000, interval: 200, message: `${track.title} to play` }).catch((e) => {
      throw new Error(`${e.message}: ${JSON.stringify(last)}`);
    });
    assert.ok(last.src.startsWith(remote), `plays the service's stream: ${last.src}`);
    assert.ok(pageRequests(track.id).length >= 1, 'the web view asked the service');
    assert.deepEqual(last.toasts, [], 'a broken copy needs no message');

    // The shell fetched the track anew in place of the broken copy.
    await waitFor(async () => {
      const names = await copiesOf(track.id);
      return names.length === 1 && (await readFile(path.join(sc.folders.audioCache, names[0]))).equals(whole);
    }, { timeout: 30000, message: 'the whole stream in place of the broken copy' });
    assert.equal(shellDownloads(track.id).length, downloads + 1, 'one download by the shell');
  });
}
