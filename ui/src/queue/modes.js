// Queue modes and the endless queue: what the queue holds after a change of
// the shuffle mode, how a smart queue gets its recommendations, and how a
// radio or mix keeps growing from the service's discovery endpoint.
//
// Every build and extension notes queueBuildSequence or
// continuousQueueGeneration when it starts and drops its result when a newer
// queue has begun meanwhile.
import { isSameTrack, uniqueQueue } from '../core/tracks.js';
import { postDiscovery, DISCOVERY_TIMEOUT_MS } from '../core/api.js';
import {
  buildSmartShuffleQueue, selectDiscoveryTracks, shuffledQueue,
} from '../algorithms/recommendations.js';
import {
  BOOTSTRAP_LIMIT, EXTENSION_SIZE, EXTENSION_THRESHOLD, RECENT_HISTORY, RETRY_PAUSE_MS, SMART_BASE_WINDOW,
  SMART_CANDIDATES, SMART_EXTENSION_SIZE, compactQueue, discoveryRequestBody, followingCount, groupItems, keysOf,
  preparedQueue, rememberArtists, withoutInsertions, withoutKeys,
} from './rules.js';
import { list } from '../core/values.js';

export const TEXTS = Object.freeze({
  smartFailed: 'Не удалось собрать умную очередь',
  recommendationsAdded: 'Рекомендации добавлены в очередь',
  recommendationsMissing: 'Рекомендации пока недоступны — любимые треки перемешаны',
  discoveryFailed: 'Discovery search failed',
});

const artistsOf = (tracks) => list(tracks).map((t) => t?.artist);

// hooks: playTrack, setPlaybackMode, updatePlaybackModeButtons, showToast,
// sendParentQueueUpdate, scheduleQueueWindowPreload. delegated: the page's host plays.
export function createQueueModes({
  state,
  hooks,
  delegated = false,
  discover = postDiscovery,
  now = () => Date.now(),
  random = Math.random,
  timers = globalThis,
}) {
  let expansionTimer = null;

  async function fetchDiscoveryGroups(base, { signal, genres } = {}) {
    const body = discoveryRequestBody({
      base,
      genres,
      page: state.discoveryPage,
      seenArtists: state.discoverySeenArtists,
      baseQueue: state.baseQueue,
      queue: state.queue,
      history: state.history,
      favorites: state.favorites,
      preferences: state.preferences,
    });
    state.discoveryPage += 1;
    // A private controller follows the caller's signal only for this request,
    // so a long-lived signal does not collect one listener per request.
    const own = new AbortController();
    const follow = () => own.abort(signal.reason);
    if (signal?.aborted) follow();
    else signal?.addEventListener('abort', follow, { once: true });
    // The time-out covers the body too: a server that sends the head and then
    // stalls would otherwise hold the extension (and with it every later one)
    // and the home shelves' load for the rest of the page's life.
    const timer = timers.setTimeout(() => {
      own.abort(new DOMException('Discovery request timed out', 'TimeoutError'));
    }, DISCOVERY_TIMEOUT_MS);
    try {
      const response = await discover(body, { signal: own.signal });
      if (!response.ok) throw new Error(TEXTS.discoveryFailed);
      const answer = await response.json();
      return list(answer?.groups);
    } finally {
      timers.clearTimeout(timer);
      signal?.removeEventListener('abort', follow);
    }
  }

  const groupsOrNone = (base, options) => fetchDiscoveryGroups(base, options).catch(() => []);

  function rememberDiscoveryArtists(tracks) {
    rememberArtists(state.discoverySeenArtists, tracks);
  }

  function queueChanged() {
    hooks.sendParentQueueUpdate();
    hooks.scheduleQueueWindowPreload();
  }

  function reportSmartQueue(queue) {
    const inserted = queue.some((t) => t?.smartRecommendation);
    hooks.showToast(inserted ? TEXTS.recommendationsAdded : TEXTS.recommendationsMissing);
  }

  function adoptSmartQueue(queue) {
    state.queue = queue;
    state.smartQueuedKeys = keysOf(queue);
    rememberDiscoveryArtists(queue.filter((t) => t?.smartRecommendation));
  }

  async function smartShuffleCandidates(base) {
    const { homeSections: sections = {} } = state;
    const cached = uniqueQueue([
      ...list(state.recommendations),
      ...list(sections.discovery),
      ...list(sections.similar),
      ...list(sections.forYou),
      ...list(sections.radar),
    ]);
    const groups = await groupsOrNone(base, { genres: state.queueDiscoveryGenres });
    return selectDiscoveryTracks([...groupItems(groups), ...cached], {
      history: state.history,
      knownArtists: [...artistsOf(base), ...artistsOf(state.baseQueue), ...artistsOf(state.favorites), ...state.discoverySeenArtists],
      limit: SMART_CANDIDATES,
      maxPerArtist: 2,
      requireNewArtists: true,
    });
  }

  const smartOptions = () => ({
    history: state.history,
    favorites: state.favorites,
    preferences: state.preferences,
    random,
  });

  async function prepareSmartQueue(base, selected) {
    const source = uniqueQueue(Array.isArray(base) ? base : [selected]);
    if (!source.length) return [selected];
    const firstWindow = shuffledQueue(source, selected, random).slice(0, SMART_BASE_WINDOW);
    const candidates = withoutKeys(await smartShuffleCandidates(firstWindow), keysOf(source), keysOf(state.favorites));
    return buildSmartShuffleQueue(firstWindow, candidates, selected, smartOptions());
  }

  async function enrichSmartQueue(build) {
    const candidates = await smartShuffleCandidates(state.baseQueue);
    const gone = () => build !== state.queueBuildSequence || state.shuffleMode !== 'smart' || !state.current;
    if (gone()) return;
    const cut = Math.max(1, state.queueIndex + 1);
    const prefix = state.queue.slice(0, cut);
    const tail = withoutInsertions(state.queue.slice(cut));
    const recommendations = withoutKeys(candidates, keysOf(state.baseQueue), keysOf(state.favorites), keysOf(prefix));
    const next = [...prefix, ...buildSmartShuffleQueue(tail, recommendations, undefined, smartOptions())];
    if (gone()) return;
    adoptSmartQueue(next);
    queueChanged();
    reportSmartQueue(next);
  }

  async function rebuildCurrentQueue() {
    const current = state.current;
    if (!current) return;
    state.queueBuildSequence += 1;
    const build = state.queueBuildSequence;
    state.continuousQueueGeneration += 1;
    const base = state.baseQueue.length ? state.baseQueue : withoutInsertions(state.queue);
    let ordered = base.some((t) => isSameTrack(t, current)) ? base.slice() : [current, ...base];
    if (delegated) {
      ordered = ordered.slice(0, BOOTSTRAP_LIMIT);
      if (!ordered.some((t) => isSameTrack(t, current))) ordered[0] = current;
    }
    const smart = state.shuffleMode === 'smart';
    const next = smart
      ? await prepareSmartQueue(base, current)
      : preparedQueue(ordered, current, state.shuffle, random);
    if (build !== state.queueBuildSequence || !state.current) return;
    if (smart) adoptSmartQueue(next);
    else state.queue = next;
    const index = state.queue.findIndex((t) => isSameTrack(t, state.current));
    state.queueIndex = index >= 0 ? index : 0;
    state.continuousQueueEnabled = !smart;
    queueChanged();
    if (smart) reportSmartQueue(state.queue);
  }

  function compactContinuousQueue() {
    const compacted = compactQueue(state.queue, state.queueIndex);
    if (!compacted) return;
    state.queue = compacted.queue;
    state.queueIndex = compacted.index;
  }

  const blocked = () => state.continuousQueueLoading || !state.current || now() < state.discoveryRetryAfter;
  const enoughAhead = () => followingCount(state.queue, state.queueIndex) > EXTENSION_THRESHOLD;

  // Runs one attempt under the running mark; an attempt that appended nothing
  // (the generation changed included) holds further ones off for a while.
  async function attempt(work) {
    state.continuousQueueLoading = true;
    const generation = state.continuousQueueGeneration;
    let appended = false;
    try {
      appended = await work(() => generation !== state.continuousQueueGeneration);
      return appended;
    } finally {
      state.continuousQueueLoading = false;
      state.discoveryRetryAfter = appended ? 0 : now() + RETRY_PAUSE_MS;
    }
  }

  function append(additions) {
    compactContinuousQueue();
    state.queue = [...state.queue, ...additions];
  }

  async function extendContinuousQueue({ force = false } = {}) {
    if (state.shuffleMode === 'smart') return extendSmartShuffleQueue({ force });
    // A queue on repeat "all" wraps around; it never grows.
    const wraps = () => state.repeat === 'all';
    if (!state.continuousQueueEnabled || wraps() || blocked()) return false;
    if (!force && enoughAhead()) return false;
    return attempt(async (moved) => {
      const groups = await groupsOrNone(state.baseQueue, { genres: state.queueDiscoveryGenres });
      if (moved() || wraps()) return false;
      const additions = selectDiscoveryTracks(groupItems(groups), {
        history: state.history,
        knownArtists: [...artistsOf(state.favorites), ...state.discoverySeenArtists],
        excludeKeys: new Set([...keysOf(state.queue), ...keysOf(list(state.history).slice(0, RECENT_HISTORY))]),
        limit: EXTENSION_SIZE,
        maxPerArtist: 1,
        requireNewArtists: true,
      });
      if (!additions.length) return false;
      append(additions);
      rememberDiscoveryArtists(additions);
      queueChanged();
      return true;
    });
  }

  async function extendSmartShuffleQueue({ force = false } = {}) {
    if (blocked() || !state.baseQueue.length) return false;
    if (!force && enoughAhead()) return false;
    const remaining = withoutKeys(state.baseQueue, state.smartQueuedKeys);
    return attempt(async (moved) => {
      const nextWindow = shuffledQueue(remaining, undefined, random).slice(0, SMART_BASE_WINDOW);
      const candidates = withoutKeys(
        await smartShuffleCandidates(nextWindow.length ? nextWindow : state.baseQueue),
        keysOf(state.baseQueue),
        keysOf(state.favorites),
        state.smartQueuedKeys,
      );
      if (moved() || state.shuffleMode !== 'smart') return false;
      const additions = nextWindow.length
        ? buildSmartShuffleQueue(nextWindow, candidates, undefined, smartOptions())
        : selectDiscoveryTracks(candidates, {
          history: state.history,
          knownArtists: [...artistsOf(state.favorites), ...state.discoverySeenArtists],
          limit: SMART_EXTENSION_SIZE,
          maxPerArtist: 1,
          requireNewArtists: true,
        }).map((t) => ({ ...t, smartRecommendation: true }));
      if (!additions.length) return false;
      append(additions);
      for (const key of keysOf(additions)) state.smartQueuedKeys.add(key);
      rememberDiscoveryArtists(additions.filter((t) => t.smartRecommendation));
      queueChanged();
      return true;
    });
  }

  function scheduleContinuousQueueExpansion(delay = 250) {
    if (expansionTimer !== null) timers.clearTimeout(expansionTimer);
    expansionTimer = timers.setTimeout(() => {
      expansionTimer = null;
      extendContinuousQueue().catch(() => {});
    }, Math.max(0, Number(delay) || 0));
  }

  async function playCollectionSmartShuffle(tracks, key) {
    const items = list(tracks).filter(Boolean);
    if (!items.length) return;
    const current = state.current;
    const sameCollection = Boolean(current)
      && (state.smartCollectionKey === key || items.some((t) => isSameTrack(t, current)));
    const turnOff = state.shuffleMode === 'smart' && state.smartCollectionKey === key;
    hooks.setPlaybackMode({ shuffleMode: turnOff ? 'off' : 'smart' });
    if (!turnOff) {
      state.smartCollectionKey = key;
      // The buttons were drawn before the collection was known.
      hooks.updatePlaybackModeButtons();
    }
    state.baseQueue = uniqueQueue(items);
    try {
      if (sameCollection) await rebuildCurrentQueue();
      else {
        const pick = items[Math.min(items.length - 1, Math.floor(random() * items.length))];
        await hooks.playTrack(pick, items);
      }
    } catch {
      hooks.showToast(TEXTS.smartFailed, 'error');
    }
  }

  return {
    fetchDiscoveryGroups,
    rememberDiscoveryArtists,
    smartShuffleCandidates,
    prepareSmartQueue,
    enrichSmartQueue,
    rebuildCurrentQueue,
    compactContinuousQueue,
    extendContinuousQueue,
    extendSmartShuffleQueue,
    scheduleContinuousQueueExpansion,
    playCollectionSmartShuffle,
  };
}
