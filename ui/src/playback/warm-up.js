// Warming a track's stream for later plays, beyond the page's own memory: the
// desktop shell's cache is asked to fetch the track, and a browser's service
// worker to keep its stream, so that the track plays again without the
// network. Both are courtesies: a refusal costs only the warm-up.
import { storedTrack, wireTrackId } from '../core/tracks.js';

// media: safeStreamUrl; win: the desktop bridge (NUVRAMusicDesktop) and the navigator.
export function createWarmUp({ media, win }) {
  // The warm-up that waits for a service worker to be ready. A page that has
  // none (the desktop window never registers one) never sees that promise
  // settle, and every wait chained on it would be kept for good, with its
  // addresses, one per track change: so one wait at most, carrying the latest
  // warm-up asked for.
  let warmWaiting = null;
  function warmOnceReady(sw, message) {
    const chained = warmWaiting !== null;
    warmWaiting = message;
    if (chained) return;
    sw.ready
      .then((registration) => registration.active?.postMessage(warmWaiting))
      .catch(() => {})
      .finally(() => {
        warmWaiting = null;
      });
  }

  function warmPersistentMedia(tracks) {
    const list = (Array.isArray(tracks) ? tracks : [tracks]).filter(Boolean);
    const bridge = win.NUVRAMusicDesktop;
    if (bridge && typeof bridge.warmTrack === 'function') {
      for (const track of list) {
        try {
          const payload = { ...storedTrack(track), trackId: wireTrackId(track), url: media.safeStreamUrl(track) };
          Promise.resolve(bridge.warmTrack(payload)).catch(() => {});
        } catch {
          // a refused address or a failing bridge costs only the warm-up
        }
      }
    }
    const nav = win.navigator;
    if (!nav?.serviceWorker || nav.connection?.saveData === true) return;
    const urls = [];
    for (const track of list) {
      try {
        const url = media.safeStreamUrl(track);
        if (!urls.includes(url)) urls.push(url);
      } catch {
        // a track whose address the page refuses is simply not warmed
      }
    }
    if (!urls.length) return;
    const message = { type: 'WARM_MEDIA', urls };
    try {
      if (nav.serviceWorker.controller) {
        nav.serviceWorker.controller.postMessage(message);
        return;
      }
      warmOnceReady(nav.serviceWorker, message);
    } catch {
      // no worker, no warm-up
    }
  }

  return { warmPersistentMedia };
}
