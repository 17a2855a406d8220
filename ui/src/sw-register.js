// Registers the service worker on the web host. A classic script: it runs as
// soon as the parser reaches it and only arranges the registration for the
// window's load event. The desktop window never gets one: its pages come from
// the app scheme, and a service-host page shown in it (bridge present) keeps
// to the shell's own stream cache.
export function shouldRegister(win) {
  return Boolean(
    win?.location?.protocol === 'https:'
    && win.navigator?.serviceWorker
    && !win.NUVRAMusicDesktop,
  );
}

export function arrangeRegistration(win) {
  if (!shouldRegister(win)) return false;
  win.addEventListener('load', () => {
    try {
      Promise.resolve(win.navigator.serviceWorker.register('/sw.js', { scope: '/' })).catch(() => {});
    } catch {
      // registration is an extra; the page works without it
    }
  });
  return true;
}

if (typeof window !== 'undefined') arrangeRegistration(window);
