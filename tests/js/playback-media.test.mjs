import { test } from './limits.mjs';
import assert from 'node:assert/strict';
import { createPlaybackCaches } from '../../ui/src/playback/media.js';

const MINUTE = 60 * 1000;
const KEPT = 8;

// A document whose audio elements keep their source as an attribute, as the
// engine's do: taking the attribute away leaves the element without one.
function fakeDocument() {
  const made = [];
  return {
    made,
    createElement(tag) {
      assert.equal(tag, 'audio');
      const attributes = new Map();
      const element = {
        preload: '',
        muted: false,
        loads: 0,
        get src() {
          return attributes.get('src') ?? '';
        },
        set src(value) {
          attributes.set('src', String(value));
        },
        getAttribute: (name) => attributes.get(name) ?? null,
        removeAttribute: (name) => attributes.delete(name),
        pause() {},
        load() {
          this.loads += 1;
        },
      };
      made.push(element);
      return element;
    },
  };
}

// The neighbour window the engine pre-loads around position `at` of `length`
// tracks: previous, next and up to three more ahead.
const windowAround = (at, length) => [at - 1, at + 1, at + 2, at + 3, at + 4].filter((i) => i >= 0 && i < length);
const url = (i) => `https://service.example/api/stream/hitmos/t${i}`;

const SEQUENCES = [
  ['track changes one by one through a long list', Array.from({ length: 60 }, (_, i) => ({ at: i, length: 60 }))],
  ['jumps across the list', Array.from({ length: 40 }, (_, i) => ({ at: (i * 7) % 40, length: 40 }))],
  ['the same few tracks over and over', Array.from({ length: 40 }, (_, i) => ({ at: i % 3, length: 4 }))],
  ['a change every 25 minutes: every entry has expired', Array.from({ length: 20 }, (_, i) => ({ at: i, length: 20, after: 25 * MINUTE }))],
  ['changes around the expiry of the oldest entries', Array.from({ length: 40 }, (_, i) => ({ at: (i * 5) % 40, length: 40, after: 7 * MINUTE }))],
];

test('pre-loading keeps each address in its own element and never makes more elements than the cache keeps plus one', async (t) => {
  for (const [name, changes] of SEQUENCES) {
    await t.test(name, () => {
      let now = 0;
      const doc = fakeDocument();
      const { mediaPreloadCache: cache } = createPlaybackCaches({ doc, now: () => now });
      for (const { at, length, after = 1000 } of changes) {
        now += after;
        for (const i of windowAround(at, length)) {
          const element = cache.warm(url(i));
          assert.equal(element.getAttribute('src'), url(i), 'the element warmed for an address loads that address');
          assert.equal(element.muted, true);
          assert.equal(element.preload, 'auto');
        }
        const live = [...cache.entries].filter(([, entry]) => entry.expiresAt > now);
        assert.equal(new Set(live.map(([, entry]) => entry.element)).size, live.length, 'no element serves two addresses');
        for (const [key, entry] of live) assert.equal(entry.element.getAttribute('src'), key);
        assert.ok(doc.made.length <= KEPT + 1, `${doc.made.length} elements made`);
      }
    });
  }
});

test('an element the cache let go of loads again only for the address it is given next', () => {
  let now = 0;
  const doc = fakeDocument();
  const { mediaPreloadCache: cache } = createPlaybackCaches({ doc, now: () => now });
  for (let i = 0; i <= KEPT; i += 1) cache.warm(url(i));
  // The oldest was let go of when the ninth came in; the next new address takes it.
  const released = doc.made[0];
  assert.equal(released.getAttribute('src'), null);
  const loadsBefore = released.loads;
  now += 1;
  assert.equal(cache.warm(url(100), { metadataOnly: true }), released);
  assert.equal(released.getAttribute('src'), url(100));
  assert.equal(released.preload, 'metadata');
  assert.equal(released.loads, loadsBefore + 1);
  assert.equal(doc.made.length, KEPT + 1);
});
