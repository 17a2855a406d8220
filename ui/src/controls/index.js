// Start-up of the player bar's mode, volume and position controls.
import { pageRegistry } from '../core/registry.js';
import { refs } from '../core/refs.js';
import { state } from '../core/state.js';
import { DELEGATED } from '../core/env.js';
import { createHooks } from '../playback/hooks.js';
import { createPlayerControls } from './player-controls.js';

const noop = () => undefined;
const localMirroredPlayer = { active: false, isPlaying: false, currentMs: 0, durationMs: 0 };

export const CONTROL_HOOK_DEFAULTS = Object.freeze({
  showToast: noop,
  rebuildCurrentQueue: async () => undefined,
  applyVolumeLevel: noop,
  musicConnectRemoteActive: () => false,
  musicConnectCommand: noop,
  sendParentPlayback: noop,
  mirroredPlayer: () => localMirroredPlayer,
  keptPlaybackPosition: () => null,
});

let controls = null;

// Start-up, in bindControls: the bindings of the controls.
export function initPlayerControls(registry = pageRegistry, win = window) {
  const hooks = createHooks(registry, CONTROL_HOOK_DEFAULTS);
  controls = createPlayerControls({ state, refs, hooks, delegated: DELEGATED, timers: win, doc: win.document });
  registry.provide({
    setPlaybackMode: controls.setPlaybackMode,
    updatePlaybackModeButtons: controls.updatePlaybackModeButtons,
    persistPlaybackMode: controls.persistPlaybackMode,
    commitSeek: controls.commitSeek,
    showTrackTimeline: controls.showTrackTimeline,
    showPlaybackPosition: controls.showPosition,
  });
  controls.bind();
  return controls;
}

// Start-up, in renderFirstViews: the mode buttons and the loop flag from the stored modes.
export function drawPlaybackModes() {
  controls?.drawStoredModes();
}
