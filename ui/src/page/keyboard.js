// Page-wide keyboard shortcuts.

const TEXT_TAGS = new Set(['INPUT', 'TEXTAREA', 'SELECT']);

export function isTypingTarget(element) {
  if (!element) return false;
  if (TEXT_TAGS.has(String(element.tagName).toUpperCase())) return true;
  return element.isContentEditable === true;
}

// Which shortcut a key press means: "search", "play", "drawer" or null.
// A modal dialog owns Space: it presses the dialog's focused button instead of
// toggling playback behind the dialog.
export function shortcutFor({ key, typing, modalOpen }) {
  if (key === 'Escape') return 'drawer';
  if (typing) return null;
  if (key === '/') return 'search';
  if ((key === ' ' || key === 'Spacebar') && !modalOpen) return 'play';
  return null;
}

export function anyModalOpen(doc) {
  for (const dialog of doc.querySelectorAll('dialog[open]')) {
    try {
      if (dialog.matches(':modal')) return true;
    } catch {
      return true;
    }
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
