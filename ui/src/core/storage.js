// The page's local-storage keys and the readers and writers that never let a
// broken or disabled storage stop the page.

export const STORAGE = Object.freeze({
  favorites: 'nuvramusic.favorites.v1',
  history: 'nuvramusic.history.v1',
  preferences: 'nuvramusic.preferences.v1',
  queries: 'nuvramusic.queries.v1',
  playlists: 'nuvramusic.playlists.v1',
  volume: 'nuvramusic.volume.v1',
  playback: 'nuvramusic.playback.v1',
  profileMirror: 'nuvramusic.profile-mirror.v1',
});
export const MUSIC_CONNECT_DEVICE_KEY = 'nuvramusic.connect.device.v1';
export const TOKEN_KEY = 'nuvra_music_token';
export const USER_KEY = 'nuvra_music_user';

// Removed on sign-out and account deletion; mirrors, volume, modes and the
// device id stay.
export const LIBRARY_KEYS = Object.freeze([
  STORAGE.favorites,
  STORAGE.history,
  STORAGE.preferences,
  STORAGE.queries,
  STORAGE.playlists,
]);

export const DEFAULT_VOLUME = 0.35;
export const SHUFFLE_MODES = Object.freeze(['off', 'shuffle', 'smart']);
export const REPEAT_MODES = Object.freeze(['off', 'all', 'one']);

// Merely touching localStorage throws where storage is disabled.
export function browserStorage() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

const pick = (storage) => (storage === undefined ? browserStorage() : storage);

export function profileMirrorKey(userId) {
  return `${STORAGE.profileMirror}:${userId}`;
}

export function loadStored(key, fallback, storage) {
  try {
    const store = pick(storage);
    if (!store) return fallback;
    const raw = store.getItem(key);
    if (raw === null || raw === undefined) return fallback;
    const value = JSON.parse(raw);
    return value === null ? fallback : value;
  } catch {
    return fallback;
  }
}

export function loadStoredArray(key, storage) {
  const value = loadStored(key, [], storage);
  return Array.isArray(value) ? value : [];
}

// A full or disabled storage only costs memory across starts.
export function persist(key, value, storage) {
  try {
    const store = pick(storage);
    if (store) store.setItem(key, JSON.stringify(value));
  } catch {
    // dropped on purpose
  }
}

// Plain-text keys (token, device id): the text, or '' when missing or unreadable.
export function loadStoredText(key, storage) {
  try {
    const store = pick(storage);
    const raw = store ? store.getItem(key) : null;
    return typeof raw === 'string' ? raw : '';
  } catch {
    return '';
  }
}

export function storeText(key, value, storage) {
  try {
    const store = pick(storage);
    if (store) store.setItem(key, String(value));
  } catch {
    // dropped on purpose
  }
}

export function removeStored(key, storage) {
  try {
    const store = pick(storage);
    if (store) store.removeItem(key);
  } catch {
    // dropped on purpose
  }
}

export function readPlaybackModes(value) {
  const stored = value && typeof value === 'object' && !Array.isArray(value) ? value : {};
  let shuffleMode = 'off';
  if (SHUFFLE_MODES.includes(stored.shuffleMode)) shuffleMode = stored.shuffleMode;
  else if (stored.shuffle === true) shuffleMode = 'shuffle';
  const repeat = REPEAT_MODES.includes(stored.repeat) ? stored.repeat : 'off';
  return { shuffle: shuffleMode === 'shuffle', shuffleMode, repeat };
}

export function readVolume(value) {
  const n = typeof value === 'number' ? value : Number.NaN;
  if (!Number.isFinite(n)) return DEFAULT_VOLUME;
  return Math.min(1, Math.max(0, n));
}
