// The audio element's load as the playback modules meet it. Setting a new
// stream starts a load that takes its time: a position can be set only once
// the stream's metadata are known, and a start still pending when another
// load begins is aborted, which is no failure of the stream.

// A start given up because the element moved on to another load (or was
// paused), as opposed to a stream that failed.
export const isAbortError = (error) => error?.name === 'AbortError';

// Once a replacement stream's metadata are known, it goes on from where the
// broken one stopped (when it is that long).
export function seekWhenReady(audio, position) {
  const loaded = audio.src;
  const onReady = () => {
    audio.removeEventListener('loadedmetadata', onReady);
    audio.removeEventListener('error', onReady);
    // The element has moved on to another stream meanwhile.
    if (audio.src !== loaded) return;
    const duration = Number(audio.duration);
    if (!Number.isFinite(duration) || position < duration) audio.currentTime = position;
  };
  audio.addEventListener('loadedmetadata', onReady);
  audio.addEventListener('error', onReady);
}

// Resolves true once the element has its stream's metadata (a position can
// be set), false when its load ends otherwise.
export function metadataLoaded(audio) {
  if (audio.readyState >= 1) return Promise.resolve(true);
  return new Promise((resolve) => {
    const done = (value) => () => {
      audio.removeEventListener('loadedmetadata', onMetadata);
      audio.removeEventListener('error', onEnd);
      audio.removeEventListener('emptied', onEnd);
      resolve(value);
    };
    const onMetadata = done(true);
    const onEnd = done(false);
    audio.addEventListener('loadedmetadata', onMetadata);
    audio.addEventListener('error', onEnd);
    audio.addEventListener('emptied', onEnd);
  });
}
