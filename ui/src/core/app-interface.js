// window.nuvraMusicApp: the application module's interface to the sign-in
// module. The library and shell modules put their implementations into
// `appInterface` when they start; the published global forwards to whatever is
// there at call time.
import { LIBRARY_KEYS, removeStored } from './storage.js';

export const APP_READY_EVENT = 'nuvra-music-app';

export const appInterface = {
  async loadAccountState() {},
  showToast() {},
  clearLocalLibrary() {
    for (const key of LIBRARY_KEYS) removeStored(key);
  },
};

export function publishAppInterface(win) {
  win.nuvraMusicApp = Object.freeze({
    loadAccountState: (...args) => appInterface.loadAccountState(...args),
    showToast: (...args) => appInterface.showToast(...args),
    clearLocalLibrary: (...args) => appInterface.clearLocalLibrary(...args),
  });
  win.dispatchEvent(new Event(APP_READY_EVENT));
}
