import { test } from './limits.mjs';
import assert from 'node:assert/strict';
import {
  ExpiringLruCache,
  MediaPreloadCache,
  queueWindowIndices,
} from '../../ui/src/algorithms/playback-cache.js';

test('ExpiringLruCache misses at exactly the expiry and evicts least recently used', () => {
  let now = 1000;
  const cache = new ExpiringLruCache({ maxEntries: 2, ttlMs: 100, now: () => now });
  cache.set('a', 1);
  now = 1099;
  assert.equal(cache.get('a'), 1);
  now = 1100;
  assert.equal(cache.get('a'), undefined);

  now = 0;
  cache.set('x', 1);
  cache.set('y', 2);
  assert.equal(cache.get('x'), 1); // x becomes most recent, expiry unchanged
  cache.set('z', 3);
  assert.equal(cache.get('y'), undefined);
  assert.equal(cache.get('x'), 1);
  now = 100;
  assert.equal(cache.get('x'), undefined, 'a get does not extend the life');
});

test('ExpiringLruCache bounds that are not positive numbers become 1', () => {
  for (const bad of [0, -5, 'nope', undefined]) {
    const cache = new ExpiringLruCache({ maxEntries: bad, ttlMs: 1000, now: () => 0 });
    cache.set('a', 1);
    cache.set('b', 2);
    assert.equal(cache.get('a'), undefined);
    assert.equal(cache.get('b'), 2);
  }
});

function fakeAudio(log) {
  return () => {
    const el = {
      src: '',
      preload: '',
      muted: false,
      loads: 0,
      pause() { log.push(['pause', this.src]); },
      removeAttribute(name) { log.push(['remove', name, this.src]); },
      load() { this.loads += 1; },
    };
    log.push(['create']);
    return el;
  };
}

test('MediaPreloadCache reuses live elements and trims expired then oldest', () => {
  let now = 0;
  const log = [];
  const cache = new MediaPreloadCache({ maxEntries: 2, ttlMs: 50, createAudio: fakeAudio(log), now: () => now });
  assert.equal(cache.warm(''), null);
  const a = cache.warm('a', { metadataOnly: true });
  assert.equal(a.preload, 'metadata');
  assert.equal(a.muted, true);
  assert.equal(cache.warm('a'), a, 'a live address returns the same element');
  assert.equal(log.filter((e) => e[0] === 'create').length, 1);
  assert.equal(a.preload, 'metadata', 'pre-load setting unchanged');
  now = 10;
  cache.warm('b');
  now = 20;
  cache.warm('c');
  assert.ok(log.some((e) => e[0] === 'pause' && e[1] === 'a'), 'oldest released');
  now = 200;
  const d = cache.warm('d');
  assert.equal(cache.entries.size, 1);
  assert.deepEqual([...cache.entries.keys()], ['d']);
  assert.ok(log.some((e) => e[0] === 'pause' && e[1] === 'b'));
  assert.equal(d.preload, 'auto');
});

test('a failing release step does not stop the others', () => {
  let now = 0;
  const removed = [];
  const cache = new MediaPreloadCache({
    maxEntries: 1,
    ttlMs: 10,
    now: () => now,
    createAudio: () => ({
      pause() { throw new Error('boom'); },
      removeAttribute(n) { removed.push(n); },
      load() {},
    }),
  });
  cache.warm('a');
  cache.warm('b');
  assert.deepEqual(removed, ['src']);
});

test('queueWindowIndices', () => {
  const table = [
    [3, 0, true, [0, 2, 1]],
    [3, 0, false, [0, 1]],
    [5, 9, false, [4, 3]],
    [0, 0, false, []],
    [1, 0, true, [0]],
    [2, 1, true, [1, 0]],
    [4, 'x', false, [0, 1]],
  ];
  for (const [length, index, wrap, want] of table) {
    assert.deepEqual(queueWindowIndices(length, index, { wrap }), want, `${length},${index},${wrap}`);
  }
});
