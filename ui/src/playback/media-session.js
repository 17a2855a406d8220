// The system's media controls (the Media Session): the track's title, artist
// and cover for the desktop's player widget and media keys, and their play,
// pause, previous and next. Play from there only resumes what is loaded, or
// waits with the track for the sound output; a delegated page leaves the
// controls to its host.

// state, audio, fades, win: the engine's; media: safeImageUrl; output: the
// sound output (see sound-output.js); preparing(): whether a start is still
// being prepared; moveQueue(direction): the engine's road to a neighbour.
export function createMediaSession({ state, audio, media, fades, win, delegated, output, preparing, moveQueue }) {
  function setMediaSessionMetadata() {
    const session = win.navigator?.mediaSession;
    const current = state.current;
    if (delegated || !session || !current || typeof win.MediaMetadata !== 'function') return;
    try {
      session.metadata = new win.MediaMetadata({
        title: current.title ?? '',
        artist: current.artist ?? '',
        // Without a track the rules answer the application icon, not a drawn cover.
        artwork: [{ src: media.safeImageUrl(current.coverUrl) }],
      });
    } catch {
      // metadata are a courtesy to the system
    }
  }

  function bindMediaSession() {
    const session = win.navigator?.mediaSession;
    if (delegated || !session) return;
    const actions = {
      play: () => {
        if (output.waiting()) output.playOnceBack();
        else if (!preparing() && audio.paused && audio.getAttribute('src')) fades.playAudioWithFade().catch(() => {});
      },
      pause: () => fades.pauseAudioWithFade(),
      previoustrack: () => moveQueue(-1),
      nexttrack: () => moveQueue(1),
    };
    for (const [action, handler] of Object.entries(actions)) {
      try {
        session.setActionHandler(action, handler);
      } catch {
        // an action the browser does not know is skipped
      }
    }
  }

  return { setMediaSessionMetadata, bindMediaSession };
}
