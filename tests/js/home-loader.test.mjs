import { test } from './limits.mjs';
import assert from 'node:assert/strict';
import { createState } from '../../ui/src/core/state.js';
import { createHomeLoader } from '../../ui/src/home/loader.js';

const t = (id, artist = `Artist ${id}`, title = `Song ${id}`, extra = {}) => ({ id: String(id), source: 'hitmos', artist, title, coverUrl: 'https://cdn.hitmos.me/c.png', ...extra });
const catalog = (id, artist, genre) => ({ id, source: 'catalog', artist, title: `Song ${id}`, recommendationGenre: genre, coverUrl: '' });
const tick = () => new Promise((r) => setImmediate(r));

const GROUPS = [
  { seed: 'инди', kind: 'discovery', genre: 'инди', mood: '', items: [catalog('d1', 'New One', 'инди'), catalog('d2', 'New Two', 'инди')] },
  { seed: 'электроника', kind: 'discovery', genre: 'электроника', mood: 'energy', items: [catalog('d3', 'New Three', 'электроника')] },
];

const json = (body, ok = true) => ({ ok, status: ok ? 200 : 500, json: async () => body });

function setup({ groups = GROUPS, history = [], favorites = [], artistPages = {}, albums = {}, holdDiscovery = false } = {}) {
  const state = createState({ storage: null });
  state.history = history;
  state.favorites = favorites;
  const text = () => ({ textContent: '' });
  const refs = { recommendationTitle: text(), recommendationMeta: text(), radarMeta: text() };
  const log = { discovery: [], warm: [], covers: [], updated: [], saved: [], renders: 0, skeletons: 0, radio: 0, artist: [], album: [] };
  const pending = [];
  const hooks = {
    fetchDiscoveryGroups: (base, { signal }) => {
      log.discovery.push({ base, signal });
      const answer = typeof groups === 'function' ? groups() : groups;
      if (!holdDiscovery) return Promise.resolve(answer);
      return new Promise((resolve, reject) => {
        pending.push(() => resolve(answer));
        signal.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')));
      });
    },
    hydrateTrackCover: async (track) => {
      log.covers.push(track.id);
      track.coverUrl = `https://cdn.hitmos.me/found-${track.id}.png`;
      return true;
    },
    updateTrackCoverNodes: (track) => log.updated.push(track.id),
    runWithConcurrency: async (items, limit, worker) => { for (const item of items) await worker(item); },
    renderRadio: () => { log.radio += 1; },
    persistPersonalState: (key, value) => log.saved.push({ key, ids: value.map((x) => x.id), covers: value.map((x) => x.coverUrl) }),
  };
  const renderer = {
    renderHomeShelves: () => { log.renders += 1; },
    showRecommendationSkeleton: () => { log.skeletons += 1; },
  };
  const api = {
    warmTracks: async (tracks) => { log.warm.push(tracks); return json({}); },
    fetchArtistPage: async (artist) => { log.artist.push(artist); return artistPages[artist] ? json(artistPages[artist]) : json({}, false); },
    fetchAlbum: async (id) => { log.album.push(id); return albums[id] ? json({ tracks: albums[id] }) : json({}, false); },
  };
  const loader = createHomeLoader({ state, refs, hooks, renderer, api, sleep: async () => {} });
  return { state, refs, log, loader, release: () => pending.pop()?.() };
}

test('a guest sees the skeleton and the default seeds; the request carries no library', async () => {
  const { state, refs, log, loader } = setup();
  const loaded = await loader.loadRecommendations();
  assert.equal(log.skeletons, 1);
  assert.equal(refs.recommendationTitle.textContent, 'Начни с этого');
  assert.equal(refs.recommendationMeta.textContent, 'На основе: поп · рок · электроника');
  assert.deepEqual(log.discovery[0].base, []);
  assert.equal(loaded, true);
  assert.deepEqual(state.recommendations.map((x) => x.id).sort(), ['d1', 'd2', 'd3']);
  assert.equal(state.homeSections.mixes[0].title, 'Микс энергии');
  assert.equal(state.homeSections.stations[0].title, 'NUVRA Flow');
  assert.equal(refs.radarMeta.textContent, 'Новые находки по всему музыкальному профилю');
  assert.equal(state.recommendationPromise, null);
  assert.equal(state.recommendationController, null);
});

test('the listener\'s own tracks show at once, before the discovery answer', async () => {
  const history = [t(1, 'Кино', 'Группа крови', { playCount: 3 })];
  const { state, log, loader, release } = setup({ history, holdDiscovery: true });
  const promise = loader.loadRecommendations();
  assert.deepEqual(state.recommendations.map((x) => x.id), ['1']);
  assert.equal(log.renders, 1);
  assert.equal(log.skeletons, 0);
  await tick();
  release();
  assert.equal(await promise, true);
  assert.equal(state.recommendations[0].id, '1', 'for you leads with the listener\'s own song');
  assert.ok(state.recommendations.length > 1);
});

test('a second call joins the load in flight; a forced one aborts it and the old answer is dropped', async () => {
  const { state, log, loader, release } = setup({ holdDiscovery: true });
  const first = loader.loadRecommendations();
  assert.equal(loader.loadRecommendations(), first);
  await tick();
  assert.equal(log.discovery.length, 1);
  const forced = loader.loadRecommendations({ force: true });
  assert.notEqual(forced, first);
  await tick();
  assert.equal(log.discovery[0].signal.aborted, true);
  assert.equal(await first, false);
  release();
  assert.equal(await forced, true);
  assert.equal(log.discovery.length, 2);
  assert.equal(state.recommendationPromise, null);
});

test('a cancel (a search started) makes the load drop its answer and keeps the shelves', async () => {
  const { state, log, loader, release } = setup({ holdDiscovery: true });
  state.recommendations = [t('shown')];
  const promise = loader.loadRecommendations();
  await tick();
  const warm = state.recommendationWarmSequence;
  loader.cancelRecommendations();
  assert.equal(state.recommendationWarmSequence, warm + 1);
  assert.equal(log.discovery[0].signal.aborted, true);
  release();
  assert.equal(await promise, false);
  assert.deepEqual(state.recommendations.map((x) => x.id), ['shown']);
});

test('an empty or failed discovery answer keeps the previous groups', async () => {
  let answer = GROUPS;
  const { state, loader } = setup({ groups: () => answer });
  await loader.loadRecommendations();
  answer = [];
  await loader.loadRecommendations({ force: true });
  assert.equal(state.discoveryGroups, GROUPS);
  assert.equal(state.homeSections.discovery.length, 3);
});

test('without any music the meta line says so and there is no station or mix', async () => {
  const { state, refs, loader } = setup({ groups: [] });
  assert.equal(await loader.loadRecommendations(), false);
  assert.equal(refs.recommendationMeta.textContent, 'Музыка пока не найдена');
  assert.deepEqual(state.homeSections.stations, []);
  assert.deepEqual(state.homeSections.mixes, []);
});

test('the warm-up asks the service once and looks up at most four covers', async () => {
  const { log, loader } = setup();
  const tracks = [catalog('c1', 'A'), ...Array.from({ length: 14 }, (_, i) => t(i, `A${i}`, `S${i}`, { coverUrl: i < 2 ? '' : 'https://x/y.png' }))];
  await loader.warmRecommendationTracks(tracks);
  assert.equal(log.warm.length, 1);
  assert.equal(log.warm[0].length, 11, '12 targets, the catalogue entry left out');
  assert.ok(log.warm[0].every((x) => x.source === 'hitmos'));
  assert.deepEqual(log.covers, ['c1', '0', '1']);
  assert.deepEqual(log.updated, ['c1', '0', '1']);
});

test('covers found for a signed-in user are saved with the favourites, once per warm-up', async () => {
  const bare = (id) => t(id, `A${id}`, `S${id}`, { coverUrl: '' });
  const cases = [
    // [what, signed in, tracks, favourites, saves]
    ['signed in, covers found', true, () => [bare(1), bare(2)], true],
    ['a guest keeps covers in memory only', false, () => [bare(1), bare(2)], false],
    ['signed in, every track had its cover', true, () => [t(1), t(2)], false],
  ];
  for (const [what, signedIn, tracks, saves] of cases) {
    const favorites = tracks();
    const { state, log, loader } = setup({ favorites });
    if (signedIn) state.accountToken = 'tok';
    await loader.warmRecommendationTracks(favorites);
    if (!saves) {
      assert.deepEqual(log.saved, [], what);
      continue;
    }
    assert.deepEqual(log.saved, [{
      key: 'nuvramusic.favorites.v1',
      ids: ['1', '2'],
      covers: ['https://cdn.hitmos.me/found-1.png', 'https://cdn.hitmos.me/found-2.png'],
    }], what);
  }
});

test('a cover found by an overtaken warm-up is saved by the next one that runs to its end', async () => {
  const favorites = [t(1, 'A1', 'S1', { coverUrl: '' }), t(2)];
  const { state, log } = setup({ favorites });
  state.accountToken = 'tok';
  let second = null;
  let overtaken = false;
  const loader = createHomeLoader({
    state,
    refs: {},
    hooks: {
      hydrateTrackCover: async (track) => { track.coverUrl = 'https://cdn.hitmos.me/found.png'; return true; },
      updateTrackCoverNodes: (track) => log.updated.push(track.id),
      runWithConcurrency: async (items, limit, worker) => { for (const item of items) await worker(item); },
      persistPersonalState: (key, value) => log.saved.push({ key, covers: value.map((x) => x.coverUrl) }),
    },
    renderer: {},
    api: { warmTracks: async () => json({}) },
    // While the first warm-up waits after its first cover, a newer one starts.
    sleep: async () => {
      if (overtaken) return;
      overtaken = true;
      second = loader.warmRecommendationTracks(favorites);
    },
  });
  await loader.warmRecommendationTracks(favorites);
  await second;
  assert.deepEqual(log.updated, ['1']);
  assert.deepEqual(log.saved, [{ key: 'nuvramusic.favorites.v1', covers: ['https://cdn.hitmos.me/found.png', 'https://cdn.hitmos.me/c.png'] }]);
});

test('a newer warm-up stops the cover step of the older one', async () => {
  const { state, log } = setup();
  const hooks = {
    hydrateTrackCover: async (track) => { log.covers.push(track.id); state.recommendationWarmSequence += 1; track.coverUrl = 'https://x/z.png'; return true; },
    updateTrackCoverNodes: (track) => log.updated.push(track.id),
    runWithConcurrency: async (items, limit, worker) => { for (const item of items) await worker(item); },
  };
  hooks.persistPersonalState = (key) => log.saved.push(key);
  state.accountToken = 'tok';
  const loader = createHomeLoader({ state, refs: {}, hooks, renderer: {}, api: { warmTracks: async () => json({}) }, sleep: async () => {} });
  await loader.warmRecommendationTracks([t(1, 'A', 'a', { coverUrl: '' }), t(2, 'B', 'b', { coverUrl: '' })]);
  assert.deepEqual(log.covers, ['1']);
  assert.deepEqual(log.updated, []);
  assert.deepEqual(log.saved, [], 'an overtaken warm-up saves nothing');
});

test('the release radar takes the newest album of each top artist', async () => {
  const artistPages = {
    A: { albums: [{ id: 'a-old', firstReleaseDate: '2001-01-01' }, { id: 'a-new', firstReleaseDate: '2024-05-01' }] },
    B: { albums: [{ id: 'b-1' }] },
    C: { albums: [{ id: 'c-1', firstReleaseDate: '2020-01-01' }] },
  };
  const albums = { 'a-new': [t('a1', 'A', 'one'), t('a2', 'A', 'two')], 'c-1': [t('c1', 'C', 'one')] };
  const history = [t(1, 'A', 'x', { playCount: 5 }), t(2, 'B', 'y'), t(3, 'C', 'z')];
  const { state, refs, log, loader } = setup({ history, artistPages, albums });
  state.view = 'home';
  const number = state.recommendationSequence;
  await loader.loadReleaseRadar(number);
  assert.deepEqual(log.artist, ['A', 'B', 'C']);
  assert.deepEqual(log.album, ['a-new', 'c-1']);
  assert.deepEqual(state.homeSections.radar.map((x) => x.id), ['a1', 'c1', 'a2']);
  assert.equal(refs.radarMeta.textContent, 'A · C');
  assert.equal(log.renders, 1);

  // a radar that finishes after a newer load is dropped
  state.homeSections.radar = [];
  const stale = loader.loadReleaseRadar(number);
  state.recommendationSequence += 1;
  await stale;
  assert.deepEqual(state.homeSections.radar, []);
});

test('the radio view is redrawn when a load lands while it is shown', async () => {
  const { state, log, loader } = setup();
  state.view = 'radio';
  await loader.loadRecommendations();
  assert.equal(log.radio, 1);
});
