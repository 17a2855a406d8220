// Start-up of the playlists: the views and operations join the page registry;
// the counter shows the guest's stored playlists.
import { createPlaylists } from './playlists.js';

export function initPlaylists({ state, refs, registry, lang, embedded, doc, win }) {
  const playlists = createPlaylists({ state, refs, registry, lang, embedded, doc, win });
  const { refreshCounters, ...operations } = playlists;
  registry.registerView('playlists', { render: playlists.renderPlaylists });
  registry.registerView('playlist', { render: playlists.renderPlaylistDetail });
  registry.provide(operations);
  refreshCounters();
  return playlists;
}
