// Which address a cover image may load. Pure: the page's address, the API
// root, the host mode and the trusted cover hosts are handed in, so the rules
// can be checked without a browser.
import { generatedCoverUrl } from '../algorithms/generated-cover.js';
import { sameOrigin } from '../algorithms/player-url.js';
import { text } from '../core/values.js';

export const BRAND_PLACEHOLDER_NAMES = Object.freeze(['nuvraclub-logo', 'nuvra-music-logo', 'nuvramusic-icon']);

const PLACEHOLDER_SEGMENT = new RegExp(`^(${BRAND_PLACEHOLDER_NAMES.join('|')})(\\.[a-z0-9]+)?$`, 'i');
const PLACEHOLDER_TEXT = new RegExp(`(^|/)(${BRAND_PLACEHOLDER_NAMES.join('|')})(\\.[a-z0-9]+)?([?#]|$)`, 'i');
const UPLOADED_DATA_IMAGE = /^data:image\/(jpeg|png|webp);base64,/i;

// A leading "/music" belongs to the community site's copy of the player and is
// dropped where it directly precedes "/api/".
export function playerPath(pathname) {
  return text(pathname).replace(/^\/music(?=\/api\/)/, '');
}

function originRoot(pageUrl) {
  const page = new URL(pageUrl);
  return `${page.protocol}//${page.host}/`;
}

function hostAllowed(hostname, coverHosts) {
  const host = hostname.toLowerCase();
  return coverHosts.some((allowed) => {
    const name = String(allowed).toLowerCase();
    return name !== '' && (host === name || host.endsWith(`.${name}`));
  });
}

// pageUrl: the page's own address; apiRoot: APP_ROOT; embedded: the page runs
// inside the community site's frame; coverHosts: the search providers' cover
// domains; fallbackCover: the absolute address of the application icon.
export function createCoverRules({ pageUrl, apiRoot, embedded = false, coverHosts = [], fallbackCover }) {
  const pageOrigin = originRoot(pageUrl);
  const page = new URL(pageOrigin);
  const api = new URL(apiRoot);
  const underApi = (relative) => new URL(relative, api).href;

  function missingCover(track) {
    const title = text(track?.title);
    return title.trim() !== '' ? generatedCoverUrl(track.title, track.artist) : fallbackCover;
  }

  function isBrandPlaceholderCover(value) {
    const raw = text(value);
    if (raw === '') return false;
    let url;
    try {
      url = new URL(raw, pageOrigin);
    } catch {
      return PLACEHOLDER_TEXT.test(raw);
    }
    const segments = url.pathname.split('/');
    return PLACEHOLDER_SEGMENT.test(segments[segments.length - 1]);
  }

  function safeImageUrl(value, track) {
    const raw = text(value);
    if (raw === '' || isBrandPlaceholderCover(raw)) return missingCover(track);
    // A guest playlist's uploaded cover; inside the community frame only
    // addresses of the service are shown.
    if (!embedded && UPLOADED_DATA_IMAGE.test(raw)) return raw;
    let url;
    try {
      url = new URL(raw, pageOrigin);
    } catch {
      return missingCover(track);
    }
    if (sameOrigin(url, page)) {
      const path = playerPath(url.pathname);
      if (path.startsWith('/api/')) return underApi(path.slice(1) + url.search);
      return url.href;
    }
    if (sameOrigin(url, api)) return url.href;
    if (url.protocol === 'https:' && hostAllowed(url.hostname, coverHosts)) {
      return underApi(`api/cover?url=${encodeURIComponent(url.href)}`);
    }
    return missingCover(track);
  }

  return { missingCover, isBrandPlaceholderCover, safeImageUrl, playerPath };
}

// Runs `worker` over `items` with at most `limit` at once; rejects when a
// worker rejects.
export async function runWithConcurrency(items, limit, worker) {
  const pending = Array.isArray(items) ? items.slice() : Array.from(items ?? []);
  const wanted = Math.max(1, Math.floor(Number(limit)) || 1);
  const count = Math.min(wanted, pending.length);
  const run = async () => {
    while (pending.length) {
      const item = pending.shift();
      await worker(item);
    }
  };
  await Promise.all(Array.from({ length: count }, run));
}
