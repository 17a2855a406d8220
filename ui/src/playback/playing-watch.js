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
//
// An element can also stop moving with the stream in hand: on a busy machine
// the engine's pipeline at times never resumes after a seek, "waiting" or
// even ready, with the data far past its position already buffered. Another
// copy of the stream would only cost a download (and a cached file played
// from disk would be dropped for the network); a seek makes the engine start
// its pipeline again. A seek to the very place is none (the element answers it
// at once without the engine), so it goes a moment back. An element frozen
// with data ahead is sent back once, early, and only a freeze that outlasts
// that goes to the error road. It is sent back again only once it has played
// on past where it froze, or has another stream: the position an engine
// reports after a seek, and the "playing" event a seek may bring, are no sign
// that it plays.
import { START_POLL_MS, START_STALL_MS, bufferedEnd } from './start-watch.js';

export const PLAYING_STALL_MS = START_STALL_MS;
export const PLAYING_NUDGE_MS = 2000;
// Data ahead of the position that a cut stream would have played out.
const DATA_AHEAD_S = 1;
const NUDGE_BACK_S = 0.1;
const PLAYED_ON_S = 0.5;

// timers: setTimeout/clearTimeout; now: a clock in ms.
export function createPlayingWatch({
  timers = globalThis, now = () => Date.now(), stallMs = PLAYING_STALL_MS, nudgeMs = PLAYING_NUDGE_MS, pollMs = START_POLL_MS,
} = {}) {
  // Watches `audio` for good; onStall runs once per stall.
  return function watchPlaying(audio, onStall) {
    let timer = null;
    let last = null;
    let idleSince = null;
    let arrived = false;
    // Where the element froze when it was last sent back, null before.
    let nudgedAt = null;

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
      if (nudgedAt !== null && seen.time > nudgedAt + PLAYED_ON_S) nudgedAt = null;
      if (moved) {
        idleSince = null;
      } else {
        idleSince ??= now();
        const idle = now() - idleSince;
        if (nudgedAt === null && idle >= nudgeMs && seen.buffered - seen.time >= DATA_AHEAD_S) {
          nudgedAt = seen.time;
          // The freeze is counted anew from the nudge, and the nudge's own
          // move of the position is none of the element's.
          idleSince = now();
          // At the very start there is nothing behind: a moment on, then.
          const to = seen.time >= NUDGE_BACK_S ? seen.time - NUDGE_BACK_S : seen.time + NUDGE_BACK_S;
          audio.currentTime = to;
          last = { ...seen, time: Number(audio.currentTime) || to };
        } else if (idle >= stallMs) {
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
    audio.addEventListener('emptied', () => {
      nudgedAt = null;
    });
    audio.addEventListener('progress', () => {
      arrived = true;
    });
  };
}
