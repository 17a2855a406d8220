// The track record and the identities every list, queue and message relies on.
import { trackKey } from '../algorithms/recommendations.js';
import { text, list, isEmpty, orNull } from './values.js';

// The service's search providers, as the streaming search reports them.
export const SOURCE_IDS = Object.freeze(['hitmos', 'zaycev', 'downloadmusicvk']);
// A catalogue entry has no stream of its own and is resolved to a playable copy.
export const CATALOG_SOURCE = 'catalog';

function secondsOrNull(value) {
  if (isEmpty(value)) return null;
  const n = Number(value);
  return Number.isFinite(n) && n !== 0 ? n : null;
}

// The stored form: exactly these eleven fields, in this order.
export function storedTrack(track) {
  const t = track && typeof track === 'object' ? track : {};
  return {
    id: text(t.id),
    source: text(t.source),
    title: text(t.title),
    artist: text(t.artist),
    coverUrl: orNull(t.coverUrl),
    duration: orNull(t.duration),
    durationSeconds: secondsOrNull(t.durationSeconds),
    album: orNull(t.album),
    sourceUrl: orNull(t.sourceUrl),
    streamUrl: isEmpty(t.streamUrl) ? null : String(t.streamUrl),
    catalogQuery: orNull(t.catalogQuery),
  };
}

// One provider copy of a song.
export function isSameTrack(a, b) {
  if (!a || !b || typeof a !== 'object' || typeof b !== 'object') return false;
  return text(a.id) === text(b.id) && text(a.source) === text(b.source);
}

// A copy that takes an entry's place keeps the entry's smart-shuffle mark.
export function withSmartFlag(copy, flag) {
  return flag === undefined ? { ...copy } : { ...copy, smartRecommendation: flag };
}

// The song regardless of provider; the same key as the recommendation engine's.
export function logicalTrackKey(track) {
  return trackKey(track);
}

// The list with empty entries and later copies of a song dropped, in order.
export function uniqueQueue(tracks) {
  const seen = new Set();
  const out = [];
  for (const track of list(tracks)) {
    if (!track) continue;
    const key = logicalTrackKey(track);
    if (seen.has(key)) continue;
    seen.add(key);
    out.push(track);
  }
  return out;
}

export function wireTrackId(track) {
  const t = track && typeof track === 'object' ? track : {};
  return `${text(t.source)}:${text(t.id)}`;
}

// Split at the first colon: the id may itself hold colons, the source may not be empty.
export function parseWireTrackId(value) {
  const raw = text(value);
  const colon = raw.indexOf(':');
  if (colon <= 0) return null;
  return { source: raw.slice(0, colon), id: raw.slice(colon + 1) };
}

export function isCatalogEntry(track) {
  return text(track?.source) === CATALOG_SOURCE;
}

// Catalogue entries and tracks without a stream are resolved before they play.
export function needsResolution(track) {
  return isCatalogEntry(track) || isEmpty(track?.streamUrl);
}
