// Start-up of the home shelves: the home view's render, the shelf operations
// other modules look up by name, and the first load ten seconds after start.
import { pageRegistry } from '../core/registry.js';
import { refs } from '../core/refs.js';
import { state } from '../core/state.js';
import { createHooks } from '../playback/hooks.js';
import { personalizedSeeds } from '../algorithms/recommendations.js';
import { createHomeRenderer } from './render.js';
import { createHomeLoader } from './loader.js';

export const FIRST_LOAD_DELAY_MS = 10 * 1000;

const noop = () => undefined;

export const HOME_HOOK_DEFAULTS = Object.freeze({
  renderCards: noop,
  safeImageUrl: (value) => String(value || ''),
  isFavorite: () => false,
  playTrack: async () => undefined,
  setPlaybackMode: noop,
  fetchDiscoveryGroups: async () => [],
  hydrateTrackCover: async () => false,
  updateTrackCoverNodes: noop,
  runWithConcurrency: async () => undefined,
  renderRadio: noop,
  persistPersonalState: noop,
});

let home = null;

// Start-up, in bindControls: the home view and its operations.
export function initHome(registry = pageRegistry, doc = document) {
  const hooks = createHooks(registry, HOME_HOOK_DEFAULTS);
  const renderer = createHomeRenderer({ state, refs, hooks, doc });
  const loader = createHomeLoader({ state, refs, hooks, renderer });
  home = { ...renderer, ...loader };
  registry.registerView('home', { render: renderer.renderHomeShelves });
  registry.provide({ ...home, personalizedSeeds });
  return home;
}

// Start-up, in renderFirstViews: the continue-listening shelves from the stored history.
export function renderFirstShelves() {
  home?.renderContinueListening();
}

// The start-up's last step: a guest's page sends no discovery request of its own before this.
export function scheduleFirstRecommendations(win = window, registry = pageRegistry) {
  win.setTimeout(() => {
    if (state.recommendations.length || state.recommendationPromise) return;
    Promise.resolve()
      .then(() => registry.call('loadRecommendations'))
      .catch(() => {});
  }, FIRST_LOAD_DELAY_MS);
}
