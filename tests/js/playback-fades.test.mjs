import { test } from './limits.mjs';
import assert from 'node:assert/strict';
import {
  createFades,
  createStepScheduler,
  normalizeVolumeLevel,
  volumeGainForLevel,
  rampGain,
} from '../../ui/src/playback/fades.js';
import { manualClock } from './manual-clock.mjs';

// A media element as far as the ramps use it: gain, paused, play and pause.
function fakeAudio({ playFails = null } = {}) {
  let volume = 1;
  return {
    paused: true,
    volumeLog: [],
    get volume() {
      return volume;
    },
    set volume(v) {
      if (!(v >= 0 && v <= 1)) throw new RangeError(`volume ${v} out of range`);
      volume = v;
      this.volumeLog.push(v);
    },
    async play() {
      if (playFails) throw playFails;
      this.paused = false;
    },
    pause() {
      this.paused = true;
    },
  };
}

// A window whose animation frames can be switched off, as in a window hidden
// in the tray. Frames and timers run on a clock the test moves by hand.
function fakeWindow({ frames, clock }) {
  return {
    frameRequests: 0,
    requestAnimationFrame(fn) {
      this.frameRequests += 1;
      // A frame asked for before the window was hidden never comes either.
      return clock.setTimeout(() => {
        if (frames()) fn(clock.now());
      }, 4);
    },
    cancelAnimationFrame: (id) => clock.clearTimeout(id),
    setTimeout: (fn, ms) => clock.setTimeout(fn, ms),
    clearTimeout: (id) => clock.clearTimeout(id),
  };
}

function setup({ hidden = false, frames = () => true, level = '0.5', audio = fakeAudio() } = {}) {
  const doc = { hidden };
  const clock = manualClock(1000);
  const win = fakeWindow({ frames, clock });
  const state = { audioFadeSequence: 0 };
  const fades = createFades({
    audio,
    state,
    volumeBar: { value: level },
    nextStep: createStepScheduler({ win, doc }),
    now: clock.now,
    doc,
  });
  return { audio, state, doc, win, fades, clock };
}

// Follows a promise without waiting for it.
const outcome = (promise) => {
  const seen = { settled: false, value: undefined };
  promise.then((v) => Object.assign(seen, { settled: true, value: v }));
  return seen;
};

test('volume level and gain', () => {
  const table = [
    [0.5, 0.5],
    ['0.5', 0.5],
    [2, 1],
    [-1, 0],
    ['abc', 0.35],
    ['', 0.35],
    [null, 0.35],
    [undefined, 0.35],
    [Number.NaN, 0.35],
    [Infinity, 0.35],
  ];
  for (const [value, want] of table) assert.equal(normalizeVolumeLevel(value), want, String(value));
  assert.equal(volumeGainForLevel(0.5), 0.25);
  assert.ok(Math.abs(volumeGainForLevel(undefined) - 0.1225) < 1e-12);
  assert.equal(rampGain(0, 1, 0.5), 0.75);
  assert.equal(rampGain(0.2, 0, 1), 0);
});

test('a ramp ends on animation frames while the document is visible', async () => {
  const { fades, audio, win, clock } = setup();
  audio.volume = 1;
  const ramp = outcome(fades.fadeAudioGain(0.25, 60));
  await clock.advance(30);
  assert.equal(ramp.settled, false);
  assert.ok(audio.volume < 1 && audio.volume > 0.25, `midway at ${audio.volume}`);
  await clock.advance(40);
  assert.deepEqual(ramp, { settled: true, value: true });
  assert.equal(audio.volume, 0.25);
  assert.ok(win.frameRequests > 1);
});

test('a hidden document ends its ramps by timer, so pauses finish and starts are heard', async () => {
  // Frames never come, as in a window hidden in the tray.
  const { fades, audio, win, clock } = setup({ hidden: true, frames: () => false });
  audio.paused = false;
  audio.volume = 0.25;
  const pause = outcome(fades.pauseAudioWithFade(50));
  await clock.advance(80);
  assert.deepEqual(pause, { settled: true, value: true });
  assert.equal(audio.paused, true);
  assert.equal(audio.volume, 0.25, 'the preferred gain is back after the pause');
  assert.equal(win.frameRequests, 0);
  const start = outcome(fades.playAudioWithFade(50));
  await clock.advance(0);
  assert.equal(start.settled, true);
  assert.equal(audio.volume, 0, 'the start begins silent');
  await clock.advance(80);
  assert.equal(audio.volume, 0.25, 'the start reaches the preferred gain');
});

test('a ramp whose frame never comes after the window was hidden still ends', async () => {
  let frames = true;
  const { fades, audio, doc, clock } = setup({ frames: () => frames });
  audio.volume = 1;
  const ramp = outcome(fades.fadeAudioGain(0, 400));
  await clock.advance(30);
  frames = false;
  doc.hidden = true;
  // The frame asked for last never comes; its stand-in timer carries the ramp on.
  await clock.advance(600);
  assert.deepEqual(ramp, { settled: true, value: true });
  assert.equal(audio.volume, 0);
});

test('the latest ramp wins and leaves the gain where the older one stopped', async () => {
  const { fades, audio, state, clock } = setup({ hidden: true, frames: () => false });
  audio.volume = 1;
  const older = outcome(fades.fadeAudioGain(0, 200));
  await clock.advance(40);
  state.audioFadeSequence += 1; // a volume change
  await clock.advance(16);
  assert.deepEqual(older, { settled: true, value: false });
  const reached = audio.volume;
  assert.ok(reached < 1 && reached > 0, `stopped midway at ${reached}`);
  await clock.advance(300);
  assert.equal(audio.volume, reached);
});

test('a pause whose ramp is overtaken keeps playing; keepSilent leaves the gain at 0', async () => {
  const { fades, audio, clock } = setup({ hidden: true, frames: () => false });
  audio.paused = false;
  audio.volume = 0.25;
  const pausing = outcome(fades.pauseAudioWithFade(200));
  await clock.advance(20);
  fades.fadeAudioGain(0.25, 0);
  await clock.advance(16);
  assert.deepEqual(pausing, { settled: true, value: false });
  assert.equal(audio.paused, false);
  const silent = outcome(fades.pauseAudioWithFade(30, { keepSilent: true }));
  await clock.advance(50);
  assert.deepEqual(silent, { settled: true, value: true });
  assert.equal(audio.paused, true);
  assert.equal(audio.volume, 0);
  assert.equal(await fades.pauseAudioWithFade(30), true, 'already paused');
});

test('a refused start restores the preferred gain and passes the failure on', async () => {
  const refusal = Object.assign(new Error('not allowed'), { name: 'NotAllowedError' });
  const { fades, audio } = setup({ audio: fakeAudio({ playFails: refusal }), level: '1' });
  audio.volume = 0.3;
  await assert.rejects(fades.playAudioWithFade(), (e) => e === refusal);
  assert.equal(audio.volume, 1);
  assert.equal(audio.volumeLog[1], 0, 'the start began silent');
});

// An element whose first start hangs until the test ends it with `error`, as
// the engine ends a start it pauses; a further start ends with `again`.
function startHeldAudio({ again = null } = {}) {
  const audio = fakeAudio();
  audio.src = 'https://stand.in/a';
  audio.plays = 0;
  audio.load = () => {};
  audio.play = function play() {
    this.plays += 1;
    if (this.plays > 1) {
      if (again) return Promise.reject(again);
      this.paused = false;
      return Promise.resolve();
    }
    this.paused = false;
    return new Promise((resolve, reject) => {
      this.endStart = (error) => {
        this.paused = true;
        reject(error);
      };
    });
  };
  return audio;
}

test('a start the engine pauses as the window is hidden is made again; any other failed start passes on', async () => {
  const abort = () => new DOMException('The operation was aborted.', 'AbortError');
  const refusal = new DOMException('not allowed', 'NotAllowedError');
  const table = [
    { name: 'hidden: the engine paused it', hidden: true, want: { plays: 2, failed: null, paused: false } },
    { name: 'visible', hidden: false, want: { plays: 1, failed: 'AbortError', paused: true } },
    { name: 'hidden, paused by the page meanwhile', hidden: true, between: ({ audio }) => audio.pause(), want: { plays: 1, failed: 'AbortError', paused: true } },
    { name: 'hidden, loaded anew by the page', hidden: true, between: ({ audio }) => audio.load(), want: { plays: 1, failed: 'AbortError', paused: true } },
    { name: 'hidden, another stream set', hidden: true, between: ({ audio }) => { audio.src = 'https://stand.in/b'; }, want: { plays: 1, failed: 'AbortError', paused: true } },
    { name: 'hidden, a later ramp begun', hidden: true, between: ({ fades }) => { fades.fadeAudioGain(0, 0); }, want: { plays: 1, failed: 'AbortError', paused: true } },
    { name: 'hidden, refused rather than paused', hidden: true, error: refusal, want: { plays: 1, failed: 'NotAllowedError', paused: true } },
    { name: 'hidden, the second start fails too', hidden: true, again: abort(), want: { plays: 2, failed: 'AbortError', paused: true } },
  ];
  for (const { name, hidden, between = () => {}, error = abort(), again = null, want } of table) {
    const audio = startHeldAudio({ again });
    const { fades, clock } = setup({ hidden, audio });
    let failed = null;
    const start = fades.playAudioWithFade().catch((e) => { failed = e.name; });
    between({ audio, fades });
    audio.endStart(error);
    await start;
    await clock.advance(300);
    assert.deepEqual({ plays: audio.plays, failed, paused: audio.paused }, want, name);
  }
});
