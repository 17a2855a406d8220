// Start-up of the playback road: media functions and caches, gain ramps and
// volume, the engine with its audio events and transport controls, and the
// track renderers with the artist view. The operations are provided to the
// page registry by name so that every other module reaches them there.
import { pageRegistry } from '../core/registry.js';
import { refs } from '../core/refs.js';
import { state } from '../core/state.js';
import { DELEGATED } from '../core/env.js';
import * as media from './media.js';
import { createFades, createStepScheduler } from './fades.js';
import { createStartWatch } from './start-watch.js';
import { createPlayingWatch } from './playing-watch.js';
import { createVolume } from './volume.js';
import { createHooks } from './hooks.js';
import { createPlaybackEngine } from './engine.js';
import { createTrackRenderers } from '../tracks/renderers.js';
import { createArtistView } from '../tracks/artist.js';

let engine = null;

// Start-up, in bindElementsAndCaches: the caches and the cover and stream address rules.
export function initPlaybackCaches(win = window, doc = document) {
  media.initPlaybackMedia({
    window: win,
    document: doc,
    current: () => state.current,
    playerCoverElement: () => refs.playerCover,
  });
}

// Start-up, in bindControls: bindings of the player bar, the audio element and the
// artist view; the stored volume applied.
export function initPlayback(win = window, doc = document, registry = pageRegistry) {
  const hooks = createHooks(registry);
  const audio = refs.audio;
  const fades = createFades({
    audio,
    state,
    volumeBar: refs.volumeBar,
    nextStep: createStepScheduler({ win, doc }),
    now: () => win.performance.now(),
    watchStart: createStartWatch({ timers: win, now: () => win.performance.now() }),
    doc,
  });
  const volume = createVolume({ audio, state, refs, hooks, delegated: DELEGATED });
  const mediaApi = {
    setCover: media.setCover,
    safeImageUrl: media.safeImageUrl,
    safeStreamUrl: media.safeStreamUrl,
    playbackStreamUrl: media.playbackStreamUrl,
    cachedCopyAt: media.cachedCopyAt,
    caches: media.playbackCaches,
  };
  engine = createPlaybackEngine({
    state,
    refs,
    hooks,
    media: mediaApi,
    fades,
    delegated: DELEGATED,
    win,
    doc,
    watchPlaying: createPlayingWatch({ timers: win, now: () => win.performance.now() }),
  });

  // The renderers and the artist view reach the engine and each other late,
  // through the registry, like every other module does.
  const late = (name) => (...args) => registry.call(name, ...args);
  const renderers = createTrackRenderers({
    state,
    audio,
    doc,
    hooks: {
      playTrack: late('playTrack'),
      openArtist: late('openArtist'),
      setCover: media.setCover,
      isFavorite: hooks.isFavorite,
      toggleFavorite: hooks.toggleFavorite,
      openPlaylistPicker: hooks.openPlaylistPicker,
      removeTrackFromCurrentPlaylist: hooks.removeTrackFromCurrentPlaylist,
    },
  });
  const artistView = createArtistView({
    state,
    refs,
    renderers,
    doc,
    hooks: { setView: hooks.setView, setCover: media.setCover },
  });

  registry.provide({
    // covers, stream addresses
    missingCover: media.missingCover,
    isBrandPlaceholderCover: media.isBrandPlaceholderCover,
    playerPath: media.playerPath,
    safeImageUrl: media.safeImageUrl,
    setCover: media.setCover,
    hydrateTrackCover: media.hydrateTrackCover,
    updateTrackCoverNodes: media.updateTrackCoverNodes,
    runWithConcurrency: media.runWithConcurrency,
    safeStreamUrl: media.safeStreamUrl,
    playbackStreamUrl: media.playbackStreamUrl,
    // engine
    playTrack: engine.playTrack,
    moveQueue: engine.moveQueue,
    scheduleQueueWindowPreload: engine.scheduleQueueWindowPreload,
    preloadQueueWindow: engine.preloadQueueWindow,
    warmPersistentMedia: engine.warmPersistentMedia,
    updatePlayer: engine.updatePlayer,
    isSameTrack: engine.isSameTrack,
    keptPlaybackPosition: engine.keptPlaybackPosition,
    // gain ramps and volume
    fadeAudioGain: fades.fadeAudioGain,
    pauseAudioWithFade: fades.pauseAudioWithFade,
    playAudioWithFade: fades.playAudioWithFade,
    preferredAudioGain: fades.preferredAudioGain,
    applyVolumeLevel: volume.applyVolumeLevel,
    // track renderers and the artist view
    artistButton: renderers.artistButton,
    playlistActionButton: renderers.playlistActionButton,
    cardForTrack: renderers.cardForTrack,
    rowForTrack: renderers.rowForTrack,
    renderCards: renderers.renderCards,
    renderRows: renderers.renderRows,
    showInlineLoading: renderers.showInlineLoading,
    openArtist: artistView.openArtist,
    renderArtistAlbums: artistView.renderArtistAlbums,
    openAlbum: artistView.openAlbum,
    loadRemainingArtistTracks: artistView.loadRemainingArtistTracks,
  });

  engine.bindAudioEvents();
  engine.bindTransport({ openArtist: artistView.openArtist });
  artistView.bindArtistView();
  volume.applyStoredVolume();
  return engine;
}

// Start-up, after the host: the system media controls, unless delegated.
export function bindPlaybackMediaSession() {
  engine?.bindMediaSession();
}
