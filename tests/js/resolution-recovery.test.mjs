import { test } from './limits.mjs';
import assert from 'node:assert/strict';
import { createStreamRecovery, recoveryMatches, RECOVERY_FAILED, RECOVERY_REQUEST_TIMEOUT_MS } from '../../ui/src/resolution/recovery.js';
import { ExpiringLruCache } from '../../ui/src/algorithms/playback-cache.js';
import { deferred, eventListeners } from './fake-page.mjs';
import { manualClock } from './manual-clock.mjs';

const copy = (source, id, artist, title, extra = {}) => ({ source, id, artist, title, streamUrl: `/api/stream/${source}/${id}`, ...extra });

// The audio element as the recovery uses it: its source, a pause, the
// metadata event, and what was done to it.
function fakeAudio() {
  return {
    src: 'old',
    paused: false,
    currentTime: 0,
    duration: Number.NaN,
    done: [],
    pause() {
      this.paused = true;
      this.done.push('pause');
    },
    removeAttribute(name) {
      if (name === 'src') this.src = '';
      this.done.push(`remove ${name}`);
    },
    load() {
      this.done.push('load');
    },
    ...eventListeners(),
  };
}

const STOPPED = ['pause', 'remove src', 'load'];

function setup({ items = [], searchFails = false, delegated = false, playFails = null, hostTakes = true, timers = globalThis } = {}) {
  const broken = copy('hitmos', 'h1', 'Кино', 'Группа крови', { smartRecommendation: true });
  const other = copy('hitmos', 'h2', 'Кино', 'Кукушка');
  const state = {
    current: broken,
    queue: [other, broken, { ...copy('zaycev', 'z9', 'КИНО', 'Группа крови!'), smartRecommendation: false }],
    queueIndex: 1,
    recovering: false,
    recoverySequence: 0,
    playRequestSequence: 5,
  };
  const audio = fakeAudio();
  const calls = [];
  const searches = [];
  const search = { gate: null };
  const stream = { gate: null };
  const hooks = {
    async playbackStreamUrl(track) {
      calls.push(['playbackStreamUrl', track.id]);
      if (stream.gate) await stream.gate;
      return `resolved:${track.id}`;
    },
    async playAudioWithFade() {
      calls.push(['playAudioWithFade']);
      if (playFails) throw playFails;
    },
    playThroughParent: (track, queue) => {
      calls.push(['playThroughParent', track.id, queue.length]);
      return hostTakes;
    },
    updatePlayer: () => calls.push(['updatePlayer']),
    publishMusicConnectState: (options) => calls.push(['publish', options]),
    scheduleQueueWindowPreload: (delay) => calls.push(['preload', delay]),
    showToast: (message, type) => calls.push(['toast', message, type]),
  };
  const cache = new ExpiringLruCache({ maxEntries: 120, ttlMs: 60000 });
  const signals = [];
  const searchPlain = async (query, limit, { signal } = {}) => {
    searches.push({ query, limit });
    signals.push(signal);
    if (search.gate) await search.gate;
    if (searchFails) throw new Error('Track search failed');
    return items;
  };
  const recoverStream = createStreamRecovery({ state, audio, hooks, searchPlain, cache, delegated, timers });
  return { state, audio, calls, searches, signals, search, stream, cache, recoverStream, broken, other };
}

const toasts = (calls) => calls.filter((c) => c[0] === 'toast');

test('matches: the same song key, or the same title by the same lead artist', () => {
  const track = copy('hitmos', 'h', 'Daft Punk feat. Pharrell', 'Get Lucky');
  const items = [
    copy('zaycev', 'a', 'daft punk feat pharrell', 'get lucky'),
    copy('zaycev', 'b', 'Daft Punk', 'Get Lucky'),
    copy('zaycev', 'c', 'Pharrell', 'Get Lucky'),
    copy('zaycev', 'd', 'Daft Punk', 'Get Lucky (Live)'),
    copy('zaycev', 'e', 'Someone', 'Get Lucky'),
    null,
  ];
  assert.deepEqual(recoveryMatches(items, track).map((i) => i.id), ['a', 'b', 'c']);
});

test('recovery prefers a downloadmusicvk copy and puts it everywhere the song stands', async () => {
  const vk = copy('downloadmusicvk', 'v1', 'Кино', 'Группа крови');
  const zaycev = copy('zaycev', 'z1', 'Кино', 'Группа крови');
  const r = setup({ items: [copy('hitmos', 'h1', 'Кино', 'Группа крови'), zaycev, vk, copy('hitmos', 'x', 'Кино', 'Другая')] });
  await r.recoverStream(r.broken);
  assert.deepEqual(r.searches, [{ query: 'Кино Группа крови', limit: 12 }]);
  assert.equal(r.state.current.id, 'v1');
  assert.equal(r.state.current.smartRecommendation, true);
  assert.deepEqual(r.state.queue.map((t) => `${t.source}:${t.id}:${t.smartRecommendation}`), [
    'hitmos:h2:undefined',
    'downloadmusicvk:v1:true',
    'downloadmusicvk:v1:false',
  ]);
  assert.equal(r.cache.get('кино::группа крови').id, 'v1');
  assert.equal(r.audio.src, 'resolved:v1');
  assert.deepEqual(r.calls.map((c) => c[0]), ['playbackStreamUrl', 'playAudioWithFade', 'preload']);
  assert.deepEqual(r.calls.at(-1), ['preload', 0]);
  assert.equal(r.state.recovering, false);
  assert.equal(r.state.recoverySequence, 1);
});

test('without a downloadmusicvk copy another provider is taken', async () => {
  const r = setup({ items: [copy('hitmos', 'h1', 'Кино', 'Группа крови'), copy('zaycev', 'z1', 'Кино', 'Группа крови')] });
  await r.recoverStream(r.broken);
  assert.equal(r.state.current.id, 'z1');
});

test('nothing happens for a track that is not current, or while a recovery runs', async () => {
  const r = setup({ items: [copy('zaycev', 'z1', 'Кино', 'Группа крови')] });
  await r.recoverStream(r.other);
  assert.equal(r.searches.length, 0);
  r.search.gate = deferred().promise;
  const first = r.recoverStream(r.broken);
  await r.recoverStream(r.broken);
  assert.equal(r.searches.length, 1);
  assert.equal(r.state.recovering, true);
  void first;
});

test('a recovery overtaken by a play request changes nothing and says nothing', async () => {
  const gate = deferred();
  const r = setup({ items: [copy('zaycev', 'z1', 'Кино', 'Группа крови')] });
  r.search.gate = gate.promise;
  const running = r.recoverStream(r.broken);
  // The user starts another track: the engine moves both numbers on and clears the flag.
  const next = copy('hitmos', 'h5', 'Daft Punk', 'One More Time');
  r.state.playRequestSequence += 1;
  r.state.recoverySequence += 1;
  r.state.recovering = false;
  r.state.current = next;
  gate.resolve();
  await running;
  assert.equal(r.state.current, next);
  assert.equal(r.audio.src, 'old');
  assert.equal(r.cache.get('кино::группа крови'), undefined);
  assert.deepEqual(r.calls, []);
  assert.equal(r.state.recovering, false);
});

test('a stream address that arrives after a new play request is not set', async () => {
  const gate = deferred();
  const r = setup({ items: [copy('zaycev', 'z1', 'Кино', 'Группа крови')] });
  r.stream.gate = gate.promise;
  const running = r.recoverStream(r.broken);
  for (let i = 0; i < 5 && !r.calls.length; i += 1) await new Promise((res) => setImmediate(res));
  r.state.playRequestSequence += 1;
  gate.resolve();
  await running;
  assert.equal(r.audio.src, 'old');
  assert.deepEqual(toasts(r.calls), []);
  assert.ok(!r.calls.some((c) => c[0] === 'playAudioWithFade'));
});

test('failures show the message unless overtaken or aborted', async () => {
  const cases = [
    { name: 'no match', options: { items: [copy('zaycev', 'x', 'Other', 'Song')] }, toast: true, current: 'h1' },
    { name: 'search fails', options: { searchFails: true }, toast: true, current: 'h1' },
    { name: 'start fails', options: { items: [copy('zaycev', 'z1', 'Кино', 'Группа крови')], playFails: new Error('NotAllowed') }, toast: true, current: 'z1' },
    {
      name: 'start aborted',
      options: { items: [copy('zaycev', 'z1', 'Кино', 'Группа крови')], playFails: Object.assign(new Error('aborted'), { name: 'AbortError' }) },
      toast: false,
      current: 'z1',
    },
  ];
  for (const c of cases) {
    const r = setup(c.options);
    await r.recoverStream(r.broken);
    assert.deepEqual(toasts(r.calls), c.toast ? [['toast', RECOVERY_FAILED, 'error']] : [], c.name);
    // A failure leaves nothing playing or loading; an abort leaves the element alone.
    assert.deepEqual(r.audio.done, c.toast ? STOPPED : [], c.name);
    assert.equal(r.state.current.id, c.current, c.name);
    assert.equal(r.state.recovering, false, c.name);
    assert.ok(!r.calls.some((x) => x[0] === 'preload'), c.name);
  }
});

test('delegated: the host takes the copy, or the recovery fails', async () => {
  const items = [copy('zaycev', 'z1', 'Кино', 'Группа крови')];
  const taken = setup({ items, delegated: true });
  await taken.recoverStream(taken.broken);
  assert.deepEqual(taken.calls.map((c) => c[0]), ['playThroughParent', 'updatePlayer', 'publish', 'preload']);
  assert.deepEqual(taken.calls[2], ['publish', { claim: true, force: true }]);
  assert.equal(taken.audio.src, 'old');

  const refused = setup({ items, delegated: true, hostTakes: false });
  await refused.recoverStream(refused.broken);
  assert.deepEqual(toasts(refused.calls), [['toast', RECOVERY_FAILED, 'error']]);
  assert.equal(refused.state.current.id, 'z1');
  assert.deepEqual(refused.audio.done, [], 'the host\'s player is not the page\'s element');
});

test('one recovery per start: the copy that breaks in its turn ends in the failure message, once', async () => {
  // The search finds the very copy that broke, as for a song with one copy only.
  const r = setup({ items: [copy('hitmos', 'h1', 'Кино', 'Группа крови')] });
  await r.recoverStream(r.broken);
  assert.equal(r.searches.length, 1);
  assert.equal(r.audio.src, 'resolved:h1');
  assert.deepEqual(toasts(r.calls), []);

  // Its stream fails again (an error of the element, or a stall).
  await r.recoverStream(r.state.current);
  assert.equal(r.searches.length, 1, 'no second search');
  assert.deepEqual(toasts(r.calls), [['toast', RECOVERY_FAILED, 'error']]);
  assert.deepEqual(r.audio.done, STOPPED);
  assert.equal(r.state.current.id, 'h1', 'the bar still names the track');

  // Later reports of the same broken start change nothing.
  await r.recoverStream(r.state.current);
  assert.equal(r.searches.length, 1);
  assert.equal(toasts(r.calls).length, 1);
  assert.deepEqual(r.audio.done, STOPPED);
});

test('a new start of a track, or the listener asking again, gets a recovery of its own', async () => {
  const renewals = {
    'a new play request': (r) => { r.state.playRequestSequence += 1; return {}; },
    'the listener presses play': () => ({ retry: true }),
  };
  for (const [name, renew] of Object.entries(renewals)) {
    const r = setup({ items: [copy('zaycev', 'z1', 'Кино', 'Группа крови')], playFails: new Error('NotSupported') });
    await r.recoverStream(r.broken);
    assert.equal(toasts(r.calls).length, 1, name);
    const options = renew(r);
    await r.recoverStream(r.state.current, options);
    assert.equal(r.searches.length, 2, name);
    assert.equal(toasts(r.calls).length, 2, `${name}: its own failure`);
  }
});

test('a recovery is not spent on another song of the same play request', async () => {
  // A host or another device moved on by itself: no play request of the page.
  const r = setup({ items: [copy('zaycev', 'z1', 'Кино', 'Группа крови'), copy('zaycev', 'z2', 'Кино', 'Кукушка')] });
  await r.recoverStream(r.broken);
  r.state.current = r.other;
  await r.recoverStream(r.other);
  assert.equal(r.searches.length, 2);
  assert.equal(r.state.current.id, 'z2');
  assert.deepEqual(toasts(r.calls), []);
});

test('the replacement goes on from where the broken stream stopped, when it is that long', async () => {
  const cases = [
    // duration of the replacement, source changed before its metadata, position afterwards
    [40, false, 9.2],
    [5, false, 0],
    [Number.NaN, false, 9.2],
    [40, true, 0],
  ];
  for (const [duration, moved, expected] of cases) {
    const r = setup({ items: [copy('zaycev', 'z1', 'Кино', 'Группа крови')] });
    await r.recoverStream(r.broken, { position: 9.2 });
    assert.equal(r.audio.src, 'resolved:z1');
    if (moved) r.audio.src = 'another';
    r.audio.duration = duration;
    r.audio.emit('loadedmetadata');
    assert.equal(r.audio.currentTime, expected, `${duration}/${moved}`);
    assert.equal(r.audio.listenerCount('loadedmetadata'), 0, 'the wait ends with the metadata');
    assert.equal(r.audio.listenerCount('error'), 0);
  }
  const fromStart = setup({ items: [copy('zaycev', 'z1', 'Кино', 'Группа крови')] });
  await fromStart.recoverStream(fromStart.broken);
  assert.equal(fromStart.audio.listenerCount('loadedmetadata'), 0, 'a broken start needs no seek');
});

test('a request of a recovery that gets no answer ends at the bound in the failure message', async () => {
  const hangs = {
    'the search': (r) => { r.search.gate = new Promise(() => {}); },
    'the stream address': (r) => { r.stream.gate = new Promise(() => {}); },
  };
  for (const [name, hang] of Object.entries(hangs)) {
    const clock = manualClock();
    const r = setup({ items: [copy('zaycev', 'z1', 'Кино', 'Группа крови')], timers: clock });
    hang(r);
    let ended = false;
    const running = r.recoverStream(r.broken).then(() => { ended = true; });
    // Up to the request that hangs.
    await clock.advance(0);
    await clock.advance(RECOVERY_REQUEST_TIMEOUT_MS - 1);
    assert.equal(ended, false, `${name}: still waiting just before the bound`);
    assert.deepEqual(toasts(r.calls), [], name);
    await clock.advance(1);
    assert.equal(ended, true, `${name}: the recovery ended at the bound`);
    await running;
    assert.deepEqual(toasts(r.calls), [['toast', RECOVERY_FAILED, 'error']], name);
    assert.equal(r.state.recovering, false, name);
    assert.equal(r.signals[0].aborted, true, `${name}: the request is ended, not left hanging`);
    assert.equal(clock.pendingCount(), 0, `${name}: no timer left behind`);
  }
});

test('a recovery that gets its answers in time leaves no timer running', async () => {
  const clock = manualClock();
  const r = setup({ items: [copy('zaycev', 'z1', 'Кино', 'Группа крови')], timers: clock });
  await r.recoverStream(r.broken);
  assert.equal(r.state.current.id, 'z1');
  assert.equal(clock.pendingCount(), 0);
  await clock.advance(RECOVERY_REQUEST_TIMEOUT_MS * 2);
  assert.deepEqual(toasts(r.calls), []);
});

test('play pressed during a recovery gives the running one up and plays from a fresh one', async () => {
  const clock = manualClock();
  const r = setup({ items: [copy('zaycev', 'z1', 'Кино', 'Группа крови')], timers: clock });
  const hung = deferred();
  r.search.gate = hung.promise;
  const first = r.recoverStream(r.broken);
  await clock.advance(0);
  assert.equal(r.state.recovering, true);
  // The network is back: the fresh search answers.
  r.search.gate = null;
  await r.recoverStream(r.broken, { retry: true });
  assert.equal(r.searches.length, 2);
  assert.equal(r.signals[0].aborted, true, 'the old request is ended');
  assert.equal(r.state.current.id, 'z1');
  assert.equal(r.audio.src, 'resolved:z1');
  assert.equal(r.state.recovering, false);
  // The old one, answered late or at its bound, changes nothing and says nothing.
  hung.resolve();
  await first;
  await clock.advance(RECOVERY_REQUEST_TIMEOUT_MS);
  assert.deepEqual(toasts(r.calls), []);
  assert.deepEqual(r.calls.filter((c) => c[0] === 'playAudioWithFade').length, 1);
  assert.equal(r.state.recovering, false);
});
