// Start-up of the search view: the flow bound to the page's search box and
// provided to the page registry, where other modules (home shelves, taste
// chips, shortcuts) reach it by name.
import { pageRegistry } from '../core/registry.js';
import { refs } from '../core/refs.js';
import { state } from '../core/state.js';
import { EMBEDDED } from '../core/env.js';
import { persist, STORAGE } from '../core/storage.js';
import { rememberQueryIn } from '../library/lists.js';
import * as api from '../core/api.js';
import { createHooks } from '../playback/hooks.js';
import { createSearchFlow } from './flow.js';

const noop = () => undefined;

// Until the library module provides it, a recorded query is written to local
// storage directly (never in the embedded player, whose library lives with
// its parent).
export const SEARCH_HOOK_DEFAULTS = Object.freeze({
  setView: noop,
  cancelRecommendations: noop,
  rememberQuery: (query) => {
    state.queries = rememberQueryIn(state.queries, query);
    if (!EMBEDDED) persist(STORAGE.queries, state.queries);
  },
  renderRows: noop,
  updatePlayer: noop,
  showToast: noop,
});

let flow = null;

// Start-up, in bindControls: the search box's bindings.
export function initSearch(win = window, doc = document, registry = pageRegistry) {
  const hooks = createHooks(registry, SEARCH_HOOK_DEFAULTS);
  flow = createSearchFlow({ state, refs, hooks, api, win, doc });
  flow.bindSearchInput();
  // The search view is never re-rendered; leaving it stops the search in
  // flight (the shell moves the sequence on), and the stream goes with it.
  registry.registerView('search', { leave: () => flow.closeStream() });
  registry.provide({
    search: flow.search,
    mergeSearchItems: flow.mergeSearchItems,
    setSourceStatus: flow.setSourceStatus,
    statusPill: flow.statusPill,
    renderSearchResults: flow.renderSearchResults,
    fallbackSearch: flow.fallbackSearch,
    loadSmartCollection: flow.loadSmartCollection,
    expandArtistSearch: flow.expandArtistSearch,
  });
  return flow;
}
