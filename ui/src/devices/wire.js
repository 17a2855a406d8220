// The forms in which tracks and devices travel between the page, its hosts
// and the user's other devices. Pure: the cover and stream rules, the page's
// address and the roots are handed in, so node's test runner checks them.
import { storedTrack, wireTrackId, parseWireTrackId, logicalTrackKey, isSameTrack } from '../core/tracks.js';
import { playerPath } from '../playback/cover-rules.js';
import { text, orNull, isRecord } from '../core/values.js';

export const DEVICE_ID_PATTERN = /^[A-Za-z0-9._:-]{8,128}$/;
export const RECONNECT_BASE_MS = 1200;
export const RECONNECT_MAX_MS = 30000;

// A stored id that does not fit the pattern is replaced by a new one.
export function validDeviceId(value) {
  return typeof value === 'string' && DEVICE_ID_PATTERN.test(value);
}

export function newDeviceId({ randomUUID, now = Date.now, random = Math.random } = {}) {
  if (typeof randomUUID === 'function') {
    try {
      return `music-${randomUUID()}`;
    } catch {
      // falls through to the time-based form
    }
  }
  const fraction = random().toString(36).split('.')[1] || '0';
  return `music-${now().toString(36)}-${fraction}`;
}

// A text field of a message from another device or a host. Other types are
// ignored: an object could carry a "toString" that is no function, and
// turning it into text would throw.
export function wireText(value) {
  if (typeof value === 'string') return value;
  if (typeof value === 'number' && Number.isFinite(value)) return String(value);
  return '';
}

// The device list of a snapshot or a host report: entries that are no
// objects are dropped, the fields of the others read as texts.
export function devicesFromWire(list) {
  return (Array.isArray(list) ? list : []).filter(isRecord).map((device) => ({
    id: wireText(device.id),
    name: wireText(device.name),
    type: wireText(device.type),
    canPlay: device.canPlay !== false,
  }));
}

export function reconnectDelay(attempt) {
  const step = Math.min(5, Math.max(0, Math.floor(Number(attempt) || 0)));
  return Math.min(RECONNECT_MAX_MS, Math.round(RECONNECT_BASE_MS * 2 ** step));
}

// What "music:hello" says about this page.
export function helloIdentity({ desktop = false, native = false, platform = '' } = {}) {
  if (desktop) return { deviceName: 'NUVRA Music', deviceType: 'windows' };
  if (native) return { deviceName: 'NUVRA Music · Android', deviceType: 'android' };
  return { deviceName: `NUVRA Music Web · ${text(platform) || 'Browser'}`, deviceType: 'web' };
}

export function fallbackDeviceName({ native = false, userAgent = '' } = {}) {
  if (native) return 'Этот телефон';
  if (/windows/i.test(text(userAgent))) return 'Этот компьютер';
  return 'Этот браузер';
}

// rules: { safeImageUrl(value), safeStreamUrl(track), missingCover() }.
// null when the stream address is refused.
export function parentTrackPayload(track, rules) {
  if (!track || typeof track !== 'object') return null;
  let url;
  try {
    url = rules.safeStreamUrl(track);
  } catch {
    return null;
  }
  let image = '';
  try {
    image = text(rules.safeImageUrl(track.coverUrl));
    // The application icon is the page's own stand-in; a receiver draws its own.
    if (image === text(rules.missingCover())) image = '';
  } catch {
    image = '';
  }
  return {
    ...storedTrack(track),
    smartRecommendation: track.smartRecommendation === true,
    trackId: wireTrackId(track),
    url,
    image,
  };
}

// The community host's copy of a stream address, the form every device reads.
export function canonicalConnectStreamUrl(url, pageUrl, communityOrigin) {
  let parsed;
  try {
    const page = new URL(pageUrl);
    parsed = new URL(text(url), `${page.protocol}//${page.host}/`);
  } catch {
    return '';
  }
  const path = playerPath(parsed.pathname);
  if (!path.startsWith('/api/stream/')) return '';
  let origin;
  try {
    origin = new URL(communityOrigin);
  } catch {
    return '';
  }
  if (origin.protocol !== 'https:') return '';
  return `https://${origin.host}/music${path}${parsed.search}`;
}

export function musicConnectTrackPayload(track, rules, pageUrl, communityOrigin) {
  const payload = parentTrackPayload(track, rules);
  if (!payload) return null;
  const url = canonicalConnectStreamUrl(payload.url, pageUrl, communityOrigin);
  if (!url) return null;
  return { ...payload, url, image: payload.image || '' };
}

function positiveSeconds(wire) {
  const given = Number(wire.durationSeconds);
  let seconds = typeof wire.durationSeconds === 'number' && Number.isFinite(given) && given !== 0 ? given : Number(wire.durationMs) / 1000;
  if (!Number.isFinite(seconds) || seconds <= 0) seconds = null;
  return seconds;
}

const optionalText = (value) => orNull(wireText(value));

// A track another device or a host sent; null when it cannot be played here.
export function musicConnectTrackFromWire(wire, apiRoot) {
  if (!wire || typeof wire !== 'object') return null;
  const ids = parseWireTrackId(wireText(wire.trackId ?? wire.id));
  if (!ids || ids.id === '') return null;
  const title = wireText(wire.title).trim();
  const artist = wireText(wire.artist).trim();
  if (!title || !artist) return null;
  let url;
  try {
    url = new URL(wireText(wire.url));
  } catch {
    return null;
  }
  const path = playerPath(url.pathname);
  if (!path.startsWith('/api/stream/')) return null;
  let streamUrl;
  try {
    streamUrl = new URL(path.slice(1) + url.search, apiRoot).href;
  } catch {
    return null;
  }
  return {
    id: ids.id,
    source: ids.source,
    title,
    artist,
    coverUrl: optionalText(wire.image) ?? optionalText(wire.coverUrl) ?? null,
    duration: optionalText(wire.duration),
    durationSeconds: positiveSeconds(wire),
    album: optionalText(wire.album),
    sourceUrl: optionalText(wire.sourceUrl),
    streamUrl,
    catalogQuery: optionalText(wire.catalogQuery),
    smartRecommendation: wire.smartRecommendation === true,
  };
}

export function tracksFromWire(list, apiRoot) {
  return (Array.isArray(list) ? list : []).map((entry) => musicConnectTrackFromWire(entry, apiRoot)).filter(Boolean);
}

const matches = (a, b) => isSameTrack(a, b) || logicalTrackKey(a) === logicalTrackKey(b);

// A reported queue laid over the local one: an empty local queue takes it
// whole; otherwise each reported track takes the place of its local copies.
export function mergeQueues(local, reported) {
  const incoming = (Array.isArray(reported) ? reported : []).filter(Boolean);
  const current = Array.isArray(local) ? local : [];
  if (!current.length) return incoming.slice();
  const out = current.slice();
  for (const track of incoming) {
    for (let i = 0; i < out.length; i += 1) {
      if (!matches(out[i], track)) continue;
      const smart = out[i]?.smartRecommendation === true || track.smartRecommendation === true;
      out[i] = smart ? { ...track, smartRecommendation: true } : track;
    }
  }
  return out;
}

export function queuePosition(queue, track) {
  if (!track) return -1;
  return (Array.isArray(queue) ? queue : []).findIndex((entry) => entry && matches(entry, track));
}

// The devices a user can move playback to, and how the control names the active one.
export function playableDevices(devices) {
  return (Array.isArray(devices) ? devices : []).filter((device) => device && device.canPlay !== false);
}

export function activeDeviceLabel({ activeDeviceId, activeDeviceName, devices, fallback }) {
  if (text(activeDeviceName)) return text(activeDeviceName);
  const found = playableDevices(devices).find((device) => text(device.id) === text(activeDeviceId) && text(activeDeviceId));
  return text(found?.name) || fallback;
}

export function deviceIcon(type) {
  if (type === 'android') return '▯';
  if (type === 'windows') return '▣';
  return '◎';
}
