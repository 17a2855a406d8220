// Stream recovery: when the current track's stream breaks, another copy of
// the same song (preferably from another provider) takes its place and
// playback goes on with it.
//
// One recovery runs at a time (state.recovering). A recovery gives up without
// a word once a newer recovery or play request has begun
// (state.recoverySequence, state.playRequestSequence) or the track is no
// longer current.
import { isSameTrack, logicalTrackKey } from '../core/tracks.js';
import { normalize, trackKey } from '../standalone/recommendations.js';
import { selectRecoveryCandidate } from '../standalone/player-url.js';
import { withSmartFlag } from '../playback/engine.js';
import { artistsAgree } from './matching.js';
import { text } from '../core/values.js';

export const RECOVERY_LIMIT = 12;
export const RECOVERY_FAILED = 'Не удалось обновить ссылку на трек';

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
export function createStreamRecovery({ state, audio, hooks, searchPlain, cache, delegated = false }) {
  return async function recoverStream(track) {
    if (state.recovering || !track || !isSameTrack(track, state.current)) return;
    state.recoverySequence += 1;
    const recovery = state.recoverySequence;
    const request = state.playRequestSequence;
    state.recovering = true;
    const overtaken = () => recovery !== state.recoverySequence || request !== state.playRequestSequence;

    try {
      const items = await searchPlain(`${text(track.artist)} ${text(track.title)}`.trim(), RECOVERY_LIMIT);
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

      if (delegated) {
        if (!hooks.playThroughParent(state.current, state.queue)) throw new Error('The host refused the track');
        hooks.updatePlayer();
        hooks.publishMusicConnectState({ claim: true, force: true });
      } else {
        const source = await hooks.playbackStreamUrl(state.current);
        if (overtaken()) return;
        audio.src = source;
        await hooks.playAudioWithFade();
      }
      if (recovery === state.recoverySequence) hooks.scheduleQueueWindowPreload(0);
    } catch (error) {
      if (overtaken() || error?.name === 'AbortError') return;
      hooks.showToast(RECOVERY_FAILED, 'error');
    } finally {
      if (recovery === state.recoverySequence) state.recovering = false;
    }
  };
}
