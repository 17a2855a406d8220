// What a queue holds: the pure rules behind the queue modes and the endless
// queue (no state record, no network), so the node tests can drive them.
import { isSameTrack, logicalTrackKey, uniqueQueue } from '../core/tracks.js';
import { artistIdentity, shuffledQueue, topArtists } from '../algorithms/recommendations.js';
import { list } from '../core/values.js';

export const SMART_BASE_WINDOW = 45;
export const BOOTSTRAP_LIMIT = 180;
export const EXTENSION_THRESHOLD = 8;
export const EXTENSION_SIZE = 30;
export const SMART_EXTENSION_SIZE = 24;
export const COMPACT_MIN_LENGTH = 175;
export const COMPACT_MIN_INDEX = 80;
export const COMPACT_KEEP_BEHIND = 24;
export const RETRY_PAUSE_MS = 15 * 1000;
export const MAX_ANCHORS = 3;
export const MAX_EXCLUDED_ARTISTS = 800;
export const MAX_EXCLUDED_TRACKS = 500;
export const SMART_CANDIDATES = 80;
export const SEEN_ARTISTS_LIMIT = 600;
export const RECENT_HISTORY = 80;

// Shuffle off or on: the clicked list (or the track alone), shuffled with the
// selected track first when shuffle is on.
export function preparedQueue(queue, selected, shuffle, random = Math.random) {
  const copy = Array.isArray(queue) && queue.length ? queue.slice() : [selected];
  if (shuffle && copy.length >= 2) return shuffledQueue(copy, selected, random);
  return copy;
}

// The start of a non-smart queue: at most 180 distinct songs of the clicked
// list, always holding the track that plays. When the cap cut the selected
// track off, it takes the first place, so a radio or mood list never turns
// into the user's whole library and the queue always holds what plays.
export function continuousBootstrapQueue(queue, selected) {
  const unique = uniqueQueue([...list(queue), selected]).slice(0, BOOTSTRAP_LIMIT);
  if (!selected) return unique;
  if (unique.some((track) => isSameTrack(track, selected))) return unique;
  if (!unique.length) return [selected];
  unique[0] = selected;
  return unique;
}

// The first smart window before any recommendation has arrived.
export function immediateSmartQueue(base, selected, random = Math.random) {
  let source = uniqueQueue(Array.isArray(base) ? base : [selected]);
  // A selected song missing from the base still has to be in the queue that plays it.
  if (selected && !source.some((t) => logicalTrackKey(t) === logicalTrackKey(selected))) source = [selected, ...source];
  return shuffledQueue(source, selected, random).slice(0, SMART_BASE_WINDOW);
}

// The queue without the tracks smart shuffle inserted.
export const withoutInsertions = (queue) => list(queue).filter((t) => t && !t.smartRecommendation);

export function withoutKeys(tracks, ...keySets) {
  return list(tracks).filter((t) => t && !keySets.some((keys) => keys.has(logicalTrackKey(t))));
}

export const keysOf = (tracks) => new Set(list(tracks).filter(Boolean).map(logicalTrackKey));

export const followingCount = (queue, index) => list(queue).length - 1 - index;

// A long endless queue drops what lies far behind: the current track stays
// with 24 before it. Answers null when nothing is to be dropped.
export function compactQueue(queue, index) {
  const length = list(queue).length;
  if (length < COMPACT_MIN_LENGTH || index < COMPACT_MIN_INDEX) return null;
  const drop = index - COMPACT_KEEP_BEHIND;
  return { queue: queue.slice(drop), index: index - drop };
}

// Artist identities remembered in insertion order; the oldest go first past the cap.
export function rememberArtists(seen, tracks, limit = SEEN_ARTISTS_LIMIT) {
  for (const track of list(tracks)) {
    const identity = artistIdentity(track?.artist);
    if (!identity) continue;
    seen.delete(identity);
    seen.add(identity);
  }
  while (seen.size > limit) seen.delete(seen.values().next().value);
  return seen;
}

// The anchors of a discovery request: the artists with most tracks in the
// base (smart-shuffle insertions not counted), else the listener's top artists.
export function discoveryAnchors(base, history, favorites) {
  const own = topArtists([], withoutInsertions(base), MAX_ANCHORS);
  return own.length ? own : topArtists(history, favorites, MAX_ANCHORS);
}

function firstDistinct(values, limit) {
  const out = [];
  const seen = new Set();
  for (const value of values) {
    if (!value || seen.has(value)) continue;
    seen.add(value);
    out.push(value);
    if (out.length >= limit) break;
  }
  return out;
}

// The body of POST api/discovery, its fields in the service's order.
export function discoveryRequestBody({
  base, genres, page, seenArtists, baseQueue, queue, history, favorites, preferences,
}) {
  const artistsOf = (tracks) => list(tracks).map((t) => artistIdentity(t?.artist));
  return {
    artists: discoveryAnchors(base, history, favorites),
    preferences: list(preferences),
    genres: list(genres),
    page,
    excludeArtists: firstDistinct(
      [...Array.from(seenArtists || [], (a) => artistIdentity(a)), ...artistsOf(baseQueue), ...artistsOf(history), ...artistsOf(favorites)],
      MAX_EXCLUDED_ARTISTS,
    ),
    excludeTracks: firstDistinct(
      [...list(queue), ...list(history), ...list(favorites)].filter(Boolean).map(logicalTrackKey),
      MAX_EXCLUDED_TRACKS,
    ),
  };
}

export const groupItems = (groups) => list(groups).flatMap((group) => list(group?.items));
