// The mirrored player: what a host or the device that plays reports is shown
// in this page's player bar, queue and sliders. Also the pending host track,
// which keeps a report of the previous song from overwriting a new choice
// while it resolves.
import { logicalTrackKey } from '../core/tracks.js';
import { STORAGE, persist, REPEAT_MODES } from '../core/storage.js';
import { normalizeVolumeLevel } from '../playback/fades.js';
import { mergeQueues, queuePosition, wireText, devicesFromWire } from './wire.js';
import { HOST_TRACK_WAIT_MS, RECOVERY_REPEAT_MS } from '../core/timing.js';

const nonNegative = (value) => {
  const n = Number(value);
  return Number.isFinite(n) && n > 0 ? n : 0;
};

export function createMirroredPlayer() {
  return { active: false, isPlaying: false, currentMs: 0, durationMs: 0, recoveryKey: '', recoveryAt: 0 };
}

// connect: the Connect record; flags: { delegated, native }; hooks:
// { thisDeviceId(), renderDeviceControl(), publish(options) }.
export function createMirror({ state, refs, registry, mirroredPlayer, connect, flags, hooks, now = Date.now }) {
  const call = (name, ...args) => registry.call(name, ...args);

  function expectParentTrack(track, ms = HOST_TRACK_WAIT_MS) {
    if (!flags.delegated || !track) return;
    state.pendingParentTrackKey = logicalTrackKey(track);
    state.pendingParentTrackUntil = now() + Math.max(1000, Number(ms) || 0);
  }

  function clearExpectedParentTrack(track) {
    if (track && logicalTrackKey(track) !== state.pendingParentTrackKey) return;
    state.pendingParentTrackKey = '';
    state.pendingParentTrackUntil = 0;
  }

  function mergePlayableQueue(list) {
    state.queue = mergeQueues(state.queue, list);
    return state.queue;
  }

  function applyModes(report) {
    let changed = false;
    if (typeof report.shuffle === 'boolean' && state.shuffleMode !== 'smart') {
      state.shuffleMode = report.shuffle ? 'shuffle' : 'off';
      state.shuffle = report.shuffle;
      changed = true;
    }
    if (REPEAT_MODES.includes(report.repeat)) {
      state.repeat = report.repeat;
      changed = true;
    }
    if (!changed) return;
    persist(STORAGE.playback, { shuffle: state.shuffle, shuffleMode: state.shuffleMode, repeat: state.repeat });
    if (refs.audio) refs.audio.loop = state.repeat === 'one';
    call('updatePlaybackModeButtons');
  }

  function drawSlider() {
    if (state.seeking || !refs.seekBar) return;
    const seconds = mirroredPlayer.durationMs / 1000 || nonNegative(state.current?.durationSeconds);
    const position = mirroredPlayer.currentMs / 1000;
    const shown = seconds > 0 ? Math.min(position, seconds) : position;
    refs.seekBar.max = String(seconds || 100);
    refs.seekBar.value = String(shown);
    if (refs.currentTime) refs.currentTime.textContent = call('formatTime', shown) ?? '';
    if (refs.totalTime) refs.totalTime.textContent = call('formatTime', seconds) ?? '';
    call('updateRange', refs.seekBar, seconds > 0 ? shown / seconds : 0);
  }

  // A newer selection may still be on its way to the host: until the host
  // names it or the wait runs out, reports of another track are dropped.
  function reportIsCurrent(track) {
    if (!state.pendingParentTrackKey) return true;
    const awaited = now() < state.pendingParentTrackUntil;
    if (awaited && (!track || logicalTrackKey(track) !== state.pendingParentTrackKey)) return false;
    clearExpectedParentTrack();
    return true;
  }

  function applyDevices(report) {
    let devicesSeen = false;
    if ('activeDeviceId' in report) {
      connect.activeDeviceId = wireText(report.activeDeviceId);
      devicesSeen = true;
    }
    if ('activeDeviceName' in report) {
      connect.activeDeviceName = wireText(report.activeDeviceName);
      devicesSeen = true;
    }
    if (Array.isArray(report.devices)) {
      connect.devices = devicesFromWire(report.devices);
      devicesSeen = true;
    }
    if (devicesSeen) {
      connect.remote = connect.activeDeviceId !== '' && connect.activeDeviceId !== hooks.thisDeviceId();
      hooks.renderDeviceControl();
    }
  }

  // Applied and stored, not forwarded: the report came from the player that has it.
  function applyVolume(report) {
    const volume = Number(report.volume);
    if (typeof report.volume !== 'number' || !Number.isFinite(volume)) return;
    const level = normalizeVolumeLevel(volume / 100);
    const shown = Number(refs.volumeBar?.value);
    if (!Number.isFinite(shown) || Math.abs(level - shown) > 0.0001) call('applyVolumeLevel', level, { persistValue: true });
  }

  // An inactive player plays nothing, whatever it says.
  function applyPlayerState(report) {
    mirroredPlayer.active = Boolean(report.active);
    mirroredPlayer.isPlaying = mirroredPlayer.active && Boolean(report.isPlaying);
    mirroredPlayer.currentMs = nonNegative(report.currentMs);
    mirroredPlayer.durationMs = nonNegative(report.durationMs);
  }

  function applyQueueAndTrack(report, track) {
    const reported = (Array.isArray(report.queue) ? report.queue : []).filter(Boolean);
    if (reported.length) mergePlayableQueue(reported);
    if (track) {
      state.current = track;
      state.queueIndex = queuePosition(state.queue, track);
    }
  }

  // The bar first: a new current track resets the timeline there, and the
  // mirrored player's own position must be what stays on screen.
  function drawPlayer() {
    call('updatePlayer');
    drawSlider();
  }

  // A broken stream in the host: one recovery per song within the repeat time.
  function recoverBrokenStream(report) {
    if (report.error === 'stream_unavailable' && state.current) {
      const key = logicalTrackKey(state.current);
      const at = now();
      if (mirroredPlayer.recoveryKey === key && at - mirroredPlayer.recoveryAt < RECOVERY_REPEAT_MS) return;
      mirroredPlayer.recoveryKey = key;
      mirroredPlayer.recoveryAt = at;
      const broken = state.current;
      Promise.resolve()
        .then(() => call('recoverStream', broken))
        .catch(() => {});
    } else if (!report.error) {
      mirroredPlayer.recoveryKey = '';
      mirroredPlayer.recoveryAt = 0;
    }
  }

  // A new track warms its neighbours and may grow the queue; the same one
  // grows it only near its end.
  function extendAround(previousKey) {
    const key = state.current ? logicalTrackKey(state.current) : null;
    if (key !== previousKey) {
      call('scheduleQueueWindowPreload', 0);
      call('scheduleContinuousQueueExpansion', 0);
    } else if (state.queue.length - state.queueIndex - 1 <= 3) {
      call('scheduleContinuousQueueExpansion');
    }
  }

  // report: { active, isPlaying, currentMs, durationMs, track, queue (records),
  // volume, shuffle, repeat, error, activeDeviceId, activeDeviceName, devices }.
  function applyMirroredPlayerState(report, { fromConnect = false } = {}) {
    if (!report || typeof report !== 'object') return;
    const track = report.track && typeof report.track === 'object' ? report.track : null;
    if (!reportIsCurrent(track)) return;
    applyDevices(report);
    applyVolume(report);
    applyPlayerState(report);
    applyModes(report);
    const previousKey = state.current ? logicalTrackKey(state.current) : null;
    applyQueueAndTrack(report, track);
    drawPlayer();
    recoverBrokenStream(report);
    // In the Android app the host's player is this device's own: the other
    // devices hear its state from this page.
    if (flags.native && !fromConnect) hooks.publish({});
    extendAround(previousKey);
  }

  return { expectParentTrack, clearExpectedParentTrack, mergePlayableQueue, applyMirroredPlayerState, applyModes };
}
