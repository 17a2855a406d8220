import { test } from './limits.mjs';
import assert from 'node:assert/strict';
import { createStartWatch, StalledStartError, START_STALL_MS } from '../../ui/src/playback/start-watch.js';
import { manualClock } from './manual-clock.mjs';
import { eventListeners } from './fake-page.mjs';

// A media element as the watch reads it; the test moves its fields.
function element({ readyState = 2, buffered = 0.2 } = {}) {
  return {
    paused: false,
    currentTime: 0,
    // The engine goes on saying "loading" after the cut.
    networkState: 2,
    readyState,
    bufferedEnd: buffered,
    pauses: 0,
    ...eventListeners(),
    get buffered() {
      const end = this.bufferedEnd;
      return { length: 1, end: () => end };
    },
    pause() {
      this.paused = true;
      this.pauses += 1;
    },
  };
}

const never = () => new Promise(() => {});
const outcome = (promise) => {
  const seen = { state: 'pending', value: undefined };
  promise.then((v) => Object.assign(seen, { state: 'resolved', value: v }), (e) => Object.assign(seen, { state: 'rejected', value: e }));
  return seen;
};

test('a start whose stream was cut is refused once it has stood still for the bound, and left paused', async () => {
  const clock = manualClock();
  const watch = createStartWatch({ timers: clock, now: clock.now });
  // The engine stays unpaused with too little data; no bytes come.
  const audio = element();
  const seen = outcome(watch(audio, never()));
  await clock.advance(START_STALL_MS - 600);
  assert.equal(seen.state, 'pending', 'not before the bound');
  await clock.advance(1200);
  assert.equal(seen.state, 'rejected');
  assert.ok(seen.value instanceof StalledStartError);
  assert.notEqual(seen.value.name, 'AbortError', 'not an abort: the recovery follows');
  assert.equal(audio.paused, true);
  assert.equal(clock.pendingCount(), 0, 'the watch stops with its answer');
  assert.equal(audio.listenerCount('progress'), 0);
});

test('a slow start is never refused while it moves; its own answer passes through', async () => {
  const table = [
    // what keeps it alive, moved each second
    ['progress events still come', (a) => { a.emit('progress'); }],
    ['bytes still arrive', (a) => { a.bufferedEnd += 0.05; }],
    ['enough data to play', (a) => { a.readyState = 3; }],
    ['the position moves', (a) => { a.currentTime += 0.1; }],
    ['paused meanwhile', (a) => { a.paused = true; }],
  ];
  for (const [name, keepAlive] of table) {
    const clock = manualClock();
    const watch = createStartWatch({ timers: clock, now: clock.now });
    const audio = element();
    let start;
    const seen = outcome(watch(audio, new Promise((resolve) => { start = resolve; })));
    for (let second = 0; second < 30; second += 1) {
      keepAlive(audio);
      await clock.advance(1000);
    }
    assert.equal(seen.state, 'pending', name);
    start('started');
    await clock.advance(0);
    assert.deepEqual([seen.state, seen.value], ['resolved', 'started'], name);
    assert.equal(clock.pendingCount(), 0, name);
  }
  // A refusal of the element itself passes through unchanged.
  const clock = manualClock();
  const refusal = Object.assign(new Error('not allowed'), { name: 'NotAllowedError' });
  const seen = outcome(createStartWatch({ timers: clock, now: clock.now })(element(), Promise.reject(refusal)));
  await clock.advance(0);
  assert.deepEqual([seen.state, seen.value], ['rejected', refusal]);
});

test('idle time counts from the moment the bytes stopped', async () => {
  const clock = manualClock();
  const watch = createStartWatch({ timers: clock, now: clock.now });
  const audio = element();
  const seen = outcome(watch(audio, never()));
  for (let i = 0; i < 10; i += 1) {
    audio.emit('progress');
    await clock.advance(1000);
  }
  // the server cut the stream: no more bytes
  await clock.advance(START_STALL_MS - 600);
  assert.equal(seen.state, 'pending');
  await clock.advance(1200);
  assert.equal(seen.state, 'rejected');
});
