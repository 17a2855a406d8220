// The personal library's list rules: favourites, history, chosen genres and
// recent queries. Pure functions over plain arrays; each answers a new list
// and never edits the one it was given.
import { storedTrack, logicalTrackKey } from '../core/tracks.js';
import { normalize } from '../algorithms/recommendations.js';
import { text, list, isRecord } from '../core/values.js';
import { WARM_BATCH } from '../core/api.js';

export const GENRES = Object.freeze(['Поп', 'Рок', 'Электроника', 'Хип-хоп', 'Инди', 'Саундтреки', 'Джаз']);
export const MAX_PREFERENCES = 4;
export const MAX_QUERIES = 8;
export const HISTORY_LIMIT = 1000;
export const EMBEDDED_HISTORY_LIMIT = 200;
// The service answers one history record per play; the in-memory list after
// such an echo is kept as short as the service's own first page.
export const ECHO_HISTORY_LIMIT = 200;
export const WARM_LIMIT = 48;

export function findByKey(items, track) {
  const key = logicalTrackKey(track);
  return list(items).find((item) => item && logicalTrackKey(item) === key) ?? null;
}

export function isFavoriteIn(favorites, track) {
  if (!track) return false;
  return findByKey(favorites, track) !== null;
}

// { list, added }: a favourite of the same song (any provider) is removed,
// otherwise the track goes to the front.
export function toggleFavoriteIn(favorites, track, now) {
  const key = logicalTrackKey(track);
  const items = list(favorites);
  if (items.some((item) => item && logicalTrackKey(item) === key)) {
    return { list: items.filter((item) => !item || logicalTrackKey(item) !== key), added: false };
  }
  return { list: [{ ...storedTrack(track), savedAt: now }, ...items], added: true };
}

// The favourite of the requested song replaced by the playable copy; null
// when there is no such favourite.
export function hydrateFavoriteIn(favorites, requested, playable) {
  const key = logicalTrackKey(requested);
  const items = list(favorites);
  const at = items.findIndex((item) => item && logicalTrackKey(item) === key);
  if (at < 0) return null;
  const old = items[at];
  const record = storedTrack(playable);
  if (old.savedAt !== undefined && old.savedAt !== null) record.savedAt = old.savedAt;
  const next = items.slice();
  next[at] = record;
  return next;
}

function playCountOf(record) {
  const n = Number(record?.playCount);
  return record && record.playCount !== null && record.playCount !== '' && Number.isFinite(n) ? n : 0;
}

// One entry per song, most recent first, at most `limit`.
export function recordPlayIn(history, track, now, limit = HISTORY_LIMIT) {
  const key = logicalTrackKey(track);
  const items = list(history);
  const old = items.find((item) => item && logicalTrackKey(item) === key);
  const record = { ...storedTrack(track), playCount: playCountOf(old) + 1, lastPlayed: now };
  return [record, ...items.filter((item) => item && logicalTrackKey(item) !== key)].slice(0, limit);
}

// The service's record of a play, as it answered it, in front.
export function applyHistoryEcho(history, record, limit = ECHO_HISTORY_LIMIT) {
  if (!isRecord(record)) return null;
  const key = logicalTrackKey(record);
  return [record, ...list(history).filter((item) => item && logicalTrackKey(item) !== key)].slice(0, limit);
}

// A page of the account's history appended without songs already held.
export function appendHistoryPage(history, items) {
  const seen = new Set(list(history).filter(Boolean).map(logicalTrackKey));
  const out = list(history).slice();
  for (const item of list(items)) {
    if (!isRecord(item)) continue;
    const key = logicalTrackKey(item);
    if (seen.has(key)) continue;
    seen.add(key);
    out.push(item);
  }
  return out;
}

// A chosen label is removed; an unchosen one is appended, keeping the last four.
export function toggleGenreIn(preferences, label) {
  const items = list(preferences);
  if (items.includes(label)) return items.filter((item) => item !== label);
  return [...items, label].slice(-MAX_PREFERENCES);
}

export function rememberQueryIn(queries, query) {
  const entry = text(query);
  const key = normalize(entry);
  return [...list(queries).filter((item) => normalize(item) !== key), entry].slice(-MAX_QUERIES);
}

// A reported total when it is a non-zero number, else the list's length.
export function totalOr(value, length) {
  return typeof value === 'number' && Number.isFinite(value) && value !== 0 ? value : length;
}

export function personalStatePayload(state) {
  return {
    favorites: state.favorites,
    history: state.history,
    preferences: state.preferences,
    queries: state.queries,
  };
}

// The four lists of a profile answer or mirror; a missing list is empty.
export function readProfileLists(source) {
  const s = isRecord(source) ? source : {};
  return {
    favorites: list(s.favorites),
    history: list(s.history),
    preferences: list(s.preferences),
    queries: list(s.queries),
  };
}

// Up to 48 distinct playable tracks in batches of 12, as the warm-up sends them.
export function warmBatches(tracks) {
  const seen = new Set();
  const picked = [];
  for (const track of list(tracks)) {
    if (picked.length >= WARM_LIMIT) break;
    if (!track || typeof track !== 'object') continue;
    const source = text(track.source);
    const id = text(track.id);
    if (!source || !id || source === 'catalog') continue;
    const key = logicalTrackKey(track);
    if (seen.has(key)) continue;
    seen.add(key);
    picked.push({ source, id, title: track.title, artist: track.artist });
  }
  const batches = [];
  // A batch holds what one warm-up request carries.
  for (let i = 0; i < picked.length; i += WARM_BATCH) batches.push(picked.slice(i, i + WARM_BATCH));
  return batches;
}

// The texts of the library counters; `plural*` are the shell's count words.
export function counterTexts({ favorites, historyTotal, historyLength, playlists }, { pluralTracks, pluralPlaylists }) {
  const historyCount = historyTotal || historyLength;
  return {
    favoritesCount: pluralTracks(favorites),
    favoritesSummary: pluralTracks(favorites),
    historyCount: historyCount ? pluralTracks(historyCount) : 'История пуста',
    historySummary: historyCount ? `${pluralTracks(historyCount)} · хранится в профиле` : 'Здесь появятся прослушанные треки',
    playlistsCount: pluralPlaylists(playlists),
  };
}
