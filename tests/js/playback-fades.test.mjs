import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  createFades,
  createStepScheduler,
  normalizeVolumeLevel,
  volumeGainForLevel,
  rampGain,
} from '../../ui/src/playback/fades.js';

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
// in the tray; timers are real.
function fakeWindow({ frames }) {
  let next = 1;
  const pending = new Map();
  return {
    frameRequests: 0,
    requestAnimationFrame(fn) {
      this.frameRequests += 1;
      const id = next++;
      // A frame asked for before the window was hidden never comes either.
      pending.set(id, setTimeout(() => {
        if (frames()) fn(performance.now());
      }, 4));
      return id;
    },
    cancelAnimationFrame(id) {
      clearTimeout(pending.get(id));
      pending.delete(id);
    },
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (id) => clearTimeout(id),
  };
}

function setup({ hidden = false, frames = () => true, level = '0.5', audio = fakeAudio() } = {}) {
  const doc = { hidden };
  const win = fakeWindow({ frames });
  const state = { audioFadeSequence: 0 };
  const fades = createFades({
    audio,
    state,
    volumeBar: { value: level },
    nextStep: createStepScheduler({ win, doc }),
    now: () => performance.now(),
  });
  return { audio, state, doc, win, fades };
}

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
  const { fades, audio, win } = setup();
  audio.volume = 1;
  assert.equal(await fades.fadeAudioGain(0.25, 60), true);
  assert.equal(audio.volume, 0.25);
  assert.ok(win.frameRequests > 1);
});

test('a hidden document ends its ramps by timer, so pauses finish and starts are heard', async () => {
  // Frames never come, as in a window hidden in the tray.
  const { fades, audio, win } = setup({ hidden: true, frames: () => false });
  audio.paused = false;
  audio.volume = 0.25;
  assert.equal(await fades.pauseAudioWithFade(50), true);
  assert.equal(audio.paused, true);
  assert.equal(audio.volume, 0.25, 'the preferred gain is back after the pause');
  assert.equal(win.frameRequests, 0);
  await fades.playAudioWithFade(50);
  await new Promise((r) => setTimeout(r, 150));
  assert.equal(audio.volume, 0.25, 'the start reaches the preferred gain');
});

test('a ramp whose frame never comes after the window was hidden still ends', async () => {
  let frames = true;
  const { fades, audio, doc } = setup({ frames: () => frames });
  audio.volume = 1;
  const ramp = fades.fadeAudioGain(0, 400);
  await new Promise((r) => setTimeout(r, 30));
  frames = false;
  doc.hidden = true;
  assert.equal(await ramp, true);
  assert.equal(audio.volume, 0);
});

test('the latest ramp wins and leaves the gain where the older one stopped', async () => {
  const { fades, audio, state } = setup({ hidden: true, frames: () => false });
  audio.volume = 1;
  const older = fades.fadeAudioGain(0, 200);
  await new Promise((r) => setTimeout(r, 40));
  state.audioFadeSequence += 1; // a volume change
  assert.equal(await older, false);
  const reached = audio.volume;
  assert.ok(reached < 1 && reached > 0, `stopped midway at ${reached}`);
  await new Promise((r) => setTimeout(r, 60));
  assert.equal(audio.volume, reached);
});

test('a pause whose ramp is overtaken keeps playing; keepSilent leaves the gain at 0', async () => {
  const { fades, audio } = setup({ hidden: true, frames: () => false });
  audio.paused = false;
  audio.volume = 0.25;
  const pausing = fades.pauseAudioWithFade(200);
  await new Promise((r) => setTimeout(r, 20));
  fades.fadeAudioGain(0.25, 0);
  assert.equal(await pausing, false);
  assert.equal(audio.paused, false);
  assert.equal(await fades.pauseAudioWithFade(30, { keepSilent: true }), true);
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
