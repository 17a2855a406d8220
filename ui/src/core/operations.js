// Every operation the page's modules reach each other by name through the
// registry (core/registry.js), grouped by the module that provides it, each
// with what it does. The registry refuses a name missing here, so a typo or a
// renamed operation fails where it is written instead of doing nothing.
//
// A module joins by adding its operations here and providing them at start-up;
// a caller reaches one with registry.call(name, ...), registry.has(name), or
// through a hook table whose stand-ins keep the caller working until the
// provider has started (playback/hooks.js).
export const PAGE_OPERATIONS = Object.freeze({
  // page frame (page/)
  setView: 'shows a view by name and marks its navigation controls active',
  renderCurrentView: 'redraws the view on screen',
  renderRadio: 'draws the radio view from the listener\'s seeds',
  showToast: 'shows a short message at the bottom of the page',
  pluralTracks: 'the count word for tracks',
  pluralPlaylists: 'the count word for playlists',
  formatTime: 'seconds as m:ss',
  makeIcon: 'a new icon element from the sprite',
  setButtonIcon: 'sets the icon of a button',
  updateRange: 'fills a range slider up to its value',
  showHeroSlide: 'shows one slide of the home carousel',
  scheduleHeroCarousel: 'arms the home carousel\'s advance timer',
  stopHeroCarousel: 'stops the home carousel\'s timer',
  bindHeroCarousel: 'binds the home carousel\'s controls',
  openPartnerStore: 'opens the partner store, through the host when one takes it',

  // English mode (i18n/)
  localizeUiText: 'a Russian interface text in the page\'s language',
  localizeUiNode: 'localizes the texts under a node',

  // covers and stream addresses (playback/media.js)
  missingCover: 'the cover shown for a track without one',
  isBrandPlaceholderCover: 'whether a cover is the service\'s placeholder picture',
  playerPath: 'the player\'s address for a path',
  safeImageUrl: 'an image address the page may show, or none',
  setCover: 'shows a cover in an image element',
  hydrateTrackCover: 'finds a cover for a track that has none',
  updateTrackCoverNodes: 'redraws the covers of a track wherever it is shown',
  runWithConcurrency: 'runs tasks with at most so many at a time',
  safeStreamUrl: 'a stream address the audio element may load, or none',
  playbackStreamUrl: 'the address the audio element loads for a track (the cached copy when there is one)',

  // playback engine (playback/)
  playTrack: 'plays a track, with the queue it was chosen from',
  moveQueue: 'goes to the next or the previous track',
  scheduleQueueWindowPreload: 'plans the pre-loading of the tracks around the current one',
  preloadQueueWindow: 'pre-loads the tracks around the current one',
  warmPersistentMedia: 'asks the desktop to store a track ahead of playback',
  updatePlayer: 'redraws the player bar',
  keptPlaybackPosition: 'the position the player keeps for the current track while no sound can come out, or null',
  isSameTrack: 'whether two track records are the same track',
  fadeAudioGain: 'ramps the audio gain to a level',
  pauseAudioWithFade: 'pauses after a fade-out',
  playAudioWithFade: 'plays with a fade-in',
  preferredAudioGain: 'the gain the volume setting asks for',
  applyVolumeLevel: 'applies and stores a volume level',

  // track cards, rows and the artist view (tracks/)
  artistButton: 'a button that opens an artist',
  playlistActionButton: 'the add-to-playlist button of a track',
  cardForTrack: 'a track card',
  rowForTrack: 'a track row',
  renderCards: 'fills a container with track cards',
  renderRows: 'fills a container with track rows, or its empty text',
  showInlineLoading: 'shows a loading line in a container',
  openArtist: 'opens an artist\'s view',
  renderArtistAlbums: 'draws an artist\'s albums',
  openAlbum: 'opens an album in the artist view',
  loadRemainingArtistTracks: 'loads the rest of an artist\'s tracks',

  // player controls (controls/)
  setPlaybackMode: 'switches the playback mode (order, repeat, shuffle, smart)',
  updatePlaybackModeButtons: 'redraws the playback mode buttons',
  persistPlaybackMode: 'stores the playback mode',
  commitSeek: 'seeks to the slider\'s position',
  showTrackTimeline: 'shows a track\'s position and length on the slider',
  showPlaybackPosition: 'draws the clock and the slider at the position of the track that plays',

  // search (search/)
  search: 'runs a search for the query field',
  mergeSearchItems: 'merges the answers of the search sources',
  setSourceStatus: 'marks a search source as waiting, done or failed',
  statusPill: 'the status badge of a search source',
  renderSearchResults: 'draws the search results',
  fallbackSearch: 'the plain search when the streamed one fails',
  loadSmartCollection: 'opens a collection of the home shelves as search results',
  expandArtistSearch: 'adds an artist\'s tracks to the search results',

  // catalogue resolution and stream recovery (resolution/)
  resolveCatalogTrack: 'a playable copy of a catalogue track, or none',
  searchFirstPlayable: 'the first playable search result for a track',
  recoverStream: 'plays another copy of a track whose stream failed',

  // queue modes and endless queues (queue/)
  continuousBootstrapQueue: 'the queue a continuous play starts with',
  immediateSmartQueue: 'the smart-shuffle queue before new artists arrive',
  preparedQueue: 'the queue a play starts with in the current mode',
  fetchDiscoveryGroups: 'asks the service for discovery groups',
  rememberDiscoveryArtists: 'remembers the artists the discovery groups brought',
  smartShuffleCandidates: 'tracks of new artists for smart shuffle',
  prepareSmartQueue: 'builds a smart-shuffle queue',
  enrichSmartQueue: 'mixes new artists into the smart-shuffle queue',
  rebuildCurrentQueue: 'rebuilds the queue after a mode change',
  compactContinuousQueue: 'drops played tracks from a long continuous queue',
  extendContinuousQueue: 'adds new tracks to a continuous queue',
  extendSmartShuffleQueue: 'adds new tracks to a smart-shuffle queue',
  scheduleContinuousQueueExpansion: 'plans the next growth of a continuous queue',
  playCollectionSmartShuffle: 'plays a collection in smart shuffle',

  // home shelves (home/)
  showRecommendationSkeleton: 'shows the home shelves\' placeholders',
  collectionCard: 'a card of a home collection',
  renderCollections: 'draws the home collections',
  renderContinueListening: 'draws the continue-listening shelf',
  renderHomeShelves: 'draws the home view',
  loadRecommendations: 'loads the home shelves',
  cancelRecommendations: 'stops a running load of the home shelves',
  warmRecommendationTracks: 'finds covers for the home shelves\' tracks',
  loadReleaseRadar: 'loads the new releases of the listener\'s artists',
  personalizedSeeds: 'the listener\'s seed artists and genres',

  // library and profile sync (library/)
  persistPersonalState: 'stores the library and sends it to the account',
  loadAccountState: 'loads the account\'s library',
  accountFetch: 'a request to the service as the signed-in account',
  toggleFavorite: 'adds a track to the favourites or removes it',
  isFavorite: 'whether a track is a favourite',
  recordHistory: 'adds a started track to the history',
  loadMoreHistory: 'loads the next page of the history',
  hydrateFavorite: 'completes a favourite\'s record from a played copy',
  warmStoredLibrary: 'finds covers for the stored library\'s tracks',
  updateLibraryCounts: 'redraws the library counters',
  renderTasteChips: 'draws the chosen genres',
  renderFavorites: 'draws the favourites view',
  renderHistory: 'draws the history view',
  rememberQuery: 'adds a query to the recent queries',
  clearLocalLibrary: 'forgets the library kept on this device',

  // playlists (playlists/)
  loadPlaylists: 'loads the playlists',
  renderPlaylists: 'draws the playlists view',
  openPlaylist: 'opens a playlist',
  renderPlaylistDetail: 'draws the open playlist',
  openPlaylistEditor: 'opens the playlist editor (a new playlist for none)',
  uploadPlaylistCover: 'uploads a playlist\'s cover',
  savePlaylist: 'saves the playlist editor\'s form',
  deleteCurrentPlaylist: 'deletes the open playlist',
  openPlaylistPicker: 'opens the add-to-playlist picker for a track',
  addTrackToPlaylist: 'adds a track to a playlist',
  removeTrackFromCurrentPlaylist: 'removes a track from the open playlist',
  saveGuestPlaylists: 'stores a guest\'s playlists on this device',

  // cross-device playback (devices/)
  connectMusicConnect: 'opens the cross-device connection',
  disconnectMusicConnect: 'closes the cross-device connection',
  publishMusicConnectState: 'tells the other devices what this one plays',
  musicConnectRemoteActive: 'whether another device plays',
  musicConnectSend: 'sends a message to the other devices',
  musicConnectCommand: 'sends a playback command to the playing device',
  applyMusicConnectSnapshot: 'takes over the state another device reported',
  restoreConnectedPlayback: 'resumes what this device played before a reconnect',
  handleMusicConnectCommand: 'carries out a command from another device',
  renderDeviceControl: 'draws the device picker',
  transferPlaybackToDevice: 'hands playback to another device',
  parentTrackPayload: 'a track as the host\'s messages carry it',
  musicConnectTrackPayload: 'a track as the cross-device messages carry it',
  canonicalConnectStreamUrl: 'a stream address as the other devices can play it',
  musicConnectTrackFromWire: 'a track record from a cross-device message',
  applyMirroredPlayerState: 'shows the state of the player the page mirrors',
  mergePlayableQueue: 'the mirrored queue merged with playable copies',
  expectParentTrack: 'waits for the mirrored player to report a track',
  clearExpectedParentTrack: 'stops waiting for the mirrored player\'s track',
  musicConnect: 'the cross-device connection\'s record',
  mirroredPlayer: 'the record of the player the page mirrors',

  // host delegation (host/)
  sendParentPlayback: 'sends a playback message to the host; true when a host took it',
  playThroughParent: 'plays a track in the host; true when a host took it',
  sendParentQueueUpdate: 'sends the queue to the host',
});

export function isPageOperation(name) {
  return Object.hasOwn(PAGE_OPERATIONS, name);
}
