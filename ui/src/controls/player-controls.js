// The player bar's shuffle and repeat buttons, the volume slider and the
// position slider. While the page plays locally they act on its audio
// element; while a host or another device plays they send it the action.
import { STORAGE, persist } from '../core/storage.js';
import { setButtonIcon } from '../page/icons.js';
import { formatTime } from '../page/text.js';
import { updateRange } from '../page/range.js';
import { needsResolution } from '../core/tracks.js';
import {
  REPEAT_TOASTS, SEEK_RELEASE_MS, SHUFFLE_TOASTS, elementDuration, fillRatio, nextRepeatMode, nextShuffleMode,
  playbackModes, repeatButtonView, seekDuration, seekTarget, shuffleButtonView,
} from './rules.js';

export const SMART_FAILED = 'Не удалось собрать умную очередь';

// The position slider's step (its "step" attribute): the element keeps a
// value rounded to it, so the value is compared in that form.
const SLIDER_STEP = 0.1;
const sliderValue = (position) => {
  const n = Number(position);
  return String(Number.isFinite(n) ? Math.round(n / SLIDER_STEP) / (1 / SLIDER_STEP) : 0);
};

// hooks: showToast, rebuildCurrentQueue, applyVolumeLevel,
// musicConnectRemoteActive, musicConnectCommand, sendParentPlayback,
// mirroredPlayer, keptPlaybackPosition. store: persist(key, value).
export function createPlayerControls({
  state,
  refs,
  hooks,
  delegated = false,
  store = persist,
  timers = globalThis,
  doc = globalThis.document,
}) {
  const audio = refs.audio;
  let releaseTimer = null;
  const remoteActive = () => Boolean(hooks.musicConnectRemoteActive());

  function persistPlaybackMode() {
    store(STORAGE.playback, { shuffle: state.shuffle, shuffleMode: state.shuffleMode, repeat: state.repeat });
  }

  function markCollectionButton(button, active) {
    if (!button) return;
    button.classList.toggle('active', active);
    button.setAttribute('aria-pressed', active ? 'true' : 'false');
  }

  function updatePlaybackModeButtons() {
    const shuffle = shuffleButtonView(state.shuffleMode);
    const button = refs.shuffleButton;
    if (button) {
      button.classList.toggle('active', shuffle.classes.includes('active'));
      button.classList.toggle('smart-active', shuffle.classes.includes('smart-active'));
      button.setAttribute('aria-pressed', shuffle.pressed ? 'true' : 'false');
      button.setAttribute('aria-label', shuffle.label);
      button.title = shuffle.title;
      if (button.dataset.icon !== shuffle.icon) {
        setButtonIcon(button, shuffle.icon);
        button.dataset.icon = shuffle.icon;
      }
    }
    const smart = state.shuffleMode === 'smart';
    markCollectionButton(refs.favoritesSmartShuffle, smart && state.smartCollectionKey === 'favorites');
    markCollectionButton(
      refs.playlistSmartShuffle,
      smart && Boolean(state.currentPlaylist) && state.smartCollectionKey === `playlist:${state.currentPlaylist.id}`,
    );
    const repeat = repeatButtonView(state.repeat);
    const repeatButton = refs.repeatButton;
    if (repeatButton) {
      // The icon stays: replacing the children would drop the "1" badge.
      repeatButton.classList.toggle('active', repeat.active);
      repeatButton.classList.toggle('repeat-one-active', repeat.one);
      repeatButton.setAttribute('aria-pressed', repeat.pressed ? 'true' : 'false');
      repeatButton.setAttribute('aria-label', repeat.label);
    }
  }

  function setPlaybackMode({ shuffleMode = state.shuffleMode, repeat = state.repeat } = {}) {
    const modes = playbackModes(shuffleMode, repeat);
    state.shuffleMode = modes.shuffleMode;
    if (modes.shuffleMode !== 'smart') {
      state.smartCollectionKey = '';
      state.smartQueuedKeys = new Set();
    }
    state.shuffle = modes.shuffle;
    state.repeat = modes.repeat;
    persistPlaybackMode();
    updatePlaybackModeButtons();
    // Hosts and other devices know only the shuffle flag: smart goes as not shuffled.
    const fields = { shuffle: state.shuffle, repeat: state.repeat };
    if (remoteActive()) hooks.musicConnectCommand('mode', fields);
    else if (!delegated) audio.loop = state.repeat === 'one';
    else hooks.sendParentPlayback('mode', fields);
  }

  function pressShuffle() {
    const mode = nextShuffleMode(state.shuffleMode);
    setPlaybackMode({ shuffleMode: mode });
    Promise.resolve()
      .then(() => hooks.rebuildCurrentQueue())
      .catch(() => hooks.showToast(SMART_FAILED, 'error'));
    if (mode !== 'smart') hooks.showToast(SHUFFLE_TOASTS[mode]);
  }

  function pressRepeat() {
    const repeat = nextRepeatMode(state.repeat);
    setPlaybackMode({ repeat });
    hooks.showToast(REPEAT_TOASTS[repeat]);
  }

  // ---- position ---------------------------------------------------------------

  const seekBar = refs.seekBar;

  // The element speaks for the current track only once that track has a
  // playable copy: while a catalogue entry is searched for, and after a search
  // that found nothing, it still holds the previous song.
  const elementHoldsCurrent = () => Boolean(state.current) && !needsResolution(state.current);

  // While the window is hidden (minimised, in the tray) nothing of the
  // slider is shown, and each write still restyles it: what a window in
  // sight would have drawn last is noted, and drawn once when it shows. A new
  // track's start replaces what was noted of the track before.
  let unseen = null;
  const hidden = () => doc?.hidden === true;

  function drawTimeline(track) {
    const duration = elementDuration(Number.NaN, track);
    seekBar.max = String(duration > 0 ? duration : 100);
    seekBar.value = '0';
    refs.currentTime.textContent = formatTime(0);
    refs.totalTime.textContent = formatTime(duration);
    updateRange(seekBar, 0);
  }

  // A new current track starts from its own beginning and length.
  function showTrackTimeline(track) {
    if (state.seeking) return;
    if (hidden()) unseen = { timeline: track };
    else drawTimeline(track);
  }

  function drawDuration(duration) {
    seekBar.max = String(duration > 0 ? duration : 100);
    refs.totalTime.textContent = formatTime(duration);
  }

  function showDuration() {
    if (!elementHoldsCurrent()) return;
    const duration = elementDuration(audio.duration, state.current);
    if (hidden()) unseen = { ...unseen, duration };
    else drawDuration(duration);
  }

  // Position reports come several times a second for as long as something
  // plays: a write that would not change what is shown costs a style update
  // and a repaint for nothing, so only changes are written.
  function drawPosition({ position, duration }) {
    const time = formatTime(position);
    if (refs.currentTime.textContent !== time) refs.currentTime.textContent = time;
    const value = sliderValue(position);
    if (seekBar.value !== value) seekBar.value = value;
    updateRange(seekBar, fillRatio(position, duration));
  }

  // While the player keeps a place for the track (no sound can come out),
  // the place is shown: the element, let go of its stream, reports 0.
  function positionNow() {
    if (state.seeking || !elementHoldsCurrent()) return null;
    return {
      position: hooks.keptPlaybackPosition?.() ?? audio.currentTime,
      duration: elementDuration(audio.duration, state.current),
    };
  }

  function showPosition() {
    const now = positionNow();
    if (!now) return;
    if (hidden()) unseen = { ...unseen, position: now };
    else drawPosition(now);
  }

  // Shown again: the length first, so that the position fits the bar. An
  // element that still has its stream is drawn where it is now (a hidden
  // page may hear fewer of its reports); one that let go of it (a failure,
  // a lost output) left the slider where its last report put it.
  function showUnseen() {
    const seen = unseen ?? {};
    unseen = null;
    if ('timeline' in seen) drawTimeline(seen.timeline);
    if ('duration' in seen) drawDuration(seen.duration);
    const now = audio.readyState > 0 ? positionNow() : null;
    if (now) drawPosition(now);
    else if (seen.position) drawPosition(seen.position);
  }

  function holdSlider() {
    state.seeking = true;
  }

  function followSlider() {
    state.seeking = true;
    refs.currentTime.textContent = formatTime(seekBar.value);
    updateRange(seekBar, fillRatio(seekBar.value, Number(seekBar.max)));
  }

  function playbackMode() {
    if (remoteActive()) return 'remote';
    return delegated ? 'host' : 'local';
  }

  function commitSeek() {
    const mode = playbackMode();
    const remote = mode !== 'local';
    const duration = seekDuration({
      remote,
      hostDurationMs: remote ? hooks.mirroredPlayer()?.durationMs : 0,
      elementValue: audio.duration,
      track: state.current,
    });
    const target = seekTarget({ value: seekBar.value, duration, mode, elementValue: audio.duration });
    if (target.kind === 'invalid') {
      state.seeking = false;
      return;
    }
    if (target.kind === 'remote') hooks.musicConnectCommand('seek', { percent: target.percent });
    else if (target.kind === 'host') hooks.sendParentPlayback('seek', { percent: target.percent });
    else if (target.kind === 'local') audio.currentTime = target.position;
    if (releaseTimer !== null) timers.clearTimeout(releaseTimer);
    releaseTimer = timers.setTimeout(() => {
      releaseTimer = null;
      state.seeking = false;
    }, SEEK_RELEASE_MS);
  }

  function bind() {
    refs.shuffleButton?.addEventListener('click', pressShuffle);
    refs.repeatButton?.addEventListener('click', pressRepeat);
    refs.volumeBar?.addEventListener('input', () => {
      hooks.applyVolumeLevel(refs.volumeBar.value, { persistValue: true, notifyParent: true });
    });
    seekBar.addEventListener('pointerdown', holdSlider);
    seekBar.addEventListener('input', followSlider);
    seekBar.addEventListener('pointercancel', () => {
      state.seeking = false;
    });
    seekBar.addEventListener('change', commitSeek);
    audio.addEventListener('loadedmetadata', showDuration);
    audio.addEventListener('timeupdate', showPosition);
    doc?.addEventListener?.('visibilitychange', () => {
      if (!doc.hidden) showUnseen();
    });
    audio.addEventListener('seeked', () => {
      if (!delegated) state.seeking = false;
    });
  }

  // Start-up: the buttons drawn from the stored modes; the element loops for repeat one.
  function drawStoredModes() {
    updatePlaybackModeButtons();
    audio.loop = state.repeat === 'one';
  }

  return {
    setPlaybackMode,
    updatePlaybackModeButtons,
    persistPlaybackMode,
    commitSeek,
    showTrackTimeline,
    showPosition,
    pressShuffle,
    pressRepeat,
    bind,
    drawStoredModes,
  };
}
