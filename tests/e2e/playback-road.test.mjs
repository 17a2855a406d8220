// One play request end to end in the real test client against the stand-in:
// the user types an artist's name into the search box, opens the artist from
// a result row and clicks a track row of the artist view; the stand-in's
// stream plays while the shell stores it; the next play of that track comes
// from the cached file on the shell's loopback file endpoint, without asking
// the stand-in again; seeking works on both; the transport buttons move
// through the queue and the player bar follows.
//
// Everything the test does to the page is what a user does: keys and mouse
// clicks under X.
import { test, before, after, TEST_LIMIT } from './limits.mjs';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { readdir, readFile } from 'node:fs/promises';
import path from 'node:path';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { waitFor } from './harness.mjs';
import { startStandinClient, fetchFromStandin } from './standin-client.mjs';
import { clickWhenClickable } from './window-clicks.mjs';
import { PLAYED_ON } from './page-audio.mjs';

const KINO = 'Кино';
const ZEMFIRA = 'Земфира';
// Stand-in fixtures: wire id, title, artist, stream length in seconds.
const BLOOD = { id: 'hitmos:h1', title: 'Группа крови', artist: KINO, seconds: 6 };
const STAR = { id: 'hitmos:h2', title: 'Звезда по имени Солнце', artist: KINO, seconds: 5 };
const ISKALA = { id: 'hitmos:h3', title: 'Искала', artist: ZEMFIRA, seconds: 4 };
// The rows of the two artist views, in the stand-in's order.
const KINO_ROWS = ['hitmos:h1', 'zaycev:z1', 'hitmos:h2', 'zaycev:z2'];
const ZEMFIRA_ROWS = ['hitmos:h3', 'downloadmusicvk:v1'];

const LOOPBACK = /^http:\/\/127\.0\.0\.1:\d+\/[^/]+\//;

let sc;
let client;
let cachedPath;

const execFileP = promisify(execFile);
const sha256 = (text) => createHash('sha256').update(text, 'utf8').digest('hex');
const listCache = async () => (await readdir(sc.folders.audioCache).catch(() => [])).sort();
const streamPath = (track) => `api/stream/${track.id.replace(':', '/')}`;
// The stand-in's log entries for one track's stream: the web view's own say
// they are for audio; the shell's downloads send no fetch metadata.
const requestsFor = (track) => sc.streamRequests().filter((e) => e.path === streamPath(track));
const pageRequestsFor = (track) => requestsFor(track).filter((e) => e.headers['sec-fetch-dest'] !== undefined);
const shellDownloadsOf = (track) => requestsFor(track).filter((e) => e.headers['sec-fetch-dest'] === undefined);
// The address the page builds for a stand-in track: under the API root, title and artist added.
const remoteUrl = (track) => {
  const [source, id] = track.id.split(':');
  return `${sc.streamUrl(source, id)}?title=${encodeURIComponent(track.title)}&artist=${encodeURIComponent(track.artist)}`;
};

// A real click under X on the centre of the element `locate` finds.
const click = (locate, what) => clickWhenClickable(client, locate, what, { timeout: 10000 });

// The X server starts with a Latin keyboard only. xdotool types any other
// letter by rebinding a spare key for a moment, which races with the web
// view reading the keyboard map when the machine is busy (letters go
// missing). So the letters the test types get keys of their own, once: each
// lower-case letter on a free key code, its capital on the same key with Shift.
const keyOf = new Map();
const keysym = (letter) => `U${letter.codePointAt(0).toString(16).toUpperCase().padStart(4, '0')}`;

async function bindLetters(text) {
  const letters = [...new Set([...text.toLowerCase()])].filter((c) => !keyOf.has(c) && c !== c.toUpperCase());
  if (!letters.length) return;
  const env = { PATH: process.env.PATH, DISPLAY: client.display };
  const { stdout } = await execFileP('xmodmap', ['-pke'], { env });
  const used = new Set(keyOf.values());
  const free = stdout.split('\n')
    .map((line) => /^keycode\s+(\d+)\s*=\s*$/.exec(line))
    .filter(Boolean)
    .map((m) => Number(m[1]))
    .filter((code) => code > 8 && !used.has(code));
  assert.ok(free.length >= letters.length, `free key codes for ${letters.join('')}: ${free.length}`);
  const expressions = letters.flatMap((letter, i) => {
    keyOf.set(letter, free[i]);
    return ['-e', `keycode ${free[i]} = ${keysym(letter)} ${keysym(letter.toUpperCase())}`];
  });
  await execFileP('xmodmap', expressions, { env });
}

// Types `query` into the search box with the keyboard: a click into the box,
// everything in it selected and typed over, one key press per letter.
async function typeSearch(query) {
  await bindLetters(query);
  await click(`document.getElementById('searchInput')`, 'the search box');
  await waitFor(() => client.evalJs(`document.activeElement === document.getElementById('searchInput')`), { message: 'the search box to have the focus' });
  await client.xdotool('key', '--clearmodifiers', 'ctrl+a');
  const strokes = [...query].map((c) => {
    const lower = c.toLowerCase();
    if (!keyOf.has(lower)) return c === ' ' ? 'space' : c;
    return c === lower ? keysym(lower) : `shift+${keysym(lower)}`;
  });
  await client.xdotool('key', '--clearmodifiers', '--delay', '40', ...strokes);
  // The web view handles the key presses after xdotool has sent them, on a
  // loaded machine seconds later.
  const value = () => client.evalJs(`document.getElementById('searchInput').value`);
  await waitFor(async () => (await value()) === query, { timeout: 60000, message: `the search box to hold ${query}` }).catch(() => {});
  assert.equal(await value(), query, 'the search box holds what was typed');
}

// The artist view of `name`, reached as a user reaches it: a search for the
// name, then a click on the artist of a result row. The search has settled
// once the artist's whole catalogue was added to the results.
async function openArtist(name, rowIds) {
  await typeSearch(name);
  await waitFor(() => client.evalBody(`
    return document.getElementById('view-search').classList.contains('active')
      && document.getElementById('searchSubtitle').textContent === ${JSON.stringify(`Все найденные треки исполнителя ${name}`)}
      && document.querySelector('#sourceStatus .status-pill.ok') !== null;`), { timeout: 20000, message: `the search results for ${name}` });
  await click(`[...document.querySelectorAll('#searchResults .track-row .artist-link')].find((b) => b.textContent === ${JSON.stringify(name)})`,
    `the artist ${name} in the search results`);
  await waitFor(() => client.evalBody(`
    const ids = [...document.querySelectorAll('#artistTracks .track-row')].map((r) => r.dataset.trackId);
    return document.getElementById('view-artist').classList.contains('active')
      && document.getElementById('artistName').textContent === ${JSON.stringify(name)}
      && document.getElementById('artistMeta').textContent !== 'Загружаем дискографию…'
      && JSON.stringify(ids) === ${JSON.stringify(JSON.stringify(rowIds))};`), { timeout: 20000, message: `the rows of ${name}` });
}

const rowPlay = (track) => `document.querySelector('#artistTracks .track-row[data-track-id=${JSON.stringify(track.id)}] .row-play')`;

// What the listener sees and hears.
const facts = () => client.evalBody(`
  const audio = document.getElementById('audio');
  return {
    src: audio.currentSrc,
    paused: audio.paused,
    time: audio.currentTime,
    duration: audio.duration,
    title: document.getElementById('playerTitle').textContent,
    artist: document.getElementById('playerArtist').textContent,
    playing: document.getElementById('player').classList.contains('is-playing'),
    playLabel: document.getElementById('playButton').getAttribute('aria-label'),
    // the rows on screen; the hidden search results mark theirs too
    playingRows: [...document.querySelectorAll('.view.active .track-row.playing')].map((r) => r.dataset.trackId),
    toast: document.getElementById('toast').classList.contains('visible') ? document.getElementById('toast').textContent : '',
  };`);

// Waits until the audio element plays `track` (its title in the bar, time
// moving). A start on two loaded cores (resolve, fetch, decode) can take
// longer than any fixed wait: the test's own limit is the only ceiling.
async function waitPlaying(track) {
  return waitFor(async () => {
    const f = await facts();
    return !f.paused && f.time > 0.15 && f.title === track.title && f.playing ? f : null;
  }, { timeout: TEST_LIMIT, message: `${track.title} to play` });
}

// Seeks the page's audio element to `at` seconds and waits in the page until
// it has played 0.3 s on from there; then pauses with the play button, so that
// the track does not run into its natural end while the test looks around.
// Each wait is for the element's own event: a loaded two-core machine may
// take several seconds to refill after a seek, and the test's own limit ends
// one that never comes.
function seekThenPause(at) {
  return client.evalBody(`
    ${PLAYED_ON}
    const audio = document.getElementById('audio');
    // What the element did from the seek on, for a failure to show: each
    // event with its time in ms, the ready state, the position and the end
    // of the buffered data.
    const t0 = performance.now();
    const events = [];
    const round = (x) => Math.round(x * 100) / 100;
    const bufferedEnd = () => (audio.buffered.length ? audio.buffered.end(audio.buffered.length - 1) : 0);
    const note = (e) => events.push([e.type, Math.round(performance.now() - t0), audio.readyState, round(audio.currentTime), round(bufferedEnd())]);
    const noted = ['seeking', 'seeked', 'waiting', 'stalled', 'progress', 'playing', 'error', 'emptied', 'pause', 'canplay'];
    for (const type of noted) audio.addEventListener(type, note);
    // Ends as well when the element is given another stream (a recovery):
    // the result then shows where it is.
    const seeked = new Promise((r) => {
      audio.addEventListener('seeked', r, { once: true });
      audio.addEventListener('emptied', r, { once: true });
    });
    audio.currentTime = ${at};
    await seeked;
    const landed = audio.currentTime;
    // On until 0.3 s later, or until it stops by itself (paused or ended).
    await playedOn(audio, landed);
    // The element records what it played as ranges; the one that holds the
    // seek point shows it played on from there, where the position read above
    // may already have moved on when a loaded machine runs this late.
    const played = Array.from({ length: audio.played.length }, (_, i) => [audio.played.start(i), audio.played.end(i)]);
    const result = { landed, played, now: audio.currentTime, pausedBeforePause: audio.paused, ended: audio.ended, src: audio.currentSrc, events };
    for (const type of noted) audio.removeEventListener(type, note);
    // A stopped element would be started by the button: the result says so as it is.
    if (result.pausedBeforePause) return result;
    const paused = new Promise((r) => audio.addEventListener('pause', r, { once: true }));
    document.getElementById('playButton').click();
    await paused;
    result.pausedAfter = audio.paused;
    result.playLabel = document.getElementById('playButton').getAttribute('aria-label');
    return result;`, { timeout: TEST_LIMIT });
}

function assertSeekPlayedOn(r, at, length) {
  assert.equal(r.pausedBeforePause, false, `kept playing after the seek: ${JSON.stringify(r)}`);
  assert.ok(r.landed >= at - 0.1, `landed at ${r.landed}`);
  // A seek into time the element had already played (a busy machine may be
  // that late) joins its range to the one before.
  const fromSeek = r.played.find(([start, end]) => start <= at + 0.1 && end >= at + 0.3);
  assert.ok(fromSeek, `played on from the seek point: ${JSON.stringify(r)}`);
  assert.ok(r.now >= r.landed + 0.3 && r.now < length, `played on from the seek point: ${JSON.stringify(r)}`);
  assert.equal(r.pausedAfter, true, 'the play button paused');
  assert.equal(r.playLabel, 'Воспроизвести');
}

before(async () => {
  sc = await startStandinClient({ signedIn: true });
  client = sc.client;
});

after(async () => {
  await sc?.close();
});

test('a click on a row plays the stand-in stream, seeks in it, and the shell stores it meanwhile', async () => {
  assert.deepEqual(await listCache(), []);
  await openArtist(KINO, KINO_ROWS);
  await click(rowPlay(BLOOD), 'the play button of the row');

  const f = await waitPlaying(BLOOD);
  assert.equal(f.src, remoteUrl(BLOOD), 'a miss plays the remote address');
  assert.equal(f.artist, KINO);
  assert.equal(f.playLabel, 'Пауза');
  assert.deepEqual(f.playingRows, [BLOOD.id]);
  assert.ok(Math.abs(f.duration - BLOOD.seconds) < 0.1, `duration ${f.duration}`);

  const seek = await seekThenPause(3);
  assert.equal(seek.src, remoteUrl(BLOOD), JSON.stringify(seek));
  assertSeekPlayedOn(seek, 3, BLOOD.seconds);

  // The web view played it from the stand-in; the bridge's warm_stream stored it.
  assert.ok(pageRequestsFor(BLOOD).length >= 1, 'the web view requested the remote stream');
  const name = `${sha256(BLOOD.id)}.mp3`;
  await waitFor(async () => (await listCache()).includes(name), { timeout: TEST_LIMIT, message: `${name} in the audio cache` });
  cachedPath = path.join(sc.folders.audioCache, name);
  assert.equal(shellDownloadsOf(BLOOD).length, 1, 'one download by the shell, however often the page asked');
  const whole = await fetchFromStandin(sc.standin, `/${streamPath(BLOOD)}`);
  assert.ok((await readFile(cachedPath)).equals(whole.body), 'the cached file holds the whole stream');
  assert.equal(f.toast, '');
});

test('played again, the track comes from the cached file on the loopback endpoint: no request to the stand-in, seeking works', async () => {
  assert.ok(cachedPath, 'the first play stored the stream');
  // In between, another artist's track, so that the Кино list is not pre-loaded
  // around a current track (its neighbours' streams are pre-loaded from the stand-in).
  await openArtist(ZEMFIRA, ZEMFIRA_ROWS);
  await click(rowPlay(ISKALA), 'the play button of the row');
  const other = await waitPlaying(ISKALA);
  assert.equal(other.src, remoteUrl(ISKALA));
  await click(`document.getElementById('playButton')`, 'the play button');
  await waitFor(async () => (await facts()).paused, { message: 'the pause' });

  await openArtist(KINO, KINO_ROWS);
  const before = requestsFor(BLOOD).length;
  await click(rowPlay(BLOOD), 'the play button of the row');
  const f = await waitPlaying(BLOOD);
  assert.match(f.src, LOOPBACK, `the cached file plays: ${JSON.stringify(f)}`);
  assert.equal(f.src, await client.evalJs(`window.__NUVRA_SHELL__.convertFileSrc(${JSON.stringify(cachedPath)})`));
  assert.deepEqual(f.playingRows, [BLOOD.id]);
  assert.ok(Math.abs(f.duration - BLOOD.seconds) < 0.1, `duration ${f.duration}`);

  const seek = await seekThenPause(3.5);
  assert.match(seek.src, LOOPBACK, JSON.stringify(seek));
  assertSeekPlayedOn(seek, 3.5, BLOOD.seconds);
  // Nothing for this track reached the stand-in: neither the web view nor the
  // warm-up after the start, which finds the file.
  assert.equal(requestsFor(BLOOD).length, before, 'no stream request for the cached track');
  assert.deepEqual((await listCache()).filter((n) => n.startsWith(sha256(BLOOD.id))), [path.basename(cachedPath)]);
});

test('the next button plays the next entry of the list and the player bar names it; previous goes back to the cached one', async () => {
  assert.ok(cachedPath, 'the first play stored the stream');
  await click(`document.getElementById('nextButton')`, 'the next button');
  // The list's second entry for "Группа крови" (zaycev:z1) is the same song and left out of the queue.
  let f = await waitPlaying(STAR);
  assert.equal(f.artist, KINO);
  assert.equal(f.src, remoteUrl(STAR), 'never played before: the remote address');
  assert.deepEqual(f.playingRows, [STAR.id]);

  await click(`document.getElementById('prevButton')`, 'the previous button');
  f = await waitPlaying(BLOOD);
  assert.match(f.src, LOOPBACK);
  assert.deepEqual(f.playingRows, [BLOOD.id]);
  assert.equal(f.toast, '');
});
