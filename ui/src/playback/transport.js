// The player bar's controls. The play button has the most to decide: with
// no track it starts the mix, while another device plays it sends the press
// there, in a delegated page the host player takes it, and here it resumes or
// pauses the element, or, with nothing to resume (a refused address, failed
// streams, a recovery that hangs), asks for a fresh copy, since the listener
// asked to hear the track. Previous and next move the queue (or the other
// device's), the mix button builds and plays a mix, the artist's name opens
// the artist and the heart marks the favourite.
import { isAbortError } from './element-load.js';
import { TEXTS } from './texts.js';

// audio: the element; state, refs, hooks, fades: the engine's; output: the
// sound output (see sound-output.js); preparing(): whether a start is still
// being prepared; recover(track, options): another copy of the track;
// playTrack, moveQueue: the engine's road; remoteActive(): whether another
// device plays; mirroredPlayer(): the host player as the page mirrors it;
// toast(message): an error message.
export function createTransport({
  state, refs, hooks, audio, fades, delegated, output, preparing, recover, playTrack, moveQueue,
  remoteActive, mirroredPlayer, toast,
}) {
  function resumeOrPauseLocal() {
    if (preparing()) return;
    if (output.waiting()) {
      output.playOnceBack();
      return;
    }
    if (state.recovering) {
      // A recovery still waits (its request may hang while the network is
      // away): the listener asked, so a fresh one begins in its place.
      if (state.current) recover(state.current, { position: Number(audio.currentTime) || 0, retry: true });
      return;
    }
    if (!audio.getAttribute('src')) {
      // Nothing loaded (its address was refused, or its streams failed): a
      // fresh copy is the only way on, and the listener asked for it.
      if (state.current) recover(state.current, { retry: true });
      return;
    }
    if (audio.paused) {
      fades.playAudioWithFade().catch((error) => {
        if (state.current && !isAbortError(error)) recover(state.current, { position: Number(audio.currentTime) || 0, retry: true });
      });
    } else {
      fades.pauseAudioWithFade();
    }
  }

  function pressPlay() {
    if (!state.current) {
      refs.playMixButton.click();
      return;
    }
    if (remoteActive()) {
      hooks.musicConnectCommand('toggle');
      return;
    }
    if (delegated) {
      if (preparing()) return;
      if (mirroredPlayer().active) hooks.sendParentPlayback('toggle');
      else hooks.playThroughParent(state.current, state.queue);
      return;
    }
    resumeOrPauseLocal();
  }

  async function playMix() {
    const button = refs.playMixButton;
    if (button.disabled) return;
    button.disabled = true;
    try {
      if (!state.recommendations.length) await hooks.loadRecommendations({ showLoading: false });
      const recommendations = state.recommendations;
      if (recommendations.length) await playTrack(recommendations[0], recommendations, { forcePlay: true });
      else toast(TEXTS.mixFailed);
    } catch {
      toast(TEXTS.mixFailed);
    } finally {
      button.disabled = false;
    }
  }

  function bindTransport({ openArtist }) {
    refs.playButton.addEventListener('click', pressPlay);
    refs.prevButton.addEventListener('click', () => {
      if (remoteActive()) hooks.musicConnectCommand('previous');
      else moveQueue(-1);
    });
    refs.nextButton.addEventListener('click', () => {
      if (remoteActive()) hooks.musicConnectCommand('next');
      else moveQueue(1);
    });
    refs.playMixButton.addEventListener('click', () => {
      playMix();
    });
    refs.playerArtist.addEventListener('click', () => {
      if (state.current?.artist) openArtist(state.current.artist);
    });
    refs.playerFavorite.addEventListener('click', () => {
      if (state.current) hooks.toggleFavorite(state.current);
    });
  }

  return { bindTransport };
}
