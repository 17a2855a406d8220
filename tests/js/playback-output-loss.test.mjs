import { test } from './limits.mjs';
import assert from 'node:assert/strict';
import { createOutputWait, isAudioOutputError, OUTPUT_RETRY_MS } from '../../ui/src/playback/output-loss.js';
import { MediaPreloadCache } from '../../ui/src/algorithms/playback-cache.js';
import { manualClock } from './manual-clock.mjs';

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
