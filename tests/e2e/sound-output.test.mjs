// What the listener hears, recorded from the private sound server's sink
// while the real test client plays: a track whose tone steps up every few
// seconds, so that the pitch tells which part of which track sounds. Then the
// sound server ends in the middle of the track and comes back: the same track
// sounds again from where it was, and while no sound can come out the player
// does not say it plays.
import { test, before, after } from './limits.mjs';
import assert from 'node:assert/strict';
import { listenInsideTone, playerFacts, searchArtist, WATCH_SHOWN_PLAYING } from './page-audio.mjs';
import { waitFor } from './harness.mjs';
import { startStandinClient } from './standin-client.mjs';
import { clickWhenClickable } from './window-clicks.mjs';
import { wavBuffer } from '../standin/wav.mjs';

const STEP = 4; // seconds of each tone
const TONES = [330, 440, 550, 660, 770, 880, 990, 1100];
const toneAt = (seconds) => TONES[Math.min(TONES.length - 1, Math.floor(seconds / STEP))];
// The song has two copies at the stand-in; the search shows one of them.
const TRACK = { title: 'Группа крови', artist: 'Кино', streams: ['hitmos/h1', 'zaycev/z1'] };
const RATE = 16000; // of the recording
const OUTAGE_MS = 3000; // how long the sound server stays away

let sc;
let client;

const facts = () => playerFacts(client, `{
  playLabel: document.getElementById('playButton').getAttribute('aria-label'),
  error: audio.error ? audio.error.message : '',
  ready: audio.readyState,
}`);

// A real click under X on the centre of the element `locate` finds.
const click = (locate, what) => clickWhenClickable(client, locate, what);

// The tone of the place that plays, as heard in the sink.
async function listen() {
  const heard = await listenInsideTone(client, facts, { step: STEP, rate: RATE, title: TRACK.title });
  return { ...heard, expected: toneAt(heard.start.time) };
}

function assertHeard(heard, what) {
  assert.ok(heard.rms > 0.02, `${what}: the sink sounds (RMS ${heard.rms}) ${JSON.stringify(heard)}`);
  assert.ok(Math.abs(heard.frequency - heard.expected) < heard.expected * 0.05,
    `${what}: the tone of the place that plays, ${heard.expected} Hz; heard ${heard.frequency} Hz ${JSON.stringify(heard)}`);
}

before(async () => {
  const stepped = wavBuffer({ seconds: STEP * TONES.length, sampleRate: RATE, frequencyAt: toneAt, volume: 0.3 });
  const streams = Object.fromEntries(TRACK.streams.map((key) => [key, stepped]));
  sc = await startStandinClient({ signedIn: true, standin: { streams } });
  client = sc.client;
});

after(async () => {
  await sc?.close();
});

test('a clicked track sounds in the sound server: the tone of the place the player shows, at a level well above silence', { timeout: 120000 }, async () => {
  await searchArtist(client, TRACK.artist);
  await click(`document.querySelector('#searchResults .track-row .row-play[aria-label=${JSON.stringify(`Воспроизвести ${TRACK.title}`)}]')`,
    'the play button of the row');
  const heard = await listen();
  assertHeard(heard, 'playing');
  const inputs = await client.sound.sinkInputs();
  assert.deepEqual(inputs.filter((i) => !i.corked).map((i) => i.binary), ['WebKitWebProcess'], 'the page process plays into the sink');
});

test('the sound server ends mid-track and comes back: the track is not shown playing meanwhile, then sounds again from its place without a stream recovery', { timeout: 180000 }, async () => {
  // Well into the track, so that a start from its beginning sounds different.
  const before = await waitFor(async () => {
    const f = await facts();
    return f.playing && f.title === TRACK.title && f.time > STEP * 2 + 0.5 ? f : null;
  }, { timeout: 30000, interval: 50, message: 'the track to play past its second tone' });
  const logBefore = sc.standin.log.entries.length;
  // Every change of the player bar's playing look, as the page makes it.
  await client.evalBody(`
    ${WATCH_SHOWN_PLAYING}
    // Every time the bar's clock shows from the outage on.
    const clock = document.getElementById('currentTime');
    window.__clock = [];
    new MutationObserver(() => window.__clock.push(clock.textContent))
      .observe(clock, { childList: true, characterData: true, subtree: true });
    return true;`);
  await client.sound.stop();
  const place = before.time;

  // The page finds the output gone (its element fails) and shows the track
  // stopped; the server then stays away for the outage, through the page's
  // own asks for the output.
  await waitFor(async () => !(await facts()).playing, { timeout: 30000, interval: 50, message: 'the track to be shown stopped' });
  await new Promise((r) => setTimeout(r, OUTAGE_MS));
  const last = await facts();
  assert.equal(last.playing, false, `not shown as playing while the server is away: ${JSON.stringify(last)}`);
  assert.equal(last.playLabel, 'Воспроизвести');
  assert.equal(last.title, TRACK.title, 'the bar keeps the track');
  const changes = await client.evalJs('window.__shownPlaying');
  assert.deepEqual(changes.slice(changes.indexOf(false)), [false], `stays shown stopped: ${JSON.stringify(changes)}`);
  // The clock keeps the place while the player waits: the element, let go of
  // its stream, reports 0.
  const seconds = (shown) => shown.split(':').reduce((total, part) => total * 60 + Number(part), 0);
  const clock = await client.evalJs('[...window.__clock, document.getElementById("currentTime").textContent]');
  assert.ok(clock.every((shown) => Math.abs(seconds(shown) - place) < 3),
    `the clock shows the kept place (${place.toFixed(2)} s) throughout the wait: ${JSON.stringify(clock)}`);
  assert.deepEqual(await client.invoke('audio_output_available'), { ok: true, value: false }, 'the shell finds no output');

  await client.sound.start();
  assert.deepEqual(await client.invoke('audio_output_available'), { ok: true, value: true }, 'the shell finds the output again');
  const back = await waitFor(async () => {
    const f = await facts();
    return f.playing && !f.paused && f.time > 0 ? f : null;
  }, { timeout: 30000, interval: 50, message: 'the player to play again' });
  assert.equal(back.title, TRACK.title);
  assert.ok(back.time > place - 1.5 && back.time < place + 3,
    `plays on from its place (${place.toFixed(2)} s), not from the start: ${back.time.toFixed(2)} s`);

  const heard = await listen();
  assertHeard(heard, 'after the server came back');
  assert.ok(heard.start.time >= place - 1.5, `still past the place: ${heard.start.time}`);
  const inputs = await client.sound.sinkInputs();
  assert.deepEqual(inputs.filter((i) => !i.corked).map((i) => i.binary), ['WebKitWebProcess'], 'the page process plays into the sink again');

  // The stream was never at fault: no search for another copy, no message.
  // (The player's own look-ups of other songs, the endless queue's, go on.)
  const searches = sc.standin.log.entries.slice(logBefore)
    .filter((e) => e.kind === 'http' && e.path.startsWith('api/search') && String(e.query.q ?? '').includes(TRACK.title));
  assert.deepEqual(searches.map((e) => e.query.q), [], 'no search for another copy of the song');
  assert.equal((await facts()).toast, '');
});

test('a paused track stays paused through the sound server\'s restart, and play then sounds from where it was paused', async () => {
  await waitFor(async () => (await facts()).playing, { timeout: 30000, message: 'the track to play' });
  await click(`document.getElementById('playButton')`, 'the pause button');
  const paused = await waitFor(async () => {
    const f = await facts();
    return f.paused && !f.playing ? f : null;
  }, { timeout: 15000, message: 'the pause' });
  assert.ok(paused.time < STEP * TONES.length - STEP, `room left in the track: ${paused.time}`);

  await client.sound.stop();
  await new Promise((r) => setTimeout(r, OUTAGE_MS));
  let f = await facts();
  assert.equal(f.playing, false);
  assert.equal(f.playLabel, 'Воспроизвести');
  await client.sound.start();
  assert.deepEqual(await client.invoke('audio_output_available'), { ok: true, value: true });
  f = await facts();
  assert.equal(f.playing, false, 'the server\'s return does not start a paused track');

  await click(`document.getElementById('playButton')`, 'the play button');
  const back = await waitFor(async () => {
    const now = await facts();
    return now.playing && !now.paused && now.time > 0 ? now : null;
  }, { timeout: 30000, interval: 50, message: 'the player to play again' }).catch(async (e) => {
    throw new Error(`${e.message} ${JSON.stringify(await facts())}`);
  });
  assert.equal(back.title, TRACK.title);
  assert.ok(back.time > paused.time - 1 && back.time < paused.time + 3,
    `plays on from the pause (${paused.time.toFixed(2)} s): ${back.time.toFixed(2)} s`);
  const heard = await listen();
  assertHeard(heard, 'after play');
});
