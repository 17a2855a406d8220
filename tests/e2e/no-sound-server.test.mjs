// A machine without a sound server (and without a sound card): the web
// engine then plays into a sink that discards the sound and reports no error.
// A clicked track must not be shown playing into that silence: it is kept,
// shown stopped at its start, and sounds from there once a sound server opens.
import { test, before, after } from './limits.mjs';
import assert from 'node:assert/strict';
import { listenInsideTone, playerFacts, searchArtist, WATCH_SHOWN_PLAYING } from './page-audio.mjs';
import { waitFor } from './harness.mjs';
import { startStandinClient } from './standin-client.mjs';
import { clickWhenClickable } from './window-clicks.mjs';
import { wavBuffer } from '../standin/wav.mjs';

const STEP = 4; // seconds of each tone
const TONES = [330, 440, 550, 660, 770, 880];
const toneAt = (seconds) => TONES[Math.min(TONES.length - 1, Math.floor(seconds / STEP))];
const TRACK = { title: 'Группа крови', artist: 'Кино', streams: ['hitmos/h1', 'zaycev/z1'] };
const RATE = 16000;

let sc;
let client;

const facts = () => playerFacts(client, `{
  playLabel: document.getElementById('playButton').getAttribute('aria-label'),
  clock: document.getElementById('currentTime').textContent,
  shownPlaying: window.__shownPlaying ? window.__shownPlaying.slice() : null,
}`);

before(async () => {
  const stepped = wavBuffer({ seconds: STEP * TONES.length, sampleRate: RATE, frequencyAt: toneAt, volume: 0.3 });
  const streams = Object.fromEntries(TRACK.streams.map((key) => [key, stepped]));
  sc = await startStandinClient({ signedIn: true, standin: { streams }, client: { soundServer: false } });
  client = sc.client;
});

after(async () => {
  await sc?.close();
});

test('without a sound server a clicked track is kept and shown stopped at its start, and sounds from there once a server opens', { timeout: 180000 }, async () => {
  // The shell's first look is the slow one; the page asked at its start.
  assert.deepEqual(await client.invoke('audio_output_available'), { ok: true, value: false }, 'the shell finds no output');
  await client.evalBody(`${WATCH_SHOWN_PLAYING}
    return true;`);
  await searchArtist(client, TRACK.artist);
  await clickWhenClickable(client,
    `document.querySelector('#searchResults .track-row .row-play[aria-label=${JSON.stringify(`Воспроизвести ${TRACK.title}`)}]')`,
    'the play button of the row');

  // Settled either way: held at its start with the element let go, or
  // playing on into the discarding sink.
  let last = null;
  await waitFor(async () => {
    last = await facts();
    if (last.title !== TRACK.title) return false;
    return (!last.playing && last.paused && last.src === '') || (last.playing && last.time > 1);
  }, { timeout: 30000, interval: 100, message: 'the click to settle' }).catch((e) => {
    throw new Error(`${e.message}: ${JSON.stringify(last)}`);
  });
  assert.equal(last.playing, false, `not shown playing while no sound can come out: ${JSON.stringify(last)}`);
  assert.equal(last.playLabel, 'Воспроизвести');
  assert.equal(last.clock, '0:00', 'the clock at the kept place, the start');
  assert.equal(last.toast, '', 'no stream failure: the stream is fine');
  assert.deepEqual(last.shownPlaying.filter(Boolean), [], `never shown playing: ${JSON.stringify(last.shownPlaying)}`);
  assert.deepEqual(await client.invoke('audio_output_available'), { ok: true, value: false }, 'still no output after the click');

  await client.sound.start();
  const back = await waitFor(async () => {
    const f = await facts();
    return f.playing && !f.paused && f.time > 0.2 ? f : null;
  }, { timeout: 30000, interval: 50, message: 'the track to play once the server is there' }).catch(async (e) => {
    throw new Error(`${e.message}: ${JSON.stringify(await facts())}`);
  });
  assert.equal(back.title, TRACK.title);
  assert.ok(back.time < STEP - 1, `from its start: ${back.time}`);

  // It sounds, in the tone of the place that plays.
  const heard = await listenInsideTone(client, facts, { step: STEP, rate: RATE });
  const expected = toneAt(heard.start.time);
  assert.ok(heard.rms > 0.02, `the sink sounds: ${JSON.stringify(heard)}`);
  assert.ok(Math.abs(heard.frequency - expected) < expected * 0.05, `the tone of ${heard.start.time} s, ${expected} Hz: ${JSON.stringify(heard)}`);
  const inputs = await client.sound.sinkInputs();
  assert.deepEqual(inputs.filter((i) => !i.corked).map((i) => i.binary), ['WebKitWebProcess'], 'the page process plays into the sink');
});
