// The partner product of the carousel's promotional slides.
export const PARTNER_STORE_URL = 'https://store.steampowered.com/search/?term=NUVRA%20CLUB';

// A hosting frame or the Android app opens outside links itself; when no host
// takes the link, it opens in a new browsing context. In the desktop window
// that request is turned into a navigation of the main window by the shell.
export function createPartnerStoreOpener({ sendParentPlayback = () => false, openWindow }) {
  return function openPartnerStore() {
    if (sendParentPlayback('open-external', { url: PARTNER_STORE_URL })) return;
    openWindow(PARTNER_STORE_URL, '_blank', 'noopener,noreferrer');
  };
}
