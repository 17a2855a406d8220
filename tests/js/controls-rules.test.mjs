import { test } from './limits.mjs';
import assert from 'node:assert/strict';
import {
  nextShuffleMode,
  nextRepeatMode,
  playbackModes,
  shuffleButtonView,
  repeatButtonView,
  elementDuration,
  seekDuration,
  seekTarget,
  fillRatio,
} from '../../ui/src/controls/rules.js';

test('the mode buttons cycle off, shuffle, smart and off, all, one', () => {
  const shuffle = ['off'];
  for (let i = 0; i < 3; i += 1) shuffle.push(nextShuffleMode(shuffle.at(-1)));
  assert.deepEqual(shuffle, ['off', 'shuffle', 'smart', 'off']);
  const repeat = ['off'];
  for (let i = 0; i < 3; i += 1) repeat.push(nextRepeatMode(repeat.at(-1)));
  assert.deepEqual(repeat, ['off', 'all', 'one', 'off']);
});

test('modes outside their values fall back to off; the shuffle flag follows the mode', () => {
  const table = [
    ['shuffle', 'all', { shuffle: true, shuffleMode: 'shuffle', repeat: 'all' }],
    ['smart', 'one', { shuffle: false, shuffleMode: 'smart', repeat: 'one' }],
    ['random', 'forever', { shuffle: false, shuffleMode: 'off', repeat: 'off' }],
    [undefined, undefined, { shuffle: false, shuffleMode: 'off', repeat: 'off' }],
  ];
  for (const [mode, repeat, want] of table) assert.deepEqual(playbackModes(mode, repeat), want);
});

test('button faces of every mode', () => {
  assert.deepEqual(shuffleButtonView('off'), {
    classes: [], label: 'Перемешивание выключено', title: 'По порядку → перемешивание', icon: 'shuffle', pressed: false,
  });
  assert.deepEqual(shuffleButtonView('shuffle').classes, ['active']);
  assert.equal(shuffleButtonView('shuffle').label, 'Перемешивание включено');
  assert.deepEqual(shuffleButtonView('smart').classes, ['active', 'smart-active']);
  assert.equal(shuffleButtonView('smart').icon, 'spark');
  assert.equal(shuffleButtonView('smart').title, 'Умное перемешивание → по порядку');
  assert.equal(shuffleButtonView('smart').pressed, true);
  assert.deepEqual(repeatButtonView('off'), { active: false, one: false, pressed: false, label: 'Повтор выключен' });
  assert.deepEqual(repeatButtonView('all'), { active: true, one: false, pressed: true, label: 'Повтор очереди' });
  assert.deepEqual(repeatButtonView('one'), { active: true, one: true, pressed: true, label: 'Повтор одного трека' });
});

test('the length shown: the element when finite, else the track, else 0', () => {
  const table = [
    [183.4, { durationSeconds: 200 }, 183.4],
    [Number.NaN, { durationSeconds: 200 }, 200],
    [Infinity, { durationSeconds: '95' }, 95],
    [Infinity, null, 0],
    [0, { durationSeconds: null }, 0],
  ];
  for (const [element, track, want] of table) assert.equal(elementDuration(element, track), want, String(element));
});

test('a seek is measured against the host length while a host or device plays', () => {
  assert.equal(seekDuration({ remote: true, hostDurationMs: 240000, elementValue: 10, track: { durationSeconds: 5 } }), 240);
  assert.equal(seekDuration({ remote: true, hostDurationMs: 0, elementValue: 10, track: { durationSeconds: 5 } }), 5);
  assert.equal(seekDuration({ remote: false, hostDurationMs: 240000, elementValue: 10, track: { durationSeconds: 5 } }), 10);
});

test('what a committed slider value does', () => {
  const table = [
    // value, duration, mode, element duration, outcome
    ['30', 120, 'local', 120, { kind: 'local', position: 30 }],
    ['130', 120, 'local', 120, { kind: 'local', position: 120 }],
    ['-4', 120, 'local', 120, { kind: 'local', position: 0 }],
    // a stream of unknown length cannot be positioned, the slider is released by the timer
    ['30', 120, 'local', Infinity, { kind: 'none' }],
    ['60', 240, 'remote', Number.NaN, { kind: 'remote', percent: 25 }],
    ['300', 240, 'host', Number.NaN, { kind: 'host', percent: 100 }],
    // without a known length or value: released at once, nothing sent
    ['30', 0, 'local', Number.NaN, { kind: 'invalid' }],
    ['abc', 120, 'remote', 120, { kind: 'invalid' }],
  ];
  for (const [value, duration, mode, elementValue, want] of table) {
    assert.deepEqual(seekTarget({ value, duration, mode, elementValue }), want, `${value}/${mode}`);
  }
});

test('slider fill ratio', () => {
  assert.equal(fillRatio(30, 120), 0.25);
  assert.equal(fillRatio(30, 0), 0);
  assert.equal(fillRatio('x', 10), 0);
});
