// Catalogue resolution: a catalogue entry (a title and an artist without a
// stream) becomes a playable copy from one of the search providers.
//
// Found copies are kept in the resolved-track cache; a resolution in flight is
// shared by every caller that asks for the same song, so the play request and
// the neighbour pre-load never search twice for one song at the same time.
import { logicalTrackKey, needsResolution } from '../core/tracks.js';
import { rankSearchResults } from '../algorithms/search-ranking.js';
import { isExactHit, isCloseHit, resolutionQueries } from './matching.js';

export const RESOLUTION_LIMIT = 30;
export const GRACE_MS = 1000;
export const HARD_LIMIT_MS = 12000;
export const SEARCH_FAILED = 'Track search failed';

const hasStream = (item) => item && typeof item === 'object' && item.streamUrl !== undefined && item.streamUrl !== null && String(item.streamUrl) !== '';
const objects = (value) => (Array.isArray(value) ? value.filter((item) => item && typeof item === 'object') : []);

// The plain search's items; fails with "Track search failed" on a status
// outside 200-299. The signal, when given, ends the request.
export function createPlainSearch(searchTracks) {
  return async function searchPlain(query, limit, { signal } = {}) {
    const response = await searchTracks(query, { limit, signal });
    if (!response.ok) throw new Error(SEARCH_FAILED);
    const body = await response.json();
    return objects(body?.items);
  };
}

// searchPlain(query, limit) -> items; openStream(query, limit) -> an event
// source (null when the page has none); cache: the resolved-track cache;
// timers: setTimeout/clearTimeout.
export function createCatalogResolver({
  searchPlain,
  openStream = null,
  cache,
  pending = new Map(),
  timers = globalThis,
  rank = rankSearchResults,
  keyOf = logicalTrackKey,
  graceMs = GRACE_MS,
  hardLimitMs = HARD_LIMIT_MS,
}) {
  async function plainFirstPlayable(query, exact, close) {
    const items = await searchPlain(query, RESOLUTION_LIMIT);
    return items.find(exact) ?? items.find(close) ?? null;
  }

  // Settles on the first exact hit as soon as a provider delivers one; a close
  // hit waits a moment for a better one; the whole search is cut at the hard
  // limit.
  function searchFirstPlayable(query, exact, close) {
    if (!openStream) return plainFirstPlayable(query, exact, close);
    return new Promise((resolve, reject) => {
      const pool = [];
      let finished = false;
      let graceTimer = null;
      let hardTimer = null;
      let stream = null;

      const best = () => pool.find(exact) ?? rank(pool, query).find(close) ?? null;
      const stop = () => {
        finished = true;
        if (graceTimer !== null) timers.clearTimeout(graceTimer);
        if (hardTimer !== null) timers.clearTimeout(hardTimer);
        graceTimer = null;
        hardTimer = null;
        try {
          stream?.close();
        } catch {
          // already closed
        }
      };
      const finish = (value) => {
        if (finished) return;
        stop();
        resolve(value);
      };
      const fallBack = () => {
        if (finished) return;
        stop();
        plainFirstPlayable(query, exact, close).then(resolve, reject);
      };

      try {
        stream = openStream(query, RESOLUTION_LIMIT);
      } catch {
        fallBack();
        return;
      }
      hardTimer = timers.setTimeout(() => finish(best()), hardLimitMs);

      stream.addEventListener('provider', (event) => {
        if (finished) return;
        let data;
        try {
          data = JSON.parse(event.data);
        } catch {
          return;
        }
        for (const item of Array.isArray(data?.items) ? data.items : []) {
          if (hasStream(item)) pool.push(item);
        }
        const found = pool.find(exact);
        if (found) {
          finish(found);
          return;
        }
        if (graceTimer === null && pool.some(close)) {
          graceTimer = timers.setTimeout(() => finish(best()), graceMs);
        }
      });
      stream.addEventListener('done', () => finish(best()));
      stream.addEventListener('error', () => {
        if (finished) return;
        if (pool.length) finish(best());
        else fallBack();
      });
    });
  }

  async function resolveQueries(track) {
    const exact = (hit) => isExactHit(hit, track);
    const close = (hit) => isCloseHit(hit, track);
    for (const query of resolutionQueries(track)) {
      // A failed search ends the resolution; later queries are not tried.
      const hit = await searchFirstPlayable(query, exact, close);
      if (hit) return hit;
    }
    return null;
  }

  async function resolveCatalogTrack(track) {
    if (!track || typeof track !== 'object') return null;
    if (!needsResolution(track)) return track;
    const key = keyOf(track);
    const cached = cache.get(key);
    if (cached !== undefined) return cached;
    const inFlight = pending.get(key);
    if (inFlight) return inFlight;

    const job = resolveQueries(track).then((hit) => {
      if (hit) cache.set(key, hit);
      return hit;
    });
    pending.set(key, job);
    // Whatever the outcome, the next caller starts afresh (a failure is not remembered).
    const release = () => {
      if (pending.get(key) === job) pending.delete(key);
    };
    job.then(release, release);
    return job;
  }

  return { resolveCatalogTrack, searchFirstPlayable };
}
