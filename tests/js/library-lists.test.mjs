import { test } from './limits.mjs';
import assert from 'node:assert/strict';
import {
  GENRES,
  toggleFavoriteIn,
  isFavoriteIn,
  hydrateFavoriteIn,
  recordPlayIn,
  applyHistoryEcho,
  appendHistoryPage,
  toggleGenreIn,
  rememberQueryIn,
  totalOr,
  warmBatches,
  counterTexts,
  readProfileLists,
} from '../../ui/src/library/lists.js';
import { pluralTracks, pluralPlaylists } from '../../ui/src/page/text.js';

const t = (id, artist = 'Band', title = `Song ${id}`, source = 'hitmos') => ({ id, source, title, artist, streamUrl: `/s/${id}` });

test('favourites are one per song whatever the provider', () => {
  const first = toggleFavoriteIn([], t('1', 'Кино', 'Группа крови'), 100);
  assert.equal(first.added, true);
  assert.equal(first.list[0].savedAt, 100);
  assert.equal(first.list[0].streamUrl, '/s/1');
  assert.equal(Object.keys(first.list[0]).length, 12);
  const otherProvider = t('zz-9', 'КИНО', 'группа  крови!', 'zaycev');
  assert.equal(isFavoriteIn(first.list, otherProvider), true);
  const second = toggleFavoriteIn(first.list, otherProvider, 200);
  assert.equal(second.added, false);
  assert.deepEqual(second.list, []);
  // Newest first.
  const two = toggleFavoriteIn(toggleFavoriteIn([], t('a'), 1).list, t('b'), 2).list;
  assert.deepEqual(two.map((f) => f.id), ['b', 'a']);
  assert.equal(isFavoriteIn(two, null), false);
});

test('hydrating a favourite keeps its place and its time', () => {
  const catalog = { id: 'c1', source: 'catalog', title: 'Song', artist: 'Band', catalogQuery: 'band song' };
  const list = [{ ...t('x'), savedAt: 1 }, { id: 'c1', source: 'catalog', title: 'Song', artist: 'Band', savedAt: 5 }];
  const playable = { id: 'p1', source: 'zaycev', title: 'Song', artist: 'Band', streamUrl: '/s/p1', extra: true };
  const next = hydrateFavoriteIn(list, catalog, playable);
  assert.deepEqual(next.map((f) => [f.id, f.source, f.savedAt]), [['x', 'hitmos', 1], ['p1', 'zaycev', 5]]);
  assert.equal('extra' in next[1], false);
  assert.equal(hydrateFavoriteIn(list, t('nope'), playable), null);
  const withoutTime = hydrateFavoriteIn([{ id: 'c1', source: 'catalog', title: 'Song', artist: 'Band' }], catalog, playable);
  assert.equal('savedAt' in withoutTime[0], false);
});

test('a play moves the song to the front with its count raised; the list is bounded', () => {
  const history = [{ ...t('1'), playCount: 3, lastPlayed: 1 }, { ...t('2'), playCount: 'x', lastPlayed: 2 }];
  const again = recordPlayIn(history, { ...t('2'), source: 'zaycev', id: 'other' }, 50);
  assert.deepEqual(again.map((r) => [r.id, r.playCount]), [['other', 1], ['1', 3]]);
  assert.equal(again[0].lastPlayed, 50);
  const raised = recordPlayIn(history, t('1'), 60);
  assert.deepEqual(raised.map((r) => [r.id, r.playCount]), [['1', 4], ['2', 'x']]);

  for (const [limit, size] of [[1000, 1000], [200, 200]]) {
    const long = Array.from({ length: 1000 }, (_, i) => ({ ...t(String(i)), playCount: 1 }));
    const next = recordPlayIn(long, t('new'), 1, limit);
    assert.equal(next.length, size);
    assert.equal(next[0].id, 'new');
  }
});

test('the service\'s echo replaces the song\'s record and cuts the history to 200', () => {
  const long = Array.from({ length: 500 }, (_, i) => ({ ...t(String(i)), playCount: 1 }));
  const echo = { ...t('7'), playCount: 9, fromService: 'yes' };
  const next = applyHistoryEcho(long, echo);
  assert.equal(next.length, 200);
  assert.equal(next[0], echo);
  assert.equal(next.filter((r) => r.id === '7').length, 1);
  assert.equal(applyHistoryEcho(long, null), null);
  assert.equal(applyHistoryEcho(long, 'text'), null);
});

test('a history page adds only songs not held yet, in order', () => {
  const held = [t('1'), t('2')];
  const next = appendHistoryPage(held, [t('2'), t('3'), null, { ...t('1'), source: 'zaycev' }, t('4')]);
  assert.deepEqual(next.map((r) => r.id), ['1', '2', '3', '4']);
  assert.deepEqual(appendHistoryPage(held, undefined).map((r) => r.id), ['1', '2']);
});

test('genres: at most four, a fifth drops the oldest, a chosen one is removed', () => {
  const cases = [
    [[], 'Рок', ['Рок']],
    [['Поп', 'Рок', 'Инди', 'Джаз'], 'Электроника', ['Рок', 'Инди', 'Джаз', 'Электроника']],
    [['Поп', 'Рок'], 'Поп', ['Рок']],
  ];
  for (const [before, label, after] of cases) assert.deepEqual(toggleGenreIn(before, label), after);
  assert.deepEqual(GENRES, ['Поп', 'Рок', 'Электроника', 'Хип-хоп', 'Инди', 'Саундтреки', 'Джаз']);
});

test('queries: equal after normalising replaces the earlier, the last eight stay', () => {
  assert.deepEqual(rememberQueryIn(['Кино', 'rock'], 'КИНО'), ['rock', 'КИНО']);
  assert.deepEqual(rememberQueryIn(['ёлка'], 'Ёлка!'), ['Ёлка!']);
  const nine = rememberQueryIn(['1', '2', '3', '4', '5', '6', '7', '8'], '9');
  assert.deepEqual(nine, ['2', '3', '4', '5', '6', '7', '8', '9']);
});

test('a reported total counts only when it is a non-zero number', () => {
  const cases = [[150, 3, 150], [0, 3, 3], ['12', 3, 3], [Number.NaN, 2, 2], [null, 3, 3], ['abc', 3, 3], [undefined, 0, 0], [true, 4, 4]];
  for (const [value, length, want] of cases) assert.equal(totalOr(value, length), want, String(value));
});

test('library warm-up: 48 distinct playable songs in batches of 12', () => {
  const many = Array.from({ length: 60 }, (_, i) => t(String(i)));
  const batches = warmBatches([
    { id: 'c', source: 'catalog', title: 'C', artist: 'C' },
    { ...t('0'), source: 'zaycev', id: 'dup' },
    { id: '', source: 'hitmos', title: 'No id', artist: 'X' },
    null,
    ...many,
  ]);
  assert.deepEqual(batches.map((b) => b.length), [12, 12, 12, 12]);
  assert.deepEqual(batches[0][0], { source: 'zaycev', id: 'dup', title: 'Song 0', artist: 'Band' });
  assert.ok(batches.flat().every((x) => x.source !== 'catalog'));
  assert.deepEqual(warmBatches([]), []);
});

test('counter texts', () => {
  const plural = { pluralTracks, pluralPlaylists };
  assert.deepEqual(counterTexts({ favorites: 1, historyTotal: 0, historyLength: 0, playlists: 2 }, plural), {
    favoritesCount: '1 трек',
    favoritesSummary: '1 трек',
    historyCount: 'История пуста',
    historySummary: 'Здесь появятся прослушанные треки',
    playlistsCount: '2 плейлиста',
  });
  const shown = counterTexts({ favorites: 5, historyTotal: 0, historyLength: 3, playlists: 0 }, plural);
  assert.equal(shown.historyCount, '3 трека');
  assert.equal(shown.historySummary, '3 трека · хранится в профиле');
  assert.equal(counterTexts({ favorites: 0, historyTotal: 1021, historyLength: 3, playlists: 5 }, plural).historyCount, '1021 трек');
});

test('profile lists: a missing or wrong list reads as empty', () => {
  assert.deepEqual(readProfileLists({ favorites: [1], history: 'x' }), { favorites: [1], history: [], preferences: [], queries: [] });
  assert.deepEqual(readProfileLists(null), { favorites: [], history: [], preferences: [], queries: [] });
});
