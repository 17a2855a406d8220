// The volume level the user sets and sees; the element plays at its square.
import { STORAGE, loadStored, persist, readVolume } from '../core/storage.js';
import { updateRange } from '../page/range.js';
import { normalizeVolumeLevel } from './fades.js';

export function createVolume({ audio, state, refs, hooks, delegated = false }) {
  function applyVolumeLevel(level, { persistValue = false, notifyParent = false } = {}) {
    const value = normalizeVolumeLevel(level);
    // A running ramp stops where it is; the new gain applies at once.
    state.audioFadeSequence += 1;
    audio.volume = value * value;
    if (refs.volumeBar) {
      refs.volumeBar.value = String(value);
      updateRange(refs.volumeBar, value);
    }
    if (refs.volumeValue) refs.volumeValue.textContent = String(Math.round(value * 100));
    if (persistValue) persist(STORAGE.volume, value);
    if (notifyParent) {
      const payload = { value: Math.round(value * 100) };
      if (hooks.musicConnectRemoteActive()) hooks.musicConnectCommand('volume', payload);
      else if (delegated) hooks.sendParentPlayback('volume', payload);
    }
    return value;
  }

  // At start: the stored level, applied without storing or forwarding.
  function applyStoredVolume() {
    return applyVolumeLevel(readVolume(loadStored(STORAGE.volume, null)));
  }

  return { applyVolumeLevel, applyStoredVolume };
}
