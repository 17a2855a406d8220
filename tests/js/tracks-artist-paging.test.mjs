import { test } from './limits.mjs';
import assert from 'node:assert/strict';
import { nextArtistOffset, appendNewTracks } from '../../ui/src/tracks/artist.js';

test('paging goes on only while the next offset moves forward', () => {
  const table = [
    // loaded, next answered, offset asked next (null: stop)
    [0, 20, 20],
    [20, 40, 40],
    ['20', '40', '40'],
    [20, null, null],
    [20, undefined, null],
    [20, '', null],
    // the fault: a service repeating its offset would be asked for ever
    [20, 20, null],
    [40, 20, null],
    [20, 'next-page', null],
    [20, Number.NaN, null],
  ];
  for (const [loaded, next, want] of table) {
    assert.equal(nextArtistOffset(loaded, next), want, `${loaded} -> ${String(next)}`);
  }
});

test('pages add only songs not yet listed', () => {
  const combined = [];
  const keys = new Set();
  const page1 = [{ id: '1', source: 'catalog', artist: 'Кино', title: 'Кукушка' }, { id: '2', source: 'catalog', artist: 'Кино', title: 'Звезда' }];
  const page2 = [
    { id: '9', source: 'hitmos', artist: 'КИНО', title: 'Кукушка!' },
    null,
    { id: '3', source: 'catalog', artist: 'Кино', title: 'Спокойная ночь' },
  ];
  assert.equal(appendNewTracks(combined, keys, page1), 2);
  assert.equal(appendNewTracks(combined, keys, page2), 1);
  assert.equal(appendNewTracks(combined, keys, 'not a list'), 0);
  assert.deepEqual(combined.map((t) => t.id), ['1', '2', '3']);
});
