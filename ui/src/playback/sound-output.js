// The engine's side of a lost sound output (see output-loss.js for the wait
// itself). The element reports a failing output late and oddly: its position
// falls back to 0, at times before its error, and where no output opens at
// all it plays on into nothing without any error. So the place last heard is
// kept from the element's position reports, the shell is asked whether an
// output is open, and while none is, the track shows stopped at that place,
// every media element lets go of its stream, and a play pressed meanwhile
// waits; once an output opens the track starts again where it was.
import { isSameTrack } from '../core/tracks.js';
import { createOutputWait, isAudioOutputError } from './output-loss.js';
import { isAbortError, metadataLoaded } from './element-load.js';

// state: the page state (current, playRequestSequence); audio: the element;
// media: playbackStreamUrl and the page's caches; fades: playAudioWithFade;
// hooks: showPlaybackPosition; win: timers and the desktop bridge
// (NUVRAMusicDesktop); preparing(): whether a start is still being prepared;
// updatePlayer(): redraws the player bar; recover(track): another copy for a
// stream that fails; afterStart(track, { local }): what follows a track's
// first start; scheduleQueueWindowPreload(delay): the neighbours' pre-load.
export function createSoundOutput({
  state, audio, media, fades, hooks, win, delegated, preparing, updatePlayer, recover, afterStart,
  scheduleQueueWindowPreload,
}) {
  // The place last heard playing: an element whose sound output failed
  // reports its position as 0, at times in a position report before its error.
  let heard = { track: null, time: 0, src: '' };
  let seekedSinceReport = false;
  // The place the bar shows while no sound can come out, and until the
  // element is back at it: the element, let go of its stream, reports 0.
  let keptPlace = null;
  // The shell's last answer on the sound output: true, false, or null before
  // its first. Where none opens the engine still plays, into a sink that
  // discards the sound, and reports no failure: only this answer tells.
  let outputOpen = null;
  const outputWait = createOutputWait({ available: audioOutputAvailable, resume: resumeAfterOutputLoss, timers: win });
  // The sound output is gone, not the stream: a fresh copy of the stream
  // would change nothing, and the listener's place would be lost.
  const outputLost = () => !delegated && (outputWait.active || isAudioOutputError(audio.error));

  // Only the shell can tell whether sound would reach anyone: the element
  // itself plays on into nothing. A page without the desktop bridge (a
  // browser, which never reports such a failure) does not wait.
  const canAskForOutput = () => {
    const bridge = win.NUVRAMusicDesktop;
    return Boolean(bridge) && typeof bridge.audioOutputAvailable === 'function';
  };
  async function audioOutputAvailable() {
    if (!canAskForOutput()) return true;
    const open = (await win.NUVRAMusicDesktop.audioOutputAvailable()) === true;
    outputOpen = open;
    return open;
  }

  // The position the bar shows for the current track while a place is kept, or null.
  function keptPlaybackPosition() {
    if (!keptPlace || !isSameTrack(keptPlace.track, state.current)) return null;
    return keptPlace.position;
  }

  // Every media element of the page lets go of its stream: one that held the
  // lost output would keep the new one from opening, and one made while the
  // output is away would play into nothing for good.
  function releaseMedia() {
    audio.removeAttribute('src');
    audio.load();
    try {
      media.caches?.mediaPreloadCache?.clear();
    } catch {
      // the warm-ups are a courtesy
    }
  }

  function waitForOutput(place) {
    keptPlace = { track: place.track, position: place.position };
    outputWait.begin(place);
    releaseMedia();
    updatePlayer();
    hooks.showPlaybackPosition();
  }

  // A position report of the playing element. One that falls back on the
  // same stream without a seek is the sound output failing, not the listener's place.
  function hearPosition() {
    const time = Number(audio.currentTime) || 0;
    const src = audio.currentSrc;
    const fellBack = !seekedSinceReport && src === heard.src && isSameTrack(heard.track, state.current) && time < heard.time;
    seekedSinceReport = false;
    if (!fellBack) heard = { track: state.current, time, src };
  }

  function loseOutput() {
    const track = state.current;
    const position = isSameTrack(heard.track, track) ? heard.time : 0;
    // A paused track stays paused when the output is back.
    const play = !audio.paused || outputWait.place?.play === true;
    waitForOutput({ track, position, play, request: state.playRequestSequence });
  }

  // The first answer is costly (seconds), so it is asked for once at start-up
  // and no start waits for it. When it says no output, what started meanwhile
  // was heard by nobody: it waits for an output from its start.
  function askForOutputAtStart() {
    if (delegated || !canAskForOutput()) return;
    audioOutputAvailable().then((open) => {
      if (open || outputWait.active || !state.current) return;
      if (audio.paused && !preparing()) return;
      waitForOutput({ track: state.current, position: 0, play: true, fresh: true, request: state.playRequestSequence });
    }, () => {});
  }

  // Play pressed while the output is away: it plays once it is back, and the
  // shell is asked at once.
  function playOnceOutputIsBack() {
    const place = outputWait.place;
    if (place) outputWait.move({ ...place, play: true });
    outputWait.now();
  }

  async function resumeAfterOutputLoss(place) {
    const sequence = state.playRequestSequence;
    if (place.request !== sequence || !isSameTrack(state.current, place.track)) return;
    const stale = () => sequence !== state.playRequestSequence || outputWait.active;
    releaseMedia();
    let source;
    try {
      source = await media.playbackStreamUrl(place.track);
    } catch {
      return;
    }
    if (stale()) return;
    heard = { track: place.track, time: place.position, src: '' };
    audio.src = source;
    if (place.position > 0) {
      const loaded = await metadataLoaded(audio);
      if (stale()) return;
      if (loaded) audio.currentTime = place.position;
    }
    keptPlace = null;
    if (!place.play) {
      updatePlayer();
      return;
    }
    try {
      await fades.playAudioWithFade();
    } catch (error) {
      if (!stale() && !isAbortError(error) && state.current) recover(state.current);
      return;
    }
    if (stale()) return;
    // A start that waited from the beginning is the track's first start.
    if (place.fresh) afterStart(place.track, { local: true });
    else scheduleQueueWindowPreload(0);
  }

  // Started now, a track would play into nothing: answers true when no sound
  // can come out, the start then being kept for when it can; false when the
  // track may start now, with no place kept any more.
  function holdStart(track, request) {
    if (!outputWait.active && outputOpen !== false) {
      keptPlace = null;
      return false;
    }
    const place = { track, position: 0, play: true, fresh: true, request };
    if (outputWait.active) {
      keptPlace = { track, position: 0 };
      outputWait.move(place);
      updatePlayer();
    } else {
      waitForOutput(place);
      outputWait.now();
    }
    return true;
  }

  // A position report of the element while it plays and the output is there.
  function notePosition() {
    if (!audio.paused && !audio.error && !outputWait.active) hearPosition();
  }

  // Asks the shell once at start-up, and notes every seek or new stream: those
  // move the place for real.
  function watch() {
    askForOutputAtStart();
    for (const type of ['seeking', 'emptied']) {
      audio.addEventListener(type, () => {
        seekedSinceReport = true;
      });
    }
  }

  return {
    lost: outputLost,
    waiting: () => outputWait.active,
    lose: loseOutput,
    playOnceBack: playOnceOutputIsBack,
    holdStart,
    notePosition,
    watch,
    keptPlaybackPosition,
  };
}
