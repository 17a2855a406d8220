// Switching between the views of the workspace.

import { anyModalOpen } from './keyboard.js';

export const VIEW_NAMES = Object.freeze([
  'home', 'search', 'radio', 'favorites', 'history', 'playlists', 'playlist', 'artist',
]);

// Rules every switch follows whatever module fills the view: work in flight for
// a view that is left must not touch the page any more.
export function leaveView(state, from, to) {
  if (from === to) return;
  if (from === 'search') {
    state.searchSequence += 1;
    if (state.eventSource) {
      try {
        state.eventSource.close();
      } catch {
        // a stream that cannot be closed is dropped all the same
      }
      state.eventSource = null;
    }
  } else if (from === 'artist') {
    state.artistSequence += 1;
  }
}

export function createViewController({ state, refs, registry, doc = document, nextFrame }) {
  const frame = nextFrame || ((fn) => (doc.defaultView ? doc.defaultView.requestAnimationFrame(fn) : fn()));

  function hasPanel(name) {
    for (const panel of doc.querySelectorAll('[data-view-panel]')) {
      if (panel.dataset.viewPanel === name) return true;
    }
    return false;
  }

  function renderCurrentView() {
    const render = registry.viewHooks(state.view).render;
    if (render) render();
    registry.call('updatePlayer');
  }

  function setView(name) {
    if (typeof name !== 'string' || !hasPanel(name)) return;
    const from = state.view;
    leaveView(state, from, name);
    if (from !== name) registry.viewHooks(from).leave?.(name);
    state.view = name;
    for (const panel of doc.querySelectorAll('[data-view-panel]')) {
      panel.classList.toggle('active', panel.dataset.viewPanel === name);
    }
    for (const control of doc.querySelectorAll('[data-view]')) {
      control.classList.toggle('active', control.dataset.view === name);
    }
    doc.querySelector('.sidebar')?.classList.remove('open');
    if (refs.mainContent) refs.mainContent.scrollTop = 0;
    renderCurrentView();
    registry.viewHooks(name).enter?.(from);
    if (name === 'search') focusLater(refs.searchInput);
  }

  // The box is focused a frame later, and frames come late on a busy machine:
  // by then a window may have opened over the page, or the user may have
  // focused another control or left the view, and the focus stays theirs.
  function focusLater(target) {
    const asked = doc.activeElement;
    const view = state.view;
    frame(() => {
      if (state.view !== view || doc.activeElement !== asked || anyModalOpen(doc)) return;
      target.focus();
    });
  }

  return { setView, renderCurrentView };
}
