import { test } from './limits.mjs';
import assert from 'node:assert/strict';
import {
  DEFAULT_SEEDS,
  normalize,
  trackKey,
  artistIdentity,
  selectDiscoveryTracks,
  recommendationSeeds,
  rankRecommendations,
  topArtists,
  personalizedSeeds,
  interleaveTrackGroups,
  buildPersonalizedSections,
  shuffledQueue,
  buildSmartShuffleQueue,
} from '../../ui/src/algorithms/recommendations.js';

const t = (artist, title, extra = {}) => ({ artist, title, ...extra });
const titles = (tracks) => tracks.map((x) => x.title);
const HOUR = 3600 * 1000;
const NOW = Date.UTC(2026, 10, 1, 12, 0, 0);

// Deep-frozen inputs make any mutation throw in strict mode.
function deepFreeze(value) {
  if (value && typeof value === 'object') {
    Object.values(value).forEach(deepFreeze);
    Object.freeze(value);
  }
  return value;
}

test('normalize decomposes, lower-cases and splits on non-letters', () => {
  const cases = [
    ['Ёлка!!', 'е лка'],
    ['Тайна', 'таи на'], // short i inside a word becomes и and a separator
    ['Мой', 'мои'], // at the end of a word the separator is trimmed away
    ['Café', 'cafe'], // acute accent at the end of a word vanishes in the trim
    ['  Hello,   World  ', 'hello world'],
    ['ＡＢＣ１２', 'abc12'], // full-width forms fold under compatibility decomposition
    [null, ''],
    [undefined, ''],
    [42, '42'],
    ['!!!', ''],
  ];
  for (const [input, expected] of cases) assert.equal(normalize(input), expected, String(input));
});

test('trackKey joins normalised artist and title', () => {
  assert.equal(trackKey({}), '::');
  assert.equal(trackKey(null), '::');
  assert.equal(trackKey(t('Би-2', 'Полковник')), 'би 2::полковник');
  assert.equal(trackKey(t('A', 'B', { source: 'hitmos' })), trackKey(t('a', 'b!', { source: 'zaycev' })));
});

test('artistIdentity keeps only the lead artist, without spaces', () => {
  const cases = [
    ['The Band feat. Other', 'theband'],
    ['the  band', 'theband'],
    ['A & B', 'ab'],
    ['X ft Y', 'x'],
    ['X FT. Y', 'x'],
    ['X vs. Y', 'x'],
    ['X Featuring Y', 'x'],
    ['Xfeat Y', 'xfeaty'], // no separator before the word
    ['Feat Band', 'featband'], // a word at the start is not preceded by white space
    [null, ''],
  ];
  for (const [input, expected] of cases) assert.equal(artistIdentity(input), expected, String(input));
});

test('selectDiscoveryTracks balances artists and stops at the first dead turn', () => {
  const picks = selectDiscoveryTracks([t('A', 'a1'), t('A', 'a2'), t('A', 'a3'), t('B', 'b'), t('C', 'c')], {
    maxPerArtist: 2,
  });
  assert.deepEqual(titles(picks), ['a1', 'b', 'a2', 'c']);

  // After B only A remains, and A was just picked: the pick ends below its limit.
  const stopped = selectDiscoveryTracks([t('A', 'a1'), t('B', 'b'), t('B', 'b2'), t('A', 'a2')], {
    maxPerArtist: 1,
    limit: 10,
  });
  assert.deepEqual(titles(stopped), ['a1', 'b']);
});

test('selectDiscoveryTracks filters and scores', () => {
  const history = [t('Known', 'old'), t('X', 'recent')];
  const candidates = [
    t('Known', 'k1'), // familiar: no 8 bonus
    t('X', 'recent'), // among the recent history keys
    t('', 'no artist'),
    t('New', 'n1'),
    t('Genre', 'g1', { recommendationGenre: 'джаз' }),
    t('Pref', 'рок баллада'),
    t('Excluded', 'e1'),
  ];
  const picks = selectDiscoveryTracks(candidates, {
    history,
    preferences: ['Рок', ''],
    excludeKeys: new Set([trackKey(t('Excluded', 'e1'))]),
    limit: 10,
  });
  // Genre 8+3, Pref 8+2, New 8, Known 0.
  assert.deepEqual(titles(picks), ['g1', 'рок баллада', 'n1', 'k1']);

  const newOnly = selectDiscoveryTracks(candidates, { history, requireNewArtists: true, limit: 10 });
  assert.ok(!titles(newOnly).includes('k1'));
  assert.deepEqual(selectDiscoveryTracks(candidates, { limit: 0 }), []);
  assert.deepEqual(selectDiscoveryTracks(undefined, undefined), []);
});

test('topArtists: one play and a favourite outweigh four plays spread over the history', () => {
  const history = [t('A', 'x', { playCount: 3 }), t('B', 'y', { playCount: 1 }), t('A', 'z', { playCount: 1 })];
  assert.deepEqual(topArtists(history, [t('B', 'w')]), ['B', 'A']);
  assert.deepEqual(topArtists(history, [t('B', 'w')], 1), ['B']);
  assert.deepEqual(topArtists(history, [], -3), []);
  // Names are keyed by their normalised text; the first trimmed spelling is shown.
  assert.deepEqual(topArtists([t(' Моя Группа ', 'a'), t('моя группа!', 'b'), t('', 'c')], []), ['Моя Группа']);
  // Missing and non-numeric play counts count as one play.
  assert.deepEqual(topArtists([t('P', 'a', { playCount: 'many' }), t('Q', 'b', { playCount: 1 })], []), ['P', 'Q']);
});

test('recommendationSeeds orders artists, queries, preferences, defaults', () => {
  assert.deepEqual(recommendationSeeds([], [], []), DEFAULT_SEEDS.slice(0, 3));
  assert.deepEqual(recommendationSeeds(undefined, undefined, undefined, 2), DEFAULT_SEEDS.slice(0, 2));
  const history = [t('Low', 'a'), t(' High ', 'b', { playCount: 5 }), t('Low', 'c')];
  assert.deepEqual(recommendationSeeds(history, ['джаз'], ['old', 'newest', 'HIGH'], 6), [
    'High',
    'Low',
    'newest',
    'old',
    'джаз',
    'поп',
  ]);
  assert.deepEqual(recommendationSeeds(history, [], [], 0), []);
});

test('rankRecommendations: played 23 h ago costs 2.5, 25 h ago 0.4', () => {
  // Eighty fillers keep the scored track out of the recent-history window, and
  // make both artists familiar so that only the group scores order them.
  const fillers = Array.from({ length: 80 }, (_, i) => t(i % 2 ? 'Xa' : 'Ya', `filler ${i}`));
  const groups = [{ seed: '', kind: 'familiar', items: [t('Xa', 'first'), t('Ya', 'second')] }];
  const rank = (hoursAgo) =>
    titles(rankRecommendations(groups, [...fillers, t('Xa', 'first', { lastPlayed: NOW - hoursAgo * HOUR })], [], 14, NOW));
  // first: 3 - 2.5 = 0.5 against second: 1.5
  assert.deepEqual(rank(23), ['second', 'first']);
  // first: 3 - 0.4 = 2.6 against 1.5
  assert.deepEqual(rank(25), ['first', 'second']);
  // The clock may be given as a function.
  const viaFunction = rankRecommendations(groups, [...fillers, t('Xa', 'first', { lastPlayed: NOW - 23 * HOUR })], [], 14, () => NOW);
  assert.deepEqual(titles(viaFunction), ['second', 'first']);
});

test('rankRecommendations: a discovery pick matching its seed leads, a familiar track played an hour ago comes last', () => {
  const fillers = Array.from({ length: 80 }, (_, i) => t(['S', 'T', 'U', 'V'][i % 4], `filler ${i}`));
  // Discovery group 0 item 0 containing its seed: 6 + 2.2 + 3 = 11.2.
  // Group 2 (familiar), item 2, played an hour ago: 1 - 0.24 - 2.5 = -1.74.
  const groups = [
    { seed: 'Seed', kind: 'discovery', items: [t('S', 'seed song'), t('T', 'plain')] }, // 11.2, 7.5
    { seed: '', kind: 'familiar', items: [t('U', 'u0')] }, // 3 - 0.12 = 2.88
    { seed: '', kind: 'familiar', items: [t('V', 'v0'), t('T', 'v1'), t('U', 'hour ago')] }, // 2.76, 1.26, -1.74
  ];
  const history = [...fillers, t('U', 'hour ago', { lastPlayed: NOW - HOUR })];
  const order = titles(rankRecommendations(groups, history, [], 14, NOW));
  assert.deepEqual(order, ['seed song', 'plain', 'u0', 'v0', 'v1', 'hour ago']);
});

test('rankRecommendations keeps the best occurrence of a key and does not touch inputs', () => {
  const groups = deepFreeze([
    { kind: 'familiar', items: [t('A', 'dup'), t('B', 'b')] },
    { kind: 'discovery', items: [t('A', 'dup', { marker: 'better' })] },
  ]);
  const result = rankRecommendations(groups, deepFreeze([]), deepFreeze([]), 14, NOW);
  assert.equal(result.length, 2);
  assert.equal(result[0].marker, 'better');
  assert.deepEqual(rankRecommendations(undefined, undefined, undefined), []);
});

test('personalizedSeeds keeps chosen genres in front', () => {
  const history = Array.from({ length: 30 }, (_, i) => t('Dominant', `song ${i}`, { playCount: 50 }));
  assert.deepEqual(personalizedSeeds(history, [], ['джаз'], [], 1), ['джаз']);
  const seeds = personalizedSeeds(history, [], ['джаз', 'рок', 'поп', 'соул'], ['query'], 8);
  assert.deepEqual(seeds.slice(0, 4), ['джаз', 'рок', 'поп', 'соул']);
  assert.equal(seeds[4], 'Dominant');
  assert.deepEqual(personalizedSeeds(history, [], ['джаз'], [], 0), []);
  assert.deepEqual(personalizedSeeds(history, [], [], [], 'x'), []);
  // Two places, two preferences: one is held back for the rest.
  assert.deepEqual(personalizedSeeds(history, [], ['джаз', 'рок'], [], 2), ['джаз', 'Dominant']);
  // Without preferences favourites weigh as four plays each.
  assert.deepEqual(personalizedSeeds([t('H', 'a', { playCount: 3 })], [t('F', 'b')], [], [], 2), ['F', 'H']);
});

test('interleaveTrackGroups takes rank by rank, skipping taken keys', () => {
  const a = [t('A', '1'), t('A', '2'), t('A', '3')];
  const b = [t('B', '1'), t('A', '1')];
  assert.deepEqual(
    interleaveTrackGroups([a, 'not a list', b]).map(trackKey),
    ['a::1', 'b::1', 'a::2', 'a::3'],
  );
  assert.equal(interleaveTrackGroups([a, b], 2).length, 2);
  assert.deepEqual(interleaveTrackGroups(undefined), []);
});

test('buildPersonalizedSections builds shelves and an energy mix', () => {
  const history = [t('Known', 'k1', { lastPlayed: NOW - HOUR })];
  const favorites = [t('Loved', 'l1')];
  const groups = deepFreeze([
    { seed: 'инди', kind: 'discovery', genre: 'инди', items: [t('N1', 'a'), t('N2', 'b'), t('Known', 'c')] },
    { seed: 'драйв', kind: 'discovery', mood: 'energy', items: [t('E1', 'e'), t('E2', 'f')] },
  ]);
  const sections = buildPersonalizedSections(groups, history, favorites, [], 12, NOW);
  assert.deepEqual(Object.keys(sections), ['forYou', 'familiar', 'discovery', 'similar', 'mixes']);
  assert.deepEqual(titles(sections.familiar.slice(0, 2)), ['l1', 'k1']);
  assert.ok(sections.discovery.every((x) => x.artist !== 'Known'));
  assert.deepEqual(sections.similar, sections.discovery);
  assert.equal(sections.mixes[0].title, 'Микс энергии');
  assert.deepEqual(sections.mixes[0].genres, ['драйв']);
  assert.deepEqual(sections.mixes.map((m) => m.seed), ['энергии', 'инди', 'драйв']);
  assert.deepEqual(sections.mixes[1].genres, ['инди']);
  assert.deepEqual(titles(sections.forYou.slice(0, 2)), ['l1', 'k1']);

  // The page's instant shelves: one familiar group of known artists only.
  const instant = buildPersonalizedSections([{ kind: 'familiar', items: [t('Known', 'x')] }], history, favorites, []);
  assert.deepEqual(instant.discovery, []);
  assert.deepEqual(instant.similar, []);
  assert.deepEqual(instant.mixes, []);
});

test('shuffledQueue: the selected song heads, r is clamped and non-numbers act as 0', () => {
  const q = [t('a', '1'), t('b', '2'), t('c', '3'), t('d', '4')];
  // Always 0.999999 (or more): j = i, nothing moves.
  for (const r of [0.999999, 1, 7]) assert.deepEqual(titles(shuffledQueue(q, undefined, () => r)), ['1', '2', '3', '4']);
  // Always 0 (or not a number): each step swaps with the first place, a left rotation.
  for (const r of [0, Number.NaN, 'x', undefined, -5]) {
    assert.deepEqual(titles(shuffledQueue(q, undefined, () => r)), ['2', '3', '4', '1'], String(r));
  }
  const twice = [t('a', '1'), t('S', 'sel', { n: 1 }), t('b', '2'), t('s', 'SEL', { n: 2 })];
  const head = shuffledQueue(twice, t('S', 'sel'), () => 0.5);
  assert.equal(head[0].n, 1);
  assert.equal(head.length, 3);
  assert.ok(!head.slice(1).some((x) => trackKey(x) === 's::sel'));
  // A selected song that is not in the list gives no head.
  assert.equal(shuffledQueue(q, t('zz', 'zz'), () => 0.999999).length, 4);
  const frozen = deepFreeze([...q]);
  shuffledQueue(frozen, q[2]);
});

test('buildSmartShuffleQueue places a new-artist track after every third', () => {
  const base = (n) => Array.from({ length: n }, (_, i) => t(`Own${i}`, `b${i + 1}`));
  const candidates = Array.from({ length: 6 }, (_, i) => t(`New${i}`, `r${i + 1}`));
  const shape = (n) =>
    buildSmartShuffleQueue(base(n), candidates, undefined, { random: () => 0.999999 }).map((x) =>
      x.smartRecommendation ? 'R' : x.title,
    );
  assert.deepEqual(shape(1), ['b1', 'R']);
  assert.deepEqual(shape(2), ['b1', 'b2', 'R']);
  assert.deepEqual(shape(3), ['b1', 'b2', 'b3', 'R']); // the steps put one after the third
  assert.deepEqual(shape(7), ['b1', 'b2', 'b3', 'R', 'b4', 'b5', 'b6', 'R', 'b7']);

  const queue = buildSmartShuffleQueue(deepFreeze(base(3)), deepFreeze(candidates), undefined, { random: () => 0.999999 });
  assert.equal(queue[3].title, 'r1');
  assert.equal(candidates[0].smartRecommendation, undefined, 'candidates are copied, not marked');
});

test('buildSmartShuffleQueue: selected track, known artists, empty base', () => {
  assert.deepEqual(buildSmartShuffleQueue([], [t('N', 'n')]), []);
  const own = [t('A', 'a1'), t('B', 'b1'), t('C', 'c1')];
  // Candidates only by artists of the base or the favourites: no insertions at all.
  const plain = buildSmartShuffleQueue(own, [t('A', 'x'), t('F', 'y')], undefined, { favorites: [t('F', 'fav')] });
  assert.equal(plain.length, 3);
  assert.ok(plain.every((x) => !x.smartRecommendation));
  // A selected track outside the base goes in front and heads the queue.
  const sel = t('Z', 'z1');
  const withSel = buildSmartShuffleQueue(own, [], sel, { random: () => 0 });
  assert.equal(withSel[0], sel);
  assert.equal(withSel.length, 4);
});
