// Page-wide keyboard shortcuts.

import { nativeModalOpen } from '../core/modal-focus.js';

const TEXT_TAGS = new Set(['INPUT', 'TEXTAREA', 'SELECT']);

export function isTypingTarget(element) {
  if (!element) return false;
  if (TEXT_TAGS.has(String(element.tagName).toUpperCase())) return true;
  return element.isContentEditable === true;
}

// Which shortcut a key press means: "search", "play", "drawer" or null.
// A modal window holds the keyboard: Space presses its focused control instead
// of toggling playback behind it, and "/" does not switch the view behind it
// or pull the focus out from under it.
export function shortcutFor({ key, typing, modalOpen }) {
  if (key === 'Escape') return 'drawer';
  if (typing || modalOpen) return null;
  if (key === '/') return 'search';
  if (key === ' ' || key === 'Spacebar') return 'play';
  return null;
}

export function anyModalOpen(doc) {
  if (nativeModalOpen(doc)) return true;
  // Windows drawn by script (the sign-in window) mark themselves modal.
  for (const node of doc.querySelectorAll('[aria-modal="true"]')) {
    if (node.tagName !== 'DIALOG' && node.getClientRects().length > 0) return true;
  }
  return false;
}

export function bindShortcuts({ doc = document, refs, setView, closeDrawer }) {
  doc.addEventListener('keydown', (event) => {
    const action = shortcutFor({
      key: event.key,
      typing: isTypingTarget(doc.activeElement),
      modalOpen: anyModalOpen(doc),
    });
    if (action === 'search') {
      event.preventDefault();
      setView('search');
      refs.searchInput.focus();
      refs.searchInput.select();
    } else if (action === 'play') {
      event.preventDefault();
      refs.playButton.click();
    } else if (action === 'drawer') {
      closeDrawer();
    }
  });
}
