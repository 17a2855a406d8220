// Playlist rules that need no page: names, counts and a guest's in-place changes.
import { test } from './limits.mjs';
import assert from 'node:assert/strict';
import {
  cleanPlaylistName, cardTrackCount, detailTrackCount, newGuestPlaylist, addGuestTrack,
  removePlaylistTrack, confirmDeleteText,
} from '../../ui/src/playlists/model.js';

const kino = { id: 'h1', source: 'hitmos', title: 'Группа крови', artist: 'Кино', streamUrl: '/api/stream/hitmos/h1', extra: 1 };
const kinoZaycev = { ...kino, id: 'z1', source: 'zaycev' };
const zemfira = { id: 'h3', source: 'hitmos', title: 'Искала', artist: 'Земфира' };

test('names are trimmed, inner white space collapsed and cut to 80 characters', () => {
  const cases = [
    ['   ', ''],
    ['\t\n', ''],
    [undefined, ''],
    ['  Ночной   город \t вечером ', 'Ночной город вечером'],
    ['a'.repeat(100), 'a'.repeat(80)],
    [`  ${'b'.repeat(79)}   c`, `${'b'.repeat(79)} `],
  ];
  for (const [input, expected] of cases) assert.equal(cleanPlaylistName(input), expected, JSON.stringify(input));
});

test('cards prefer the service count, the open playlist its loaded tracks', () => {
  const cases = [
    // playlist, card, detail
    [{ trackCount: 7 }, 7, 7],
    [{ trackCount: 7, tracks: [kino] }, 7, 1],
    [{ trackCount: 0, tracks: [kino, zemfira] }, 2, 2],
    [{ trackCount: '5', tracks: [] }, 0, 0],
    [{}, 0, 0],
    [null, 0, 0],
  ];
  for (const [playlist, card, detail] of cases) {
    assert.equal(cardTrackCount(playlist), card, JSON.stringify(playlist));
    assert.equal(detailTrackCount(playlist), detail, JSON.stringify(playlist));
  }
});

test('a new guest playlist has the stored record shape', () => {
  const created = newGuestPlaylist({ name: 'Дорога', coverUrl: '', now: 1700, uuid: () => 'uuid-1' });
  assert.deepEqual(created, { id: 'uuid-1', name: 'Дорога', coverUrl: null, tracks: [], trackCount: 0, createdAt: 1700, updatedAt: 1700 });
});

test('a guest keeps one copy of a song, from whichever provider it came first', () => {
  const playlist = { id: 'p', name: 'x' };
  assert.equal(addGuestTrack(playlist, kino), true);
  assert.equal(addGuestTrack(playlist, kinoZaycev), false);
  assert.equal(addGuestTrack(playlist, kino), false);
  assert.equal(addGuestTrack(playlist, zemfira), true);
  assert.deepEqual(playlist.tracks.map((t) => `${t.source}:${t.id}`), ['hitmos:h1', 'hitmos:h3']);
  assert.equal(playlist.trackCount, 2);
  // Only the stored form is kept.
  assert.equal('extra' in playlist.tracks[0], false);
  assert.equal(Object.keys(playlist.tracks[0]).length, 11);
});

test('removal drops the same provider copy only and works on the record itself', () => {
  const playlist = { tracks: [kino, zemfira, { ...kino }], trackCount: 3 };
  const same = removePlaylistTrack(playlist, { id: 'h1', source: 'hitmos' });
  assert.equal(same, playlist);
  assert.deepEqual(playlist.tracks, [zemfira]);
  assert.equal(playlist.trackCount, 1);
  removePlaylistTrack(playlist, { id: 'h3', source: 'zaycev' });
  assert.equal(playlist.trackCount, 1);
});

test('the delete question in both languages', () => {
  assert.equal(confirmDeleteText('Мой', 'ru'), 'Удалить плейлист «Мой»?');
  assert.equal(confirmDeleteText('Mine', 'en'), 'Delete playlist “Mine”?');
});
