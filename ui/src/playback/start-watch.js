// A start that never starts. In the desktop's web engine a stream that the
// server cuts before playback begins fires no error: the element stays
// unpaused with too little data, its play() never settles, and the player
// shows a track playing that nobody hears. Such a start is refused here the
// way a refused play() is, so the engine's recovery and failure texts follow.
//
// Only a start that has stopped moving is refused: while bytes still arrive
// (the element's progress events, its buffered end) or the position moves,
// the start is left alone, however slow it is. The element's network state
// is no help here: after the cut the engine goes on reporting "loading".

export const START_STALL_MS = 8000;
export const START_POLL_MS = 500;
const HAVE_FUTURE_DATA = 3;

export class StalledStartError extends Error {
  constructor() {
    super('The stream stopped before playback started');
    this.name = 'StalledStartError';
  }
}

// Where the element's buffered data ends, 0 while it has none.
export function bufferedEnd(audio) {
  try {
    const ranges = audio.buffered;
    return ranges && ranges.length ? ranges.end(ranges.length - 1) : 0;
  } catch {
    return 0;
  }
}

// What counts as movement: the position, the buffered end, or data enough to play.
function snapshot(audio) {
  return {
    time: Number(audio.currentTime) || 0,
    buffered: bufferedEnd(audio),
    ready: audio.readyState >= HAVE_FUTURE_DATA,
  };
}

// timers: setTimeout/clearTimeout; now: a clock in ms.
export function createStartWatch({ timers = globalThis, now = () => Date.now(), stallMs = START_STALL_MS, pollMs = START_POLL_MS } = {}) {
  // Settles as `started` does, or rejects with StalledStartError once the
  // start has made no progress for stallMs while no bytes arrived.
  return function watchStart(audio, started) {
    return new Promise((resolve, reject) => {
      let settled = false;
      let timer = null;
      let last = snapshot(audio);
      let idleSince = null;
      let arrived = false;
      const onProgress = () => {
        arrived = true;
      };
      audio.addEventListener?.('progress', onProgress);
      const finish = (fn, value) => {
        if (settled) return;
        settled = true;
        if (timer !== null) timers.clearTimeout(timer);
        audio.removeEventListener?.('progress', onProgress);
        fn(value);
      };
      const check = () => {
        timer = null;
        if (settled) return;
        const seen = snapshot(audio);
        const moved = arrived || seen.time !== last.time || seen.buffered !== last.buffered;
        arrived = false;
        last = seen;
        if (audio.paused || moved || seen.ready) {
          idleSince = null;
        } else {
          idleSince ??= now();
          if (now() - idleSince >= stallMs) {
            finish(reject, new StalledStartError());
            // Left as a refused start leaves it: paused, so the bar shows nothing playing.
            try {
              audio.pause();
            } catch {
              // the refusal stands either way
            }
            return;
          }
        }
        timer = timers.setTimeout(check, pollMs);
      };
      Promise.resolve(started).then((value) => finish(resolve, value), (error) => finish(reject, error));
      if (!settled) timer = timers.setTimeout(check, pollMs);
    });
  };
}
