import { test } from './limits.mjs';
import assert from 'node:assert/strict';
import { createPlayingWatch, PLAYING_STALL_MS } from '../../ui/src/playback/playing-watch.js';
import { manualClock } from './manual-clock.mjs';

// A playing media element as the watch reads it; the test moves its fields
// and fires its events.
function element() {
  const listeners = new Map();
  return {
    paused: false,
    ended: false,
    currentTime: 0,
    bufferedEnd: 3,
    addEventListener(type, fn) {
      listeners.set(type, [...(listeners.get(type) ?? []), fn]);
    },
    emit(type) {
      if (type === 'pause') this.paused = true;
      if (type === 'playing') this.paused = false;
      for (const fn of listeners.get(type) ?? []) fn();
    },
    get buffered() {
      const end = this.bufferedEnd;
      return { length: 1, end: () => end };
    },
  };
}

function watched() {
  const clock = manualClock();
  const audio = element();
  const stalls = [];
  createPlayingWatch({ timers: clock, now: clock.now })(audio, () => stalls.push(clock.now()));
  return { clock, audio, stalls };
}

test('a playing element that stops moving is reported once, after the bound', async () => {
  const { clock, audio, stalls } = watched();
  audio.emit('playing');
  // Plays two seconds, then the stream is cut: position and buffer stand still.
  for (let i = 0; i < 4; i += 1) {
    await clock.advance(500);
    audio.currentTime += 0.5;
  }
  const frozen = clock.now();
  await clock.advance(PLAYING_STALL_MS - 1000);
  assert.deepEqual(stalls, [], 'not before the bound');
  await clock.advance(2000);
  assert.equal(stalls.length, 1);
  assert.ok(stalls[0] - frozen >= PLAYING_STALL_MS && stalls[0] - frozen <= PLAYING_STALL_MS + 1000, `reported ${stalls[0] - frozen} ms after the freeze`);
  await clock.advance(PLAYING_STALL_MS * 3);
  assert.equal(stalls.length, 1, 'once per stall');
  assert.equal(clock.pendingCount(), 0, 'nothing polls after the report');
});

test('what keeps a stalled-looking element from being reported', async () => {
  const table = {
    'the position moves': (audio) => { audio.currentTime += 0.01; },
    'the buffer grows': (audio) => { audio.bufferedEnd += 0.01; },
    'bytes arrive': (audio) => audio.emit('progress'),
  };
  for (const [name, move] of Object.entries(table)) {
    const { clock, audio, stalls } = watched();
    audio.emit('playing');
    for (let t = 0; t < PLAYING_STALL_MS * 3; t += 1000) {
      await clock.advance(1000);
      move(audio);
    }
    assert.deepEqual(stalls, [], name);
  }
});

test('the watch rests while the element is paused, ended, failed or loading another stream', async () => {
  for (const type of ['pause', 'ended', 'error', 'emptied']) {
    const { clock, audio, stalls } = watched();
    audio.emit('playing');
    await clock.advance(1000);
    if (type === 'ended') audio.ended = true;
    audio.emit(type);
    await clock.advance(PLAYING_STALL_MS * 2);
    assert.deepEqual(stalls, [], type);
    assert.equal(clock.pendingCount(), 0, type);
    // Playing again starts a fresh watch.
    audio.ended = false;
    audio.paused = false;
    audio.emit('playing');
    await clock.advance(PLAYING_STALL_MS + 1000);
    assert.equal(stalls.length, 1, `${type}: watched again once it plays`);
  }
});

test('nothing is watched before the element plays', async () => {
  const { clock, stalls } = watched();
  await clock.advance(PLAYING_STALL_MS * 2);
  assert.deepEqual(stalls, []);
  assert.equal(clock.pendingCount(), 0);
});
