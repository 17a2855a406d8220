// Stream recovery: when the current track's stream breaks, another copy of
// the same song (preferably from another provider) takes its place and
// playback goes on with it.
//
// One recovery runs at a time (state.recovering). A recovery gives up without
// a word once a newer recovery or play request has begun
// (state.recoverySequence, state.playRequestSequence) or the track is no
// longer current.
//
// One recovery per start of a track: when the copy a recovery found breaks
// in its turn (or the same copy was found again), another recovery would only
// ask the service for the same stream, again and again. The start then ends
// in the failure message with the player stopped.
//
// Every request of a recovery ends within RECOVERY_REQUEST_TIMEOUT_MS: with
// the network gone a request may never be answered, and the listener would
// be told nothing for as long as it hangs. When the listener presses play
// during a recovery, that one is given up (its request with it) and a fresh
// one begins, rather than play waiting on a request that may never end.
import { isSameTrack, logicalTrackKey, withSmartFlag } from '../core/tracks.js';
import { normalize, trackKey } from '../algorithms/recommendations.js';
import { selectRecoveryCandidate } from '../algorithms/player-url.js';
import { seekWhenReady } from '../playback/element-load.js';
import { artistsAgree } from './matching.js';
import { HARD_LIMIT_MS } from './resolver.js';
import { text } from '../core/values.js';
import { withinTimeLimit } from '../core/time-limit.js';

export const RECOVERY_LIMIT = 12;
export const RECOVERY_FAILED = 'Не удалось обновить ссылку на трек';
// As long as the streamed search of a catalogue entry may take for its answer.
export const RECOVERY_REQUEST_TIMEOUT_MS = HARD_LIMIT_MS;

// A copy of the same song: the same song key, or the same title by the same
// lead artist (either naming the other's).
export function recoveryMatches(items, track) {
  const key = trackKey(track);
  const title = normalize(track?.title);
  return (Array.isArray(items) ? items : []).filter((item) => {
    if (!item || typeof item !== 'object') return false;
    if (trackKey(item) === key) return true;
    return normalize(item.title) === title && artistsAgree(item, track);
  });
}

// hooks: playbackStreamUrl, playAudioWithFade, playThroughParent, updatePlayer,
// publishMusicConnectState, scheduleQueueWindowPreload, showToast.
// searchPlain(query, limit, { signal }); timers: setTimeout/clearTimeout.
export function createStreamRecovery({
  state,
  audio,
  hooks,
  searchPlain,
  cache,
  delegated = false,
  timers = globalThis,
  requestTimeoutMs = RECOVERY_REQUEST_TIMEOUT_MS,
}) {
  // The recovery in flight: aborting it ends its request.
  let running = null;
  // The start whose one recovery has been used: its play request, the broken
  // track and the copy that replaced it, and whether it has ended in failure.
  let spent = null;
  const spentOn = (track) => spent !== null
    && spent.request === state.playRequestSequence
    && spent.tracks.some((t) => isSameTrack(t, track));

  // The failure path: the message, and nothing left playing or loading.
  function fail() {
    if (spent) spent.failed = true;
    if (!delegated) {
      audio.pause();
      audio.removeAttribute('src');
      audio.load();
    }
    hooks.updatePlayer();
    hooks.showToast(RECOVERY_FAILED, 'error');
  }

  // options: position (seconds) where the broken stream stopped; retry: the
  // listener asked for this start, so the start's recovery is there again,
  // and one still running gives way to it.
  return async function recoverStream(track, { position = 0, retry = false } = {}) {
    if (!track || !isSameTrack(track, state.current)) return;
    if (state.recovering && !retry) return;
    if (!retry && spentOn(track)) {
      if (!spent.failed) fail();
      return;
    }
    running?.abort(new DOMException('A newer recovery began', 'AbortError'));
    const controller = new AbortController();
    running = controller;
    state.recoverySequence += 1;
    const recovery = state.recoverySequence;
    const request = state.playRequestSequence;
    state.recovering = true;
    spent = { request, tracks: [track], failed: false };
    const overtaken = () => recovery !== state.recoverySequence || request !== state.playRequestSequence;
    const bounded = (send) => withinTimeLimit({ timers, ms: requestTimeoutMs, controller, message: 'Recovery request timed out', send });

    try {
      const query = `${text(track.artist)} ${text(track.title)}`.trim();
      const items = await bounded((signal) => searchPlain(query, RECOVERY_LIMIT, { signal }));
      const replacement = selectRecoveryCandidate(recoveryMatches(items, track), track, trackKey);
      if (!replacement) throw new Error('No other copy of the track');
      if (overtaken() || !isSameTrack(track, state.current)) return;

      const key = logicalTrackKey(track);
      cache.set(key, replacement);
      const queue = state.queue;
      for (let i = 0; i < queue.length; i += 1) {
        const entry = queue[i];
        if (entry && (isSameTrack(entry, track) || logicalTrackKey(entry) === key)) {
          queue[i] = withSmartFlag(replacement, entry.smartRecommendation);
        }
      }
      state.current = withSmartFlag(replacement, track.smartRecommendation);
      spent.tracks.push(state.current);

      if (delegated) {
        if (!hooks.playThroughParent(state.current, state.queue)) throw new Error('The host refused the track');
        hooks.updatePlayer();
        hooks.publishMusicConnectState({ claim: true, force: true });
      } else {
        const source = await bounded(() => hooks.playbackStreamUrl(state.current));
        if (overtaken()) return;
        audio.src = source;
        const at = Number(position);
        if (at > 0) seekWhenReady(audio, at);
        await hooks.playAudioWithFade();
      }
      if (recovery === state.recoverySequence) hooks.scheduleQueueWindowPreload(0);
    } catch (error) {
      if (overtaken() || error?.name === 'AbortError') return;
      fail();
    } finally {
      if (recovery === state.recoverySequence) state.recovering = false;
      if (running === controller) running = null;
    }
  };
}
