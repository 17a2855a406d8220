// What the web host's service worker keeps and how it answers: the cache
// names, the shell file list, which rule a request falls under, byte ranges
// from a stored stream and the media cache's bound. Free of worker globals so
// that the decisions can be checked on their own.

export const VERSION = 'nuvra-music-20261116-20';
export const SHELL_CACHE = `${VERSION}-shell`;
export const DATA_CACHE = `${VERSION}-data`;
// Streams outlive releases: this name never changes with VERSION.
export const MEDIA_CACHE = 'nuvra-music-media-v1';
export const CACHE_PREFIX = 'nuvra-music-';
export const MEDIA_LIMIT = 220;
export const WARM_LIMIT = 24;

export const SHELL = Object.freeze([
  '/',
  '/index.html',
  '/app.css',
  '/auth.css',
  '/nowplaying.css',
  '/manifest.webmanifest',
  '/js/app.js',
  '/js/auth.js',
  '/js/nowplaying.js',
  '/js/drawer.js',
  '/js/recommendations.js',
  '/js/search-ranking.js',
  '/js/generated-cover.js',
  '/js/playback-cache.js',
  '/js/cover-hydration.js',
  '/js/player-url.js',
  '/js/sw-register.js',
  '/assets/nuvraclub-logo.webp',
  '/assets/nuvramusic-icon.png',
  '/assets/promos/partner-logo.webp',
  '/assets/promos/promo-mix.webp',
  '/assets/promos/promo-radio.webp',
  '/assets/promos/promo-new.webp',
]);

export const CURRENT_CACHES = Object.freeze([SHELL_CACHE, DATA_CACHE, MEDIA_CACHE]);

const MEDIA_PREFIX = '/api/stream/';
// The streamed search delivers its events as they come; storing it first
// would hold every result back until the last provider answered.
const EVENT_STREAM_PATH = '/api/search/stream';

function parse(url, base) {
  try {
    return new URL(url, base);
  } catch {
    return null;
  }
}

export function isMediaUrl(url, origin) {
  const target = parse(url, origin);
  return Boolean(target && target.origin === origin && target.pathname.startsWith(MEDIA_PREFIX));
}

export function isPlayerPage(pathname) {
  return pathname === '/' || pathname === '/index.html';
}

// The rule a request falls under: "media", "navigation", "data", "shell", or
// null when the worker leaves it to the network.
export function routeFor({ method, url, mode }, origin) {
  if (String(method).toUpperCase() !== 'GET') return null;
  const target = parse(url, origin);
  if (!target || target.origin !== origin) return null;
  const path = target.pathname;
  if (path.startsWith(MEDIA_PREFIX)) return 'media';
  if (mode === 'navigate') return 'navigation';
  if (path === EVENT_STREAM_PATH) return null;
  if (path.startsWith('/api/search') || path.startsWith('/api/catalog/')) return 'data';
  if (!path.startsWith('/api/')) return 'shell';
  return null;
}

// The shell cache keeps one copy per file: the release tag in "?v=" is not
// part of its key.
export function shellKey(url, origin) {
  const target = parse(url, origin);
  if (!target) return url;
  target.search = '';
  target.hash = '';
  return target.href;
}

// Which bytes a "Range" header asks of a stored body of `size` bytes:
// null (answer the stored response unchanged), {status: 416}, or
// {status: 206, first, last}. An empty first number means byte 0, never a
// suffix length; both ends are clamped to the last byte.
export function byteRange(header, size) {
  if (!(size > 0)) return null;
  const match = /bytes=(\d*)-(\d*)/.exec(String(header ?? ''));
  if (!match) return null;
  const lastByte = size - 1;
  const first = match[1] === '' ? 0 : Math.min(Number(match[1]), lastByte);
  const last = match[2] === '' ? lastByte : Math.min(Number(match[2]), lastByte);
  if (first > last) return { status: 416 };
  return { status: 206, first, last };
}

export async function rangeResponse(stored, header, ResponseClass = Response) {
  const body = new Uint8Array(await stored.clone().arrayBuffer());
  const range = byteRange(header, body.byteLength);
  if (!range) return stored;
  const size = body.byteLength;
  if (range.status === 416) {
    return new ResponseClass(null, {
      status: 416,
      statusText: 'Range Not Satisfiable',
      headers: { 'Content-Range': `bytes */${size}` },
    });
  }
  const headers = new Headers(stored.headers);
  headers.set('Accept-Ranges', 'bytes');
  headers.set('Content-Range', `bytes ${range.first}-${range.last}/${size}`);
  headers.set('Content-Length', String(range.last - range.first + 1));
  return new ResponseClass(body.slice(range.first, range.last + 1), {
    status: 206,
    statusText: 'Partial Content',
    headers,
  });
}

// The entries to delete so that at most `limit` remain, oldest first.
export function entriesOverLimit(keys, limit = MEDIA_LIMIT) {
  const list = Array.from(keys ?? []);
  return list.length > limit ? list.slice(0, list.length - limit) : [];
}

export function staleCaches(names) {
  return Array.from(names ?? []).filter((name) => name.startsWith(CACHE_PREFIX) && !CURRENT_CACHES.includes(name));
}

// The stream addresses a WARM_MEDIA message asks for, resolved against the
// worker's origin: null for any other message, else at most the first 24
// entries, keeping only media addresses of this origin.
export function warmTargets(message, origin) {
  if (!message || message.type !== 'WARM_MEDIA' || !Array.isArray(message.urls)) return null;
  const out = [];
  for (const entry of message.urls.slice(0, WARM_LIMIT)) {
    if (typeof entry !== 'string') continue;
    const target = parse(entry, origin);
    if (target && isMediaUrl(target.href, origin)) out.push(target.href);
  }
  return out;
}
