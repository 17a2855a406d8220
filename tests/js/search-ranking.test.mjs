import { test } from './limits.mjs';
import assert from 'node:assert/strict';
import {
  normalizeSearch,
  searchScore,
  rankSearchResults,
  queryVariants,
  boundedEditDistance,
  durationConsensus,
  durationPoints,
  minimumRelevance,
  queryAliasMap,
} from '../../ui/src/algorithms/search-ranking.js';
import { normalize } from '../../ui/src/algorithms/recommendations.js';

const close = (actual, expected, label) => assert.ok(Math.abs(actual - expected) < 1e-9, `${label}: ${actual} != ${expected}`);
const t = (artist, title, extra = {}) => ({ id: `${artist}-${title}`, source: 'hitmos', artist, title, ...extra });

test('normalizeSearch drops combining marks where normalize splits on them', () => {
  const table = [
    // value, normalizeSearch, normalize
    ['Ёлка', 'елка', 'е лка'],
    ['Бойцовский клуб', 'боицовскии клуб', 'бои цовскии клуб'],
    ['Café del Mar', 'cafe del mar', 'cafe del mar'],
    ['  AC/DC — Back   in Black!! ', 'ac dc back in black', 'ac dc back in black'],
    ['ＡＢＣ１２３', 'abc123', 'abc123'],
    [null, '', ''],
    [undefined, '', ''],
    [42, '42', '42'],
  ];
  for (const [value, search, plain] of table) {
    assert.equal(normalizeSearch(value), search, String(value));
    assert.equal(normalize(value), plain, String(value));
  }
});

test('one track scored against whole, partial, reordered, stray-word and empty queries', () => {
  const track = t('Nord', 'Sea glass');
  const table = [
    ['nord', 3618.2],
    ['NORD', 3618.2],
    ['sea glass', 3439.1],
    ['sea glas', 2398.92],
    ['glass nord', 119.28],
    ['sea stone glass', 80],
    ['', 0],
    ['!!!', 0],
  ];
  for (const [query, score] of table) close(searchScore(track, query), score, query);
});

test('a missing space and a typo still score through the compact and typo rows', () => {
  // "nordsea glass": no token row for "nordsea", but the compact texts are equal.
  const track = t('Nord', 'Sea glass');
  assert.ok(searchScore(track, 'nordseaglass') >= 720 - 35);
  // One substitution in the artist: 900 - 90 for the typo row.
  const typo = searchScore(t('Земфира', 'Искала'), 'земфера');
  assert.ok(typo > 800 && typo < 1000, String(typo));
  // Ten or more units allow two edits.
  assert.ok(searchScore(t('Nirvana', 'Smells Like Teen Spirit'), 'smels lik teen spirit') > 600);
});

test('query variants: aliases and single doubled-letter reductions', () => {
  assert.deepEqual(queryVariants('bass drum'), ['bass drum', 'bas drum']);
  assert.deepEqual(queryVariants('aaa'), ['aaa', 'aa']);
  assert.deepEqual(queryVariants('moonnight'), ['moonnight', 'monnight', 'moonight']);
  for (const [needle, aliases] of Object.entries(queryAliasMap)) {
    assert.deepEqual(queryVariants(needle).slice(0, 1 + aliases.length), [needle, ...aliases]);
    for (const alias of aliases) assert.ok(queryAliasMap[alias].includes(needle), `${alias} maps back`);
  }
  // An alias is scored like its partner.
  const [needle, [partner]] = Object.entries(queryAliasMap)[0];
  const track = t(partner, 'Song');
  assert.equal(searchScore(track, needle), searchScore(track, partner));
  // "bas drum" matches the title exactly only through the reduction of "bass".
  assert.ok(searchScore(t('X', 'bas drum'), 'bass drum') > 950);
});

test('bounded edit distance', () => {
  const table = [
    ['kitten', 'sitting', 3, 3],
    ['kitten', 'sitting', 2, 3],
    ['abc', 'abc', 0, 0],
    ['', 'abc', 5, 3],
    ['abcdef', 'ab', 2, 3],
    ['flaw', 'lawn', 2, 2],
  ];
  for (const [a, b, max, want] of table) assert.equal(boundedEditDistance(a, b, max), want, `${a}/${b}/${max}`);
});

test('minimum relevance by token count', () => {
  assert.equal(minimumRelevance('nord'), 55);
  assert.equal(minimumRelevance(''), 55);
  assert.equal(minimumRelevance('sea glass'), 75);
  assert.equal(minimumRelevance('sea stone glass'), 90);
  assert.equal(minimumRelevance(' a  b - c d '), 90);
});

test('duration consensus and points', () => {
  const copies = (durations) => durations.map((s, i) => t(`A${i}`, 'Same Song', { durationSeconds: s }));
  const four = durationConsensus(copies([200, 205, 210, 400]));
  assert.equal(four.get('same song'), 205);
  const table = [[207, 210], [205, 210], [208, 210], [212, 124], [217, 84], [218, -42], [400, -160], [null, 0]];
  // 218: d = 13 > 12 gives -min(160, 40 + 2) = -42.
  for (const [seconds, points] of table) {
    assert.equal(durationPoints(t('B', 'Same Song', { durationSeconds: seconds }), four), points, String(seconds));
  }
  // Another title has no consensus: no points.
  assert.equal(durationPoints(t('B', 'Other', { durationSeconds: 205 }), four), 0);
  // Exactly half is no consensus; fewer than three durations neither.
  assert.equal(durationConsensus(copies([200, 205, 210, 400, 405, 410])).size, 0);
  assert.equal(durationConsensus(copies([200, 205])).size, 0);
  // An even cluster's median may end in .5; text durations and zero do not count.
  assert.equal(durationConsensus(copies([200, 201, 210, 211])).get('same song'), 205.5);
  assert.equal(durationConsensus(copies([200, 201, '202', 0])).size, 0);
  // Fractions are rounded to whole seconds first.
  assert.equal(durationConsensus(copies([199.6, 200.4, 201.2])).get('same song'), 200);
});

test('ranking filters, deduplicates and orders', () => {
  const items = [
    t('Other', 'Sea glass remix', { id: 'r' }),
    t('Nord', 'Sea glass', { id: 'h', source: 'hitmos' }),
    t('Stranger', 'Unrelated', { id: 'u' }),
    t('Nord', 'Sea Glass', { id: 'z', source: 'zaycev' }),
    { id: 'empty', source: 'hitmos' },
    null,
  ];
  const ranked = rankSearchResults(items, 'nord sea glass');
  // The zaycev copy wins the tie, whichever came first; the weak and empty items go.
  assert.equal(ranked[0].id, 'z');
  assert.ok(!ranked.some((x) => x.id === 'u' || x.id === 'empty'));
  assert.equal(ranked.filter((x) => normalizeSearch(x.title) === 'sea glass').length, 1);
});

test('equal totals: zaycev wins in either order, otherwise the first stays', () => {
  const a = t('Nord', 'Sea glass', { id: 'a', source: 'hitmos' });
  const b = t('Nord', 'Sea glass', { id: 'b', source: 'downloadmusicvk' });
  const z = t('Nord', 'Sea glass', { id: 'z', source: 'zaycev' });
  assert.deepEqual(rankSearchResults([a, b], 'nord').map((x) => x.id), ['a']);
  assert.deepEqual(rankSearchResults([b, a], 'nord').map((x) => x.id), ['b']);
  assert.deepEqual(rankSearchResults([z, a], 'nord').map((x) => x.id), ['z']);
  assert.deepEqual(rankSearchResults([a, z], 'nord').map((x) => x.id), ['z']);
});

test('a replaced copy keeps the place its song took first', () => {
  // Same total for both songs; the second song's better copy arrives last.
  const first = t('Nord', 'Alpha', { id: 'n1' });
  const second = t('Nord', 'Bravo', { id: 'n2' });
  const better = t('Nord', 'Bravo', { id: 'n2z', source: 'zaycev' });
  assert.deepEqual(rankSearchResults([first, second, better], 'nord').map((x) => x.id), ['n1', 'n2z']);
  assert.deepEqual(rankSearchResults([second, first, better], 'nord').map((x) => x.id), ['n2z', 'n1']);
});

test('duration agreement pushes aside a wrong version', () => {
  const copy = (id, seconds, source = 'hitmos') => ({ id, source, artist: `Artist ${id}`, title: 'Sea glass', durationSeconds: seconds });
  const items = [copy('long', 400), copy('a', 200), copy('b', 205), copy('c', 210)];
  const ids = rankSearchResults(items, 'sea glass').map((x) => x.id);
  assert.equal(ids.at(-1), 'long');
  assert.equal(ids[0], 'b');
});

test('three tokens: partial matches and long texts are rejected', () => {
  const query = 'alpha beta gamma';
  // Two of three tokens, no typo of the whole: below 90.
  assert.deepEqual(rankSearchResults([t('Alpha', 'Beta')], query), []);
  // All tokens, spread over artist and title, short: accepted.
  const spread = t('Gamma', 'Alpha x Beta');
  assert.equal(rankSearchResults([spread], query).length, 1);
  // All tokens spread: a combined text 166 units longer than the query still
  // passes (penalty 29.88), 167 units longer does not (penalty above 30).
  const padded = (extra) => t('Gamma', `Alpha x Beta ${'z'.repeat(extra)}`);
  const excess = (extra) => `gamma alpha x beta ${'z'.repeat(extra)}`.length - query.length;
  assert.equal(excess(163), 166);
  assert.equal(rankSearchResults([padded(163)], query).length, 1);
  assert.deepEqual(rankSearchResults([padded(164)], query), []);
});

test('a query that normalises to empty yields nothing', () => {
  assert.deepEqual(rankSearchResults([t('Nord', 'Sea glass')], '—!'), []);
  assert.deepEqual(rankSearchResults(undefined, 'nord'), []);
});

test('ё and й find both spellings', () => {
  const items = [t('Ёлка', 'Прованс', { id: 'e' }), t('Земфира', 'Бойцовский клуб', { id: 'i' })];
  assert.deepEqual(rankSearchResults(items, 'елка').map((x) => x.id), ['e']);
  assert.deepEqual(rankSearchResults(items, 'боицовскии').map((x) => x.id), ['i']);
  assert.deepEqual(rankSearchResults(items, 'Бойцовский').map((x) => x.id), ['i']);
});
