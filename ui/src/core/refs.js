// Elements the application module touches, by id; the page shell must hold
// every one of them.

export const REF_IDS = Object.freeze([
  'audio', 'player', 'playerCover', 'playerTitle', 'playerArtist', 'playerFavorite',
  'deviceButton', 'deviceLabel', 'deviceDialog', 'deviceList',
  'playButton', 'prevButton', 'nextButton', 'shuffleButton', 'repeatButton',
  'seekBar', 'currentTime', 'totalTime', 'volumeBar', 'volumeValue',
  'searchForm', 'searchInput', 'mainContent', 'searchResults', 'searchEmpty', 'searchTitle',
  'searchSubtitle', 'sourceStatus',
  'recommendationGrid', 'heroCarousel', 'recommendationTitle', 'recommendationMeta',
  'mixesSection', 'mixesGrid', 'continueSection', 'continueGrid', 'recentSection', 'recentGrid',
  'discoverySection', 'discoveryGrid', 'radarSection', 'radarGrid', 'radarMeta',
  'stationsSection', 'stationsGrid', 'similarSection', 'similarGrid', 'similarTitle',
  'radioResults', 'tasteInsight', 'tasteChips', 'playMixButton',
  'favoriteResults', 'historyResults', 'favoritesCount', 'historyCount', 'favoritesSummary',
  'favoritesSmartShuffle', 'historySummary', 'historyMore',
  'playlistsCount', 'createPlaylistButton', 'playlistGrid', 'playlistBack', 'playlistCover',
  'playlistName', 'playlistSummary', 'playlistTracks', 'playlistSmartShuffle',
  'editPlaylistButton', 'deletePlaylistButton',
  'playlistEditorDialog', 'playlistEditorForm', 'playlistEditorTitle', 'playlistNameInput',
  'playlistCoverInput', 'playlistCoverPreview', 'savePlaylistButton',
  'playlistPickerDialog', 'playlistPickerList', 'pickerCreatePlaylist',
  'artistBack', 'artistName', 'artistMeta', 'artistAlbums', 'artistTracks', 'artistTracksTitle',
  'toast', 'mobileMenu',
]);

// Each name is looked up in the document on first use, so modules may import
// `refs` before the page shell exists; bindRefs names the document (and drops
// earlier lookups) when the entry starts.
let sourceDocument = null;
const found = new Map();

export const refs = Object.create(null);
for (const id of REF_IDS) {
  Object.defineProperty(refs, id, {
    enumerable: true,
    get() {
      if (found.has(id)) return found.get(id);
      const doc = sourceDocument ?? globalThis.document;
      const element = doc ? doc.getElementById(id) : null;
      // A missing element is looked up again next time instead of cached as null.
      if (element) found.set(id, element);
      return element;
    },
  });
}
Object.freeze(refs);

export function bindRefs(doc) {
  sourceDocument = doc;
  found.clear();
  return refs;
}

export function missingRefIds(doc) {
  return REF_IDS.filter((id) => !doc.getElementById(id));
}

export function $(selector, root = globalThis.document) {
  return root.querySelector(selector);
}

export function $$(selector, root = globalThis.document) {
  return Array.from(root.querySelectorAll(selector));
}
