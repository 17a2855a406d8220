// The application module's one record of mutable state. The entry creates it
// once at start (initState); modules of the application read the live `state`.
import { STORAGE, loadStored, loadStoredArray, readPlaybackModes } from './storage.js';

export let state = null;

export function createState({ embedded = false, storage } = {}) {
  // The embedded player keeps its library in the parent's account, not here.
  const library = (key) => (embedded ? [] : loadStoredArray(key, storage));
  const modes = readPlaybackModes(loadStored(STORAGE.playback, null, storage));
  const history = library(STORAGE.history);
  return {
    // page frame and views
    view: 'home',
    artistReturnView: 'home',
    artistSequence: 0,
    // playback engine
    current: null,
    queue: [],
    queueIndex: -1,
    preloadSequence: 0,
    playRequestSequence: 0,
    // search
    searchResults: [],
    currentQuery: '',
    eventSource: null,
    searchSequence: 0,
    smartCollectionActive: false,
    // queue modes and endless queues
    baseQueue: [],
    smartQueuedKeys: new Set(),
    smartCollectionKey: '',
    queueBuildSequence: 0,
    discoveryPage: 0,
    discoverySeenArtists: new Set(),
    queueDiscoveryGenres: [],
    discoveryRetryAfter: 0,
    continuousQueueEnabled: false,
    continuousQueueLoading: false,
    continuousQueueGeneration: 0,
    // home shelves
    recommendations: [],
    discoveryGroups: [],
    homeSections: { forYou: [], discovery: [], similar: [], mixes: [], stations: [], radar: [] },
    recommendationSequence: 0,
    recommendationWarmSequence: 0,
    recommendationController: null,
    recommendationPromise: null,
    // library and profile sync
    favorites: library(STORAGE.favorites),
    history,
    preferences: library(STORAGE.preferences),
    queries: library(STORAGE.queries),
    historyTotal: history.length,
    accountToken: '',
    accountUserId: null,
    accountLoaded: !embedded,
    profileSaveTimer: null,
    profileSaveChain: Promise.resolve(),
    // playlists
    playlists: library(STORAGE.playlists),
    currentPlaylist: null,
    pendingPlaylistTrack: null,
    editingPlaylist: null,
    playlistPreviewUrl: '',
    // playback modes, volume, fades and seeking
    shuffle: modes.shuffle,
    shuffleMode: modes.shuffleMode,
    repeat: modes.repeat,
    audioFadeSequence: 0,
    seeking: false,
    // cross-device playback
    pendingParentTrackKey: '',
    pendingParentTrackUntil: 0,
    // catalogue resolution and stream recovery
    recovering: false,
    recoverySequence: 0,
  };
}

export function initState(options) {
  state = createState(options);
  return state;
}
