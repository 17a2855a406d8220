import { test } from './limits.mjs';
import assert from 'node:assert/strict';
import { createPlayingWatch, PLAYING_STALL_MS, PLAYING_NUDGE_MS } from '../../ui/src/playback/playing-watch.js';
import { manualClock } from './manual-clock.mjs';

// A playing media element as the watch reads it; the test moves its fields
// and fires its events. Every position the watch sets is kept in `seeks`.
function element() {
  const listeners = new Map();
  let time = 0;
  return {
    paused: false,
    ended: false,
    seeks: [],
    get currentTime() {
      return time;
    },
    set currentTime(value) {
      time = value;
      this.seeks.push(value);
    },
    // Moves the position as playing does, not as a seek.
    play(seconds) {
      time += seconds;
    },
    bufferedEnd: 0,
    addEventListener(type, fn) {
      listeners.set(type, [...(listeners.get(type) ?? []), fn]);
    },
    emit(type) {
      if (type === 'pause') this.paused = true;
      if (type === 'playing') this.paused = false;
      if (type === 'emptied') time = 0;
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

// The positions the watch set, each as expected to within rounding.
const assertSeeks = (audio, expected, message) => {
  assert.equal(audio.seeks.length, expected.length, `${message}: ${JSON.stringify(audio.seeks)}`);
  audio.seeks.forEach((at, i) => assert.ok(Math.abs(at - expected[i]) < 1e-9, `${message}: ${JSON.stringify(audio.seeks)}`));
};

// A watched element that starts playing with `ahead` seconds buffered.
function playingWith(ahead) {
  const watch = watched();
  watch.audio.bufferedEnd = ahead;
  watch.audio.emit('playing');
  return watch;
}

test('a playing element that stops moving is reported once, after the bound', async () => {
  const { clock, audio, stalls } = watched();
  audio.emit('playing');
  // Plays two seconds, then the stream is cut: the element plays what it
  // has and stands still at its buffered end.
  for (let i = 0; i < 4; i += 1) {
    await clock.advance(500);
    audio.play(0.5);
  }
  audio.bufferedEnd = 2;
  const frozen = clock.now();
  await clock.advance(PLAYING_STALL_MS - 1000);
  assert.deepEqual(stalls, [], 'not before the bound');
  await clock.advance(2000);
  assert.equal(stalls.length, 1);
  assert.ok(stalls[0] - frozen >= PLAYING_STALL_MS && stalls[0] - frozen <= PLAYING_STALL_MS + 1000, `reported ${stalls[0] - frozen} ms after the freeze`);
  await clock.advance(PLAYING_STALL_MS * 3);
  assert.equal(stalls.length, 1, 'once per stall');
  assert.equal(clock.pendingCount(), 0, 'nothing polls after the report');
  assert.deepEqual(audio.seeks, [], 'nothing buffered ahead: no seek');
});

// The engine's pipeline at times stays still after a seek with the whole
// stream buffered; a seek starts it again.
test('an element frozen with data ahead is sent a moment back once, before any report', async () => {
  const cases = [
    { name: 'it moves again after the seek', resumes: true, stalls: 0 },
    { name: 'it stays frozen', resumes: false, stalls: 1 },
  ];
  for (const { name, resumes, stalls: expected } of cases) {
    const { clock, audio, stalls } = playingWith(6);
    await clock.advance(500);
    audio.play(0.5);
    await clock.advance(PLAYING_NUDGE_MS - 500);
    assertSeeks(audio, [], `${name}: not before the nudge bound`);
    await clock.advance(1500);
    assertSeeks(audio, [0.4], `${name}: one seek a moment back from where it stands`);
    assert.deepEqual(stalls, [], name);
    const nudgedAt = clock.now();
    for (let t = 0; t < PLAYING_STALL_MS + 1000; t += 500) {
      await clock.advance(500);
      if (resumes) audio.play(0.5);
    }
    assert.equal(stalls.length, expected, name);
    if (expected) assert.ok(stalls[0] - nudgedAt >= PLAYING_STALL_MS - 1000, `${name}: the bound counts from the nudge`);
    assertSeeks(audio, [0.4], `${name}: a single nudge`);
  }
});

test('a freeze at the start is sent a moment on; a later one, after playing on, gets its own nudge', async () => {
  const { clock, audio, stalls } = playingWith(10);
  await clock.advance(PLAYING_NUDGE_MS + 1000);
  assertSeeks(audio, [0.1], 'nothing behind the start');
  await clock.advance(500);
  audio.play(2);
  await clock.advance(PLAYING_NUDGE_MS + 1000);
  assertSeeks(audio, [0.1, 2]);
  assert.deepEqual(stalls, []);
});

test('what a nudge brings by itself earns no other: a freeze that lasts is reported', async () => {
  const table = {
    'the bytes of its request': (audio) => audio.emit('progress'),
    'a "playing" event': (audio) => audio.emit('playing'),
    'a position a little off the one asked for': (audio) => audio.play(0.03),
  };
  for (const [name, echo] of Object.entries(table)) {
    const { clock, audio, stalls } = playingWith(6);
    await clock.advance(500);
    audio.play(2);
    await clock.advance(PLAYING_NUDGE_MS + 1000);
    assertSeeks(audio, [1.9], name);
    echo(audio);
    await clock.advance(PLAYING_STALL_MS * 3);
    assertSeeks(audio, [1.9], `${name}: one nudge`);
    assert.equal(stalls.length, 1, name);
  }
});

test('an element given another stream may be nudged again', async () => {
  const { clock, audio, stalls } = playingWith(6);
  await clock.advance(PLAYING_NUDGE_MS + 1000);
  assertSeeks(audio, [0.1], 'the first stream');
  audio.emit('emptied');
  audio.emit('playing');
  await clock.advance(PLAYING_NUDGE_MS + 1000);
  assertSeeks(audio, [0.1, 0.1], 'the next stream');
  assert.deepEqual(stalls, []);
});

test('what keeps a stalled-looking element from being reported', async () => {
  const table = {
    'the position moves': (audio) => audio.play(0.01),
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
