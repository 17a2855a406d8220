import { test } from './limits.mjs';
import assert from 'node:assert/strict';
import { createOutputWait, isAudioOutputError, OUTPUT_RETRY_MS } from '../../ui/src/playback/output-loss.js';
import { MediaPreloadCache } from '../../ui/src/algorithms/playback-cache.js';
import { manualClock } from './manual-clock.mjs';
import { FakeNode, eventListeners } from './fake-page.mjs';
import { createPlaybackEngine } from '../../ui/src/playback/engine.js';
import { createHooks } from '../../ui/src/playback/hooks.js';
import { createPageRegistry } from '../../ui/src/core/registry.js';
import { createState } from '../../ui/src/core/state.js';

test('a lost sound output is told apart from a broken stream by the media error text', () => {
  const cases = [
    // the desktop engine's sound-server and device failures
    [2, 'Media failed to load: pa_stream_writable_size() failed: Connection terminated', true],
    [2, 'pa_stream_begin_write() failed: Connection terminated', true],
    [2, 'Media failed to load: Disconnected: Connection terminated', true],
    [3, 'Could not open audio device for playback.', true],
    [3, 'Error outputting to audio device. The device has been disconnected.', true],
    // broken, refused or undecodable streams
    [2, 'Media failed to load: Connection terminated unexpectedly', false],
    [2, 'Media failed to load: Server disconnected: Connection terminated', false],
    [2, 'Resource loading failed', false],
    [3, 'Could not decode stream.', false],
    [4, 'MEDIA_ELEMENT_ERROR: Format error', false],
    [4, '', false],
    [2, 'spa_stream failed: timeout', false],
  ];
  for (const [code, message, lost] of cases) {
    assert.equal(isAudioOutputError({ code, message }), lost, message);
  }
  assert.equal(isAudioOutputError(null), false);
  assert.equal(isAudioOutputError({ code: 2 }), false);
});

// A shell probe the test answers: each call waits for the test's reply.
function probe() {
  const calls = [];
  return {
    calls,
    available: () => new Promise((resolve, reject) => calls.push({ resolve, reject })),
    answer(value) {
      calls.shift().resolve(value);
    },
    fail() {
      calls.shift().reject(new Error('no shell'));
    },
  };
}

test('the wait asks each round until an output opens, then resumes the latest place once', async () => {
  const clock = manualClock();
  const shell = probe();
  const resumed = [];
  const wait = createOutputWait({ available: shell.available, resume: (place) => resumed.push(place), timers: clock });
  wait.begin({ track: 'a', position: 42.5, request: 3 });
  assert.equal(wait.active, true);
  assert.equal(shell.calls.length, 0, 'the first question comes after a round');

  await clock.advance(OUTPUT_RETRY_MS);
  assert.equal(shell.calls.length, 1);
  shell.answer(false);
  await clock.advance(0);
  await clock.advance(OUTPUT_RETRY_MS);
  shell.fail(); // a failed question counts as no output
  await clock.advance(0);
  await clock.advance(OUTPUT_RETRY_MS);
  assert.equal(shell.calls.length, 1, 'asked again after each round');
  assert.deepEqual(resumed, []);
  // Meanwhile the listener chose another track: that one starts, from its start.
  wait.move({ track: 'b', position: 0, request: 4 });
  shell.answer(true);
  await clock.advance(0);
  assert.deepEqual(resumed, [{ track: 'b', position: 0, request: 4 }]);
  assert.equal(wait.active, false);
  await clock.advance(OUTPUT_RETRY_MS * 5);
  assert.equal(shell.calls.length, 0, 'no question after the output came back');
  assert.equal(resumed.length, 1);
});

test('play pressed while waiting asks at once, never twice at a time; a stopped wait resumes nothing', async () => {
  const clock = manualClock();
  const shell = probe();
  const resumed = [];
  const wait = createOutputWait({ available: shell.available, resume: (place) => resumed.push(place), timers: clock });
  wait.begin({ track: 'a', position: 5, request: 1 });
  wait.now();
  wait.now();
  assert.equal(shell.calls.length, 1, 'one question in flight');
  assert.equal(clock.pendingCount(), 0, 'the round timer gave way to the question');
  // A second loss while waiting keeps the one wait and takes the new place.
  wait.begin({ track: 'a', position: 7, request: 1 });
  shell.answer(false);
  await clock.advance(0);
  assert.equal(clock.pendingCount(), 1, 'the next round is set');

  wait.stop();
  assert.equal(wait.active, false);
  await clock.advance(OUTPUT_RETRY_MS * 3);
  assert.equal(shell.calls.length, 0);

  // A stopped wait whose question was in flight resumes nothing when answered.
  wait.begin({ track: 'c', position: 1, request: 2 });
  wait.now();
  wait.stop();
  shell.answer(true);
  await clock.advance(0);
  assert.deepEqual(resumed, []);
});

test('clearing the pre-load cache lets go of every warmed stream', () => {
  const released = [];
  const cache = new MediaPreloadCache({
    maxEntries: 8,
    ttlMs: 60000,
    createAudio: () => ({
      src: '',
      pause() {},
      removeAttribute(name) {
        if (name === 'src') released.push(this.src);
      },
      load() {},
    }),
  });
  cache.warm('https://a/1');
  cache.warm('https://a/2');
  cache.clear();
  assert.deepEqual(released.sort(), ['https://a/1', 'https://a/2']);
  assert.equal(cache.entries.size, 0);
  cache.warm('https://a/1');
  assert.equal(cache.entries.size, 1, 'warms afresh afterwards');
});

// ---- the engine on the road of a lost or missing output -------------------

// An element as the engine uses it here: it plays what it is given, and its
// metadata are there at once.
function fakeMediaElement() {
  const element = Object.assign(new FakeNode(), eventListeners());
  let src = '';
  Object.defineProperty(element, 'src', {
    get: () => src,
    set: (value) => {
      src = String(value);
      element.attributes.src = src;
    },
  });
  Object.defineProperty(element, 'currentSrc', { get: () => src });
  element.removeAttribute = (name) => {
    if (name === 'src') src = '';
    delete element.attributes[name];
  };
  Object.assign(element, {
    paused: true,
    currentTime: 0,
    readyState: 4,
    error: null,
    load() {
      element.paused = true;
      element.currentTime = 0;
    },
    pause() {
      element.paused = true;
    },
  });
  return element;
}

const SONG = { source: 'hitmos', id: 'h1', title: 'Группа крови', artist: 'Кино', streamUrl: '/api/stream/hitmos/h1' };
const LOST = 'Media failed to load: pa_stream_writable_size() failed: Connection terminated';

// The engine with a desktop bridge whose probe answers as the test says.
function engineSetup() {
  const clock = manualClock();
  const shell = probe();
  const audio = fakeMediaElement();
  const refs = { audio };
  for (const name of ['player', 'playButton', 'playerTitle', 'playerArtist', 'playerCover', 'playerFavorite', 'prevButton', 'nextButton', 'playMixButton']) {
    refs[name] = new FakeNode();
  }
  const state = createState({ storage: null });
  const shown = [];
  const registry = createPageRegistry();
  registry.provide({ showPlaybackPosition: () => shown.push(engine.keptPlaybackPosition()) });
  const started = [];
  const fades = {
    playAudioWithFade: async () => {
      started.push({ src: audio.src, at: audio.currentTime });
      audio.paused = false;
    },
    pauseAudioWithFade: async () => {
      audio.paused = true;
      return true;
    },
  };
  const media = {
    setCover() {},
    safeImageUrl: (url) => url,
    safeStreamUrl: (track) => track.streamUrl,
    playbackStreamUrl: async (track) => `https://service${track.streamUrl}`,
    caches: { mediaPreloadCache: { clear() {} } },
  };
  const win = {
    setTimeout: clock.setTimeout,
    clearTimeout: clock.clearTimeout,
    NUVRAMusicDesktop: { audioOutputAvailable: shell.available },
    navigator: {},
  };
  const engine = createPlaybackEngine({
    state, refs, hooks: createHooks(registry), media, fades, win, doc: { querySelectorAll: () => [] },
  });
  engine.bindAudioEvents();
  return { clock, shell, audio, refs, state, engine, started, shown };
}

const shownPlaying = (refs) => refs.player.classList.contains('is-playing');

test('a lost output keeps the place last heard, not the 0 a failing output reports before its error, and resumes there', async () => {
  const e = engineSetup();
  e.shell.answer(true); // the start-up question
  await e.clock.advance(0);
  await e.engine.playTrack(SONG);
  assert.deepEqual(e.started, [{ src: 'https://service/api/stream/hitmos/h1', at: 0 }]);
  for (const time of [41.5, 42]) {
    e.audio.currentTime = time;
    e.audio.emit('timeupdate');
  }
  // The output goes: the position falls to 0 and is reported, then the error.
  e.audio.currentTime = 0;
  e.audio.emit('timeupdate');
  e.audio.error = { code: 2, message: LOST };
  e.audio.emit('error');
  assert.equal(shownPlaying(e.refs), false, 'shown stopped while no sound can come out');
  assert.equal(e.engine.keptPlaybackPosition(), 42);
  assert.deepEqual(e.shown, [42], 'the clock is drawn at the kept place');
  // The output is back.
  e.audio.error = null;
  await e.clock.advance(OUTPUT_RETRY_MS);
  e.shell.answer(true);
  await e.clock.advance(0);
  assert.deepEqual(e.started.at(-1), { src: 'https://service/api/stream/hitmos/h1', at: 42 });
  assert.equal(e.engine.keptPlaybackPosition(), null);
});

test('where the shell says no output opens, a start waits for one from its start and starts once one opens', async () => {
  const e = engineSetup();
  e.shell.answer(false); // the start-up question
  await e.clock.advance(0);
  await e.engine.playTrack(SONG);
  assert.deepEqual(e.started, [], 'nothing starts into a sink that discards the sound');
  assert.equal(e.state.current, SONG, 'the track is kept');
  assert.equal(shownPlaying(e.refs), false);
  assert.equal(e.engine.keptPlaybackPosition(), 0);
  // Asked at once, then each round.
  e.shell.answer(false);
  await e.clock.advance(0);
  await e.clock.advance(OUTPUT_RETRY_MS);
  assert.deepEqual(e.started, []);
  e.shell.answer(true);
  await e.clock.advance(0);
  assert.deepEqual(e.started, [{ src: 'https://service/api/stream/hitmos/h1', at: 0 }]);
});

test('a start made before the start-up answer is not held up by it; an answer of no output then holds it at its start', async () => {
  const e = engineSetup();
  await e.engine.playTrack(SONG);
  assert.equal(e.started.length, 1, 'started without waiting for the answer');
  e.audio.currentTime = 3.2;
  e.audio.emit('timeupdate');
  e.shell.answer(false);
  await e.clock.advance(0);
  assert.equal(shownPlaying(e.refs), false);
  assert.equal(e.audio.src, '', 'the element lets go of the stream it played into nothing');
  assert.equal(e.engine.keptPlaybackPosition(), 0, 'nothing was heard: the place is its start');
  await e.clock.advance(OUTPUT_RETRY_MS);
  e.shell.answer(true);
  await e.clock.advance(0);
  assert.deepEqual(e.started.at(-1), { src: 'https://service/api/stream/hitmos/h1', at: 0 });
});
