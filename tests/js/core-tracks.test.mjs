import { test } from './limits.mjs';
import assert from 'node:assert/strict';
import {
  storedTrack,
  isSameTrack,
  logicalTrackKey,
  wireTrackId,
  parseWireTrackId,
  needsResolution,
} from '../../ui/src/core/tracks.js';
import { trackKey } from '../../ui/src/algorithms/recommendations.js';

test('storedTrack keeps exactly eleven fields in order', () => {
  const stored = storedTrack({
    id: 42,
    source: 'hitmos',
    title: 'Песня',
    artist: 'Группа',
    coverUrl: '',
    duration: '4:05',
    durationSeconds: '245',
    album: { name: 'x' },
    sourceUrl: undefined,
    streamUrl: 123,
    catalogQuery: null,
    savedAt: 1,
    smartRecommendation: true,
    playCount: 3,
  });
  assert.deepEqual(Object.keys(stored), [
    'id', 'source', 'title', 'artist', 'coverUrl', 'duration', 'durationSeconds',
    'album', 'sourceUrl', 'streamUrl', 'catalogQuery',
  ]);
  assert.deepEqual(stored, {
    id: '42',
    source: 'hitmos',
    title: 'Песня',
    artist: 'Группа',
    coverUrl: null,
    duration: '4:05',
    durationSeconds: 245,
    album: { name: 'x' },
    sourceUrl: null,
    streamUrl: '123',
    catalogQuery: null,
  });
});

test('storedTrack durationSeconds: zero and non-numbers are null', () => {
  const cases = [['0', null], ['245', 245], [245.5, 245.5], [0, null], ['abc', null], ['', null], [undefined, null]];
  for (const [input, expected] of cases) {
    assert.equal(storedTrack({ durationSeconds: input }).durationSeconds, expected, String(input));
  }
  const empty = storedTrack(undefined);
  assert.equal(empty.id, '');
  assert.equal(empty.streamUrl, null);
});

test('isSameTrack compares ids as text and sources exactly', () => {
  const cases = [
    [{ id: 42, source: 'zaycev' }, { id: '42', source: 'zaycev' }, true],
    [{ id: 42, source: 'zaycev' }, { id: 42, source: 'hitmos' }, false],
    [{ id: 42, source: 'zaycev' }, null, false],
    [undefined, { id: 42, source: 'zaycev' }, false],
  ];
  for (const [a, b, expected] of cases) assert.equal(isSameTrack(a, b), expected);
});

test('logicalTrackKey is the recommendation key and ignores the provider', () => {
  const a = { id: '1', source: 'hitmos', artist: 'Ёлка', title: 'Прованс' };
  const b = { id: '9', source: 'zaycev', artist: 'ёлка', title: 'Прованс!' };
  assert.equal(logicalTrackKey(a), logicalTrackKey(b));
  assert.equal(logicalTrackKey(a), trackKey(a));
  assert.equal(isSameTrack(a, b), false);
  assert.equal(logicalTrackKey({}), '::');
});

test('wire ids: colons inside the id survive, an empty source is rejected', () => {
  const cases = [
    [{ source: 'hitmos', id: 'a:b:c' }, 'hitmos:a:b:c'],
    [{ source: 'catalog', id: 7 }, 'catalog:7'],
    [{ id: 'x' }, ':x'],
    [{ source: 'zaycev' }, 'zaycev:'],
  ];
  for (const [track, wire] of cases) assert.equal(wireTrackId(track), wire);
  assert.deepEqual(parseWireTrackId('hitmos:a:b:c'), { source: 'hitmos', id: 'a:b:c' });
  assert.deepEqual(parseWireTrackId(wireTrackId({ source: 's', id: '::' })), { source: 's', id: '::' });
  for (const bad of [':x', 'nocolon', '', null, undefined]) assert.equal(parseWireTrackId(bad), null, String(bad));
});

test('needsResolution: catalogue entries and tracks without a stream', () => {
  assert.equal(needsResolution({ source: 'catalog', streamUrl: '/api/stream/x' }), true);
  assert.equal(needsResolution({ source: 'hitmos', streamUrl: '' }), true);
  assert.equal(needsResolution({ source: 'hitmos', streamUrl: '/api/stream/hitmos/1' }), false);
});

test('refs are looked up on first use, in the bound document', async () => {
  const { refs, bindRefs, REF_IDS, missingRefIds } = await import('../../ui/src/core/refs.js');
  assert.equal(REF_IDS.length, 89);
  assert.equal(new Set(REF_IDS).size, 89);
  let lookups = 0;
  const elements = new Map(REF_IDS.slice(1).map((id) => [id, { id }]));
  const doc = {
    getElementById(id) {
      lookups += 1;
      return elements.get(id) ?? null;
    },
  };
  bindRefs(doc);
  assert.equal(lookups, 0, 'binding looks nothing up');
  assert.equal(refs.player.id, 'player');
  assert.equal(refs.player.id, 'player');
  assert.equal(lookups, 1, 'found elements are kept');
  assert.equal(refs.audio, null);
  elements.set('audio', { id: 'audio' });
  assert.equal(refs.audio.id, 'audio', 'a missing element is looked up again');
  elements.delete('audio');
  assert.deepEqual(missingRefIds(doc), ['audio']);
  assert.throws(() => {
    refs.audio = 1;
  });
});
