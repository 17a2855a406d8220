// Start-up of catalogue resolution and stream recovery: both are provided to
// the page registry under the names the playback engine looks up.
import { pageRegistry } from '../core/registry.js';
import { refs } from '../core/refs.js';
import { state } from '../core/state.js';
import { DELEGATED } from '../core/env.js';
import { searchTracks, searchStreamUrl } from '../core/api.js';
import { playbackCaches, playbackStreamUrl } from '../playback/media.js';
import { createHooks } from '../playback/hooks.js';
import { createCatalogResolver, createPlainSearch } from './resolver.js';
import { createStreamRecovery } from './recovery.js';

const noop = () => undefined;

export const RESOLUTION_HOOK_DEFAULTS = Object.freeze({
  playbackStreamUrl,
  playAudioWithFade: () => refs.audio.play(),
  playThroughParent: () => false,
  updatePlayer: noop,
  publishMusicConnectState: noop,
  scheduleQueueWindowPreload: noop,
  showToast: noop,
});

// Song key -> the resolution in flight for it.
export const pendingTrackResolutions = new Map();

// The page's resolved-track cache, created with the playback caches at start-up.
const resolvedTrackCache = {
  get: (key) => playbackCaches.resolvedTrackCache?.get(key),
  set: (key, value) => (playbackCaches.resolvedTrackCache ? playbackCaches.resolvedTrackCache.set(key, value) : value),
};

// Start-up, in bindControls, after the playback engine.
export function initResolution(win = window, registry = pageRegistry) {
  const hooks = createHooks(registry, RESOLUTION_HOOK_DEFAULTS);
  const searchPlain = createPlainSearch(searchTracks);
  const openStream = typeof win.EventSource === 'function'
    ? (query, limit) => new win.EventSource(searchStreamUrl(query, limit))
    : null;
  const resolver = createCatalogResolver({
    searchPlain,
    openStream,
    cache: resolvedTrackCache,
    pending: pendingTrackResolutions,
    timers: win,
  });
  const recoverStream = createStreamRecovery({
    state,
    audio: refs.audio,
    hooks,
    searchPlain,
    cache: resolvedTrackCache,
    delegated: DELEGATED,
    timers: win,
  });
  registry.provide({
    resolveCatalogTrack: resolver.resolveCatalogTrack,
    searchFirstPlayable: resolver.searchFirstPlayable,
    recoverStream,
  });
  return { ...resolver, recoverStream };
}
