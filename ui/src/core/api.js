// The service's HTTP API as the page calls it. Paths are resolved under
// APP_ROOT (sign-in calls under API_ROOT); query values are URI-encoded and
// ids put into a path are encoded as exactly one segment.
//
// Plain calls answer the fetch Response: each caller decides what a failure
// status means for it. Account calls go through accountRequest.
import { appUrl, apiUrl, mayCarryToken, isUnderRoot } from './env.js';
import { storedTrack } from './tracks.js';
import { text } from './values.js';

const JSON_TYPE = 'application/json';

export function queryString(params) {
  const parts = [];
  for (const [name, value] of Object.entries(params || {})) {
    if (value === undefined || value === null) continue;
    parts.push(`${encodeURIComponent(name)}=${encodeURIComponent(String(value))}`);
  }
  return parts.length ? `?${parts.join('&')}` : '';
}

// One path segment. "." and ".." would be read as steps up the path even when
// percent-encoded, and an empty id would address the collection itself.
export function pathSegment(value) {
  const raw = text(value);
  if (raw === '' || raw === '.' || raw === '..') throw new Error('Invalid path segment');
  return encodeURIComponent(raw);
}

// The header set for a request to `url`; the token is added only for the
// service's own roots, so that no caller can leak it to another host.
export function bearerHeaders(url, token, headers) {
  const out = new Headers(headers || {});
  if (!token) return out;
  if (!mayCarryToken(url)) throw new Error('Token is only sent to the service');
  out.set('authorization', `Bearer ${token}`);
  return out;
}

// A successful answer with an empty body reads as null.
export async function readJsonBody(response) {
  const body = await response.text();
  if (body.trim() === '') return null;
  return JSON.parse(body);
}

function send(url, { method = 'GET', token, json, body, headers, ...init } = {}) {
  const h = bearerHeaders(url, token, headers);
  let payload = body;
  if (json !== undefined) {
    h.set('content-type', JSON_TYPE);
    payload = typeof json === 'string' ? json : JSON.stringify(json);
  }
  return fetch(url, { ...init, method, headers: h, body: payload });
}

// Aborts with the caller's signal or after `ms`, whichever comes first.
export function timeoutSignal(ms, signal) {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(new DOMException('Timed out', 'TimeoutError')), ms);
  const stop = () => clearTimeout(timer);
  if (signal) {
    if (signal.aborted) controller.abort(signal.reason);
    else signal.addEventListener('abort', () => controller.abort(signal.reason), { once: true });
  }
  controller.signal.addEventListener('abort', stop, { once: true });
  return { signal: controller.signal, done: stop };
}

// ---- sign-in (under API_ROOT) ------------------------------------------------

export const fetchMe = async (token, { signal } = {}) => send(apiUrl('api/me'), { token, cache: 'no-store', signal });
export const deleteMe = async (token) => send(apiUrl('api/me'), { method: 'DELETE', token, cache: 'no-store' });
export const startQrSignIn = async ({ signal } = {}) => send(apiUrl('api/auth/qr/start'), { method: 'POST', json: '{}', signal });
export const qrSignInStatus = async (code, poll, { signal } = {}) =>
  send(apiUrl(`api/auth/qr/status${queryString({ code, poll })}`), { cache: 'no-store', signal });
export const psnSignIn = async (body, { signal } = {}) => send(apiUrl('auth/psn'), { method: 'POST', json: body, signal });
export const nintendoSignIn = async (body, { signal } = {}) =>
  send(apiUrl('auth/nintendo'), { method: 'POST', json: body, signal });
export const steamSignInUrl = () => apiUrl(`auth/steam${queryString({ return: 'music' })}`);

// ---- account (under APP_ROOT/api/nuvramusic/) ---------------------------------

export class AccountRequestError extends Error {
  constructor(message, status = 0) {
    super(message);
    this.name = 'AccountRequestError';
    this.status = status;
  }
}

export function accountUrl(path) {
  const base = appUrl('api/nuvramusic/');
  const url = appUrl(`api/nuvramusic/${text(path)}`);
  // A path that climbs out (an id such as "../../me") must never reach another
  // endpoint with the account's token, whatever method it carries.
  if (!isUnderRoot(url, base)) throw new AccountRequestError('Account request refused: path leaves the account API');
  return url;
}

export async function accountRequest(token, path, init = {}) {
  if (!token) throw new AccountRequestError('Account is unavailable');
  const url = accountUrl(path);
  const { headers, body, ...rest } = init;
  const h = bearerHeaders(url, token, headers);
  const isForm = typeof FormData !== 'undefined' && body instanceof FormData;
  if (body !== undefined && body !== null && !isForm) h.set('content-type', JSON_TYPE);
  const response = await fetch(url, { ...rest, headers: h, body });
  if (response.status < 200 || response.status > 299) {
    throw new AccountRequestError(`Account request failed: ${response.status}`, response.status);
  }
  return readJsonBody(response);
}

const jsonInit = (method, value) => ({ method, body: JSON.stringify(value) });
const playlistPath = (id) => `playlists/${pathSegment(id)}`;

export const getProfileState = async (token) => accountRequest(token, 'state');
export const putProfileState = async (token, profile) => accountRequest(token, 'state', jsonInit('PUT', { state: profile }));
export const postHistory = async (token, track) =>
  accountRequest(token, 'history', jsonInit('POST', { track: storedTrack(track) }));
export const getHistoryPage = async (token, offset) =>
  accountRequest(token, `history${queryString({ limit: 100, offset })}`);
export const listPlaylists = async (token) => accountRequest(token, 'playlists');
export const createPlaylist = async (token, { name, coverUrl }) =>
  accountRequest(token, 'playlists', jsonInit('POST', { name, coverUrl }));
export const getPlaylist = async (token, id) => accountRequest(token, playlistPath(id));
export const updatePlaylist = async (token, id, { name, coverUrl }) =>
  accountRequest(token, playlistPath(id), jsonInit('PUT', { name, coverUrl }));
export const deletePlaylist = async (token, id) => accountRequest(token, playlistPath(id), { method: 'DELETE' });
export const addPlaylistTrack = async (token, id, track) =>
  accountRequest(token, `${playlistPath(id)}/tracks`, jsonInit('POST', { track: storedTrack(track) }));
export const removePlaylistTrack = async (token, id, source, trackId) =>
  accountRequest(token, `${playlistPath(id)}/tracks/${pathSegment(source)}/${pathSegment(trackId)}`, {
    method: 'DELETE',
  });
export async function uploadPlaylistCover(token, file) {
  const form = new FormData();
  form.append('file', file);
  return accountRequest(token, 'playlist-cover', { method: 'POST', body: form });
}

// ---- search, catalogue, discovery, artwork, warm-up (under APP_ROOT) ----------

export const searchTracks = async (q, { limit = 20, sources, signal } = {}) =>
  send(appUrl(`api/search${queryString({ q, limit, sources })}`), { signal });
export const searchStreamUrl = (q, limit = 30) => appUrl(`api/search/stream${queryString({ q, limit })}`);
export const fetchCollection = async (q, { signal } = {}) =>
  send(appUrl(`api/catalog/collection${queryString({ q })}`), { signal });
export const fetchArtistPage = async (q, { offset, signal } = {}) =>
  send(appUrl(`api/catalog/artist${queryString({ q, offset })}`), { signal });
export const fetchAlbum = async (albumId, { signal } = {}) =>
  send(appUrl(`api/catalog/album/${pathSegment(albumId)}`), { signal });
// The caller's time-out runs until the body has been read, so it is the
// caller's signal that ends the request.
export const DISCOVERY_TIMEOUT_MS = 35000;
export const postDiscovery = async (body, { signal } = {}) =>
  send(appUrl('api/discovery'), { method: 'POST', json: body, signal });
export const fetchArtwork = async (artist, title) =>
  send(appUrl(`api/artwork${queryString({ artist: artist ?? '', title: title ?? '' })}`));
export const coverProxyUrl = (url) => appUrl(`api/cover${queryString({ url })}`);
export const WARM_BATCH = 12;
export async function warmTracks(tracks) {
  const batch = (Array.isArray(tracks) ? tracks : []).slice(0, WARM_BATCH).map((t) => ({
    source: t?.source,
    id: t?.id,
    title: t?.title,
    artist: t?.artist,
  }));
  return send(appUrl('api/warm'), { method: 'POST', json: { tracks: batch }, keepalive: true });
}
