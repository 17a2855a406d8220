// Service worker of the web host: the player's files and page for offline
// starts, searches and catalogue answers seen before, and streams the page
// asked to keep (with byte ranges, so that seeking works offline).
import {
  SHELL, SHELL_CACHE, DATA_CACHE, MEDIA_CACHE, MEDIA_LIMIT,
  routeFor, isPlayerPage, shellKey, rangeResponse, entriesOverLimit, staleCaches, warmTargets,
} from './offline/rules.js';

const origin = self.location.origin;

async function trimMedia(cache) {
  const keys = await cache.keys();
  for (const request of entriesOverLimit(keys, MEDIA_LIMIT)) await cache.delete(request);
}

async function installShell() {
  const cache = await caches.open(SHELL_CACHE);
  await Promise.all(SHELL.map(async (path) => {
    try {
      const response = await fetch(new Request(path, { cache: 'reload' }));
      if (response.ok) await cache.put(path, response);
    } catch {
      // one missing file must not keep the rest out
    }
  }));
}

self.addEventListener('install', (event) => {
  event.waitUntil(installShell().then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
  event.waitUntil((async () => {
    const names = await caches.keys();
    await Promise.all(staleCaches(names).map((name) => caches.delete(name)));
    await self.clients.claim();
  })());
});

async function media(request) {
  const cache = await caches.open(MEDIA_CACHE);
  const stored = await cache.match(request);
  if (stored) {
    const range = request.headers.get('Range');
    return range ? rangeResponse(stored, range) : stored;
  }
  const response = await fetch(request);
  if (response.status === 200) {
    await cache.put(request, response.clone());
    await trimMedia(cache);
  }
  return response;
}

async function navigation(request) {
  try {
    const response = await fetch(request);
    if (response.ok && isPlayerPage(new URL(request.url).pathname)) {
      const cache = await caches.open(SHELL_CACHE);
      await cache.put('/index.html', response.clone());
    }
    return response;
  } catch {
    return (await caches.match('/index.html')) || Response.error();
  }
}

async function data(request) {
  const cache = await caches.open(DATA_CACHE);
  try {
    const response = await fetch(request);
    if (response.ok) await cache.put(request, response.clone());
    return response;
  } catch (error) {
    const stored = await cache.match(request);
    if (stored) return stored;
    throw error;
  }
}

async function shell(event) {
  const { request } = event;
  const cache = await caches.open(SHELL_CACHE);
  const key = shellKey(request.url, origin);
  const refresh = fetch(request).then(async (response) => {
    if (response.ok) await cache.put(key, response.clone());
    return response;
  });
  // Copies are stored under the bare address, with no request headers; module
  // scripts and fonts are asked for with an Origin header, answered with
  // "Vary: Origin". A lookup that compared that header would never find the
  // refreshed copies, and offline the player would start without its scripts.
  const stored = await cache.match(request, { ignoreSearch: true, ignoreVary: true });
  if (stored) {
    event.waitUntil(refresh.catch(() => undefined));
    return stored;
  }
  return refresh;
}

self.addEventListener('fetch', (event) => {
  const { request } = event;
  const route = routeFor({ method: request.method, url: request.url, mode: request.mode }, origin);
  if (route === 'media') event.respondWith(media(request));
  else if (route === 'navigation') event.respondWith(navigation(request));
  else if (route === 'data') event.respondWith(data(request));
  else if (route === 'shell') event.respondWith(shell(event));
});

async function warmMedia(urls) {
  const cache = await caches.open(MEDIA_CACHE);
  for (const url of urls) {
    try {
      if (await cache.match(url)) continue;
      const response = await fetch(url, { cache: 'reload', credentials: 'same-origin' });
      if (response.status !== 200) continue;
      await cache.put(url, response);
      await trimMedia(cache);
    } catch {
      // a failed address costs only its own warm-up
    }
  }
}

self.addEventListener('message', (event) => {
  const urls = warmTargets(event.data, origin);
  if (urls) event.waitUntil(warmMedia(urls));
});
