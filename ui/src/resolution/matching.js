// Whether a search hit is a copy of the song a catalogue entry or a broken
// stream names. Texts are compared after `normalize`, so punctuation, case and
// accents do not matter.
import { normalize } from '../algorithms/recommendations.js';
import { leadArtist } from '../algorithms/cover-hydration.js';
import { text } from '../core/values.js';

// The lead artist: the normalised artist text cut before the first stand-alone
// "feat" or "ft". "featuring" is no cut point; commas, slashes and ampersands
// are spaces after normalisation and cut nothing.
const RESOLUTION_FEATURE_WORDS = ['feat', 'ft'];

export function primaryArtist(artist) {
  return leadArtist(normalize(artist), RESOLUTION_FEATURE_WORDS);
}

// Same title, and the hit names the track's lead artist (when it has one).
export function isExactHit(hit, track) {
  if (!hit || typeof hit !== 'object') return false;
  if (normalize(hit.title) !== normalize(track?.title)) return false;
  const lead = primaryArtist(track?.artist);
  return !lead || normalize(hit.artist).includes(lead);
}

function titlesClose(hitTitle, wantedTitle) {
  if (hitTitle === wantedTitle) return true;
  if (wantedTitle.length >= 4 && hitTitle.includes(wantedTitle)) return true;
  return wantedTitle.length >= 4 && hitTitle.length >= 4 && wantedTitle.includes(hitTitle);
}

// Artists agree when either names the other's lead artist.
export function artistsAgree(hit, track) {
  const lead = primaryArtist(track?.artist);
  if (!lead) return true;
  if (normalize(hit.artist).includes(lead)) return true;
  return normalize(track?.artist).includes(primaryArtist(hit.artist));
}

// A looser match: one title contains the other (a "Remastered" suffix, a
// shortened title), with the same artist agreement.
export function isCloseHit(hit, track) {
  if (!hit || typeof hit !== 'object') return false;
  return titlesClose(normalize(hit.title), normalize(track?.title)) && artistsAgree(hit, track);
}

// The queries that may find a playable copy, in order: the entry's own query
// (or "artist title"), then its further queries; trimmed, empty ones and
// repeats dropped.
export function resolutionQueries(track) {
  const first = text(track?.catalogQuery).trim() || `${text(track?.artist)} ${text(track?.title)}`;
  const further = Array.isArray(track?.catalogQueries) ? track.catalogQueries : [];
  const out = [];
  for (const value of [first, ...further]) {
    const query = text(value).trim();
    if (query && !out.includes(query)) out.push(query);
  }
  return out;
}
