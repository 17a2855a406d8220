// A track's stream address: checked and re-rooted under the API root, with the
// title and artist the service's stream endpoint reads, and handed to the
// desktop audio cache when the page runs in the desktop window.
import { normalizePlayerStreamUrl } from '../algorithms/player-url.js';
import { storedTrack, wireTrackId } from '../core/tracks.js';
import { text } from '../core/values.js';

function decodeQueryPart(part) {
  try {
    return decodeURIComponent(part.replace(/\+/g, ' '));
  } catch {
    return part;
  }
}

// Adds `name`=`value` to an absolute address unless the query already carries
// a non-empty value for it. Only the parameter's own pair is touched: every
// other byte of the query stays as it was, so a signed address keeps its
// signature (re-serialising the whole query would re-encode it).
export function withQueryParameter(href, name, value) {
  if (text(value) === '') return href;
  const hashAt = href.indexOf('#');
  const fragment = hashAt === -1 ? '' : href.slice(hashAt);
  const beforeHash = hashAt === -1 ? href : href.slice(0, hashAt);
  const queryAt = beforeHash.indexOf('?');
  const base = queryAt === -1 ? beforeHash : beforeHash.slice(0, queryAt);
  const query = queryAt === -1 ? '' : beforeHash.slice(queryAt + 1);
  const parts = query === '' ? [] : query.split('&');
  const matching = [];
  parts.forEach((part, index) => {
    const eq = part.indexOf('=');
    const key = decodeQueryPart(eq === -1 ? part : part.slice(0, eq));
    if (key === name) matching.push({ index, value: eq === -1 ? '' : decodeQueryPart(part.slice(eq + 1)) });
  });
  if (matching.some((m) => m.value !== '')) return href;
  const pair = `${encodeURIComponent(name)}=${encodeURIComponent(text(value))}`;
  let out;
  if (matching.length === 0) {
    out = [...parts, pair];
  } else {
    // The first empty occurrence takes the value; further empty ones go.
    const drop = new Set(matching.slice(1).map((m) => m.index));
    out = parts.map((part, index) => (index === matching[0].index ? pair : part)).filter((_, index) => !drop.has(index));
  }
  return `${base}?${out.join('&')}${fragment}`;
}

// Throws "Invalid stream URL" for an address the page does not accept.
export function safeStreamUrlFor(track, pageUrl, apiRoot) {
  let url = normalizePlayerStreamUrl(track?.streamUrl, pageUrl, apiRoot);
  url = withQueryParameter(url, 'title', track?.title);
  url = withQueryParameter(url, 'artist', track?.artist);
  return url;
}

// The shell's copies the bridge has answered, by their address: whose they
// are and the service's address they stand for, so that a copy the engine
// cannot play can be told from a broken stream of the service. The latest
// ones are enough: only the copy on the element is ever asked about.
const CACHED_COPIES_KEPT = 64;
const cachedCopies = new Map();

function rememberCachedCopy(address, track, remote) {
  cachedCopies.delete(address);
  cachedCopies.set(address, { trackId: wireTrackId(track), remote });
  while (cachedCopies.size > CACHED_COPIES_KEPT) cachedCopies.delete(cachedCopies.keys().next().value);
}

// { trackId, remote } when `address` is a cached copy the bridge answered, else null.
export function cachedCopyAt(address) {
  return cachedCopies.get(text(address)) ?? null;
}

// The address for the page's audio element: the shell's cached copy when the
// desktop bridge has one (or starts one), else the remote address. The cache
// hand-off never blocks playback.
export async function playbackStreamUrlFor(track, remote, bridge) {
  if (!bridge || typeof bridge.resolveStream !== 'function') return remote;
  try {
    const answer = await bridge.resolveStream({ ...storedTrack(track), trackId: wireTrackId(track), url: remote });
    const resolved = text(answer);
    if (resolved === '') return remote;
    if (resolved !== remote) rememberCachedCopy(resolved, track, remote);
    return resolved;
  } catch {
    return remote;
  }
}
