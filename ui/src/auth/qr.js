// Sign-in by a QR code confirmed on a phone: start a code, show it, poll its
// status until a token arrives, and start a fresh code when it runs out.
// Only the current run may set timers or touch the view; a stopped or
// replaced run ends silently.
import { isEmpty } from '../core/values.js';
import { signInRequest } from './request.js';

export const FIRST_POLL_MS = 900;
export const POLL_INTERVAL_MS = 1200;
export const REFRESH_MS = 400;
export const RETRY_MS = 5000;
export const DEFAULT_LIFETIME_MS = 120000;
const ENDED = new Set(['expired', 'consumed', 'not_found']);

export function qrImageUrl(svg) {
  return `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}`;
}

// The start answer when it is usable: code, poll and an SVG document.
export function readQrStart(answer) {
  if (!answer || typeof answer !== 'object') return null;
  const { code, poll, qr_svg: svg } = answer;
  if (isEmpty(code) || isEmpty(poll)) return null;
  if (typeof svg !== 'string' || !svg.startsWith('<svg')) return null;
  return { code: String(code), poll: String(poll), svg, expiresAt: answer.expires_at };
}

// A code that would count as expired the moment it is shown (the device's
// clock ahead of the service's, an `expires_at` that is a bare or tiny
// number) would be renewed at every poll and never scanned: it lives the
// default lifetime instead.
export function qrExpiry(expiresAt, now) {
  const at = typeof expiresAt === 'string' || typeof expiresAt === 'number' ? Date.parse(expiresAt) : Number.NaN;
  return Number.isFinite(at) && at > now ? at : now + DEFAULT_LIFETIME_MS;
}

async function jsonOf(response) {
  if (!response || !response.ok) throw new Error(`QR request failed: ${response?.status}`);
  return response.json();
}

// api: { startQrSignIn({ signal }), qrSignInStatus(code, poll, { signal }) }
// answering fetch responses; view: { spinner(), code(imageUrl), status(textKey) };
// onToken(token): the sign-in is done.
export function createQrSignIn({ api, timers = globalThis, now = () => Date.now(), view, onToken }) {
  let current = null;

  function stopQr() {
    if (!current) return;
    current.stopped = true;
    if (current.timer !== null) timers.clearTimeout(current.timer);
    current.timer = null;
    current = null;
  }

  function startQr() {
    stopQr();
    const run = { stopped: false, timer: null };
    current = run;
    const live = () => current === run && !run.stopped;
    const later = (fn, ms) => {
      if (live()) run.timer = timers.setTimeout(() => {
        run.timer = null;
        fn();
      }, ms);
    };
    const restart = () => {
      if (live()) startQr();
    };

    view.spinner();
    view.status('qrWait');

    (async () => {
      let start;
      try {
        start = readQrStart(await signInRequest(timers, (signal) => api.startQrSignIn({ signal }), jsonOf));
      } catch {
        start = null;
      }
      if (!live()) return;
      if (!start) {
        view.status('network');
        later(restart, RETRY_MS);
        return;
      }
      view.code(qrImageUrl(start.svg));
      const expiry = qrExpiry(start.expiresAt, now());

      async function poll() {
        if (!live()) return;
        if (now() > expiry) {
          view.status('qrRefresh');
          later(restart, REFRESH_MS);
          return;
        }
        let answer = null;
        try {
          answer = await signInRequest(timers, (signal) => api.qrSignInStatus(start.code, start.poll, { signal }), jsonOf);
        } catch {
          answer = null;
        }
        if (!live()) return;
        if (answer && typeof answer === 'object') {
          if (answer.token) {
            view.status('qrDone');
            stopQr();
            onToken(String(answer.token));
            return;
          }
          if (ENDED.has(answer.status)) {
            view.status('qrRefresh');
            later(restart, REFRESH_MS);
            return;
          }
          view.status(answer.status === 'approved' ? 'qrConfirm' : 'qrWait');
        }
        later(poll, POLL_INTERVAL_MS);
      }
      later(poll, FIRST_POLL_MS);
    })();
  }

  return { startQr, stopQr, running: () => current !== null };
}
