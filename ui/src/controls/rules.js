// The player bar's mode, position and seek rules, free of the document so the
// node tests can drive them.
import { SHUFFLE_MODES, REPEAT_MODES } from '../core/storage.js';
import { clampPercent } from '../core/values.js';

export const SEEK_RELEASE_MS = 1200;

export const NEXT_SHUFFLE = Object.freeze({ off: 'shuffle', shuffle: 'smart', smart: 'off' });
export const NEXT_REPEAT = Object.freeze({ off: 'all', all: 'one', one: 'off' });

export const nextShuffleMode = (mode) => NEXT_SHUFFLE[mode] ?? 'shuffle';
export const nextRepeatMode = (mode) => NEXT_REPEAT[mode] ?? 'all';

export const SHUFFLE_TOASTS = Object.freeze({ shuffle: 'Перемешивание включено', off: 'Перемешивание выключено' });
export const REPEAT_TOASTS = Object.freeze({ all: 'Повторяем всю очередь', one: 'Повторяем этот трек', off: 'Повтор выключен' });

// Unknown values fall back to off; the shuffle flag follows the mode.
export function playbackModes(shuffleMode, repeat) {
  const mode = SHUFFLE_MODES.includes(shuffleMode) ? shuffleMode : 'off';
  return { shuffle: mode === 'shuffle', shuffleMode: mode, repeat: REPEAT_MODES.includes(repeat) ? repeat : 'off' };
}

const SHUFFLE_VIEW = Object.freeze({
  off: { classes: [], label: 'Перемешивание выключено', title: 'По порядку → перемешивание', icon: 'shuffle' },
  shuffle: { classes: ['active'], label: 'Перемешивание включено', title: 'Перемешивание → умное перемешивание', icon: 'shuffle' },
  smart: { classes: ['active', 'smart-active'], label: 'Умное перемешивание включено', title: 'Умное перемешивание → по порядку', icon: 'spark' },
});
const REPEAT_LABELS = Object.freeze({ off: 'Повтор выключен', all: 'Повтор очереди', one: 'Повтор одного трека' });

export function shuffleButtonView(mode) {
  const view = SHUFFLE_VIEW[mode] ?? SHUFFLE_VIEW.off;
  return { ...view, pressed: mode === 'shuffle' || mode === 'smart' };
}

export function repeatButtonView(repeat) {
  const on = repeat === 'all' || repeat === 'one';
  return {
    active: on,
    one: repeat === 'one',
    pressed: on,
    label: REPEAT_LABELS[repeat] ?? REPEAT_LABELS.off,
  };
}

const positive = (value) => {
  const n = Number(value);
  return Number.isFinite(n) && n > 0 ? n : 0;
};

// The length shown for a loaded element: its own when finite, else the track's.
export function elementDuration(elementValue, track) {
  const own = Number(elementValue);
  if (Number.isFinite(own) && own > 0) return own;
  return positive(track?.durationSeconds);
}

// The length a committed seek is measured against. remote: the host or
// another device plays (its reported length in ms); else the element's.
export function seekDuration({ remote, hostDurationMs, elementValue, track }) {
  if (remote) {
    const host = positive(hostDurationMs) / 1000;
    return host > 0 ? host : positive(track?.durationSeconds);
  }
  return elementDuration(elementValue, track);
}

// A position ratio for a slider fill; 0 without a length.
export const fillRatio = (position, length) => {
  const p = Number(position);
  const l = Number(length);
  return l > 0 && Number.isFinite(p) ? p / l : 0;
};

// What a committed slider value does: 'invalid' (no value or no known length:
// release the slider at once), a percent for a host or device, a position for
// the page's own element, or 'none' (the element cannot seek yet).
export function seekTarget({ value, duration, mode, elementValue }) {
  const v = Number(value);
  if (!Number.isFinite(v) || !(duration > 0)) return { kind: 'invalid' };
  if (mode === 'remote' || mode === 'host') return { kind: mode, percent: clampPercent((v / duration) * 100) };
  const own = Number(elementValue);
  if (!Number.isFinite(own)) return { kind: 'none' };
  return { kind: 'local', position: Math.min(own, Math.max(0, v)) };
}
