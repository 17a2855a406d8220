import { test } from './limits.mjs';
import assert from 'node:assert/strict';
import { personalizedSeeds } from '../../ui/src/algorithms/recommendations.js';
import { pluralTracks } from '../../ui/src/page/text.js';
import {
  recommendationLabel,
  familiarGroup,
  flowTracks,
  mixCollections,
  stationCollections,
  warmTargets,
  warmPayload,
  newestAlbum,
  interleaveReleases,
  radarMeta,
  continueShelves,
} from '../../ui/src/home/shelves.js';

const t = (id, artist = `Artist ${id}`, title = `Song ${id}`, extra = {}) => ({ id: String(id), source: 'hitmos', artist, title, ...extra });
const ids = (list) => list.map((x) => x.id);

test('a guest starts with the default seeds and the starter title', () => {
  const seeds = personalizedSeeds([], [], [], [], 8);
  assert.deepEqual(recommendationLabel(seeds, [], []), {
    title: 'Начни с этого',
    meta: 'На основе: поп · рок · электроника',
  });
  assert.equal(recommendationLabel(['Кино'], [t(1)], []).title, 'Только для тебя');
  assert.equal(recommendationLabel(['Кино'], [], [t(1)]).title, 'Только для тебя');
});

test('the familiar group: favourites, then history, one copy of each song', () => {
  const fav = t('f', 'A', 'x');
  const group = familiarGroup([fav], [t('h', 'A', 'x'), t('g', 'B', 'y')]);
  assert.equal(group.seed, 'Любимое');
  assert.equal(group.kind, 'familiar');
  assert.deepEqual(ids(group.items), ['f', 'g']);
});

test('stations: the flow first, then radio of the first four mixes; at most 60 flow tracks', () => {
  const mixes = ['инди', 'рок', 'поп', 'джаз', 'фолк', 'энергии'].map((seed, i) => ({
    seed, genres: [seed], tracks: [t(`${i}a`), t(`${i}b`)], ...(seed === 'энергии' ? { title: 'Микс энергии' } : {}),
  }));
  const sections = { forYou: Array.from({ length: 50 }, (_, i) => t(`f${i}`)), discovery: [t('d1')], similar: [t('d1')] };
  const groups = [{ items: Array.from({ length: 30 }, (_, i) => t(`g${i}`)) }];
  const flow = flowTracks(sections, groups);
  assert.equal(flow.length, 60);
  assert.deepEqual(ids(flow.slice(49, 52)), ['f49', 'd1', 'g0']);

  const stations = stationCollections(mixes, flow);
  assert.equal(stations.length, 5);
  assert.deepEqual(stations.map((s) => s.title), ['NUVRA Flow', 'Радио инди', 'Радио рок', 'Радио поп', 'Радио джаз']);
  assert.equal(stations[0].subtitle, 'Бесконечная подборка любимого и нового');
  assert.equal('genres' in stations[0], false);
  assert.equal(stations[1].subtitle, 'Похожие стили · новые исполнители без остановки');
  assert.deepEqual(stations[1].genres, ['инди']);
  assert.ok(stations.every((s) => s.endless === true));

  const collections = mixCollections(mixes, pluralTracks);
  assert.equal(collections[0].title, 'Микс инди');
  assert.equal(collections[5].title, 'Микс энергии');
  assert.equal(collections[0].subtitle, '2 трека · под твой вкус');
  // nothing at all: no station, no mix
  assert.deepEqual(stationCollections([], flowTracks({}, [])), []);
  assert.deepEqual(mixCollections([], pluralTracks), []);
});

test('the warm-up sends at most 12 distinct provider copies, never catalogue entries', () => {
  const list = [null, ...Array.from({ length: 20 }, (_, i) => t(i)), t('dup', 'Artist 0', 'Song 0')];
  const targets = warmTargets(list);
  assert.equal(targets.length, 12);
  assert.deepEqual(ids(targets.slice(0, 2)), ['0', '1']);
  const payload = warmPayload([t(1), { ...t(2), source: 'catalog' }, { ...t(3), id: '' }, t(4)]);
  assert.deepEqual(payload, [
    { source: 'hitmos', id: '1', title: 'Song 1', artist: 'Artist 1' },
    { source: 'hitmos', id: '4', title: 'Song 4', artist: 'Artist 4' },
  ]);
});

test('the newest album is the one whose date sorts last', () => {
  const albums = [
    { id: 'a', firstReleaseDate: '1988-01-05' },
    { id: 'b', firstReleaseDate: '2001-06-01' },
    { id: 'c' },
    { id: 'd', firstReleaseDate: '1999-12-31' },
    null,
  ];
  assert.equal(newestAlbum(albums).id, 'b');
  assert.equal(newestAlbum([{ id: 'x' }]), null);
  assert.equal(newestAlbum(undefined), null);
});

test('six albums of ten tracks: the radar holds the first two of each, the meta names four and +2', () => {
  const releases = Array.from({ length: 6 }, (_, r) => ({
    artist: `Artist ${r}`,
    tracks: Array.from({ length: 10 }, (_, i) => t(`${r}-${i}`, `Artist ${r}`, `Track ${i}`)),
  }));
  const radar = interleaveReleases(releases);
  assert.equal(radar.length, 12);
  assert.deepEqual(ids(radar), ['0-0', '1-0', '2-0', '3-0', '4-0', '5-0', '0-1', '1-1', '2-1', '3-1', '4-1', '5-1']);
  assert.equal(radarMeta(releases), 'Artist 0 · Artist 1 · Artist 2 · Artist 3 · +2');
  assert.equal(radarMeta(releases.slice(0, 3)), 'Artist 0 · Artist 1 · Artist 2');
});

test('the radar skips songs already taken and stops when the releases run out', () => {
  const releases = [
    { artist: 'A', tracks: [t(1, 'A', 'x'), t(2, 'A', 'y')] },
    { artist: 'B', tracks: [t(3, 'A', 'x')] },
  ];
  assert.deepEqual(ids(interleaveReleases(releases)), ['1', '2']);
  assert.deepEqual(interleaveReleases([]), []);
});

test('a song played twice or loved continues; the rest is recently played', () => {
  const history = [
    t(1, 'A', 'once', { playCount: 1 }),
    t(2, 'B', 'twice', { playCount: 2 }),
    t(3, 'C', 'loved', { playCount: 1 }),
    ...Array.from({ length: 8 }, (_, i) => t(`r${i}`)),
  ];
  const loved = (x) => x.title === 'loved';
  const { continueTracks, recentTracks } = continueShelves(history, loved);
  assert.deepEqual(ids(continueTracks), ['2', '3']);
  assert.deepEqual(ids(recentTracks), ['1', 'r0', 'r1', 'r2', 'r3', 'r4']);
  assert.deepEqual(continueShelves([], loved), { continueTracks: [], recentTracks: [] });
});
