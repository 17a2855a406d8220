// The sign-in window: the service's sign-in link, the QR code when the page is
// wide enough, and the two console forms. A form's token goes to onToken,
// which checks it and closes the window.
import { el, setSafeAttribute } from '../core/dom.js';
import { consoleErrorText } from './texts.js';
import { createQrSignIn } from './qr.js';
import { signInRequest } from './request.js';
import { holdKeyboard } from '../core/modal-focus.js';

export const QR_MIN_WIDTH = 641;

// beforeOpen: runs as the window opens (the account menu closes).
export function createSignInWindow({ win, doc, text, api, assetUrl, timers = win, beforeOpen = () => {}, onToken }) {
  let overlay = null;
  let closeOnEscape = null;
  let releaseKeyboard = null;
  let qrView = null;
  let noticeLine = null;

  const make = (tag, props, children) => el(tag, props, children, doc);
  const finishLogin = (token) => onToken(token);

  const qr = createQrSignIn({
    api,
    timers,
    view: {
      spinner() {
        qrView?.box.replaceChildren(make('span', { className: 'auth-spinner', attrs: { 'aria-hidden': 'true' } }));
      },
      code(url) {
        if (!qrView) return;
        const image = make('img', { className: 'auth-qr-image', attrs: { alt: text.qrTitle, draggable: 'false' } });
        setSafeAttribute(image, 'src', url);
        qrView.box.replaceChildren(image);
      },
      status(key) {
        if (qrView) qrView.status.textContent = text[key] ?? '';
      },
    },
    onToken: (token) => finishLogin(token),
  });

  function consoleForm(signIn, buildBody, fields, label) {
    const inputs = fields.map((field) => make('input', {
      className: 'auth-input',
      attrs: {
        name: field.name,
        type: field.type ?? 'text',
        placeholder: field.placeholder,
        'aria-label': field.placeholder,
        autocomplete: field.autocomplete ?? 'off',
        maxlength: field.maxLength,
      },
    }));
    const submit = make('button', { className: 'button auth-submit', text: text.submit, attrs: { type: 'submit' } });
    const error = make('p', { className: 'auth-error', attrs: { role: 'alert', hidden: true } });
    const form = make('form', { className: 'auth-form', attrs: { novalidate: true } }, [...inputs, submit, error]);
    const values = () => Object.fromEntries(inputs.map((input) => [input.name, input.value]));

    form.addEventListener('submit', async (event) => {
      event.preventDefault();
      error.hidden = true;
      submit.disabled = true;
      let token = '';
      try {
        const body = await signInRequest(timers, (signal) => signIn(buildBody(values()), { signal }), (response) => response.text());
        let answer = {};
        try {
          answer = JSON.parse(body);
        } catch {
          answer = {};
        }
        if (!answer || typeof answer !== 'object') answer = {};
        if (answer.token) token = String(answer.token);
        else error.textContent = consoleErrorText(text, answer.error);
      } catch {
        error.textContent = text.network;
      }
      if (!token) {
        submit.disabled = false;
        error.hidden = false;
        return;
      }
      // The button stays disabled while the account check runs.
      try {
        await finishLogin(token);
      } finally {
        submit.disabled = false;
      }
    });

    return make('details', { className: 'auth-console' }, [
      make('summary', { text: label }),
      form,
    ]);
  }

  const trimmed = (value) => String(value ?? '').trim();

  function qrBlock() {
    const box = make('div', { className: 'auth-qr-code' });
    const status = make('p', { className: 'auth-qr-status', attrs: { 'aria-live': 'polite' } });
    qrView = { box, status };
    return make('section', { className: 'auth-qr' }, [
      make('h3', { text: text.qrTitle }),
      make('p', { className: 'auth-qr-lead', text: text.qrLead }),
      box,
      status,
    ]);
  }

  function wideEnough() {
    const width = Number(win.innerWidth);
    return Number.isFinite(width) && width >= QR_MIN_WIDTH;
  }

  function openModal(notice = '') {
    if (overlay) return;
    const previous = doc.activeElement;
    beforeOpen();
    const closeButton = make('button', { className: 'auth-close', text: '×', attrs: { type: 'button', 'aria-label': text.close } });
    closeButton.addEventListener('click', () => closeModal());
    const steam = make('a', { className: 'auth-steam', text: text.steam, attrs: { href: api.steamSignInUrl() } });
    const showQr = wideEnough();
    noticeLine = make('p', { className: 'auth-error auth-notice', text: notice, attrs: { role: 'alert', hidden: !notice } });
    const card = make('div', { className: 'auth-card' }, [
      closeButton,
      make('img', { className: 'auth-logo', attrs: { src: assetUrl('assets/nuvramusic-icon.png'), alt: '', width: 56, height: 56 } }),
      make('h2', { className: 'auth-title', text: text.title, attrs: { id: 'authTitle' } }),
      make('p', { className: 'auth-lead', text: text.lead }),
      noticeLine,
      steam,
      showQr ? qrBlock() : null,
      make('div', { className: 'auth-separator' }, [make('span', { text: text.consoles })]),
      consoleForm(
        api.psnSignIn,
        (v) => ({ online_id: trimmed(v.online_id), pin: v.pin }),
        [
          { name: 'online_id', placeholder: text.psnId, autocomplete: 'username', maxLength: 16 },
          { name: 'pin', placeholder: text.pin, type: 'password', autocomplete: 'current-password' },
        ],
        text.psn,
      ),
      consoleForm(
        api.nintendoSignIn,
        (v) => ({ friend_code: trimmed(v.friend_code), name: trimmed(v.name), pin: v.pin }),
        [
          { name: 'friend_code', placeholder: text.friendCode, autocomplete: 'username' },
          { name: 'name', placeholder: text.switchName, autocomplete: 'nickname' },
          { name: 'pin', placeholder: text.pin, type: 'password', autocomplete: 'current-password' },
        ],
        text.nintendo,
      ),
    ]);
    overlay = make('div', {
      className: 'auth-overlay',
      attrs: { role: 'dialog', 'aria-modal': 'true', 'aria-labelledby': 'authTitle' },
    }, [card]);
    overlay.addEventListener('click', (event) => {
      if (event.target === overlay) closeModal();
    });
    closeOnEscape = (event) => {
      if (event.key === 'Escape') closeModal();
    };
    doc.addEventListener('keydown', closeOnEscape);
    doc.body.append(overlay);
    steam.focus({ preventScroll: true });
    releaseKeyboard = holdKeyboard({ doc, root: overlay, previous });
    if (showQr) qr.startQr();
  }

  // A failed sign-in inside the open window: its reason on the notice line,
  // and a fresh QR code in place of the one that was used.
  function showNotice(message) {
    if (!noticeLine) return;
    noticeLine.textContent = message;
    noticeLine.hidden = false;
    if (qrView && !qr.running()) qr.startQr();
  }

  function closeModal() {
    qr.stopQr();
    qrView = null;
    noticeLine = null;
    if (closeOnEscape) doc.removeEventListener('keydown', closeOnEscape);
    closeOnEscape = null;
    overlay?.remove();
    overlay = null;
    releaseKeyboard?.();
    releaseKeyboard = null;
  }

  return {
    open: openModal,
    close: closeModal,
    showNotice,
    isOpen: () => overlay !== null,
    startQr: qr.startQr,
    stopQr: qr.stopQr,
    consoleForm,
  };
}
