// The session token on the page side: local storage first, the desktop
// shell's saved token as last resort, and every change handed to the shell.
import { TOKEN_KEY, USER_KEY, loadStoredText, storeText, removeStored, loadStored, persist } from '../core/storage.js';
import { isRecord } from '../core/values.js';

// Session storage (it lives as long as the window's web view): set when this
// run's token was given up (sign-out, deletion, a rejected token). The shell's
// saved token is fixed for the whole run, so without this mark a reload after
// a sign-out would sign the same account in again.
export const GIVEN_UP_KEY = 'nuvra_music_session_given_up';

function sessionStore(win) {
  try {
    return win?.sessionStorage ?? null;
  } catch {
    return null;
  }
}

function localStore(win) {
  try {
    return win?.localStorage ?? null;
  } catch {
    return null;
  }
}

// win: the page's window (storage and the desktop bridge).
export function createTokenStore(win) {
  const bridge = () => win?.NUVRAMusicDesktop ?? null;

  function givenUp() {
    try {
      return sessionStore(win)?.getItem(GIVEN_UP_KEY) === '1';
    } catch {
      return false;
    }
  }

  function markGivenUp(on) {
    try {
      const store = sessionStore(win);
      if (!store) return;
      if (on) store.setItem(GIVEN_UP_KEY, '1');
      else store.removeItem(GIVEN_UP_KEY);
    } catch {
      // without session storage a reload may sign in with the shell's token again
    }
  }

  function savedToken() {
    const value = bridge()?.savedToken;
    return typeof value === 'string' ? value : '';
  }

  // The token this page saved itself (never the shell's).
  const localToken = () => loadStoredText(TOKEN_KEY, localStore(win));

  function storedToken() {
    const local = localToken();
    if (local) return local;
    return givenUp() ? '' : savedToken();
  }

  function storedUser() {
    const value = loadStored(USER_KEY, null, localStore(win));
    return isRecord(value) ? value : null;
  }

  function saveToken(token) {
    const value = token ? String(token) : '';
    if (value) storeText(TOKEN_KEY, value, localStore(win));
    else removeStored(TOKEN_KEY, localStore(win));
    markGivenUp(!value);
    try {
      const pending = bridge()?.setSessionToken?.(value);
      if (pending && typeof pending.catch === 'function') pending.catch(() => {});
    } catch {
      // the shell keeps its previous token
    }
  }

  function saveUser(user) {
    if (isRecord(user)) persist(USER_KEY, user, localStore(win));
    else removeStored(USER_KEY, localStore(win));
  }

  return { storedToken, localToken, storedUser, saveToken, saveUser, savedToken };
}

// `token` and `error` of the address fragment ("#token=…").
export function readFragment(hash) {
  const params = new URLSearchParams(String(hash ?? '').replace(/^#/, ''));
  return { token: params.get('token') || '', error: params.get('error') || '' };
}

// Two characters of the user's name (of "NUVRA" without one), upper-cased.
export function initials(user) {
  const name = user && user.username !== undefined && user.username !== null && String(user.username) !== ''
    ? String(user.username)
    : 'NUVRA';
  return Array.from(name).slice(0, 2).join('').toUpperCase();
}

export function displayName(user, text) {
  const name = user?.username;
  return name === undefined || name === null || String(name) === '' ? text.account : String(name);
}
