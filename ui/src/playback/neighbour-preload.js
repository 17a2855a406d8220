// Pre-loading the queue's neighbours. While a track plays, the entries around
// it are resolved to playable copies (a catalogue entry has no stream of its
// own) and their streams warmed in the page's media cache, so that the next or
// the previous track starts without a search or a cold stream. A connection
// that saves data warms the nearest neighbours' metadata only.
import { isSameTrack, logicalTrackKey, withSmartFlag } from '../core/tracks.js';
import { queueWindowIndices } from '../algorithms/playback-cache.js';

// The neighbour window: current, previous, next and, unless only metadata is
// wanted, the entries 2 to 4 places ahead (never more than length - 1 ahead).
export function preloadIndices(length, index, { wrap = false, metadataOnly = false } = {}) {
  const list = queueWindowIndices(length, index, { wrap });
  if (metadataOnly || list.length === 0) return list;
  const current = list[0];
  for (const ahead of [2, 3, 4]) {
    if (ahead > length - 1) break;
    let i = current + ahead;
    if (i >= length) {
      if (!wrap) continue;
      i %= length;
    }
    if (!list.includes(i)) list.push(i);
  }
  return list;
}

export function isMetadataOnlyConnection(nav = globalThis.navigator) {
  const connection = nav?.connection;
  if (!connection) return false;
  return connection.saveData === true || connection.effectiveType === 'slow-2g' || connection.effectiveType === '2g';
}


// state: the page state (current, queue, queueIndex, repeat, preloadSequence);
// hooks: resolveCatalogTrack, hydrateFavorite, sendParentQueueUpdate; media:
// safeStreamUrl and the page's caches; win: timers and the navigator.
export function createNeighbourPreload({ state, hooks, media, win }) {
  let preloadTimer = null;
  const playbackMediaCache = () => media.caches?.mediaPreloadCache ?? null;

  function scheduleQueueWindowPreload(delay = 350) {
    if (preloadTimer !== null) win.clearTimeout(preloadTimer);
    state.preloadSequence += 1;
    const number = state.preloadSequence;
    preloadTimer = win.setTimeout(() => {
      preloadTimer = null;
      preloadQueueWindow(number);
    }, Math.max(0, Number(delay) || 0));
  }

  async function preloadQueueWindow(number) {
    if (number !== state.preloadSequence || !state.current || !state.queue.length) return;
    const queue = state.queue;
    const current = state.current;
    const currentKey = logicalTrackKey(current);
    const index = queue.findIndex((entry) => isSameTrack(entry, current) || logicalTrackKey(entry) === currentKey);
    if (index < 0) return;
    state.queueIndex = index;
    const metadataOnly = isMetadataOnlyConnection(win.navigator);
    const indices = preloadIndices(queue.length, index, { wrap: state.repeat === 'all', metadataOnly });
    // Writes only while this pre-load is the latest and its queue is still the
    // page's queue: a request committed meanwhile has a queue of its own.
    const stillOurs = () => number === state.preloadSequence && state.queue === queue;
    await Promise.all(
      indices
        .filter((i) => i !== index)
        .map(async (i) => {
          const entry = queue[i];
          try {
            const copy = await hooks.resolveCatalogTrack(entry);
            if (!copy || !stillOurs()) return;
            const at = queue.indexOf(entry);
            if (at < 0) return;
            if (copy !== entry) {
              queue[at] = withSmartFlag(copy, entry.smartRecommendation);
              hooks.hydrateFavorite(entry, copy);
            }
            playbackMediaCache()?.warm(media.safeStreamUrl(copy), { metadataOnly });
          } catch {
            // a neighbour that cannot be resolved or pre-loaded stays silent
          }
        }),
    );
    if (stillOurs()) hooks.sendParentQueueUpdate();
  }

  return { scheduleQueueWindowPreload, preloadQueueWindow };
}
