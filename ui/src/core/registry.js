// Where the modules that fill the page meet the page frame. A view registers what
// showing it means (`render`, `enter`, `leave`); a module that owns one of the
// page's operations provides it by name. A view nobody registered shows its
// empty state and an operation nobody provided does nothing, so a page started
// with only some of its modules (as in tests) still runs.
//
// What the page frame asks of the others:
//   views:      registerView('home' | 'favorites' | 'history' | 'playlists' | 'playlist', { render })
//               ('radio' is the frame's own; search and artist are never re-rendered)
//   operations: updatePlayer, loadRecommendations, loadPlaylists, loadMoreHistory,
//               openPlaylistEditor(playlist|null), savePlaylist(submitEvent), deleteCurrentPlaylist,
//               personalizedSeeds(history, favorites, preferences, queries, limit),
//               renderRows(container, tracks, emptyText), setCover(img, value),
//               renderDeviceControl, sendParentPlayback(action, fields) -> true when a host took it,
//               localizeUiText(text)
// What the frame provides under the same registry: setView, renderCurrentView, renderRadio,
// showToast, pluralTracks, pluralPlaylists, formatTime, makeIcon, setButtonIcon, updateRange,
// showHeroSlide, scheduleHeroCarousel, stopHeroCarousel, bindHeroCarousel, openPartnerStore.

export function createPageRegistry() {
  const views = new Map();
  const operations = new Map();

  return {
    registerView(name, hooks) {
      views.set(name, { ...(views.get(name) || {}), ...hooks });
    },
    viewHooks(name) {
      return views.get(name) || {};
    },
    provide(functions) {
      for (const [name, fn] of Object.entries(functions)) {
        if (typeof fn === 'function') operations.set(name, fn);
      }
    },
    has(name) {
      return operations.has(name);
    },
    call(name, ...args) {
      const fn = operations.get(name);
      return fn ? fn(...args) : undefined;
    },
  };
}

export const pageRegistry = createPageRegistry();
