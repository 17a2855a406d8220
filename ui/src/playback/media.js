// The page's media functions: cover addresses and the image setter, the cover
// lookup, stream addresses, and the page's in-memory playback caches. Created
// once at start (initPlaybackMedia) from the page's environment.
import { ExpiringLruCache, MediaPreloadCache } from '../algorithms/playback-cache.js';
import { selectCoverCandidate } from '../algorithms/cover-hydration.js';
import { APP_ROOT, EMBEDDED, assetUrl } from '../core/env.js';
import { logicalTrackKey } from '../core/tracks.js';
import { fetchArtwork, searchTracks, timeoutSignal } from '../core/api.js';
import { BUILD } from '../build-settings.js';
import { createCoverRules, runWithConcurrency } from './cover-rules.js';
import { safeStreamUrlFor, playbackStreamUrlFor } from './stream-url.js';

export { cachedCopyAt } from './stream-url.js';

const MINUTE = 60 * 1000;
const COVER_SEARCH_TIMEOUT_MS = 3500;

export const FALLBACK_COVER_PATH = 'assets/nuvramusic-icon.png';

// Filled by initPlaybackMedia; the other modules reach the caches through it.
export const playbackCaches = {
  resolvedTrackCache: null,
  hydratedCoverCache: null,
  mediaPreloadCache: null,
  pendingCoverHydrations: new Map(),
};

// Makes the pre-loading elements, using again one the cache has let go of.
// Every media element that loads costs the engine a media session with a
// session-bus connection of its own (its media-player registration), which
// only the garbage collector gives back once the element is dropped: with a
// new element per pre-load the page's process would hold more connections
// and open files with every track change. The cache lets an element go by
// taking its source away, so an element without one is idle; the page never
// holds more elements than the cache keeps plus the one it is replacing.
function reusedAudioMaker(doc) {
  const made = [];
  return () => {
    const idle = made.find((element) => !element.getAttribute('src'));
    if (idle) return idle;
    const element = doc.createElement('audio');
    made.push(element);
    return element;
  };
}

export function createPlaybackCaches({ doc = globalThis.document, now } = {}) {
  return {
    resolvedTrackCache: new ExpiringLruCache({ maxEntries: 120, ttlMs: 20 * MINUTE, now }),
    hydratedCoverCache: new ExpiringLruCache({ maxEntries: 400, ttlMs: 6 * 60 * MINUTE, now }),
    mediaPreloadCache: new MediaPreloadCache({
      maxEntries: 8,
      ttlMs: 20 * MINUTE,
      now,
      createAudio: reusedAudioMaker(doc),
    }),
    pendingCoverHydrations: new Map(),
  };
}

let rules = null;
let win = globalThis.window;
let doc = globalThis.document;
// The player bar's cover follows the current track; the engine names it.
let currentTrack = () => null;
let playerCover = () => null;

export function initPlaybackMedia({ window: w = globalThis.window, document: d = globalThis.document, current, playerCoverElement } = {}) {
  win = w;
  doc = d;
  if (current) currentTrack = current;
  if (playerCoverElement) playerCover = playerCoverElement;
  rules = createCoverRules({
    pageUrl: win.location.href,
    apiRoot: APP_ROOT,
    embedded: EMBEDDED,
    coverHosts: Array.isArray(BUILD.coverHosts) ? BUILD.coverHosts : [],
    fallbackCover: assetUrl(FALLBACK_COVER_PATH),
  });
  Object.assign(playbackCaches, createPlaybackCaches({ doc }));
  return playbackCaches;
}

export const missingCover = (track) => rules.missingCover(track);
export const isBrandPlaceholderCover = (value) => rules.isBrandPlaceholderCover(value);
export const safeImageUrl = (value, track) => rules.safeImageUrl(value, track);
export { playerPath } from './cover-rules.js';
export { runWithConcurrency };

// Shows a cover with fallback. Every image remembers the address it last chose
// (data-cover-source), so a slow probe for an older address never overwrites
// a newer cover.
export function setCover(image, value, track) {
  if (!image) return;
  const next = safeImageUrl(value, track);
  if (image.dataset.coverSource === next) {
    if (image.complete && image.naturalWidth > 0) image.classList.remove('cover-loading');
    return;
  }
  image.dataset.coverSource = next;
  const fallback = missingCover(track);
  const current = () => image.dataset.coverSource === next;
  if (/^(data|blob):/i.test(next)) {
    image.classList.remove('cover-loading');
    image.onerror = null;
    image.src = next;
    return;
  }
  const probe = new win.Image();
  probe.decoding = 'async';
  probe.onload = () => {
    if (!current()) return;
    image.classList.remove('cover-loading');
    image.onerror = () => {
      if (!current()) return;
      image.onerror = null;
      image.dataset.coverSource = fallback;
      image.src = fallback;
    };
    image.src = next;
  };
  probe.onerror = () => {
    if (!current()) return;
    image.dataset.coverSource = fallback;
    image.classList.remove('cover-loading');
    image.onerror = null;
    image.src = fallback;
  };
  probe.src = next;
}

// One lookup, never rejecting: the address found, or '' for none.
async function lookupCover(track) {
  const artist = track.artist ?? '';
  const title = track.title ?? '';
  try {
    const artwork = await fetchArtwork(artist, title);
    if (artwork.ok) {
      const body = await artwork.json();
      if (body && body.coverUrl) return String(body.coverUrl);
    }
    const timed = timeoutSignal(COVER_SEARCH_TIMEOUT_MS);
    try {
      const response = await searchTracks(`${artist} ${title}`.trim(), {
        limit: 10,
        sources: 'downloadmusicvk',
        signal: timed.signal,
      });
      if (!response.ok) return '';
      const body = await response.json();
      const found = selectCoverCandidate(track, Array.isArray(body?.items) ? body.items : []);
      return found ? String(found.coverUrl) : '';
    } finally {
      timed.done();
    }
  } catch {
    return '';
  }
}

// Finds a real cover for a track without one and writes it into the track.
export async function hydrateTrackCover(track) {
  if (!track) return false;
  if (track.coverUrl) {
    if (!isBrandPlaceholderCover(track.coverUrl)) return false;
    track.coverUrl = '';
  }
  const { hydratedCoverCache, pendingCoverHydrations } = playbackCaches;
  const key = logicalTrackKey(track);
  const cached = hydratedCoverCache.get(key);
  if (cached !== undefined) {
    if (cached.coverUrl) track.coverUrl = cached.coverUrl;
    return Boolean(cached.coverUrl);
  }
  let lookup = pendingCoverHydrations.get(key);
  if (!lookup) {
    lookup = lookupCover(track).finally(() => pendingCoverHydrations.delete(key));
    pendingCoverHydrations.set(key, lookup);
  }
  const coverUrl = await lookup;
  hydratedCoverCache.set(key, { coverUrl });
  if (!coverUrl) return false;
  track.coverUrl = coverUrl;
  return true;
}

// A cover found later reaches every card and row showing the song, and the
// player bar when it is the current song.
export function updateTrackCoverNodes(track) {
  if (!track) return;
  const key = logicalTrackKey(track);
  for (const node of doc.querySelectorAll('[data-cover-key]')) {
    if (node.dataset.coverKey !== key) continue;
    const image = node.classList.contains('track-row')
      ? node.querySelector('.row-main img')
      : node.querySelector('.cover-button img');
    if (image) setCover(image, track.coverUrl, track);
  }
  const current = currentTrack();
  if (current && logicalTrackKey(current) === key) {
    current.coverUrl = track.coverUrl;
    setCover(playerCover(), current.coverUrl, current);
  }
}

export function safeStreamUrl(track) {
  return safeStreamUrlFor(track, win.location.href, APP_ROOT);
}

export async function playbackStreamUrl(track) {
  const remote = safeStreamUrl(track);
  return playbackStreamUrlFor(track, remote, win.NUVRAMusicDesktop);
}
