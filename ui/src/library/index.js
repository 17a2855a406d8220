// Start-up of the personal library: its operations join the page registry and
// the sign-in module's interface (window.nuvraMusicApp).
import { pageRegistry } from '../core/registry.js';
import { refs } from '../core/refs.js';
import { state } from '../core/state.js';
import { EMBEDDED } from '../core/env.js';
import { appInterface } from '../core/app-interface.js';
import { createLibrary } from './library.js';

let library = null;

// Start-up, in bindControls: the operations registered, the interface members set.
export function initLibrary(win = window, doc = document, registry = pageRegistry) {
  library = createLibrary({ state, refs, registry, embedded: EMBEDDED, doc, timers: win });
  library.register();
  appInterface.loadAccountState = library.loadAccountState;
  appInterface.clearLocalLibrary = library.clearLocalLibrary;
  return library;
}

// Start-up, in renderFirstViews: counters and taste chips.
export function renderLibraryAtStart() {
  library?.firstRender();
}
