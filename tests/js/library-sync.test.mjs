import { test } from './limits.mjs';
import assert from 'node:assert/strict';
import { createProfileSync } from '../../ui/src/library/sync.js';
import { createLibrary } from '../../ui/src/library/library.js';
import { createState } from '../../ui/src/core/state.js';
import { createPageRegistry } from '../../ui/src/core/registry.js';
import { deferred, fakeClock, MemoryStorage, flush } from './fake-page.mjs';

function setup({ embedded = false, storage = new MemoryStorage(), api = {} } = {}) {
  const clock = fakeClock();
  const state = createState({ embedded, storage });
  const toasts = [];
  const calls = [];
  const uploads = [];
  const fullApi = {
    accountRequest: async () => null,
    getProfileState: async () => ({ state: {}, historyTotal: 0, userId: 'u1' }),
    putProfileState: async (token, payload) => {
      uploads.push({ token, payload: JSON.parse(JSON.stringify(payload)) });
    },
    ...api,
  };
  const sync = createProfileSync({
    state,
    embedded,
    timers: clock,
    storage,
    api: fullApi,
    toast: (m, type) => toasts.push([m, type]),
    onMirrorShown: () => calls.push('mirror'),
    onLoaded: (token) => calls.push(`loaded:${token}`),
  });
  return { clock, state, toasts, calls, uploads, sync, storage };
}

test('changes within 350 ms make one upload carrying all four lists', async () => {
  const { clock, state, sync, uploads, storage } = setup();
  await sync.loadAccountState('tok', 'u1');
  state.preferences = ['Рок'];
  for (const id of ['a', 'b', 'c']) {
    state.favorites = [{ id }, ...state.favorites];
    sync.persistPersonalState('nuvramusic.favorites.v1', state.favorites);
    await clock.advance(100);
  }
  assert.equal(uploads.length, 0);
  assert.deepEqual(JSON.parse(storage.getItem('nuvramusic.favorites.v1')).map((f) => f.id), ['c', 'b', 'a']);
  await clock.advance(350);
  assert.equal(uploads.length, 1);
  assert.equal(uploads[0].token, 'tok');
  assert.deepEqual(Object.keys(uploads[0].payload), ['favorites', 'history', 'preferences', 'queries']);
  assert.deepEqual(uploads[0].payload.preferences, ['Рок']);
  assert.deepEqual(uploads[0].payload.favorites.map((f) => f.id), ['c', 'b', 'a']);
});

test('uploads run one after another; a failure toasts once and does not block the next', async () => {
  const gates = [deferred(), deferred()];
  const started = [];
  const { clock, state, sync, toasts } = setup({
    api: {
      putProfileState: (token, payload) => {
        started.push(payload.queries.slice());
        return gates[started.length - 1].promise;
      },
    },
  });
  await sync.loadAccountState('tok', 'u1');
  state.queries = ['one'];
  sync.persistPersonalState('nuvramusic.queries.v1', state.queries);
  await clock.advance(350);
  state.queries = ['one', 'two'];
  sync.persistPersonalState('nuvramusic.queries.v1', state.queries);
  await clock.advance(350);
  assert.equal(started.length, 1, 'the second waits for the first');
  gates[0].reject(new Error('503'));
  await flush();
  await flush();
  assert.equal(started.length, 2);
  // Lists are read when the upload is sent.
  assert.deepEqual(started[1], ['one', 'two']);
  gates[1].resolve(null);
  await state.profileSaveChain;
  assert.deepEqual(toasts, [['Не удалось сохранить медиатеку профиля', 'error']]);
});

test('nothing is uploaded for a guest, while loading, or when embedded storage is off', async () => {
  const profile = deferred();
  const { clock, state, sync, uploads, storage } = setup({ api: { getProfileState: () => profile.promise } });
  sync.persistPersonalState('nuvramusic.history.v1', [{ id: 'g' }]);
  await clock.advance(1000);
  const loading = sync.loadAccountState('tok', 'u1');
  assert.equal(state.accountLoaded, false);
  sync.persistPersonalState('nuvramusic.history.v1', [{ id: 'while-loading' }]);
  await clock.advance(1000);
  assert.equal(uploads.length, 0);
  assert.equal(JSON.parse(storage.getItem('nuvramusic.history.v1'))[0].id, 'while-loading');
  profile.resolve({ state: { history: [{ id: 'svc' }] }, historyTotal: 0, userId: 'u1' });
  await loading;
  assert.equal(state.accountLoaded, true);
  assert.deepEqual(state.history, [{ id: 'svc' }]);

  const embedded = setup({ embedded: true });
  embedded.state.accountLoaded = true;
  embedded.sync.persistPersonalState('nuvramusic.favorites.v1', [{ id: 'e' }]);
  assert.equal(embedded.storage.getItem('nuvramusic.favorites.v1'), null);
});

test('an account loads its mirror first, then the service, and writes the mirror once', async () => {
  const storage = new MemoryStorage({
    'nuvramusic.profile-mirror.v1:u1': JSON.stringify({ favorites: [{ id: 'm' }], history: [{ id: 'h1' }, { id: 'h2' }], historyTotal: 0 }),
  });
  const answer = deferred();
  const { state, sync, calls } = setup({ storage, api: { getProfileState: () => answer.promise } });
  state.discoveryPage = 3;
  state.discoverySeenArtists.add('x');
  state.discoveryGroups = [{}];
  const loading = sync.loadAccountState('tok', 'u1');
  // Mirror: lists shown, historyTotal 0 falls back to the length.
  assert.deepEqual(state.favorites, [{ id: 'm' }]);
  assert.deepEqual(state.preferences, []);
  assert.equal(state.historyTotal, 2);
  assert.deepEqual([state.discoveryPage, state.discoverySeenArtists.size, state.discoveryGroups.length], [0, 0, 0]);
  assert.deepEqual(calls, ['mirror']);
  answer.resolve({ state: { favorites: [], history: [{ id: 's' }], preferences: ['Джаз'], queries: 'bad' }, historyTotal: 321, userId: 'u-real' });
  await loading;
  assert.deepEqual(calls, ['mirror', 'loaded:tok']);
  assert.equal(state.accountUserId, 'u-real');
  assert.equal(state.historyTotal, 321);
  assert.deepEqual(JSON.parse(storage.getItem('nuvramusic.profile-mirror.v1:u-real')), {
    favorites: [], history: [{ id: 's' }], preferences: ['Джаз'], queries: [], historyTotal: 321,
  });
  // The same token again is nothing to do.
  await sync.loadAccountState('tok', 'u1');
  assert.deepEqual(calls, ['mirror', 'loaded:tok']);
});

test('a failed load clears the token, keeps the lists and toasts; an overtaken one is silent', async () => {
  for (const failure of [() => Promise.reject(new Error('500')), async () => 'not an object', async () => null]) {
    const { state, sync, toasts } = setup({ api: { getProfileState: failure } });
    state.favorites = [{ id: 'local' }];
    await sync.loadAccountState('tok', 'u1');
    assert.equal(state.accountToken, '');
    assert.equal(state.accountLoaded, false);
    assert.deepEqual(state.favorites, [{ id: 'local' }]);
    assert.deepEqual(toasts, [['Не удалось загрузить медиатеку аккаунта', 'error']]);
  }

  const first = deferred();
  const answers = [first.promise, Promise.resolve({ state: { favorites: [{ id: 'second' }] }, userId: 'u2' })];
  const { state, sync, toasts, calls } = setup({ api: { getProfileState: () => answers.shift() } });
  const a = sync.loadAccountState('old', 'u1');
  await sync.loadAccountState('new', 'u2');
  first.resolve({ state: { favorites: [{ id: 'first' }] }, userId: 'u1' });
  await a;
  assert.equal(state.accountToken, 'new');
  assert.deepEqual(state.favorites, [{ id: 'second' }]);
  assert.deepEqual(calls, ['loaded:new']);
  assert.deepEqual(toasts, []);
  await sync.loadAccountState('', 'u9');
  assert.equal(state.accountToken, 'new');
});

// ---- the library's own operations --------------------------------------------

function library({ embedded = false, storage = new MemoryStorage(), api = {} } = {}) {
  const clock = fakeClock();
  const state = createState({ embedded, storage });
  const registry = createPageRegistry();
  const seen = [];
  for (const name of ['showToast', 'updatePlayer', 'renderCurrentView', 'renderContinueListening', 'disconnectMusicConnect', 'loadRecommendations']) {
    registry.provide({ [name]: (...args) => seen.push([name, ...args]) });
  }
  const sent = { history: [], warm: [] };
  const lib = createLibrary({
    state,
    refs: {},
    registry,
    embedded,
    storage,
    timers: clock,
    now: () => 1000 + clock.now(),
    api: {
      postHistory: async (token, track) => {
        sent.history.push([token, track.id]);
        return { history: { ...track, playCount: 99 } };
      },
      getHistoryPage: async () => ({ items: [], total: 0 }),
      warmTracks: async (batch) => {
        sent.warm.push([clock.now(), batch.length]);
      },
      ...api,
    },
    syncApi: { accountRequest: async () => null, getProfileState: async () => ({ state: {}, userId: 'u1' }), putProfileState: async () => null },
  });
  return { clock, state, registry, seen, sent, lib, storage };
}

test('warm-up sends four batches 1.2 seconds apart', async () => {
  const { clock, lib, sent } = library();
  const tracks = Array.from({ length: 60 }, (_, i) => ({ id: String(i), source: 'hitmos', title: `T${i}`, artist: 'A' }));
  lib.warmStoredLibrary(tracks);
  await flush();
  assert.deepEqual(sent.warm, [[0, 12]]);
  await clock.advance(4000);
  assert.deepEqual(sent.warm, [[0, 12], [1200, 12], [2400, 12], [3600, 12]]);
});

test('plays: a delegated play stays local; a signed-in play is posted and echoed', async () => {
  const { lib, state, sent, seen } = library();
  const track = { id: '1', source: 'hitmos', title: 'Song', artist: 'Band' };
  lib.recordHistory(track, { remote: false });
  assert.equal(state.history[0].playCount, 1);
  assert.ok(seen.some(([name]) => name === 'renderContinueListening'));
  await lib.loadAccountState('tok', 'u1');
  lib.recordHistory(track, { remote: false });
  await flush();
  assert.deepEqual(sent.history, []);
  lib.recordHistory(track);
  assert.equal(state.history[0].playCount, 2, 'the account\'s list replaced the guest\'s');
  await flush();
  assert.deepEqual(sent.history, [['tok', '1']]);
  assert.equal(state.history[0].playCount, 99);
  assert.equal(state.historyTotal, 1);
});

test('an embedded page keeps at most 200 plays', () => {
  const { lib, state } = library({ embedded: true });
  for (let i = 0; i < 205; i += 1) lib.recordHistory({ id: String(i), source: 'hitmos', title: `T${i}`, artist: 'A' }, { remote: false });
  assert.equal(state.history.length, 200);
  assert.equal(state.historyTotal, 200);
});

test('clearing removes the five library keys and keeps the mirror, volume and device id', () => {
  const keep = ['nuvramusic.profile-mirror.v1:u1', 'nuvramusic.volume.v1', 'nuvramusic.playback.v1', 'nuvramusic.connect.device.v1', 'other'];
  const gone = ['nuvramusic.favorites.v1', 'nuvramusic.history.v1', 'nuvramusic.preferences.v1', 'nuvramusic.queries.v1', 'nuvramusic.playlists.v1'];
  const storage = new MemoryStorage(Object.fromEntries([...keep, ...gone].map((k) => [k, '[]'])));
  const { lib, seen, state } = library({ storage });
  state.favorites = [{ id: 'x' }];
  lib.clearLocalLibrary();
  assert.deepEqual([...storage.map.keys()].sort(), keep.sort());
  assert.ok(seen.some(([name]) => name === 'disconnectMusicConnect'));
  assert.deepEqual(state.favorites, [{ id: 'x' }], 'memory is left for the reload');
});

test('a history page is appended and the total taken from the answer', async () => {
  const pages = [];
  const { lib, state } = library({
    api: {
      getHistoryPage: async (token, offset) => {
        pages.push([token, offset]);
        return { items: [{ id: 'old', source: 'hitmos', title: 'Old', artist: 'A' }], total: 0 };
      },
    },
  });
  await lib.loadMoreHistory();
  assert.deepEqual(pages, [], 'a guest loads nothing');
  await lib.loadAccountState('tok', 'u1');
  state.history = [{ id: 'new', source: 'hitmos', title: 'New', artist: 'A' }];
  state.historyTotal = 5;
  await lib.loadMoreHistory();
  assert.deepEqual(pages, [['tok', 1]]);
  assert.deepEqual(state.history.map((r) => r.id), ['new', 'old']);
  assert.equal(state.historyTotal, 2);
  await lib.loadMoreHistory();
  assert.equal(pages.length, 1, 'nothing left to load');
});
