import { test } from './limits.mjs';
import assert from 'node:assert/strict';
import {
  STORAGE,
  LIBRARY_KEYS,
  loadStored,
  loadStoredArray,
  persist,
  loadStoredText,
  storeText,
  removeStored,
  readPlaybackModes,
  readVolume,
  profileMirrorKey,
} from '../../ui/src/core/storage.js';
import { createState } from '../../ui/src/core/state.js';

class MemoryStorage {
  constructor(entries = {}) {
    this.map = new Map(Object.entries(entries));
  }
  getItem(key) {
    return this.map.has(key) ? this.map.get(key) : null;
  }
  setItem(key, value) {
    this.map.set(key, String(value));
  }
  removeItem(key) {
    this.map.delete(key);
  }
}

const throwing = {
  getItem() {
    throw new Error('SecurityError');
  },
  setItem() {
    throw new Error('QuotaExceededError');
  },
  removeItem() {
    throw new Error('SecurityError');
  },
};

test('loadStored falls back on missing, null, bad JSON and unreadable storage', () => {
  const store = new MemoryStorage({ ok: '{"a":1}', nul: 'null', bad: '{nope', arr: '[1]', obj: '{"x":1}' });
  assert.deepEqual(loadStored('ok', 'fb', store), { a: 1 });
  for (const key of ['missing', 'nul', 'bad']) assert.equal(loadStored(key, 'fb', store), 'fb', key);
  assert.equal(loadStored('ok', 'fb', throwing), 'fb');
  assert.equal(loadStored('ok', 'fb', null), 'fb');
  assert.deepEqual(loadStoredArray('arr', store), [1]);
  assert.deepEqual(loadStoredArray('obj', store), []);
  assert.deepEqual(loadStoredArray('bad', throwing), []);
});

test('writers ignore a throwing storage', () => {
  assert.doesNotThrow(() => persist('k', [1], throwing));
  assert.doesNotThrow(() => storeText('k', 'v', throwing));
  assert.doesNotThrow(() => removeStored('k', throwing));
  assert.equal(loadStoredText('k', throwing), '');
  const store = new MemoryStorage();
  persist('k', { a: [1, 2] }, store);
  assert.equal(store.getItem('k'), '{"a":[1,2]}');
  storeText('t', 'token', store);
  assert.equal(loadStoredText('t', store), 'token');
  removeStored('t', store);
  assert.equal(loadStoredText('t', store), '');
});

test('node has no localStorage: the default storage reads as absent', () => {
  assert.equal(loadStored(STORAGE.favorites, 'fb'), 'fb');
  assert.doesNotThrow(() => persist(STORAGE.favorites, []));
});

test('playback modes and volume are read with their fallbacks', () => {
  const modes = [
    [{ shuffle: true }, { shuffle: true, shuffleMode: 'shuffle', repeat: 'off' }],
    [{ shuffleMode: 'bogus', shuffle: false }, { shuffle: false, shuffleMode: 'off', repeat: 'off' }],
    [{ shuffleMode: 'smart', shuffle: true, repeat: 'one' }, { shuffle: false, shuffleMode: 'smart', repeat: 'one' }],
    [{ shuffleMode: 'shuffle', repeat: 'loud' }, { shuffle: true, shuffleMode: 'shuffle', repeat: 'off' }],
    [null, { shuffle: false, shuffleMode: 'off', repeat: 'off' }],
    [[1], { shuffle: false, shuffleMode: 'off', repeat: 'off' }],
  ];
  for (const [input, expected] of modes) assert.deepEqual(readPlaybackModes(input), expected, JSON.stringify(input));
  const volumes = [[2, 1], [-1, 0], [0.5, 0.5], ['0.5', 0.35], [null, 0.35], [Number.NaN, 0.35]];
  for (const [input, expected] of volumes) assert.equal(readVolume(input), expected, String(input));
  // Text that is not JSON reaches the reader as the fallback.
  assert.equal(readVolume(loadStored(STORAGE.volume, null, new MemoryStorage({ [STORAGE.volume]: 'loud' }))), 0.35);
});

test('keys and the state record', () => {
  assert.equal(profileMirrorKey('u1'), 'nuvramusic.profile-mirror.v1:u1');
  assert.equal(LIBRARY_KEYS.length, 5);
  const store = new MemoryStorage({
    [STORAGE.history]: JSON.stringify([{ id: '1' }, { id: '2' }]),
    [STORAGE.favorites]: '"not a list"',
    [STORAGE.playback]: JSON.stringify({ shuffle: true, repeat: 'all' }),
  });
  const guest = createState({ storage: store });
  assert.equal(guest.history.length, 2);
  assert.equal(guest.historyTotal, 2);
  assert.deepEqual(guest.favorites, []);
  assert.equal(guest.shuffleMode, 'shuffle');
  assert.equal(guest.repeat, 'all');
  assert.equal(guest.accountLoaded, true);
  assert.equal(guest.queueIndex, -1);

  const embedded = createState({ embedded: true, storage: store });
  assert.deepEqual(embedded.history, []);
  assert.equal(embedded.accountLoaded, false);
  assert.equal(embedded.repeat, 'all', 'playback modes are read in every mode');

  const broken = createState({ storage: throwing });
  assert.deepEqual(broken.history, []);
  assert.equal(broken.shuffleMode, 'off');
});
