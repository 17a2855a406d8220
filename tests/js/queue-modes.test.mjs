import { test } from './limits.mjs';
import assert from 'node:assert/strict';
import { createState } from '../../ui/src/core/state.js';
import { createQueueModes, TEXTS } from '../../ui/src/queue/modes.js';
import * as env from '../../ui/src/core/env.js';
import { postDiscovery, DISCOVERY_TIMEOUT_MS } from '../../ui/src/core/api.js';
import { startStandin } from '../standin/server.mjs';
import { recordedTimers } from './manual-clock.mjs';

const t = (id, artist = `Artist ${id}`, title = `Song ${id}`) => ({ id: String(id), source: 'hitmos', artist, title, streamUrl: `/api/stream/hitmos/${id}` });
const range = (n, from = 1) => Array.from({ length: n }, (_, i) => t(i + from));
const newArtists = (n, prefix = 'n') => Array.from({ length: n }, (_, i) => t(`${prefix}${i}`, `New ${prefix} ${i}`, `Fresh ${i}`));
const ids = (list) => list.map((x) => x.id);

// A discovery endpoint that answers the given groups (or a status) and records
// every body; `hold` keeps the answer back until released.
function fakeDiscovery(answer) {
  const bodies = [];
  let release = null;
  const discover = async (body) => {
    bodies.push(body);
    if (discover.hold) await new Promise((resolve) => { release = resolve; });
    const a = typeof answer === 'function' ? answer(body) : answer;
    if (a instanceof Error) throw a;
    if (typeof a === 'number') return { ok: false, status: a, json: async () => ({}) };
    return { ok: true, status: 200, json: async () => ({ groups: a }) };
  };
  discover.bodies = bodies;
  discover.release = () => release?.();
  return discover;
}

function setup({ answer = [], delegated = false, clock = 1_000_000 } = {}) {
  const state = createState({ storage: null });
  const calls = [];
  const record = (name) => (...args) => { calls.push({ name, args }); };
  const hooks = {
    playTrack: async (track, queue) => { calls.push({ name: 'playTrack', args: [track, queue] }); state.current = track; },
    setPlaybackMode: ({ shuffleMode }) => {
      state.shuffleMode = shuffleMode;
      state.shuffle = shuffleMode === 'shuffle';
      if (shuffleMode !== 'smart') { state.smartCollectionKey = ''; state.smartQueuedKeys = new Set(); }
    },
    updatePlaybackModeButtons: record('updatePlaybackModeButtons'),
    showToast: record('showToast'),
    sendParentQueueUpdate: record('sendParentQueueUpdate'),
    scheduleQueueWindowPreload: record('scheduleQueueWindowPreload'),
  };
  const discover = fakeDiscovery(answer);
  const time = { now: clock };
  const timers = recordedTimers();
  const modes = createQueueModes({ state, hooks, delegated, discover, now: () => time.now, random: () => 0.42, timers });
  const toasts = () => calls.filter((c) => c.name === 'showToast').map((c) => c.args[0]);
  return { state, modes, discover, calls, time, toasts, timers };
}

function playing(state, queue, index) {
  state.queue = queue.slice();
  state.queueIndex = index;
  state.current = queue[index];
  state.baseQueue = queue.slice();
  state.continuousQueueEnabled = true;
}

test('an endless queue grows only when eight or fewer tracks follow, unless forced', async () => {
  const table = [
    // following tracks, forced, request sent
    [9, false, false],
    [8, false, true],
    [9, true, true],
  ];
  for (const [following, force, sent] of table) {
    const { state, modes, discover } = setup({ answer: [{ seed: 's', kind: 'discovery', items: newArtists(40) }] });
    const queue = range(10 + following);
    playing(state, queue, 9);
    const appended = await modes.extendContinuousQueue({ force });
    assert.equal(discover.bodies.length, sent ? 1 : 0, `${following}/${force}`);
    assert.equal(appended, sent);
    if (sent) {
      assert.equal(state.queue.length, queue.length + 30, 'at most 30 new tracks, one per artist');
      assert.equal(state.discoveryRetryAfter, 0);
      assert.equal(state.discoverySeenArtists.size, 30);
      assert.ok(state.queue.slice(queue.length).every((x) => !x.smartRecommendation));
    }
  }
});

test('with repeat "all" the queue wraps instead of growing; a smart queue still grows', async () => {
  const groups = [{ seed: 's', kind: 'discovery', items: newArtists(40) }];
  const table = [
    // shuffle mode, forced, grows
    ['off', false, false],
    ['off', true, false],
    ['shuffle', true, false],
    ['smart', true, true],
  ];
  for (const [shuffleMode, force, grows] of table) {
    const { state, modes, discover } = setup({ answer: groups });
    state.shuffleMode = shuffleMode;
    state.repeat = 'all';
    playing(state, range(3), 2);
    const grew = await modes.extendContinuousQueue({ force });
    assert.equal(grew, grows, `${shuffleMode}/${force}`);
    assert.equal(state.queue.length > 3, grows, `${shuffleMode}/${force}: ${state.queue.length}`);
    if (!grows) assert.equal(discover.bodies.length, 0, 'no discovery request for a queue that wraps');
  }
});

test('repeat "all" turned on while an extension runs: its answer is not appended', async () => {
  const { state, modes, discover } = setup({ answer: [{ seed: 's', kind: 'discovery', items: newArtists(40) }] });
  playing(state, range(3), 2);
  discover.hold = true;
  const running = modes.extendContinuousQueue();
  await new Promise((resolve) => setImmediate(resolve));
  assert.equal(discover.bodies.length, 1);
  state.repeat = 'all';
  discover.release();
  assert.equal(await running, false);
  assert.deepEqual(ids(state.queue), ['1', '2', '3']);
});

test('an extension that adds nothing holds every attempt off for 15 seconds', async () => {
  const { state, modes, discover, time } = setup({ answer: 500 });
  playing(state, range(5), 4);
  assert.equal(await modes.extendContinuousQueue({ force: true }), false);
  assert.equal(state.discoveryRetryAfter, time.now + 15000);
  assert.equal(state.continuousQueueLoading, false);
  time.now += 14999;
  assert.equal(await modes.extendContinuousQueue({ force: true }), false);
  assert.equal(discover.bodies.length, 1, 'no request inside the pause');
  time.now += 1;
  await modes.extendContinuousQueue({ force: true });
  assert.equal(discover.bodies.length, 2);
  assert.deepEqual(discover.bodies.map((b) => b.page), [0, 1]);
});

test('a long endless queue is compacted before the additions are appended', async () => {
  const { state, modes } = setup({ answer: [{ seed: 's', kind: 'discovery', items: newArtists(5) }] });
  const queue = range(200);
  playing(state, queue, 195);
  assert.equal(await modes.extendContinuousQueue(), true);
  assert.equal(state.queueIndex, 24);
  assert.equal(state.queue[24].id, '196');
  assert.equal(state.queue.length, 29 + 5);
});

test('an extension that finishes for an older queue is dropped', async () => {
  const { state, modes, discover, time } = setup({ answer: [{ seed: 's', kind: 'discovery', items: newArtists(5) }] });
  discover.hold = true;
  playing(state, range(3), 2);
  const running = modes.extendContinuousQueue();
  await new Promise((r) => setImmediate(r));
  // only one extension at a time
  assert.equal(await modes.extendContinuousQueue({ force: true }), false);
  state.continuousQueueGeneration += 1;
  discover.release();
  assert.equal(await running, false);
  assert.equal(state.queue.length, 3);
  assert.equal(state.discoveryRetryAfter, time.now + 15000);
});

test('a disabled continuous queue never asks the service', async () => {
  const { state, modes, discover } = setup({ answer: [] });
  playing(state, range(3), 2);
  state.continuousQueueEnabled = false;
  assert.equal(await modes.extendContinuousQueue({ force: true }), false);
  assert.equal(discover.bodies.length, 0);
});

test('turning shuffle off restores the base order around the current track', async () => {
  const { state, modes, calls } = setup();
  const base = range(10);
  playing(state, base, 0);
  state.queue = [base[6], base[2], base[9], base[0], base[1], base[3], base[4], base[5], base[7], base[8]];
  state.current = base[6];
  state.queueIndex = 0;
  state.shuffleMode = 'off';
  state.shuffle = false;
  const before = state.queueBuildSequence;
  await modes.rebuildCurrentQueue();
  assert.deepEqual(ids(state.queue), ids(base));
  assert.equal(state.queueIndex, 6);
  assert.equal(state.queueBuildSequence, before + 1);
  assert.equal(state.continuousQueueEnabled, true);
  assert.ok(calls.some((c) => c.name === 'sendParentQueueUpdate'));
});

test('delegated: a base longer than 180 is cut, with the current track forced in', async () => {
  const { state, modes } = setup({ delegated: true });
  const base = range(300);
  playing(state, base, 250);
  state.shuffleMode = 'off';
  await modes.rebuildCurrentQueue();
  assert.equal(state.queue.length, 180);
  assert.equal(state.queue[0].id, '251');
  assert.equal(state.queueIndex, 0);
});

test('smart shuffle inserts one new artist after every third own track', async () => {
  const { state, modes, toasts } = setup({ answer: [{ seed: 's', kind: 'discovery', items: newArtists(30) }] });
  const base = range(45);
  playing(state, base, 0);
  state.shuffleMode = 'smart';
  await modes.rebuildCurrentQueue();
  assert.equal(state.queue.length, 60);
  assert.equal(state.queue[0].id, '1');
  state.queue.forEach((x, i) => assert.equal(Boolean(x.smartRecommendation), i % 4 === 3, `position ${i}`));
  assert.equal(state.continuousQueueEnabled, false);
  assert.equal(state.smartQueuedKeys.size, 60);
  assert.deepEqual(toasts(), [TEXTS.recommendationsAdded]);
});

test('smart shuffle without recommendations plays the shuffled base and says so', async () => {
  const { state, modes, toasts } = setup({ answer: new Error('offline') });
  playing(state, range(7), 3);
  state.shuffleMode = 'smart';
  await modes.rebuildCurrentQueue();
  assert.equal(state.queue.length, 7);
  assert.equal(state.queue[0].id, '4');
  assert.ok(state.queue.every((x) => !x.smartRecommendation));
  assert.deepEqual(toasts(), [TEXTS.recommendationsMissing]);
});

test('enrichment keeps what has played and gives up for a newer queue', async () => {
  const { state, modes, discover } = setup({ answer: [{ seed: 's', kind: 'discovery', items: newArtists(10) }] });
  const base = range(9);
  playing(state, base, 2);
  state.shuffleMode = 'smart';
  state.queueBuildSequence = 5;
  await modes.enrichSmartQueue(5);
  assert.deepEqual(ids(state.queue.slice(0, 3)), ['1', '2', '3']);
  assert.equal(state.queue[3].id, '4', 'the next own track stays next');
  assert.equal(state.queue.filter((x) => x.smartRecommendation).length, 2);

  playing(state, base, 2);
  discover.hold = true;
  const late = modes.enrichSmartQueue(5);
  await new Promise((r) => setImmediate(r));
  state.queueBuildSequence = 6;
  discover.release();
  await late;
  assert.deepEqual(ids(state.queue), ids(base));
});

test('a smart queue whose base is used up grows by 24 marked recommendations', async () => {
  const { state, modes } = setup({ answer: [{ seed: 's', kind: 'discovery', items: newArtists(40) }] });
  const base = range(3);
  playing(state, base, 2);
  state.shuffleMode = 'smart';
  state.continuousQueueEnabled = false;
  state.smartQueuedKeys = new Set(base.map((x) => `artist ${x.id}::song ${x.id}`));
  assert.equal(await modes.extendContinuousQueue({ force: true }), true);
  assert.equal(state.queue.length, 3 + 24);
  assert.ok(state.queue.slice(3).every((x) => x.smartRecommendation === true));
  assert.equal(state.smartQueuedKeys.size, 27);
});

test('the smart-shuffle buttons toggle their collection or start a random track of it', async () => {
  const favorites = range(5);
  // pressing while smart shuffle of the favourites plays: off, queue rebuilt in order
  {
    const { state, modes, calls } = setup();
    playing(state, favorites, 2);
    state.favorites = favorites;
    state.shuffleMode = 'smart';
    state.smartCollectionKey = 'favorites';
    state.queue = [favorites[2], favorites[4], favorites[0], favorites[1], favorites[3]];
    await modes.playCollectionSmartShuffle(favorites, 'favorites');
    assert.equal(state.shuffleMode, 'off');
    assert.equal(state.smartCollectionKey, '');
    assert.deepEqual(ids(state.queue), ids(favorites));
    assert.ok(!calls.some((c) => c.name === 'playTrack'));
  }
  // pressing while something unrelated plays: smart, a random favourite starts
  {
    const { state, modes, calls } = setup();
    const other = t('other');
    playing(state, [other], 0);
    await modes.playCollectionSmartShuffle(favorites, 'favorites');
    assert.equal(state.shuffleMode, 'smart');
    assert.equal(state.smartCollectionKey, 'favorites');
    assert.ok(calls.some((c) => c.name === 'updatePlaybackModeButtons'), 'the buttons learn the collection');
    const play = calls.find((c) => c.name === 'playTrack');
    assert.equal(play.args[0].id, String(Math.floor(0.42 * 5) + 1));
    assert.deepEqual(ids(play.args[1]), ids(favorites));
  }
  // an empty collection does nothing
  {
    const { state, modes } = setup();
    await modes.playCollectionSmartShuffle([], 'favorites');
    assert.equal(state.shuffleMode, 'off');
  }
});

test('a failed collection start shows the smart-queue error', async () => {
  const state = createState({ storage: null });
  const shown = [];
  const modes = createQueueModes({
    state,
    hooks: {
      playTrack: async () => { throw new Error('boom'); },
      setPlaybackMode: () => {},
      updatePlaybackModeButtons: () => {},
      showToast: (message, type) => shown.push([message, type]),
      sendParentQueueUpdate() {},
      scheduleQueueWindowPreload() {},
    },
    discover: fakeDiscovery([]),
  });
  await modes.playCollectionSmartShuffle(range(2), 'playlist:p1');
  assert.deepEqual(shown, [[TEXTS.smartFailed, 'error']]);
});

test('the expansion timer keeps at most one pending run', async () => {
  const { state, modes, discover, timers } = setup({ answer: [{ seed: 's', kind: 'discovery', items: newArtists(3) }] });
  playing(state, range(2), 1);
  modes.scheduleContinuousQueueExpansion(5);
  modes.scheduleContinuousQueueExpansion(5);
  modes.scheduleContinuousQueueExpansion(0);
  assert.deepEqual(timers.pending.map((t) => t.ms), [0]);
  assert.equal(timers.run(0), 1);
  await new Promise((r) => setImmediate(r));
  assert.equal(discover.bodies.length, 1);
  assert.equal(timers.pending.length, 0, 'the request\'s own time-out ended with it');
});

test('a discovery answer whose body stalls ends at its time-out, and the endless queue grows again', { timeout: 20000 }, async (t) => {
  const standin = await startStandin({ https: false });
  t.after(() => standin.close());
  env.initEnvironment(
    { location: { href: 'nuvramusic://localhost/index.html' }, NUVRAMusicDesktop: { apiRoot: `${standin.origin}/` } },
    'nuvramusic://localhost/js/app.js',
  );
  // The head and a few bytes arrive, then nothing more.
  standin.setFault('POST api/discovery', { stallAfterBytes: 5, times: 1 });
  const state = createState({ storage: null });
  const time = { now: 1_000_000 };
  const timers = recordedTimers();
  const hooks = { sendParentQueueUpdate() {}, scheduleQueueWindowPreload() {} };
  const modes = createQueueModes({ state, hooks, discover: postDiscovery, now: () => time.now, timers });
  playing(state, range(3), 2);

  const first = modes.extendContinuousQueue();
  const request = await standin.log.waitFor('POST api/discovery', 10000);
  // The head has gone out (polled with a deadline; the time-out itself is run by hand).
  for (const end = Date.now() + 10000; request.status !== '200+stalled' && Date.now() < end;) {
    await new Promise((r) => setTimeout(r, 10));
  }
  assert.equal(request.status, '200+stalled');
  assert.deepEqual(timers.pending.map((x) => x.ms), [DISCOVERY_TIMEOUT_MS]);
  timers.run(DISCOVERY_TIMEOUT_MS);
  assert.equal(await first, false);
  assert.equal(state.continuousQueueLoading, false, 'the extension no longer counts as running');
  assert.equal(state.discoveryRetryAfter, time.now + 15000);

  time.now += 15000;
  assert.equal(await modes.extendContinuousQueue(), true);
  assert.ok(state.queue.length > 3, 'the next attempt appended tracks');
  assert.equal(timers.pending.length, 0);
});

test('the discovery request: its page number, a failure status, and the caller\'s abort', async () => {
  const state = createState({ storage: null });
  const seen = [];
  const discover = async (body, { signal }) => {
    seen.push({ page: body.page, signal });
    if (body.page === 1) return { ok: false, status: 502, json: async () => ({}) };
    if (body.page === 2) {
      if (signal.aborted) throw signal.reason;
      return new Promise((resolve, reject) => signal.addEventListener('abort', () => reject(signal.reason)));
    }
    return { ok: true, status: 200, json: async () => ({}) };
  };
  const modes = createQueueModes({ state, hooks: {}, discover });
  assert.deepEqual(await modes.fetchDiscoveryGroups([]), [], 'an answer without groups is an empty list');
  await assert.rejects(modes.fetchDiscoveryGroups([]), { message: 'Discovery search failed' });
  const caller = new AbortController();
  const running = modes.fetchDiscoveryGroups([], { signal: caller.signal });
  caller.abort(new Error('replaced'));
  await assert.rejects(running, { message: 'replaced' });
  assert.equal(state.discoveryPage, 3);
  const early = new AbortController();
  early.abort(new Error('already'));
  state.discoveryPage = 2;
  await assert.rejects(modes.fetchDiscoveryGroups([], { signal: early.signal }), { message: 'already' });
});
