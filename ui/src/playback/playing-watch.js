// A stream that breaks while playing. In the desktop's web engine a stream
// that the server cuts, or that stops sending and holds its connection, fires
// no error: the element stays unpaused, its position frozen, and the player
// shows a track playing that nobody hears. Such an element is handed to the
// error road once it has not moved for the bound.
//
// Movement is the position, the buffered end, or bytes arriving (the
// element's progress events): a slow stream that still delivers is left alone.
// The watch runs from the element's "playing" event until it pauses, ends,
// fails or loads another stream; the start before that is the start watch's.
import { START_POLL_MS, START_STALL_MS, bufferedEnd } from './start-watch.js';

export const PLAYING_STALL_MS = START_STALL_MS;

// timers: setTimeout/clearTimeout; now: a clock in ms.
export function createPlayingWatch({ timers = globalThis, now = () => Date.now(), stallMs = PLAYING_STALL_MS, pollMs = START_POLL_MS } = {}) {
  // Watches `audio` for good; onStall runs once per stall.
  return function watchPlaying(audio, onStall) {
    let timer = null;
    let last = null;
    let idleSince = null;
    let arrived = false;

    const stop = () => {
      if (timer !== null) timers.clearTimeout(timer);
      timer = null;
    };
    const check = () => {
      timer = null;
      if (audio.paused || audio.ended) return;
      const seen = { time: Number(audio.currentTime) || 0, buffered: bufferedEnd(audio) };
      const moved = arrived || seen.time !== last.time || seen.buffered !== last.buffered;
      arrived = false;
      last = seen;
      if (moved) idleSince = null;
      else {
        idleSince ??= now();
        if (now() - idleSince >= stallMs) {
          onStall();
          return;
        }
      }
      timer = timers.setTimeout(check, pollMs);
    };
    const start = () => {
      stop();
      last = { time: Number(audio.currentTime) || 0, buffered: bufferedEnd(audio) };
      idleSince = null;
      arrived = false;
      timer = timers.setTimeout(check, pollMs);
    };

    audio.addEventListener('playing', start);
    for (const type of ['pause', 'ended', 'error', 'emptied']) audio.addEventListener(type, stop);
    audio.addEventListener('progress', () => {
      arrived = true;
    });
  };
}
