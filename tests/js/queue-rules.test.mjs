import { test } from './limits.mjs';
import assert from 'node:assert/strict';
import {
  continuousBootstrapQueue,
  preparedQueue,
  immediateSmartQueue,
  compactQueue,
  rememberArtists,
  discoveryAnchors,
  discoveryRequestBody,
} from '../../ui/src/queue/rules.js';

const t = (id, artist = `Artist ${id}`, title = `Song ${id}`, source = 'hitmos') => ({ id: String(id), source, artist, title });
const ids = (list) => list.map((x) => x.id);
const range = (n, from = 1) => Array.from({ length: n }, (_, i) => t(i + from));

test('a long list starts as 180 tracks holding the selected one in the first place', () => {
  const list = range(500);
  const queue = continuousBootstrapQueue(list, list[299]);
  assert.equal(queue.length, 180);
  assert.deepEqual(ids(queue), ['300', ...ids(list.slice(1, 180))]);
});

test('the bootstrap queue keeps order, drops later copies of a song and always holds the track', () => {
  const a = t('a', 'A', 'x');
  const aCopy = t('a2', 'A', 'x', 'zaycev');
  const b = t('b', 'B', 'y');
  const table = [
    // list, selected, queue ids
    [[a, b], b, ['a', 'b']],
    [[a, aCopy, b], b, ['a', 'b']],
    // the selected song's other copy is in the list: the selected copy takes the first place
    [[aCopy, b], a, ['a', 'b']],
    [[], a, ['a']],
    [null, a, ['a']],
    [[null, b, undefined], b, ['b']],
  ];
  for (const [list, selected, want] of table) {
    assert.deepEqual(ids(continuousBootstrapQueue(list, selected)), want, JSON.stringify(want));
  }
});

test('shuffle off keeps the list; shuffle on puts the selected track first', () => {
  const list = range(20);
  assert.deepEqual(ids(preparedQueue(list, list[7], false)), ids(list));
  const shuffled = preparedQueue(list, list[7], true, () => 0.5);
  assert.equal(shuffled.length, 20);
  assert.equal(shuffled[0].id, '8');
  assert.deepEqual(ids(shuffled).sort(), ids(list).sort());
  // nothing to play from: the selected track alone
  assert.deepEqual(ids(preparedQueue([], list[0], true)), ['1']);
  assert.deepEqual(ids(preparedQueue(undefined, list[0], false)), ['1']);
  // the list given is never reordered
  const before = ids(list);
  preparedQueue(list, list[3], true, Math.random);
  assert.deepEqual(ids(list), before);
});

test('the first smart window is 45 shuffled songs with the selected first', () => {
  const base = range(60);
  const queue = immediateSmartQueue(base, base[10], () => 0.3);
  assert.equal(queue.length, 45);
  assert.equal(queue[0].id, '11');
  assert.equal(new Set(ids(queue)).size, 45);
  // a selected song that is not in the base still plays first
  const outside = t('x', 'Outside', 'Song');
  assert.equal(immediateSmartQueue(range(3), outside)[0], outside);
  assert.deepEqual(ids(immediateSmartQueue(null, outside)), ['x']);
});

test('compaction keeps 24 tracks behind the current one', () => {
  const queue = range(200);
  const compacted = compactQueue(queue, 195);
  assert.equal(compacted.queue.length, 29);
  assert.equal(compacted.index, 24);
  assert.equal(compacted.queue[24].id, '196');
  assert.equal(compactQueue(range(174), 150), null);
  assert.equal(compactQueue(range(175), 79), null);
  assert.deepEqual(compactQueue(range(175), 80).index, 24);
});

test('remembered artists keep insertion order and drop the oldest past the cap', () => {
  const seen = new Set(['first']);
  rememberArtists(seen, [t(1, 'The Band feat. Other'), t(2, ''), t(3, 'Second')], 3);
  assert.deepEqual([...seen], ['first', 'theband', 'second']);
  rememberArtists(seen, [t(4, 'Third')], 3);
  assert.deepEqual([...seen], ['theband', 'second', 'third']);
});

test('discovery anchors come from the base, else from the listener', () => {
  const base = [t(1, 'A'), t(2, 'B'), t(3, 'B'), t(4, 'C'), t(5, 'D'), { ...t(6, 'Z'), smartRecommendation: true }, { ...t(7, 'Z'), smartRecommendation: true }];
  assert.deepEqual(discoveryAnchors(base, [], []), ['B', 'A', 'C']);
  assert.deepEqual(discoveryAnchors([], [t(1, 'H')], [t(2, 'F')]), ['F', 'H']);
  assert.deepEqual(discoveryAnchors([], [], []), []);
});

test('the discovery request carries bounded, deduplicated exclusions in order', () => {
  const history = range(900, 1);
  const body = discoveryRequestBody({
    base: [],
    genres: ['инди'],
    page: 3,
    seenArtists: new Set(['seen']),
    baseQueue: [t('q', 'Artist 1')],
    queue: [t('cur', 'Now', 'Playing')],
    history,
    favorites: [t('f', 'Fav', 'Song')],
    preferences: ['рок'],
  });
  assert.deepEqual(Object.keys(body), ['artists', 'preferences', 'genres', 'page', 'excludeArtists', 'excludeTracks']);
  assert.equal(body.page, 3);
  assert.deepEqual(body.genres, ['инди']);
  assert.deepEqual(body.preferences, ['рок']);
  assert.equal(body.excludeArtists.length, 800);
  assert.deepEqual(body.excludeArtists.slice(0, 3), ['seen', 'artist1', 'artist2']);
  assert.equal(body.excludeTracks.length, 500);
  assert.equal(body.excludeTracks[0], 'now::playing');
  // a guest's first request: no anchors
  const guest = discoveryRequestBody({ base: [], page: 0, seenArtists: new Set(), baseQueue: [], queue: [], history: [], favorites: [], preferences: [] });
  assert.deepEqual(guest.artists, []);
  assert.deepEqual(guest.genres, []);
});
