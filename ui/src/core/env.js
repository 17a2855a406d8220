// Where the page runs and where its service lives. Nothing is read at import:
// the application entry calls initEnvironment once, before anything else, and
// the values stay fixed for the life of the page (live bindings below).
import { text } from './values.js';

export let EMBEDDED = false;
export let NATIVE_HOST = false;
export let DESKTOP_HOST = false;
export let DELEGATED = false;
export let ASSET_ROOT = '';
export let APP_ROOT = '';
export let API_ROOT = '';
export let PROFILE_API = '';
export let UI_LANG = 'ru';

const exists = (value) => value !== undefined && value !== null;

export function detectHost(win) {
  const href = win?.location?.href ?? '';
  let embedded = false;
  try {
    embedded = new URL(href).searchParams.get('embed') === '1';
  } catch {
    embedded = false;
  }
  const nativeHost = exists(win?.NUVRAMusicNative);
  return {
    EMBEDDED: embedded,
    NATIVE_HOST: nativeHost,
    DESKTOP_HOST: exists(win?.NUVRAMusicDesktop),
    DELEGATED: embedded || nativeHost,
  };
}

export function uiLanguage(href) {
  try {
    const lang = new URL(href).searchParams.get('lang');
    return lang !== null && lang.toLowerCase() === 'en' ? 'en' : 'ru';
  } catch {
    return 'ru';
  }
}

// The page's folder: the scripts live in "js/" below it.
export function assetRootFor(moduleUrl) {
  return new URL('../', moduleUrl).href;
}

// The bridge's service root, or '' when there is no bridge or its value is not
// an http(s) address. A root without its trailing slash would lose its last
// path segment on every resolution, so one is added.
export function bridgeApiRoot(win) {
  const raw = win?.NUVRAMusicDesktop?.apiRoot;
  if (typeof raw !== 'string' || raw.trim() === '') return '';
  try {
    const url = new URL(raw.trim());
    if (url.protocol !== 'https:' && url.protocol !== 'http:') return '';
    url.search = '';
    url.hash = '';
    if (!url.pathname.endsWith('/')) url.pathname += '/';
    return url.href;
  } catch {
    return '';
  }
}

// Leading slashes are dropped so that a root below the host's root keeps its
// own folder for paths written as "/api/...".
export function resolveAgainst(root, path) {
  if (!root) throw new Error('Page environment is not initialised');
  const relative = text(path).replace(/^\/+/, '');
  return new URL(relative, root).href;
}

export function appUrl(path) {
  return resolveAgainst(APP_ROOT, path);
}

export function assetUrl(path) {
  return resolveAgainst(ASSET_ROOT, path);
}

// The sign-in module's root: the bridge's, else the page's origin.
export function apiUrl(path) {
  return resolveAgainst(API_ROOT, path);
}

function sameServer(a, b) {
  // URL.origin is "null" for non-special schemes such as the app scheme, so the
  // parts are compared instead.
  return a.protocol === b.protocol && a.host === b.host;
}

export function isUnderRoot(url, root) {
  if (!root) return false;
  try {
    const target = new URL(url);
    const base = new URL(root);
    return sameServer(target, base) && target.pathname.startsWith(base.pathname);
  } catch {
    return false;
  }
}

// The session token travels to the service's own roots only.
export function mayCarryToken(url) {
  return isUnderRoot(url, APP_ROOT) || isUnderRoot(url, API_ROOT);
}

export function rootClasses(flags) {
  const classes = [];
  if (flags.EMBEDDED) classes.push('embedded');
  if (flags.NATIVE_HOST) classes.push('native-app');
  if (flags.DESKTOP_HOST) classes.push('desktop-app');
  return classes;
}

// Fixes the host flags, roots and language. `moduleUrl` is the application
// module's own address (import.meta.url of the bundle).
export function initEnvironment(win, moduleUrl) {
  const flags = detectHost(win);
  ({ EMBEDDED, NATIVE_HOST, DESKTOP_HOST, DELEGATED } = flags);
  ASSET_ROOT = assetRootFor(moduleUrl);
  const bridgeRoot = bridgeApiRoot(win);
  APP_ROOT = bridgeRoot || ASSET_ROOT;
  let pageOrigin = '';
  try {
    const page = new URL(win?.location?.href ?? moduleUrl);
    pageOrigin = `${page.protocol}//${page.host}/`;
  } catch {
    pageOrigin = new URL('/', moduleUrl).href;
  }
  API_ROOT = bridgeRoot || pageOrigin;
  PROFILE_API = appUrl('api/nuvramusic/state');
  UI_LANG = uiLanguage(win?.location?.href ?? '');
  return environment();
}

export function environment() {
  return {
    EMBEDDED,
    NATIVE_HOST,
    DESKTOP_HOST,
    DELEGATED,
    ASSET_ROOT,
    APP_ROOT,
    API_ROOT,
    PROFILE_API,
    UI_LANG,
  };
}

// The root element's language and host classes.
export function applyRootAttributes(root) {
  root.setAttribute('lang', UI_LANG);
  for (const name of rootClasses({ EMBEDDED, NATIVE_HOST, DESKTOP_HOST })) root.classList.add(name);
}
