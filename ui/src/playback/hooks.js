// What the playback engine asks of other parts of the player (library, queue
// modes, catalogue resolution and recovery, cross-device playback, host
// delegation, home shelves). Each is looked up in the page registry at call
// time; until the module that owns it has provided it, the stand-in below
// keeps playback working without that feature.
import { pageRegistry } from '../core/registry.js';
import { isSameTrack, logicalTrackKey, needsResolution, uniqueQueue } from '../core/tracks.js';
import { shuffledQueue } from '../algorithms/recommendations.js';

const CONTINUOUS_QUEUE_LIMIT = 180;
const SMART_QUEUE_LIMIT = 45;

// The queue with later duplicates dropped, bounded, always holding the track.
export function continuousBootstrapQueue(queue, track) {
  const unique = uniqueQueue(queue);
  const has = (list) => list.some((t) => isSameTrack(t, track));
  const bounded = unique.slice(0, CONTINUOUS_QUEUE_LIMIT);
  if (has(bounded)) return bounded;
  const sameSong = bounded.findIndex((t) => logicalTrackKey(t) === logicalTrackKey(track));
  if (sameSong >= 0) {
    bounded[sameSong] = track;
    return bounded;
  }
  return [track, ...bounded.slice(0, CONTINUOUS_QUEUE_LIMIT - 1)];
}

export function immediateSmartQueue(baseQueue, track) {
  const list = uniqueQueue(baseQueue);
  const held = list.some((t) => isSameTrack(t, track)) ? list : [track, ...list];
  return shuffledQueue(held, track).slice(0, SMART_QUEUE_LIMIT);
}

export function preparedQueue(queue, track, shuffleMode) {
  const list = Array.isArray(queue) ? queue.slice() : [];
  if (shuffleMode === 'shuffle' && list.length >= 2) return shuffledQueue(list, track);
  return list;
}

const noop = () => undefined;
const resolved = async () => undefined;
const localMirroredPlayer = { active: false, isPlaying: false };

export const HOOK_DEFAULTS = Object.freeze({
  // catalogue resolution and stream recovery
  resolveCatalogTrack: async (track) => (needsResolution(track) ? null : track),
  recoverStream: resolved,
  // queue modes and endless queues
  immediateSmartQueue,
  continuousBootstrapQueue,
  preparedQueue,
  enrichSmartQueue: resolved,
  extendContinuousQueue: resolved,
  scheduleContinuousQueueExpansion: noop,
  // home shelves
  loadRecommendations: resolved,
  // library
  recordHistory: noop,
  hydrateFavorite: noop,
  isFavorite: () => false,
  toggleFavorite: noop,
  // playlists
  openPlaylistPicker: noop,
  removeTrackFromCurrentPlaylist: noop,
  // cross-device playback: the records are handed out by functions
  musicConnectRemoteActive: () => false,
  musicConnectCommand: noop,
  publishMusicConnectState: noop,
  musicConnect: () => null,
  expectParentTrack: noop,
  clearExpectedParentTrack: noop,
  // host delegation
  mirroredPlayer: () => localMirroredPlayer,
  playThroughParent: () => false,
  sendParentPlayback: noop,
  sendParentQueueUpdate: noop,
  // player controls
  showTrackTimeline: noop,
  showPlaybackPosition: noop,
  // page frame
  showToast: noop,
  setView: noop,
});

export function createHooks(registry = pageRegistry, defaults = HOOK_DEFAULTS) {
  const hooks = {};
  for (const [name, fallback] of Object.entries(defaults)) {
    hooks[name] = (...args) => (registry.has(name) ? registry.call(name, ...args) : fallback(...args));
  }
  return Object.freeze(hooks);
}
