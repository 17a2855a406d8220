// Rules of a playlist that need no page: the name as it is saved, the counts a
// card and the open playlist show, and the changes a guest makes to a stored
// record. Pure, so the node test runner imports it directly.
import { storedTrack, logicalTrackKey, isSameTrack } from '../core/tracks.js';
import { text } from '../core/values.js';

export const NAME_MAX = 80;

// Trimmed, every run of white space as one space, at most 80 characters.
export function cleanPlaylistName(value) {
  return text(value).trim().replace(/\s+/g, ' ').slice(0, NAME_MAX);
}

const tracksOf = (playlist) => (Array.isArray(playlist?.tracks) ? playlist.tracks : []);
const positiveCount = (value) => (typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : 0);

// Cards trust the service's count first: an account's summary may carry no tracks.
export function cardTrackCount(playlist) {
  return positiveCount(playlist?.trackCount) || tracksOf(playlist).length || 0;
}

// The open playlist has its tracks loaded: their number comes first.
export function detailTrackCount(playlist) {
  return tracksOf(playlist).length || positiveCount(playlist?.trackCount) || 0;
}

export function newGuestPlaylist({ name, coverUrl = null, now = Date.now(), uuid }) {
  return { id: uuid(), name, coverUrl: coverUrl || null, tracks: [], trackCount: 0, createdAt: now, updatedAt: now };
}

// Appends the stored form unless the song (whatever its provider) is already
// there. Works on the record itself; answers whether it was added.
export function addGuestTrack(playlist, track) {
  if (!Array.isArray(playlist.tracks)) playlist.tracks = [];
  const key = logicalTrackKey(track);
  const present = playlist.tracks.some((entry) => logicalTrackKey(entry) === key);
  if (!present) playlist.tracks.push(storedTrack(track));
  playlist.trackCount = playlist.tracks.length;
  return !present;
}

// Drops every entry that is the same provider copy; works on the record itself.
export function removePlaylistTrack(playlist, track) {
  playlist.tracks = tracksOf(playlist).filter((entry) => !isSameTrack(entry, track));
  playlist.trackCount = playlist.tracks.length;
  return playlist;
}

export function confirmDeleteText(name, lang = 'ru') {
  return lang === 'en' ? `Delete playlist “${name}”?` : `Удалить плейлист «${name}»?`;
}
