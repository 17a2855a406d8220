// The account's side of the library: local writes, the debounced profile
// upload, account requests and the loading of an account's library (local
// mirror first, then the service).
import { persist, loadStored, profileMirrorKey } from '../core/storage.js';
import { accountRequest, getProfileState, putProfileState } from '../core/api.js';
import { personalStatePayload, readProfileLists, totalOr } from './lists.js';
import { isRecord, text } from '../core/values.js';

export const UPLOAD_DELAY_MS = 350;
export const TEXTS = Object.freeze({
  saveFailed: 'Не удалось сохранить медиатеку профиля',
  loadFailed: 'Не удалось загрузить медиатеку аккаунта',
});

const hasId = (value) => value !== undefined && value !== null && String(value) !== '';

// state: the page state; embedded: the host flag; timers: setTimeout and
// clearTimeout; storage: the page's local storage (undefined: the browser's);
// toast(message, type); onMirrorShown() and onLoaded(token): what follows
// the lists of a mirror and of a completed load (renders, warm-up, reloads).
export function createProfileSync({
  state,
  embedded = false,
  timers = globalThis,
  storage,
  api = { accountRequest, getProfileState, putProfileState },
  toast = () => {},
  onMirrorShown = () => {},
  onLoaded = () => {},
}) {
  function upload() {
    state.profileSaveChain = Promise.resolve(state.profileSaveChain)
      .catch(() => {})
      .then(async () => {
        // Token and lists are read now, not when the change was made.
        const token = state.accountToken;
        if (!token || !state.accountLoaded) return;
        try {
          await api.putProfileState(token, personalStatePayload(state));
        } catch {
          toast(TEXTS.saveFailed, 'error');
        }
      });
    return state.profileSaveChain;
  }

  function persistPersonalState(key, value) {
    if (!embedded) persist(key, value, storage);
    if (!state.accountToken || !state.accountLoaded) return;
    if (state.profileSaveTimer !== null && state.profileSaveTimer !== undefined) timers.clearTimeout(state.profileSaveTimer);
    state.profileSaveTimer = timers.setTimeout(() => {
      state.profileSaveTimer = null;
      upload();
    }, UPLOAD_DELAY_MS);
  }

  function accountFetch(path, init = {}) {
    return api.accountRequest(state.accountToken, path, init);
  }

  function applyLists(source, total) {
    const lists = readProfileLists(source);
    state.favorites = lists.favorites;
    state.history = lists.history;
    state.preferences = lists.preferences;
    state.queries = lists.queries;
    state.historyTotal = totalOr(total, state.history.length);
  }

  async function loadAccountState(token, userId) {
    const key = text(token);
    if (!key) return;
    if (key === state.accountToken && state.accountLoaded) return;
    state.accountToken = key;
    state.accountUserId = hasId(userId) ? String(userId) : null;
    state.accountLoaded = false;
    state.discoveryGroups = [];
    state.discoverySeenArtists = new Set();
    state.discoveryPage = 0;

    if (hasId(userId)) {
      const mirror = loadStored(profileMirrorKey(userId), null, storage);
      if (isRecord(mirror)) {
        applyLists(mirror, mirror.historyTotal);
        onMirrorShown();
      }
    }

    let answer;
    try {
      answer = await api.getProfileState(key);
      if (!isRecord(answer)) throw new Error('Profile answer is not an object');
    } catch {
      // A newer sign-in has taken over; its own load reports for itself.
      if (state.accountToken !== key) return;
      state.accountToken = '';
      toast(TEXTS.loadFailed, 'error');
      return;
    }
    if (state.accountToken !== key) return;
    applyLists(answer.state, answer.historyTotal);
    if (hasId(answer.userId)) state.accountUserId = String(answer.userId);
    state.accountLoaded = true;
    if (hasId(state.accountUserId)) {
      persist(profileMirrorKey(state.accountUserId), {
        ...personalStatePayload(state),
        historyTotal: state.historyTotal,
      }, storage);
    }
    onLoaded(key);
  }

  return { persistPersonalState, accountFetch, loadAccountState, upload };
}
