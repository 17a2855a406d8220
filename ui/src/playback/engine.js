// The playback engine: a chosen track and its list become sound in the page's
// one audio element (or go to the host player when the page is delegated).
// This is the road a play request takes: the queue built for it, a catalogue
// entry resolved to a copy, the stream's address, the start, and the next
// track when one ends. What hangs off the road lives beside it: the fallback
// from a broken cached copy (cached-copy.js), the wait for a sound output
// (sound-output.js), the neighbours' pre-load (neighbour-preload.js), the
// lasting warm-up (warm-up.js), the player bar's controls (transport.js) and
// the system's (media-session.js).
//
// Every step that awaits takes the number of its request first and ends
// silently when a newer request has begun (playRequestSequence) or the queue
// it read was replaced (queueBuildSequence); the pre-load keeps its own
// number (preloadSequence).
import {
  isSameTrack, logicalTrackKey, needsResolution, wireTrackId, uniqueQueue, withSmartFlag,
} from '../core/tracks.js';
import { setButtonIcon } from '../page/icons.js';
import { redrawWhenShown } from '../page/hidden-redraw.js';
import { isAudioOutputError } from './output-loss.js';
import { createSoundOutput } from './sound-output.js';
import { isAbortError } from './element-load.js';
import { createCachedCopyFallback } from './cached-copy.js';
import { createNeighbourPreload, preloadIndices, isMetadataOnlyConnection } from './neighbour-preload.js';
import { createWarmUp } from './warm-up.js';
import { createTransport } from './transport.js';
import { createMediaSession } from './media-session.js';
import { TEXTS } from './texts.js';
import { TAKEOVER_MS, PUBLISH_INTERVAL_MS, HOST_TRACK_WAIT_MS } from '../core/timing.js';

// The queue's rules that the queue's tests reach through the engine.
export { withSmartFlag, preloadIndices, isMetadataOnlyConnection };

export const SWITCH_FADE_MS = 150;

// watchPlaying(audio, onStall): calls onStall when a playing element stops
// moving (see playing-watch.js); by default nothing watches.
export function createPlaybackEngine({
  state,
  refs,
  hooks,
  media,
  fades,
  delegated = false,
  win = globalThis.window,
  doc = globalThis.document,
  watchPlaying = () => {},
}) {
  const audio = refs.audio;
  // The request that is still preparing its start (resolving, or awaiting its
  // stream address). Until its address is on the element, the element still
  // holds the previous song: resuming it then would play that song under the
  // new title.
  let preparingRequest = 0;

  const { scheduleQueueWindowPreload, preloadQueueWindow } = createNeighbourPreload({ state, hooks, media, win });
  const { warmPersistentMedia } = createWarmUp({ media, win });

  const preparing = () => preparingRequest !== 0 && preparingRequest === state.playRequestSequence;
  const toast = (message) => hooks.showToast(message, 'error');
  const remoteActive = () => Boolean(hooks.musicConnectRemoteActive());
  const mirroredPlayer = () => hooks.mirroredPlayer() || { active: false, isPlaying: false };

  // While no sound output is open the track waits at its place (see sound-output.js).
  const output = createSoundOutput({
    state, audio, media, fades, hooks, win, delegated, preparing, updatePlayer, recover, afterStart,
    scheduleQueueWindowPreload,
  });

  // The recovery reports its own failures; nothing of it may escape as a rejection.
  const recoverWithSearch = (track, options) => Promise.resolve()
    .then(() => hooks.recoverStream(track, options))
    .catch(() => {});
  // A broken cached copy needs no other copy: the service's stream of the same
  // track takes its place (see cached-copy.js).
  const { fallBackFromCachedCopy, runningFallback } = createCachedCopyFallback({
    state, audio, media, fades, win, delegated, cancelRecoveries, outputLost: output.lost, recoverWithSearch,
  });
  function recover(track, options) {
    if (output.lost()) return Promise.resolve();
    return fallBackFromCachedCopy(track, options?.position) ?? recoverWithSearch(track, options);
  }
  // The error road: the current stream broke (an error of the element, or a
  // playing element that stopped moving); another copy goes on from where it stopped.
  const streamBroke = () => {
    if (state.current) recover(state.current, { position: Number(audio.currentTime) || 0 });
  };

  function isPlaying() {
    if (!state.current) return false;
    if (delegated || remoteActive()) return Boolean(mirroredPlayer().isPlaying);
    return !audio.paused && !output.lost();
  }

  // Cards and rows mark themselves when they are made (renderers), so the
  // document is scanned only when the track the bar names changes (again:
  // it changed while the window was hidden): a redraw for a play or pause
  // event, a favourite or a view change leaves the marks as they are.
  let markedTrackId;
  function markPlayingItems(id, { again = false } = {}) {
    if (id === markedTrackId && !again) return;
    markedTrackId = id;
    for (const node of doc.querySelectorAll('.track-card, .track-row')) {
      node.classList.toggle('playing', id !== null && node.dataset.trackId === id);
    }
  }

  // The bar names the current track; once a request ends with none (a
  // catalogue entry with no copy), it goes on naming the last one it drew.
  // While the window is hidden the drawing waits until it shows, so each
  // redraw asked for notes the track it names: the one drawing on showing
  // ends where drawing at every change would have ended, on the last track
  // named, with its marks made again if another was named meanwhile (rows
  // made while hidden are marked for the track of their moment). A newly
  // named track's timeline starts at once: the slider keeps its own order of
  // what came while hidden.
  let namedTrackId;
  let unseenTrack = null;
  let renamed = false;
  const drawWhenShown = redrawWhenShown(drawPlayer, doc);
  function updatePlayer() {
    const current = state.current;
    if (current) {
      const id = wireTrackId(current);
      if (id !== namedTrackId) {
        renamed = true;
        hooks.showTrackTimeline(current);
      }
      namedTrackId = id;
      unseenTrack = current;
    }
    drawWhenShown();
  }

  function drawPlayer() {
    const current = state.current;
    refs.player.classList.toggle('smart-recommendation', Boolean(current?.smartRecommendation));
    const playing = isPlaying();
    refs.player.classList.toggle('is-playing', playing);
    setButtonIcon(refs.playButton, playing ? 'pause' : 'play');
    refs.playButton.setAttribute('aria-label', playing ? TEXTS.pause : TEXTS.play);
    const track = current ?? unseenTrack;
    const again = renamed;
    unseenTrack = null;
    renamed = false;
    if (!track) return;
    const id = wireTrackId(track);
    refs.playerTitle.textContent = track.title ?? '';
    refs.playerTitle.setAttribute('data-no-i18n', '');
    refs.playerArtist.textContent = track.artist ?? '';
    refs.playerArtist.setAttribute('data-no-i18n', '');
    media.setCover(refs.playerCover, track.coverUrl, track);
    const favorite = Boolean(hooks.isFavorite(track));
    refs.playerFavorite.disabled = false;
    refs.playerFavorite.classList.toggle('active', favorite);
    refs.playerFavorite.setAttribute('aria-label', favorite ? TEXTS.favoriteRemove : TEXTS.favoriteAdd);
    markPlayingItems(id, { again });
  }

  const positionOf = (queue, track) => {
    const index = queue.findIndex((entry) => isSameTrack(entry, track));
    return index >= 0 ? index : 0;
  };

  function buildQueue(track, queue, discoveryGenres) {
    state.queueBuildSequence += 1;
    const build = state.queueBuildSequence;
    state.baseQueue = uniqueQueue(queue);
    state.queueDiscoveryGenres = Array.isArray(discoveryGenres) ? discoveryGenres : [];
    state.discoverySeenArtists = new Set();
    state.discoveryRetryAfter = 0;
    const smart = state.shuffleMode === 'smart';
    if (smart) {
      if (state.view === 'favorites') state.smartCollectionKey = 'favorites';
      else if (state.view === 'playlist') state.smartCollectionKey = `playlist:${state.currentPlaylist?.id ?? ''}`;
      else state.smartCollectionKey = '';
    }
    state.continuousQueueEnabled = !smart;
    state.continuousQueueGeneration += 1;
    if (smart) {
      const built = hooks.immediateSmartQueue(state.baseQueue, track);
      state.smartQueuedKeys = new Set(built.map(logicalTrackKey));
      return { queue: built, smartBuild: build };
    }
    return { queue: hooks.continuousBootstrapQueue(queue, track), smartBuild: null };
  }

  function afterStart(track, { local }) {
    hooks.recordHistory(track, local ? undefined : { remote: false });
    warmPersistentMedia(track);
    hooks.publishMusicConnectState({ claim: true, force: true });
    scheduleQueueWindowPreload(0);
    hooks.scheduleContinuousQueueExpansion(0);
  }

  function startEnrichment(build) {
    if (build === null) return;
    Promise.resolve()
      .then(() => hooks.enrichSmartQueue(build))
      .catch(() => {});
  }

  // The same track again: toggle it.
  async function toggleSameTrack(track) {
    if (delegated) {
      const parent = mirroredPlayer();
      if (parent.active) {
        hooks.sendParentPlayback('toggle');
        parent.isPlaying = !parent.isPlaying;
      } else {
        hooks.playThroughParent(track, state.queue);
      }
      updatePlayer();
      return;
    }
    if (output.waiting()) {
      output.playOnceBack();
      return;
    }
    if (audio.paused) {
      if (!audio.getAttribute('src')) {
        toast(TEXTS.resumeFailed);
        return;
      }
      try {
        await fades.playAudioWithFade();
      } catch {
        toast(TEXTS.resumeFailed);
      }
    } else {
      await fades.pauseAudioWithFade();
    }
  }

  // Another device was playing: a choice made here takes playback over.
  function takeOverFromOtherDevice() {
    if (!remoteActive()) return false;
    const connect = hooks.musicConnect();
    if (connect) {
      connect.remote = false;
      connect.takeoverUntil = Date.now() + TAKEOVER_MS;
    }
    return true;
  }

  // A track with its own address needs nothing from the fade-out or the
  // queue to ask for its stream: the shell's cache lookup runs while the
  // previous song fades. A catalogue entry has no address before it is
  // resolved; its lookup waits for the copy.
  function requestEarlyStreamUrl(track) {
    if (delegated || needsResolution(track)) return null;
    const source = Promise.resolve().then(() => media.playbackStreamUrl(track));
    // A request that goes stale before it reads the answer drops it.
    source.catch(() => {});
    return source;
  }

  // Recoveries in flight belong to the previous song.
  function cancelRecoveries() {
    state.recoverySequence += 1;
    state.recovering = false;
    refs.player.classList.remove('is-resolving');
  }

  // The list as given, or the one built for the shuffle mode.
  function queueFor(track, list, { keepOrder, discoveryGenres }) {
    if (keepOrder) return { queue: list.slice(), smartBuild: null };
    const built = buildQueue(track, list, discoveryGenres);
    const queue = state.shuffleMode === 'smart'
      ? built.queue.slice()
      : hooks.preparedQueue(built.queue, track, state.shuffleMode);
    return { queue, smartBuild: built.smartBuild };
  }

  function setCurrent(track, queue) {
    state.current = track;
    state.queue = queue.length ? queue : [track];
    state.queueIndex = positionOf(state.queue, track);
  }

  // The previous song stops while a copy of the new one is looked for.
  function stopForResolution() {
    if (delegated) {
      const parent = mirroredPlayer();
      if (parent.active && parent.isPlaying) {
        hooks.sendParentPlayback('toggle');
        parent.isPlaying = false;
      }
    } else if (!audio.paused) {
      audio.pause();
    }
  }

  // A catalogue entry shows as current while a playable copy is looked for.
  // Answers the copy and the queue that holds it, or null when none was found
  // or a newer request has begun.
  async function resolveCatalogEntry(requested, queue, stale) {
    stopForResolution();
    setCurrent(requested, queue);
    refs.player.classList.add('is-resolving');
    updatePlayer();

    let copy = null;
    try {
      copy = await hooks.resolveCatalogTrack(requested);
    } catch {
      // A failed search ends like an empty one.
      copy = null;
    }
    if (stale()) return null;
    refs.player.classList.remove('is-resolving');
    if (!copy || state.current !== requested) {
      if (state.current === requested) state.current = null;
      hooks.clearExpectedParentTrack(requested);
      toast(TEXTS.notFound);
      updatePlayer();
      return null;
    }
    const copyQueue = queue.map((entry) => (
      isSameTrack(entry, requested) ? withSmartFlag(copy, entry.smartRecommendation) : entry));
    // The copy may name the song differently; the favourite is the requested one's.
    hooks.hydrateFavorite(requested, copy);
    return { track: withSmartFlag(copy, requested.smartRecommendation), queue: copyQueue };
  }

  function playOnHost(playable, smartBuild) {
    if (!hooks.playThroughParent(playable, state.queue)) {
      hooks.clearExpectedParentTrack(playable);
      toast(TEXTS.hostRefused);
      return;
    }
    updatePlayer();
    afterStart(playable, { local: false });
    startEnrichment(smartBuild);
  }

  // The stream address (the desktop cache's copy when it has one) as
  // { source }, or null when there is none to play.
  async function streamAddressOf(playable, earlySource, stale) {
    try {
      return { source: await (earlySource ?? media.playbackStreamUrl(playable)) };
    } catch {
      if (stale()) return null;
      // An address the page does not accept: nothing plays, and the element
      // lets go of the previous song so that the play button cannot resume
      // it under this track's title.
      audio.removeAttribute('src');
      audio.load();
      toast(TEXTS.hostRefused);
      updatePlayer();
      return null;
    }
  }

  async function playLocally(playable, { sequence, stale, earlySource, smartBuild }) {
    const address = await streamAddressOf(playable, earlySource, stale);
    if (!address || stale()) return;
    // Started now, it would play into nothing: it starts once sound can come out.
    if (output.holdStart(playable, sequence)) return;
    // Setting the source starts the element's load algorithm; a load()
    // after it would tear that load down and start it again.
    audio.src = address.source;
    preparingRequest = 0;
    updatePlayer();
    await startLocalPlayback(playable, stale, smartBuild);
  }

  // A refused start tries a fresh copy of the stream.
  async function startLocalPlayback(playable, stale, smartBuild) {
    const start = fades.playAudioWithFade();
    startEnrichment(smartBuild);
    try {
      await start;
    } catch (error) {
      if (stale() || !isSameTrack(state.current, playable) || output.lost()) return;
      // A refused cached copy: the service's stream is this start. The
      // element's error may have switched to it first, which aborts this start.
      const fallback = isAbortError(error) ? runningFallback(playable) : fallBackFromCachedCopy(playable);
      if (fallback) {
        if ((await fallback) && !stale()) afterStart(playable, { local: true });
        return;
      }
      if (isAbortError(error)) return;
      toast(TEXTS.startFailed);
      await recover(playable);
      return;
    }
    if (stale()) return;
    afterStart(playable, { local: true });
  }

  async function playTrack(track, queue = [track], { keepOrder = false, discoveryGenres = [], forcePlay = false } = {}) {
    if (!track) return;
    const list = Array.isArray(queue) ? queue.filter(Boolean) : [];
    const tookOver = takeOverFromOtherDevice();
    if (!forcePlay && !tookOver && isSameTrack(track, state.current)) {
      // Ignored while that track is still being prepared.
      if (!preparing()) await toggleSameTrack(track);
      return;
    }

    state.playRequestSequence += 1;
    const sequence = state.playRequestSequence;
    const stale = () => sequence !== state.playRequestSequence;
    preparingRequest = sequence;
    const earlySource = requestEarlyStreamUrl(track);
    try {
      if (!delegated && !audio.paused) {
        await fades.pauseAudioWithFade(SWITCH_FADE_MS, { keepSilent: true });
        if (stale()) return;
      }
      cancelRecoveries();
      if (delegated) hooks.expectParentTrack(track, HOST_TRACK_WAIT_MS);
      const { queue: nextQueue, smartBuild } = queueFor(track, list, { keepOrder, discoveryGenres });

      let playable = track;
      let playableQueue = nextQueue;
      if (needsResolution(track)) {
        const resolved = await resolveCatalogEntry(track, nextQueue, stale);
        if (!resolved) return;
        ({ track: playable, queue: playableQueue } = resolved);
      }
      if (stale()) return;
      setCurrent(playable, playableQueue);
      state.recovering = false;

      if (delegated) playOnHost(playable, smartBuild);
      else await playLocally(playable, { sequence, stale, earlySource, smartBuild });
    } finally {
      if (preparingRequest === sequence) preparingRequest = 0;
    }
  }

  async function moveQueue(direction, { natural = false } = {}) {
    if (!state.queue.length) return;
    if (natural && state.repeat === 'one') {
      if (delegated) return;
      audio.currentTime = 0;
      try {
        await fades.playAudioWithFade();
      } catch {
        if (state.current) recover(state.current);
      }
      return;
    }
    const request = state.playRequestSequence;
    const build = state.queueBuildSequence;
    let target = state.queueIndex + direction;
    if (target >= state.queue.length && state.repeat !== 'all') {
      try {
        await hooks.extendContinuousQueue({ force: true });
      } catch {
        // an extension that fails leaves the queue as it was
      }
      // A newer request or a new queue has taken over meanwhile.
      if (request !== state.playRequestSequence || build !== state.queueBuildSequence) return;
      target = state.queueIndex + direction;
    }
    const length = state.queue.length;
    if (target < 0 || target >= length) {
      if (state.repeat !== 'all') {
        if (natural) updatePlayer();
        return;
      }
      target = ((target % length) + length) % length;
    }
    playTrack(state.queue[target], state.queue, { keepOrder: true });
  }

  // The player bar's controls (transport.js) and the system's (media-session.js).
  const { bindTransport } = createTransport({
    state, refs, hooks, audio, fades, delegated, output, preparing, recover, playTrack, moveQueue,
    remoteActive, mirroredPlayer, toast,
  });
  const { setMediaSessionMetadata, bindMediaSession } = createMediaSession({
    state, audio, media, fades, win, delegated, output, preparing, moveQueue,
  });

  function bindAudioEvents() {
    let lastPositionPublish = -Infinity;
    audio.addEventListener('play', () => {
      updatePlayer();
      hooks.publishMusicConnectState({ claim: true, force: true });
      setMediaSessionMetadata();
    });
    audio.addEventListener('pause', () => {
      updatePlayer();
      hooks.publishMusicConnectState({ force: true });
    });
    audio.addEventListener('ended', () => {
      moveQueue(1, { natural: true });
    });
    audio.addEventListener('error', () => {
      // A lost sound output is no broken stream: the listener's place waits for the output.
      if (!delegated && state.current && isAudioOutputError(audio.error)) output.lose();
      else streamBroke();
    });
    watchPlaying(audio, streamBroke);
    output.watch();
    audio.addEventListener('timeupdate', () => {
      output.notePosition();
      if (state.queue.length && state.queueIndex >= state.queue.length - 4) {
        Promise.resolve()
          .then(() => hooks.extendContinuousQueue())
          .catch(() => {});
      }
      const now = Date.now();
      if (now - lastPositionPublish >= PUBLISH_INTERVAL_MS) {
        lastPositionPublish = now;
        hooks.publishMusicConnectState({});
      }
    });
  }

  return {
    playTrack,
    moveQueue,
    scheduleQueueWindowPreload,
    preloadQueueWindow,
    warmPersistentMedia,
    updatePlayer,
    isSameTrack,
    keptPlaybackPosition: output.keptPlaybackPosition,
    bindAudioEvents,
    bindTransport,
    bindMediaSession,
    isPreparing: preparing,
  };
}
