// Entry of the player application: wires the modules in their start-up order.
// Every module is free of side effects on import; all work starts here, in the
// named steps of start() below. A module joins by adding its init call to its step.

// The algorithm modules load before anything runs (each is served as its own file).
import '../algorithms/recommendations.js';
import '../algorithms/search-ranking.js';
import '../algorithms/generated-cover.js';
import '../algorithms/playback-cache.js';
import '../algorithms/cover-hydration.js';
import '../algorithms/player-url.js';

import {
  initEnvironment, applyRootAttributes, EMBEDDED, DESKTOP_HOST, DELEGATED, UI_LANG, assetUrl,
  environment, APP_ROOT,
} from '../core/env.js';
import { bindRefs, refs } from '../core/refs.js';
import { initState, state } from '../core/state.js';
import { publishAppInterface, appInterface } from '../core/app-interface.js';
import { createPageFrame, pageRegistry } from '../page/index.js';
import { initPlaybackCaches, initPlayback, bindPlaybackMediaSession } from '../playback/index.js';
import { initSearch } from '../search/index.js';
import { initResolution } from '../resolution/index.js';
import { initPlayerControls, drawPlaybackModes } from '../controls/index.js';
import { initQueueModes } from '../queue/index.js';
import { initHome, renderFirstShelves, scheduleFirstRecommendations } from '../home/index.js';
import { initLocalization } from '../i18n/index.js';
import { initLibrary, renderLibraryAtStart } from '../library/index.js';
import { initPlaylists } from '../playlists/index.js';
import { initDevices } from '../devices/index.js';
import { initHost } from '../host/index.js';

// Host flags, APP_ROOT, API_ROOT, UI_LANG; the root element's lang and classes.
function readEnvironment(win, doc) {
  initEnvironment(win, import.meta.url);
  applyRootAttributes(doc.documentElement);
}

// Covers, stream URLs and playback caches; element references.
function bindElementsAndCaches(win, doc) {
  bindRefs(doc);
  initPlaybackCaches(win, doc);
}

// Library lists from storage (none when embedded), playback modes; the
// cross-device device id; then the history total from the history's length.
function loadStateAndDevice(win, doc) {
  initState({ embedded: EMBEDDED });
  initDevices({ state, refs, registry: pageRegistry, flags: environment(), apiRoot: APP_ROOT, win, doc });
  state.historyTotal = state.history.length;
}

// Event bindings of the page's controls (page frame, playback, search, library,
// playlists); the stored volume applied.
function bindControls(win, doc) {
  const frame = createPageFrame({
    refs, state, host: { desktop: DESKTOP_HOST, delegated: DELEGATED }, lang: UI_LANG, assetUrl,
  });
  frame.bindControls();
  appInterface.showToast = frame.showToast;
  initPlayback(win, doc);
  initResolution(win);
  initSearch(win, doc);
  initPlayerControls(pageRegistry, win);
  initQueueModes(pageRegistry);
  initHome(pageRegistry, doc);
  initLibrary(win, doc);
  initPlaylists({ state, refs, registry: pageRegistry, lang: UI_LANG, embedded: EMBEDDED, doc, win });
  return frame;
}

// Library counts, mode buttons, loop flag, carousel, taste chips,
// continue-listening shelves.
function renderFirstViews(frame) {
  renderLibraryAtStart();
  drawPlaybackModes();
  frame.bindHeroCarousel();
  renderFirstShelves();
}

function start(win, doc) {
  readEnvironment(win, doc);
  // English localisation of the document and of later changes (English mode).
  initLocalization(doc);
  bindElementsAndCaches(win, doc);
  loadStateAndDevice(win, doc);
  const frame = bindControls(win, doc);
  // Parent-frame listener, Android state callback and the ready message (host delegation).
  initHost({ state, refs, registry: pageRegistry, flags: environment(), lang: UI_LANG, win });
  // The sign-in module's interface, announced by the "nuvra-music-app" event.
  if (!EMBEDDED) publishAppInterface(win);
  // Media Session handlers unless delegated (playback engine).
  if (!DELEGATED) bindPlaybackMediaSession();
  renderFirstViews(frame);
  // The 10-second timer that loads recommendations when none are loaded (home shelves).
  scheduleFirstRecommendations(win);
}

start(window, document);
