// The status line at the bottom right. A new message replaces the shown one
// at once and gets its own full period.

export const TOAST_MS = 3200;

export function createToast({ element, timers = globalThis, localize = (text) => text }) {
  let hideTimer = null;
  return function showToast(message, type = '') {
    if (!element) return;
    if (hideTimer !== null) timers.clearTimeout(hideTimer);
    element.textContent = String(localize(message ?? ''));
    element.className = type ? `toast visible ${type}` : 'toast visible';
    hideTimer = timers.setTimeout(() => {
      hideTimer = null;
      element.className = 'toast';
    }, TOAST_MS);
  };
}
