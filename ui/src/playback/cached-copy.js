// The fallback from a broken cached copy. The shell's cached copy of a track
// that the engine cannot play (broken on disk, or stored by an older build)
// would be answered again by every lookup, the recovery's included, and the
// track would never play again. The service's own stream of the track plays
// in its place, from where the copy stopped, and the shell drops the copy and
// fetches the track anew. Every road that meets the broken copy (the
// element's error, a refused start, a copy that stops moving) shares the one
// switch while it runs.
import { isSameTrack, storedTrack, wireTrackId } from '../core/tracks.js';
import { isAbortError, seekWhenReady } from './element-load.js';

// state: the page state (current, playRequestSequence); audio: the element;
// media: cachedCopyAt, which tells the shell's copy behind an address; fades:
// playAudioWithFade; win: the desktop bridge (NUVRAMusicDesktop);
// cancelRecoveries(): ends the recoveries in flight; outputLost(): whether the
// sound output is gone; recoverWithSearch(track, options): looks for another copy.
export function createCachedCopyFallback({
  state, audio, media, fades, win, delegated, cancelRecoveries, outputLost, recoverWithSearch,
}) {
  let copyFallback = null;

  // The service's address of the track when the element holds the shell's
  // copy of it instead, else ''.
  function serviceAddressInsteadOfCopy(track) {
    if (delegated || !track || !isSameTrack(track, state.current)) return '';
    const source = audio.getAttribute('src') ?? '';
    const copy = source ? media.cachedCopyAt?.(source) : null;
    return copy && copy.trackId === wireTrackId(track) ? copy.remote : '';
  }

  function runningFallback(track) {
    const running = copyFallback;
    if (!running?.pending || running.request !== state.playRequestSequence || !isSameTrack(running.track, track)) return null;
    return running.done;
  }

  function replaceCachedCopy(track, remote) {
    const bridge = win.NUVRAMusicDesktop;
    if (!bridge || typeof bridge.warmTrack !== 'function') return;
    try {
      const payload = { ...storedTrack(track), trackId: wireTrackId(track), url: remote };
      Promise.resolve(bridge.warmTrack(payload, { replace: true })).catch(() => {});
    } catch {
      // the copy is then left to the cache's pruning
    }
  }

  // Answers a promise of whether the service's stream started, or null when
  // the element holds no cached copy of the track.
  function fallBackFromCachedCopy(track, position = 0) {
    const running = runningFallback(track);
    if (running) return running;
    const remote = serviceAddressInsteadOfCopy(track);
    if (!remote) return null;
    const entry = { request: state.playRequestSequence, track, pending: true, done: null };
    copyFallback = entry;
    entry.done = playFromService(track, remote, Number(position) || 0, entry.request).finally(() => {
      entry.pending = false;
    });
    return entry.done;
  }

  async function playFromService(track, remote, position, request) {
    const stale = () => request !== state.playRequestSequence || !isSameTrack(state.current, track);
    // A recovery that was starting the broken copy gives way.
    cancelRecoveries();
    replaceCachedCopy(track, remote);
    audio.src = remote;
    if (position > 0) seekWhenReady(audio, position);
    try {
      await fades.playAudioWithFade();
    } catch (error) {
      // The service's stream fails as well: another copy is looked for.
      if (!stale() && !isAbortError(error) && !outputLost()) await recoverWithSearch(track, { position });
      return false;
    }
    return !stale();
  }

  return { fallBackFromCachedCopy, runningFallback };
}
