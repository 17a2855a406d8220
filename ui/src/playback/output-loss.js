// Sound that outlives the sound server. When the desktop's sound server ends
// (a restart, a crash, a device change), the web engine's audio element fails
// with a media error that names the server's calls; its stream is fine. A
// stream recovery or any new start then would play into nothing: the engine
// picks a sink that discards the sound while the server is away, and keeps it.
// So the player lets go of every media element, shows the track stopped at
// its place, and asks the shell whether an audio output opens again; once it
// does, the same track starts again where it was.

export const OUTPUT_RETRY_MS = 1000;

// The engine's sound-server and device failures, as opposed to a network or
// decoding failure of the stream: "pa_stream_writable_size() failed:
// Connection terminated" (playing when the server went), "Disconnected:
// Connection terminated" (paused then, played after), "Could not open audio
// device for playback.", "Error outputting to audio device. The device has
// been disconnected."
const OUTPUT_FAILURE = /\bpa_[a-z_]+\(\) failed\b|(?:^|: )Disconnected: |\baudio device\b/i;

export function isAudioOutputError(error) {
  if (!error) return false;
  return OUTPUT_FAILURE.test(String(error.message ?? ''));
}

// One wait for the output to come back. `place` is what plays then: the
// track, the position, and the play request it belongs to; a play request
// made meanwhile moves the place instead of starting the element.
//   available(): resolves true once an audio output opens (the shell's probe)
//   resume(place): starts the place again
export function createOutputWait({ available, resume, timers = globalThis, retryMs = OUTPUT_RETRY_MS }) {
  let waiting = null;

  function stop() {
    if (waiting?.timer != null) timers.clearTimeout(waiting.timer);
    waiting = null;
  }

  async function attempt(wait) {
    wait.timer = null;
    wait.asking = true;
    let open = false;
    try {
      open = (await available()) === true;
    } catch {
      open = false;
    }
    wait.asking = false;
    if (waiting !== wait) return;
    if (!open) {
      wait.timer = timers.setTimeout(() => attempt(wait), retryMs);
      return;
    }
    waiting = null;
    resume(wait.place);
  }

  return {
    get active() {
      return waiting !== null;
    },
    get place() {
      return waiting?.place ?? null;
    },
    // Starts waiting (or goes on waiting) for the place.
    begin(place) {
      if (waiting) {
        waiting.place = place;
        return;
      }
      waiting = { place, timer: null, asking: false };
      const wait = waiting;
      wait.timer = timers.setTimeout(() => attempt(wait), retryMs);
    },
    move(place) {
      if (waiting) waiting.place = place;
    },
    // Asks at once instead of at the next round (the listener pressed play).
    now() {
      const wait = waiting;
      if (!wait || wait.asking) return;
      if (wait.timer != null) timers.clearTimeout(wait.timer);
      attempt(wait);
    },
    stop,
  };
}
