// The personal library on the page: favourites, history, chosen genres and
// recent queries, their counters and views, and the account sync behind them.
// Other modules reach these operations by name through the page registry.
import { STORAGE, LIBRARY_KEYS, removeStored } from '../core/storage.js';
import { postHistory, getHistoryPage, warmTracks } from '../core/api.js';
import { el } from '../core/dom.js';
import { pluralTracks, pluralPlaylists } from '../page/text.js';
import { redrawWhenShown } from '../page/hidden-redraw.js';
import {
  GENRES, HISTORY_LIMIT, EMBEDDED_HISTORY_LIMIT,
  isFavoriteIn, toggleFavoriteIn, hydrateFavoriteIn, recordPlayIn, applyHistoryEcho, appendHistoryPage,
  toggleGenreIn, rememberQueryIn, totalOr, warmBatches, counterTexts,
} from './lists.js';
import { createProfileSync } from './sync.js';

export const WARM_INTERVAL_MS = 1200;
export const TEXTS = Object.freeze({
  favoriteAdded: 'Добавлено в любимые',
  favoriteRemoved: 'Удалено из любимых',
  historyPageFailed: 'Не удалось загрузить продолжение истории',
  favoritesEmpty: 'Добавляй треки сердцем — они появятся здесь.',
  historyEmpty: 'Включи любой трек, чтобы начать историю.',
});

// state, refs: the page's; registry: the page registry (toasts, rows, views,
// recommendations, playlists, cross-device playback); timers: setTimeout and
// clearTimeout; api: the service calls (replaceable in tests).
export function createLibrary({
  state,
  refs,
  registry,
  embedded = false,
  doc = globalThis.document,
  timers = globalThis,
  storage,
  now = () => Date.now(),
  api = { postHistory, getHistoryPage, warmTracks },
  syncApi,
}) {
  const toast = (message, type = '') => registry.call('showToast', message, type);
  const historyLimit = embedded ? EMBEDDED_HISTORY_LIMIT : HISTORY_LIMIT;

  // Every play changes these counters, seen or not.
  const updateLibraryCounts = redrawWhenShown(drawLibraryCounts, doc);
  function drawLibraryCounts() {
    const texts = counterTexts({
      favorites: state.favorites.length,
      historyTotal: state.historyTotal,
      historyLength: state.history.length,
      playlists: Array.isArray(state.playlists) ? state.playlists.length : 0,
    }, { pluralTracks, pluralPlaylists });
    for (const [name, value] of Object.entries(texts)) {
      if (refs[name]) refs[name].textContent = value;
    }
  }

  function renderTasteChips() {
    const box = refs.tasteChips;
    if (!box) return;
    const fragment = doc.createDocumentFragment();
    for (const label of GENRES) {
      const active = state.preferences.includes(label);
      const chip = el('button', {
        className: ['taste-chip', active && 'active'],
        text: label,
        attrs: { type: 'button', 'aria-pressed': active ? 'true' : 'false' },
        dataset: { genre: label },
      }, [], doc);
      chip.addEventListener('click', () => chooseGenre(label));
      fragment.append(chip);
    }
    box.replaceChildren(fragment);
  }

  function renderFavorites() {
    registry.call('renderRows', refs.favoriteResults, state.favorites, TEXTS.favoritesEmpty);
    if (refs.favoritesSmartShuffle) refs.favoritesSmartShuffle.disabled = state.favorites.length === 0;
  }

  function renderHistory() {
    registry.call('renderRows', refs.historyResults, state.history, TEXTS.historyEmpty);
    const more = Boolean(state.accountToken) && state.history.length < state.historyTotal;
    refs.historyMore?.classList.toggle('hidden', !more);
  }

  function refreshShown() {
    updateLibraryCounts();
    renderTasteChips();
    registry.call('renderCurrentView');
  }

  // Up to 48 songs, 12 a request, one request every 1.2 seconds.
  function warmStoredLibrary(tracks) {
    warmBatches(tracks).forEach((batch, index) => {
      const send = () => {
        Promise.resolve()
          .then(() => api.warmTracks(batch))
          .catch(() => {});
      };
      if (index === 0) send();
      else timers.setTimeout(send, index * WARM_INTERVAL_MS);
    });
  }

  const warmLibrary = () => warmStoredLibrary([...state.favorites, ...state.history]);

  const sync = createProfileSync({
    state,
    embedded,
    timers,
    storage,
    toast,
    ...(syncApi ? { api: syncApi } : {}),
    onMirrorShown() {
      refreshShown();
      warmLibrary();
      registry.call('loadRecommendations', { force: true, showLoading: false });
    },
    onLoaded(token) {
      registry.call('connectMusicConnect', token);
      refreshShown();
      warmLibrary();
      registry.call('loadRecommendations', { showLoading: state.recommendations.length === 0 });
      Promise.resolve()
        .then(() => registry.call('loadPlaylists'))
        .catch(() => {});
    },
  });
  const { persistPersonalState } = sync;

  const isFavorite = (track) => isFavoriteIn(state.favorites, track);

  function toggleFavorite(track) {
    if (!track) return;
    const { list, added } = toggleFavoriteIn(state.favorites, track, now());
    state.favorites = list;
    toast(added ? TEXTS.favoriteAdded : TEXTS.favoriteRemoved);
    persistPersonalState(STORAGE.favorites, state.favorites);
    updateLibraryCounts();
    registry.call('updatePlayer');
    registry.call('renderCurrentView');
  }

  function hydrateFavorite(requested, playable) {
    if (!requested || !playable) return;
    const next = hydrateFavoriteIn(state.favorites, requested, playable);
    if (!next) return;
    state.favorites = next;
    persistPersonalState(STORAGE.favorites, state.favorites);
  }

  function raiseTotal() {
    if (state.historyTotal < state.history.length) state.historyTotal = state.history.length;
  }

  function recordHistory(track, { remote = true } = {}) {
    if (!track) return;
    state.history = recordPlayIn(state.history, track, now(), historyLimit);
    raiseTotal();
    persistPersonalState(STORAGE.history, state.history);
    const token = state.accountToken;
    if (token && remote) {
      Promise.resolve()
        .then(() => api.postHistory(token, track))
        .then((answer) => {
          if (state.accountToken !== token) return;
          const next = applyHistoryEcho(state.history, answer?.history);
          if (!next) return;
          state.history = next;
          raiseTotal();
          updateLibraryCounts();
          if (state.view === 'history') renderHistory();
        })
        .catch(() => {});
    }
    updateLibraryCounts();
    registry.call('renderContinueListening');
  }

  async function loadMoreHistory() {
    const token = state.accountToken;
    if (!token || state.history.length >= state.historyTotal) return;
    const button = refs.historyMore;
    if (button) button.disabled = true;
    try {
      const answer = await api.getHistoryPage(token, state.history.length);
      if (state.accountToken !== token) return;
      state.history = appendHistoryPage(state.history, answer?.items);
      state.historyTotal = totalOr(answer?.total, state.history.length);
      renderHistory();
      updateLibraryCounts();
    } catch {
      if (state.accountToken === token) toast(TEXTS.historyPageFailed, 'error');
    } finally {
      if (button) button.disabled = false;
    }
  }

  function chooseGenre(label) {
    state.preferences = toggleGenreIn(state.preferences, label);
    persistPersonalState(STORAGE.preferences, state.preferences);
    renderTasteChips();
    registry.call('loadRecommendations', { force: true });
  }

  // The search flow calls it for every search it starts (two characters or more).
  function rememberQuery(query) {
    state.queries = rememberQueryIn(state.queries, query);
    persistPersonalState(STORAGE.queries, state.queries);
  }

  // The page reloads right after (sign-out, deletion): memory is left alone.
  function clearLocalLibrary() {
    try {
      registry.call('disconnectMusicConnect');
    } catch {
      // the keys go all the same
    }
    for (const key of LIBRARY_KEYS) removeStored(key, storage);
  }

  // The continue-listening shelves of the same step belong to the home shelves.
  function firstRender() {
    updateLibraryCounts();
    renderTasteChips();
  }

  const operations = {
    persistPersonalState,
    loadAccountState: sync.loadAccountState,
    accountFetch: sync.accountFetch,
    toggleFavorite,
    isFavorite,
    recordHistory,
    loadMoreHistory,
    hydrateFavorite,
    warmStoredLibrary,
    updateLibraryCounts,
    renderTasteChips,
    renderFavorites,
    renderHistory,
    rememberQuery,
    clearLocalLibrary,
  };

  function register() {
    registry.provide(operations);
    registry.registerView('favorites', { render: renderFavorites });
    registry.registerView('history', { render: renderHistory });
  }

  return { ...operations, firstRender, register };
}
