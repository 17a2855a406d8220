import { test } from './limits.mjs';
import assert from 'node:assert/strict';
import { createState } from '../../ui/src/core/state.js';
import { STORAGE } from '../../ui/src/core/storage.js';
import { createPlayerControls, SMART_FAILED } from '../../ui/src/controls/player-controls.js';

// Elements as far as the controls use them.
class FakeElement {
  constructor() {
    this.classes = new Set();
    this.attributes = {};
    this.dataset = { icon: 'shuffle' };
    this.style = { props: {}, setProperty: (k, v) => { this.style.props[k] = v; } };
    this.listeners = {};
    this.classList = {
      toggle: (name, on) => (on ? this.classes.add(name) : this.classes.delete(name)),
      contains: (name) => this.classes.has(name),
    };
    this.value = '0';
    this.max = '100';
    this.textContent = '';
    this.title = '';
  }

  setAttribute(name, value) { this.attributes[name] = String(value); }

  addEventListener(type, fn) { (this.listeners[type] ||= []).push(fn); }

  fire(type) { for (const fn of this.listeners[type] || []) fn({ type }); }

  replaceChildren(...children) { this.children = children; }

  append() {}

  get ownerDocument() { return fakeDocument; }
}

const fakeDocument = { createElementNS: () => new FakeElement() };

const PLAYING = { id: 'h1', source: 'hitmos', title: 'Группа крови', artist: 'Кино', streamUrl: '/api/stream/hitmos/h1' };

function setup({ delegated = false, remote = false, hostDurationMs = 0, doc = undefined, current = PLAYING, kept = () => null } = {}) {
  const state = createState({ storage: null });
  state.current = current;
  const refs = {};
  for (const name of ['shuffleButton', 'repeatButton', 'favoritesSmartShuffle', 'playlistSmartShuffle', 'seekBar', 'currentTime', 'totalTime', 'volumeBar']) {
    refs[name] = new FakeElement();
  }
  refs.audio = Object.assign(new FakeElement(), { loop: false, duration: Number.NaN, currentTime: 0 });
  const calls = [];
  const record = (name) => (...args) => { calls.push([name, ...args]); };
  const stored = {};
  const timers = { pending: [], setTimeout(fn) { this.pending.push(fn); return this.pending.length; }, clearTimeout(id) { this.pending[id - 1] = null; } };
  const controls = createPlayerControls({
    state,
    refs,
    delegated,
    store: (key, value) => { stored[key] = value; },
    timers,
    doc,
    hooks: {
      showToast: record('toast'),
      rebuildCurrentQueue: async () => { calls.push(['rebuild']); },
      applyVolumeLevel: record('volume'),
      musicConnectRemoteActive: () => remote,
      musicConnectCommand: record('remote'),
      sendParentPlayback: record('host'),
      mirroredPlayer: () => ({ active: true, durationMs: hostDurationMs }),
      keptPlaybackPosition: kept,
    },
  });
  controls.bind();
  const runTimers = () => { for (const fn of timers.pending.splice(0)) fn?.(); };
  return { state, refs, controls, calls, stored, runTimers };
}

test('repeat cycles, stores the modes, loops the element for one and says so', () => {
  const { state, refs, calls, stored } = setup();
  const seen = [];
  for (let i = 0; i < 3; i += 1) {
    refs.repeatButton.fire('click');
    seen.push([state.repeat, refs.audio.loop, refs.repeatButton.attributes['aria-label'], refs.repeatButton.classes.has('repeat-one-active')]);
  }
  assert.deepEqual(seen, [
    ['all', false, 'Повтор очереди', false],
    ['one', true, 'Повтор одного трека', true],
    ['off', false, 'Повтор выключен', false],
  ]);
  assert.deepEqual(stored[STORAGE.playback], { shuffle: false, shuffleMode: 'off', repeat: 'off' });
  assert.deepEqual(calls.filter((c) => c[0] === 'toast').map((c) => c[1]), ['Повторяем всю очередь', 'Повторяем этот трек', 'Повтор выключен']);
});

test('shuffle cycles and rebuilds the queue; smart reports through the rebuild', async () => {
  const { state, refs, calls, stored } = setup();
  refs.shuffleButton.fire('click');
  assert.equal(state.shuffleMode, 'shuffle');
  assert.equal(state.shuffle, true);
  refs.shuffleButton.fire('click');
  assert.equal(state.shuffleMode, 'smart');
  assert.equal(state.shuffle, false);
  assert.ok(refs.shuffleButton.classes.has('smart-active'));
  refs.shuffleButton.fire('click');
  assert.equal(state.shuffleMode, 'off');
  await new Promise((r) => setImmediate(r));
  assert.equal(calls.filter((c) => c[0] === 'rebuild').length, 3);
  assert.deepEqual(calls.filter((c) => c[0] === 'toast').map((c) => c[1]), ['Перемешивание включено', 'Перемешивание выключено']);
  assert.deepEqual(stored[STORAGE.playback], { shuffle: false, shuffleMode: 'off', repeat: 'off' });
});

test('a failing smart rebuild shows its error', async () => {
  const { refs } = setup();
  const shown = [];
  const failing = createPlayerControls({
    state: createState({ storage: null }),
    refs: { ...refs, shuffleButton: new FakeElement() },
    store: () => {},
    hooks: {
      showToast: (m, type) => shown.push([m, type]),
      rebuildCurrentQueue: async () => { throw new Error('no'); },
      musicConnectRemoteActive: () => false,
    },
  });
  failing.pressShuffle();
  failing.pressShuffle();
  await new Promise((r) => setImmediate(r));
  // off -> shuffle -> smart: both rebuilds failed
  assert.deepEqual(shown.filter(([, type]) => type === 'error'), [[SMART_FAILED, 'error'], [SMART_FAILED, 'error']]);
});

test('modes go to the other device or the host; smart travels as not shuffled', () => {
  {
    const { controls, calls, refs } = setup({ remote: true });
    controls.setPlaybackMode({ shuffleMode: 'smart', repeat: 'one' });
    assert.deepEqual(calls.find((c) => c[0] === 'remote'), ['remote', 'mode', { shuffle: false, repeat: 'one' }]);
    assert.equal(refs.audio.loop, false, 'the local element is left alone');
  }
  {
    const { controls, calls } = setup({ delegated: true });
    controls.setPlaybackMode({ shuffleMode: 'shuffle' });
    assert.deepEqual(calls.find((c) => c[0] === 'host'), ['host', 'mode', { shuffle: true, repeat: 'off' }]);
  }
});

test('leaving smart forgets the smart collection', () => {
  const { state, controls, refs } = setup();
  state.currentPlaylist = { id: 'p1' };
  controls.setPlaybackMode({ shuffleMode: 'smart' });
  state.smartCollectionKey = 'playlist:p1';
  state.smartQueuedKeys.add('a::b');
  controls.updatePlaybackModeButtons();
  assert.equal(refs.playlistSmartShuffle.attributes['aria-pressed'], 'true');
  assert.equal(refs.favoritesSmartShuffle.attributes['aria-pressed'], 'false');
  controls.setPlaybackMode({ shuffleMode: 'shuffle' });
  assert.equal(state.smartCollectionKey, '');
  assert.equal(state.smartQueuedKeys.size, 0);
  assert.equal(refs.playlistSmartShuffle.attributes['aria-pressed'], 'false');
});

test('the volume slider applies, stores and forwards its level', () => {
  const { refs, calls } = setup();
  refs.volumeBar.value = '0.5';
  refs.volumeBar.fire('input');
  assert.deepEqual(calls.find((c) => c[0] === 'volume'), ['volume', '0.5', { persistValue: true, notifyParent: true }]);
});

test('the position slider: held while dragged, committed on change, released by seeked or the timer', () => {
  const { state, refs, runTimers } = setup();
  const { audio, seekBar } = refs;
  audio.duration = 120;
  audio.fire('loadedmetadata');
  assert.equal(seekBar.max, '120');
  assert.equal(refs.totalTime.textContent, '2:00');
  audio.currentTime = 30;
  audio.fire('timeupdate');
  assert.equal(seekBar.value, '30');
  assert.equal(refs.currentTime.textContent, '0:30');
  assert.equal(seekBar.style.props['--range'], '25%');

  seekBar.fire('pointerdown');
  seekBar.value = '90';
  seekBar.fire('input');
  assert.equal(state.seeking, true);
  assert.equal(refs.currentTime.textContent, '1:30');
  audio.currentTime = 31;
  audio.fire('timeupdate');
  assert.equal(seekBar.value, '90', 'position reports do not move a held slider');
  seekBar.fire('change');
  assert.equal(audio.currentTime, 90);
  assert.equal(state.seeking, true);
  audio.fire('seeked');
  assert.equal(state.seeking, false);

  // without a seeked event the release timer lets go
  seekBar.fire('pointerdown');
  seekBar.fire('change');
  assert.equal(state.seeking, true);
  runTimers();
  assert.equal(state.seeking, false);

  // a cancelled pointer lets go too
  seekBar.fire('pointerdown');
  seekBar.fire('pointercancel');
  assert.equal(state.seeking, false);
});

test('a seek on a track without a known length does nothing and releases the slider', () => {
  const { state, refs } = setup();
  refs.audio.duration = Number.NaN;
  refs.audio.currentTime = 3;
  state.current = { id: '1', source: 'hitmos', durationSeconds: null };
  refs.seekBar.fire('pointerdown');
  refs.seekBar.value = '50';
  refs.seekBar.fire('change');
  assert.equal(state.seeking, false);
  assert.equal(refs.audio.currentTime, 3);
  refs.audio.fire('loadedmetadata');
  assert.equal(refs.seekBar.max, '100');
});

test('a seek goes to the other device or the host as a percent', () => {
  {
    const { refs, calls } = setup({ remote: true, hostDurationMs: 200000 });
    refs.seekBar.value = '50';
    refs.seekBar.fire('change');
    assert.deepEqual(calls.find((c) => c[0] === 'remote'), ['remote', 'seek', { percent: 25 }]);
  }
  {
    const { state, refs, calls } = setup({ delegated: true, hostDurationMs: 100000 });
    refs.seekBar.fire('pointerdown');
    refs.seekBar.value = '10';
    refs.seekBar.fire('change');
    assert.deepEqual(calls.find((c) => c[0] === 'host'), ['host', 'seek', { percent: 10 }]);
    refs.audio.fire('seeked');
    assert.equal(state.seeking, true, 'delegated: the element does not release the slider');
  }
});

test('position reports write the time, the slider and its fill only when what they show changes', () => {
  const { refs } = setup();
  const { audio, seekBar } = refs;
  const writes = { text: 0, value: 0, fill: 0 };
  // Count every write the player makes to the three things it draws.
  let text = '';
  Object.defineProperty(refs.currentTime, 'textContent', { get: () => text, set: (v) => { writes.text += 1; text = v; } });
  let value = '0';
  Object.defineProperty(seekBar, 'value', { get: () => value, set: (v) => { writes.value += 1; value = String(v); } });
  const props = {};
  seekBar.style = {
    setProperty: (k, v) => { writes.fill += 1; props[k] = v; },
    getPropertyValue: (k) => props[k] ?? '',
  };
  audio.duration = 240;
  audio.fire('loadedmetadata');
  // [position, what a report may write]: the element reports about four
  // times a second; the slider moves in steps of 0.1 s.
  const reports = [
    [10, { text: 1, value: 1, fill: 1 }],
    [10, { text: 0, value: 0, fill: 0 }], // the same position again (a report while paused)
    [10.02, { text: 0, value: 0, fill: 1 }], // under one slider step
    [10.26, { text: 0, value: 1, fill: 1 }],
    [10.98, { text: 0, value: 1, fill: 1 }],
    [11.01, { text: 1, value: 0, fill: 1 }], // 11 on the slider already
    [11.3, { text: 0, value: 1, fill: 1 }],
  ];
  for (const [position, expected] of reports) {
    const before = { ...writes };
    audio.currentTime = position;
    audio.fire('timeupdate');
    assert.deepEqual(
      { text: writes.text - before.text, value: writes.value - before.value, fill: writes.fill - before.fill },
      expected,
      `report at ${position}`,
    );
  }
  assert.equal(text, '0:11');
  assert.equal(value, '11.3');
  assert.equal(props['--range'], `${(11.3 / 240) * 100}%`);
});

test('a hidden window gets no position writes and is drawn where playback is when it shows again', () => {
  const doc = Object.assign(new FakeElement(), { hidden: false });
  const { refs } = setup({ doc });
  const { audio, seekBar } = refs;
  const written = [];
  Object.defineProperty(refs.currentTime, 'textContent', { get: () => written.at(-1)?.[1] ?? '', set: (v) => { written.push(['text', v]); } });
  let value = '0';
  Object.defineProperty(seekBar, 'value', { get: () => value, set: (v) => { written.push(['value', String(v)]); value = String(v); } });
  audio.duration = 200;
  audio.fire('loadedmetadata');
  audio.currentTime = 5;
  audio.fire('timeupdate');
  assert.deepEqual(written, [['text', '0:05'], ['value', '5']]);

  written.length = 0;
  doc.hidden = true;
  doc.fire('visibilitychange');
  for (const position of [5.3, 6.1, 7.4, 65.2]) {
    audio.currentTime = position;
    audio.fire('timeupdate');
  }
  assert.deepEqual(written, [], 'nothing written while hidden');

  doc.hidden = false;
  doc.fire('visibilitychange');
  assert.deepEqual(written, [['text', '1:05'], ['value', '65.2']]);
  assert.equal(seekBar.style.props['--range'], `${(65.2 / 200) * 100}%`);
});

// What a hidden window's slider shows once it is shown again, against what
// one in sight shows after the same events: the last of them, in their order.
test('shown again, the slider ends where a window in sight ended', () => {
  const CATALOG = { id: 'kino-a1', source: 'catalog', title: 'Группа крови', artist: 'Кино', durationSeconds: 6, streamUrl: null };
  // Events: [name, ...args]; readyState is the element's when it shows.
  const cases = [
    {
      name: 'a report, then a catalogue entry: its start, not the report',
      events: [['metadata', 200], ['report', 3], ['timeline', CATALOG]],
    },
    {
      name: 'an element that let go of its stream: its length and its last report',
      events: [['timeline', PLAYING], ['metadata', 7.5], ['report', 1.4], ['letGo']],
    },
    {
      name: 'an element still playing: where it is now',
      events: [['metadata', 200], ['report', 3], ['moved', 4.2]],
    },
  ];
  for (const c of cases) {
    const drawn = [];
    for (const hidden of [false, true]) {
      const doc = Object.assign(new FakeElement(), { hidden: false });
      const { state, refs, controls } = setup({ doc });
      const { audio, seekBar } = refs;
      audio.readyState = 1;
      if (hidden) {
        doc.hidden = true;
        doc.fire('visibilitychange');
      }
      for (const [name, value] of c.events) {
        if (name === 'timeline') {
          state.current = value;
          controls.showTrackTimeline(value);
        } else if (name === 'metadata') {
          audio.duration = value;
          audio.fire('loadedmetadata');
        } else if (name === 'report') {
          audio.currentTime = value;
          audio.fire('timeupdate');
        } else if (name === 'moved') {
          audio.currentTime = value;
        } else if (name === 'letGo') {
          Object.assign(audio, { duration: Number.NaN, currentTime: 0, readyState: 0 });
        }
      }
      if (hidden) {
        doc.hidden = false;
        doc.fire('visibilitychange');
      } else if (audio.readyState > 0) {
        // A window in sight hears the element's reports for as long as it
        // has its stream.
        audio.fire('timeupdate');
      }
      drawn.push([refs.currentTime.textContent, refs.totalTime.textContent, seekBar.value, seekBar.max, seekBar.style.props['--range']]);
    }
    assert.deepEqual(drawn[1], drawn[0], c.name);
  }
});

test('a new current track draws its own start; the element\'s reports wait until the track has a playable copy', () => {
  const { state, refs, controls } = setup();
  const { audio, seekBar } = refs;
  const shown = () => [refs.currentTime.textContent, refs.totalTime.textContent, seekBar.value, seekBar.max];
  audio.duration = 5;
  audio.fire('loadedmetadata');
  audio.currentTime = 5;
  audio.fire('timeupdate');
  assert.deepEqual(shown(), ['0:05', '0:05', '5', '5']);

  // [the current track, what the timeline shows after the track change and
  // a late report of the previous song (its pause, its fade-out)].
  const cases = [
    [{ id: 'kino-a1', source: 'catalog', title: 'Группа крови', artist: 'Кино', durationSeconds: 6, streamUrl: null }, ['0:00', '0:06', '0', '6']],
    [{ id: 'x', source: 'hitmos', title: 'Без ссылки', artist: 'Кто-то', streamUrl: '' }, ['0:00', '0:00', '0', '100']],
    [null, ['0:00', '0:00', '0', '100']],
  ];
  for (const [track, expected] of cases) {
    controls.showTrackTimeline(track ?? {});
    state.current = track;
    audio.currentTime = 2;
    audio.fire('timeupdate');
    audio.fire('loadedmetadata');
    assert.deepEqual(shown(), expected, JSON.stringify(track));
  }

  // The resolved copy plays: its reports are drawn again.
  state.current = PLAYING;
  audio.fire('loadedmetadata');
  audio.currentTime = 1;
  audio.fire('timeupdate');
  assert.deepEqual(shown(), ['0:01', '0:05', '1', '5']);
});

test('while the player keeps a place for the track, the clock and the slider show it, not the released element\'s 0', () => {
  let kept = 83.4;
  const { refs } = setup({ kept: () => kept });
  const { audio, seekBar } = refs;
  audio.duration = Number.NaN;
  audio.currentTime = 0;
  audio.fire('timeupdate');
  assert.equal(refs.currentTime.textContent, '1:23');
  assert.equal(seekBar.value, '83.4');
  // Back at its place, the element speaks for the track again.
  kept = null;
  audio.currentTime = 84.2;
  audio.fire('timeupdate');
  assert.equal(refs.currentTime.textContent, '1:24');
});
