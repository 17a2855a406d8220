// Volume level and gain ramps of the page's audio element. Every start and
// pause goes through a ramp; the latest ramp wins (audioFadeSequence).
import { DEFAULT_VOLUME } from '../core/storage.js';

export const DEFAULT_VOLUME_LEVEL = DEFAULT_VOLUME;
// While visible a ramp steps on animation frames; this timer stands in when a
// frame does not come (the document was hidden after the frame was asked for).
const FRAME_STAND_IN_MS = 100;
const HIDDEN_STEP_MS = 16;

const clamp01 = (n) => Math.min(1, Math.max(0, n));

export function normalizeVolumeLevel(value) {
  let n = Number.NaN;
  if (typeof value === 'number') n = value;
  else if (typeof value === 'string' && value.trim() !== '') n = Number(value);
  return Number.isFinite(n) ? clamp01(n) : DEFAULT_VOLUME_LEVEL;
}

export function volumeGainForLevel(level) {
  const v = normalizeVolumeLevel(level);
  return v * v;
}

// Ease-out from `start` to `target` at progress p (0..1).
export function rampGain(start, target, p) {
  const q = clamp01(p);
  return clamp01(start + (target - start) * q * (2 - q));
}

// Runs `fn` on the next animation frame, or by timer when the document is
// hidden: animation frames stop in a hidden window (a window hidden in the
// tray), and a ramp waiting for one would never end, leaving a track silent
// or a pause hanging.
export function createStepScheduler({ win = globalThis.window, doc = globalThis.document } = {}) {
  return function nextStep(fn) {
    let done = false;
    let frame = null;
    let timer = null;
    const run = () => {
      if (done) return;
      done = true;
      if (frame !== null) win.cancelAnimationFrame(frame);
      if (timer !== null) win.clearTimeout(timer);
      fn();
    };
    const hidden = Boolean(doc?.hidden);
    if (!hidden && typeof win.requestAnimationFrame === 'function') frame = win.requestAnimationFrame(run);
    timer = win.setTimeout(run, hidden ? HIDDEN_STEP_MS : FRAME_STAND_IN_MS);
  };
}

// audio: the element; state: the page state (audioFadeSequence); volumeBar:
// the slider whose value is the preferred level; now: a clock in ms;
// watchStart(audio, started): the start as the page waits for it (see
// start-watch.js), by default the element's own promise; doc: the document,
// whose `hidden` tells a window minimised or closed to the tray.
export function createFades({
  audio, state, volumeBar, nextStep, now = () => globalThis.performance.now(), watchStart = (element, started) => started,
  doc = globalThis.document,
}) {
  // Whether the page itself stopped the element since its latest start. The
  // engine stops it too (see startPlaying), and only the page's own calls
  // can tell the two apart: every part of the page stops this element
  // through these.
  let stoppedByPage = false;
  for (const name of ['pause', 'load']) {
    if (typeof audio[name] !== 'function') continue;
    const own = audio[name].bind(audio);
    audio[name] = (...args) => {
      stoppedByPage = true;
      return own(...args);
    };
  }

  // The engine pauses an element that is not heard yet (still loading, or
  // silent) when the window is hidden, and starts it again only once the
  // window is shown: a song clicked just before the window was minimised or
  // closed to the tray would wait, silent, for the window. A start still
  // loading then ends in such a pause. When the page has not stopped the
  // element or begun another ramp since, and the same stream is in place,
  // the start is made again while hidden, once: the engine pauses at the
  // moment of hiding only.
  async function startPlaying() {
    stoppedByPage = false;
    const sequence = state.audioFadeSequence;
    const src = audio.src;
    try {
      return await audio.play();
    } catch (error) {
      const suspendedByHiding = error?.name === 'AbortError' && doc?.hidden === true && !stoppedByPage
        && state.audioFadeSequence === sequence && audio.src === src && !audio.ended;
      if (!suspendedByHiding) throw error;
      return audio.play();
    }
  }

  function preferredAudioGain() {
    const raw = volumeBar ? volumeBar.value : '';
    if (raw === '' || raw === undefined || raw === null) return volumeGainForLevel(DEFAULT_VOLUME_LEVEL);
    return volumeGainForLevel(raw);
  }

  function fadeAudioGain(target, duration = 180) {
    state.audioFadeSequence += 1;
    const sequence = state.audioFadeSequence;
    const start = audio.volume;
    const wanted = Number(target);
    const end = Number.isNaN(wanted) ? 0 : clamp01(wanted);
    const ms = Number(duration);
    if (Math.abs(start - end) < 0.001 || !(ms > 0)) {
      audio.volume = end;
      return Promise.resolve(true);
    }
    const began = now();
    return new Promise((resolve) => {
      const step = () => {
        if (state.audioFadeSequence !== sequence) {
          resolve(false);
          return;
        }
        const p = Math.min(1, (now() - began) / ms);
        audio.volume = p >= 1 ? end : rampGain(start, end, p);
        if (p >= 1) resolve(true);
        else nextStep(step);
      };
      nextStep(step);
    });
  }

  async function pauseAudioWithFade(duration = 170, { keepSilent = false } = {}) {
    if (audio.paused) return true;
    const finished = await fadeAudioGain(0, duration);
    if (!finished) return false;
    audio.pause();
    if (!keepSilent) audio.volume = preferredAudioGain();
    return true;
  }

  async function playAudioWithFade(duration = 220) {
    state.audioFadeSequence += 1;
    audio.volume = 0;
    try {
      await watchStart(audio, startPlaying());
    } catch (error) {
      audio.volume = preferredAudioGain();
      throw error;
    }
    fadeAudioGain(preferredAudioGain(), duration);
  }

  return { preferredAudioGain, fadeAudioGain, pauseAudioWithFade, playAudioWithFade };
}
