// Stream address rules: which addresses the audio element may load, and
// which copy of a song to play instead when a stream fails.
/* global __NUVRA_BUILD__ */

const CLUB_ORIGIN =
  typeof __NUVRA_BUILD__ !== 'undefined' ? __NUVRA_BUILD__.communityOrigin : 'https://nuvraclub.com';

const RECOVERY_SOURCE = 'downloadmusicvk';

// URL.origin is "null" for the app scheme and every other non-special
// scheme, so two such addresses would compare equal whatever their host.
// Scheme and host (with port) are compared instead, and an address without a
// host is never the same origin as anything.
export function sameOrigin(a, b) {
  return a.protocol === b.protocol && a.host !== '' && a.host === b.host;
}

export function normalizePlayerStreamUrl(value, pageUrl, appRootUrl) {
  const text = value == null ? '' : String(value);
  const url = new URL(text, pageUrl);
  const page = new URL(pageUrl);
  const appRoot = new URL(appRootUrl);
  const club = new URL(CLUB_ORIGIN);
  const accepted =
    sameOrigin(url, page) ||
    sameOrigin(url, appRoot) ||
    (sameOrigin(url, club) && url.pathname.startsWith('/music/api/stream/'));
  if (!accepted) throw new Error('Invalid stream URL');
  const path = url.pathname.replace(/^\/music(?=\/api\/)/, '');
  if (!path.startsWith('/api/stream/')) throw new Error('Invalid stream URL');
  return new URL(path.slice(1) + url.search, appRoot).href;
}

export function routeSelectedTrack(selected, items) {
  if (!selected || !selected.trackId) return null;
  const queue = (Array.isArray(items) ? items : []).filter(Boolean);
  const index = queue.findIndex((item) => item.trackId === selected.trackId);
  if (index === -1) return { queue: [selected, ...queue], index: 0 };
  return { queue, index };
}

export function selectRecoveryCandidate(items, current, keyOf) {
  const list = (Array.isArray(items) ? items : []).filter(Boolean);
  const currentKey = current ? keyOf(current) : undefined;
  const currentSource = current ? current.source : undefined;
  const exact = list.filter((item) => keyOf(item) === currentKey);
  const fromRecovery = (item) => item.source === RECOVERY_SOURCE;
  const fromOther = (item) => item.source !== currentSource;
  return (
    exact.find(fromRecovery) ??
    exact.find(fromOther) ??
    list.find(fromRecovery) ??
    list.find(fromOther) ??
    exact[0] ??
    list[0] ??
    null
  );
}
