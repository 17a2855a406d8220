// The page's process over many track changes in the real window, against the
// stand-in. Every media element that loads costs the engine a media session
// with a connection of its own to the session bus (its media-player
// registration), given back only when the element is destroyed: however many
// tracks the user switches through, the page's process holds no more
// connections than the elements the player keeps (its player, the cache's
// pre-loading elements and the one the cache is replacing), and the
// neighbours are still pre-loaded.
import { test, before, after } from './limits.mjs';
import assert from 'node:assert/strict';
import { busConnectionsOf, openFilesOf, waitFor, webProcessesOf } from './harness.mjs';
import { startStandinClient } from './standin-client.mjs';
import { TRACKS } from '../standin/fixtures.mjs';

// A list of one artist's long tracks, so that none ends while the test runs.
const ARTIST = 'Долгий Эфир';
const LIST = Array.from({ length: 12 }, (_, i) => ({
  id: `bus-play-${i + 1}`,
  source: 'hitmos',
  title: `Эфир ${i + 1}`,
  artist: ARTIST,
  coverUrl: null,
  duration: '1:00',
  durationSeconds: 60,
  album: null,
  sourceUrl: null,
  streamUrl: `/api/stream/hitmos/bus-play-${i + 1}`,
  catalogQuery: null,
}));
TRACKS.push(...LIST);

const SWITCHES = 24;
// The player's own element, the pre-loading cache's eight and the one it is
// replacing.
const ELEMENTS_KEPT = 1 + 8 + 1;

let sc;
let client;

before(async () => {
  sc = await startStandinClient();
  client = sc.client;
});

after(async () => {
  await sc?.close();
});

const wireId = (track) => `${track.source}:${track.id}`;
const streamPath = (track) => `api/stream/${track.source}/${track.id}`;
// The page's own requests for a track's stream (the shell's downloads send no fetch metadata).
const pageRequestsFor = (track) =>
  sc.streamRequests().filter((e) => e.path === streamPath(track) && e.headers['sec-fetch-dest'] !== undefined);

async function connections() {
  const pages = await webProcessesOf(client.proc.pid);
  assert.equal(pages.length, 1, 'one page process');
  return {
    bus: await busConnectionsOf(client.env.DBUS_SESSION_BUS_ADDRESS, pages),
    files: await openFilesOf(pages[0]),
  };
}

// A click on the track's row; answers once the element plays it: its title
// in the player bar, a new source, the position moving.
function playRow(track) {
  return client.evalBody(`
    const audio = document.getElementById('audio');
    const row = document.querySelector('#searchResults .track-row[data-track-id=${JSON.stringify(wireId(track))}]');
    if (!row) throw new Error('no row for ${track.title}');
    const before = audio.currentSrc;
    const title = document.getElementById('playerTitle');
    row.querySelector('.row-play').click();
    await new Promise((resolve, reject) => {
      const check = () => {
        if (!audio.paused && audio.currentTime > 0 && audio.currentSrc !== before && title.textContent === ${JSON.stringify(track.title)}) {
          stop();
          resolve();
        }
      };
      const failed = setTimeout(() => {
        stop();
        reject(new Error('${track.title} did not start: ' + JSON.stringify({ src: audio.currentSrc, paused: audio.paused, time: audio.currentTime, title: title.textContent })));
      }, 30000);
      const stop = () => {
        clearTimeout(failed);
        audio.removeEventListener('timeupdate', check);
        audio.removeEventListener('playing', check);
      };
      audio.addEventListener('timeupdate', check);
      audio.addEventListener('playing', check);
      check();
    });
    return true;`);
}

test('switching tracks many times leaves the page process with no more bus connections than the elements the player keeps', async () => {
  await client.evalBody(`
    const input = document.getElementById('searchInput');
    input.value = ${JSON.stringify(ARTIST)};
    input.form.requestSubmit();
    return true;`);
  await waitFor(async () => {
    const ids = await client.evalJs(`[...document.querySelectorAll('#searchResults .track-row')].map((r) => r.dataset.trackId)`);
    return LIST.every((track) => ids.includes(wireId(track)));
  }, { timeout: 30000, message: 'the search rows of the list' });

  const start = await connections();
  const bound = start.bus + ELEMENTS_KEPT;

  // The first play pre-loads the next entry of the list before anyone plays it.
  await playRow(LIST[0]);
  await waitFor(() => pageRequestsFor(LIST[1]).length > 0, { timeout: 30000, message: 'the page to pre-load the next track' });

  // Jumps across the list: each change moves the pre-load window onto tracks
  // the previous window did not hold.
  const seen = [];
  for (let i = 1; i <= SWITCHES; i += 1) {
    const track = LIST[(i * 5) % LIST.length];
    await playRow(track);
    const now = await connections();
    seen.push(now);
    assert.ok(now.bus <= bound,
      `after ${i} changes the page process holds ${now.bus} bus connections (${start.bus} before the first play, at most ${bound} expected); ` +
      `open files ${start.files} -> ${now.files}; so far ${JSON.stringify(seen.map((s) => s.bus))}`);
  }
  // The pre-loading elements are there: more than the player's own connection.
  assert.ok(seen.at(-1).bus >= start.bus + 2, `bus connections at the end: ${seen.at(-1).bus}`);
});
