// The account on the page: the profile chip and its menu, checking a token
// against the service, sign-out and account deletion; the sign-in window with
// its four methods lives in sign-in-window.js. Outside data (user names,
// avatars, error codes) goes into the document as text and checked attributes
// only.
import { el, setSafeAttribute } from '../core/dom.js';
import { APP_READY_EVENT } from '../core/app-interface.js';
import { errorText } from './texts.js';
import { readFragment, initials, displayName } from './session.js';
import { createSignInWindow } from './sign-in-window.js';
import { signInRequest } from './request.js';

const SVG_NS = 'http://www.w3.org/2000/svg';
const NO_I18N = { 'data-no-i18n': true };

// win, doc: the page; text: the language's text table; api: the sign-in
// calls of core/api.js; store: the token store (session.js); assetUrl: the
// page-file address builder.
export function createAccount({ win, doc, text, api, store, assetUrl, timers = win }) {
  let chip = null;
  let user = null;
  let menuListener = null;
  let menuTimer = null;

  const make = (tag, props, children) => el(tag, props, children, doc);

  const signInWindow = createSignInWindow({
    win, doc, text, api, assetUrl, timers,
    beforeOpen: () => closeMenu(),
    onToken: (token) => finishLogin(token),
  });

  function toast(message, type = '') {
    try {
      win.nuvraMusicApp?.showToast?.(message, type);
    } catch {
      // a toast is never worth a failure
    }
  }

  // The application module has published its interface before this module
  // runs; the event covers a page where it has not.
  function appReady() {
    if (win.nuvraMusicApp) return Promise.resolve(win.nuvraMusicApp);
    return new Promise((resolve) => {
      win.addEventListener(APP_READY_EVENT, () => resolve(win.nuvraMusicApp), { once: true });
    });
  }

  function clearLocalLibrary() {
    try {
      win.nuvraMusicApp?.clearLocalLibrary?.();
    } catch {
      // the page reloads all the same
    }
  }

  // ---- profile chip ---------------------------------------------------------

  function personIcon() {
    const svg = doc.createElementNS(SVG_NS, 'svg');
    svg.setAttribute('viewBox', '0 0 24 24');
    svg.setAttribute('class', 'auth-person');
    svg.setAttribute('aria-hidden', 'true');
    svg.setAttribute('focusable', 'false');
    const head = doc.createElementNS(SVG_NS, 'circle');
    head.setAttribute('cx', '12');
    head.setAttribute('cy', '8.5');
    head.setAttribute('r', '3.6');
    const shoulders = doc.createElementNS(SVG_NS, 'path');
    shoulders.setAttribute('d', 'M4.8 20c.9-3.9 3.7-6 7.2-6s6.3 2.1 7.2 6');
    svg.append(head, shoulders);
    return svg;
  }

  const initialsNode = () => make('span', { className: 'auth-initials', text: initials(user), attrs: NO_I18N });

  function renderChip() {
    if (!chip) return;
    chip.classList.toggle('signed-in', Boolean(user));
    const label = user ? displayName(user, text) : text.signIn;
    chip.setAttribute('title', label);
    chip.setAttribute('aria-label', label);
    if (!user) {
      chip.replaceChildren(personIcon());
      return;
    }
    const avatar = user.avatar;
    if (avatar !== undefined && avatar !== null && String(avatar) !== '') {
      const image = make('img', { className: 'auth-avatar', attrs: { alt: '', referrerpolicy: 'no-referrer' } });
      if (setSafeAttribute(image, 'src', String(avatar))) {
        image.addEventListener('error', () => image.replaceWith(initialsNode()), { once: true });
        chip.replaceChildren(image);
        return;
      }
    }
    chip.replaceChildren(initialsNode());
  }

  // ---- account menu ---------------------------------------------------------

  function closeMenu() {
    if (menuTimer !== null) timers.clearTimeout(menuTimer);
    menuTimer = null;
    if (menuListener) doc.removeEventListener('click', menuListener);
    menuListener = null;
    doc.getElementById('authMenu')?.remove();
    chip?.setAttribute('aria-expanded', 'false');
  }

  function openMenu() {
    closeMenu();
    if (!chip) return;
    const signOutButton = make('button', { className: 'auth-menu-item', text: text.signOut, attrs: { type: 'button' } });
    signOutButton.addEventListener('click', () => signOut());
    const deleteButton = make('button', { className: 'auth-menu-item danger', text: text.deleteAccount, attrs: { type: 'button' } });
    deleteButton.addEventListener('click', () => {
      deleteAccount();
    });
    const menu = make('div', { className: 'auth-menu', attrs: { id: 'authMenu' } }, [
      make('strong', { className: 'auth-menu-name', text: displayName(user, text), attrs: NO_I18N }),
      make('a', { className: 'auth-menu-item', text: text.privacy, attrs: { href: '/privacy.html' } }),
      signOutButton,
      deleteButton,
    ]);
    chip.after(menu);
    chip.setAttribute('aria-expanded', 'true');
    // Installed a turn later, so that the click that opened the menu is not
    // the one that closes it; it runs after the clicked control's own handler.
    menuTimer = timers.setTimeout(() => {
      menuTimer = null;
      menuListener = () => closeMenu();
      doc.addEventListener('click', menuListener, { once: true });
    }, 0);
  }

  function toggleMenu() {
    if (doc.getElementById('authMenu')) closeMenu();
    else openMenu();
  }

  // ---- session --------------------------------------------------------------

  // Checks the token and loads the account. `started` runs as soon as the
  // service has accepted the token, before the account's library loads.
  // Answers { ok, offline }: offline when the service could not be reached
  // in time.
  async function checkSession(token, started = () => {}) {
    let answer;
    try {
      // The body is read under the same time limit: a check that stalls
      // after its head counts as no connection.
      answer = await signInRequest(
        timers,
        (signal) => api.fetchMe(token, { signal }),
        async (response) => ({ status: response.status, body: await response.text() }),
      );
    } catch {
      // Offline: the stored user is shown and the token kept for the next start.
      const known = store.storedUser();
      if (!known) return { ok: false, offline: true };
      user = known;
      renderChip();
      started();
      return { ok: true, offline: true };
    }
    if (answer.status < 200 || answer.status > 299) {
      if (answer.status === 401 || answer.status === 403) {
        store.saveToken('');
        store.saveUser(null);
        toast(text.expired, 'error');
      }
      return { ok: false, offline: false };
    }
    let me;
    try {
      me = JSON.parse(answer.body);
    } catch {
      return { ok: false, offline: false };
    }
    if (!me || typeof me !== 'object' || Array.isArray(me)) return { ok: false, offline: false };
    store.saveToken(token);
    store.saveUser(me);
    user = me;
    renderChip();
    started();
    const app = await appReady();
    await app.loadAccountState(token, me.id);
    return { ok: true, offline: false };
  }

  async function startSession(token) {
    return (await checkSession(token)).ok;
  }

  // The sign-in window stays open until the session has started, so that a
  // failed check leaves the user where they can try again, with its reason.
  async function finishLogin(token) {
    let result;
    try {
      result = await checkSession(token, () => signInWindow.close());
    } catch {
      result = { ok: false, offline: false };
    }
    if (result.ok) {
      signInWindow.close();
      toast(text.welcome);
      return true;
    }
    const message = result.offline ? text.network : text.failed;
    if (signInWindow.isOpen()) signInWindow.showNotice(message);
    else toast(message, 'error');
    return false;
  }

  function signOut() {
    closeMenu();
    store.saveToken('');
    store.saveUser(null);
    clearLocalLibrary();
    win.location.reload();
  }

  async function deleteAccount() {
    // The shell's saved token counts too: a desktop page started offline
    // signs in with it without ever writing it to its own storage.
    const token = store.storedToken();
    if (!token) return false;
    const answer = win.prompt(text.deleteConfirm);
    if (answer !== text.deleteWord) return false;
    let ok = false;
    try {
      const response = await api.deleteMe(token);
      ok = response.status >= 200 && response.status <= 299;
    } catch {
      ok = false;
    }
    if (!ok) {
      toast(text.deleteFailed, 'error');
      return false;
    }
    store.saveToken('');
    store.saveUser(null);
    clearLocalLibrary();
    try {
      win.NUVRAMusicNative?.clearSession?.();
    } catch {
      // the Android host clears its own copy on the next start
    }
    win.alert(text.deleted);
    win.location.reload();
    return true;
  }

  // ---- start ----------------------------------------------------------------

  function init() {
    chip = doc.querySelector('.profile-chip');
    if (!chip) return false;
    doc.documentElement.classList.add('standalone');
    chip.setAttribute('aria-haspopup', 'true');
    renderChip();
    chip.addEventListener('click', (event) => {
      event.stopPropagation();
      if (!user) signInWindow.open();
      else toggleMenu();
    });

    const { token, error } = readFragment(win.location.hash);
    if (token || error) {
      // The token must not stay in the address bar or the history.
      win.history.replaceState(win.history.state, '', `${win.location.pathname}${win.location.search}`);
    }
    if (token) {
      finishLogin(token);
      return true;
    }
    if (error) {
      signInWindow.open(errorText(text, error));
      return true;
    }
    const stored = store.storedToken();
    if (stored) startSession(stored);
    return true;
  }

  return {
    init,
    startSession,
    finishLogin,
    renderChip,
    openMenu,
    closeMenu,
    signOut,
    deleteAccount,
    openModal: signInWindow.open,
    closeModal: signInWindow.close,
    startQr: signInWindow.startQr,
    stopQr: signInWindow.stopQr,
    consoleForm: signInWindow.consoleForm,
    toast,
    get user() {
      return user;
    },
  };
}
