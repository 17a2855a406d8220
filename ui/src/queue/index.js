// Start-up of the queue modes: the operations the engine, the home shelves
// and the mode buttons look up by name, and the smart-shuffle buttons of the
// favourites and playlist views.
import { pageRegistry } from '../core/registry.js';
import { refs } from '../core/refs.js';
import { state } from '../core/state.js';
import { DELEGATED } from '../core/env.js';
import { createHooks } from '../playback/hooks.js';
import { createQueueModes } from './modes.js';
import {
  continuousBootstrapQueue, immediateSmartQueue, preparedQueue,
} from './rules.js';

const noop = () => undefined;

export const QUEUE_HOOK_DEFAULTS = Object.freeze({
  playTrack: async () => undefined,
  setPlaybackMode: noop,
  updatePlaybackModeButtons: noop,
  showToast: noop,
  sendParentQueueUpdate: noop,
  scheduleQueueWindowPreload: noop,
});

// Start-up, in bindControls (event bindings).
export function initQueueModes(registry = pageRegistry) {
  const hooks = createHooks(registry, QUEUE_HOOK_DEFAULTS);
  const modes = createQueueModes({ state, hooks, delegated: DELEGATED });

  registry.provide({
    continuousBootstrapQueue,
    immediateSmartQueue: (base, selected) => immediateSmartQueue(base, selected),
    // The engine passes its shuffle mode too; the shuffle flag decides.
    preparedQueue: (queue, selected) => preparedQueue(queue, selected, state.shuffle),
    ...modes,
  });

  refs.favoritesSmartShuffle?.addEventListener('click', () => {
    modes.playCollectionSmartShuffle(state.favorites, 'favorites');
  });
  refs.playlistSmartShuffle?.addEventListener('click', () => {
    const playlist = state.currentPlaylist;
    modes.playCollectionSmartShuffle(playlist?.tracks, `playlist:${playlist?.id ?? ''}`);
  });
  return modes;
}
