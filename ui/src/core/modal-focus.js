// A window drawn by script over the page (not a native modal dialog) holds the
// keyboard the way a native one does: the focus goes into it as it opens, Tab
// and Shift+Tab go round its own controls, and the focus goes back where it
// was once it closes. Without this, Tab walks on to the controls behind the
// veil and Enter works them.

const CANDIDATES = 'a[href], area[href], button, input, select, textarea, summary, iframe, [tabindex], [contenteditable]';

// Only the summary of a closed details element is on screen.
function insideClosedDetails(node, root) {
  for (let details = node.parentElement?.closest('details'); details; details = details.parentElement?.closest('details')) {
    if (!root.contains(details)) return false;
    if (!details.open && node.closest('summary')?.parentElement !== details) return true;
  }
  return false;
}

function rendered(node) {
  if (typeof node.checkVisibility === 'function') {
    if (!node.checkVisibility({ visibilityProperty: true, checkVisibilityCSS: true })) return false;
  } else if (node.getClientRects().length === 0) {
    return false;
  }
  return true;
}

// The controls that Tab reaches inside root, in the document's order.
export function tabbableIn(root) {
  return [...root.querySelectorAll(CANDIDATES)].filter((node) => {
    if (node.disabled || node.tabIndex < 0 || node.closest('[inert]')) return false;
    if (node.tagName === 'INPUT' && node.type === 'hidden') return false;
    if (node.tagName === 'SUMMARY' && node.parentElement?.querySelector(':scope > summary') !== node) return false;
    return !insideClosedDetails(node, root) && rendered(node);
  });
}

// Whether a native modal dialog is open: it lies above every window drawn by
// script and holds the keyboard itself.
export function nativeModalOpen(doc) {
  for (const dialog of doc.querySelectorAll('dialog[open]')) {
    try {
      if (dialog.matches(':modal')) return true;
    } catch {
      return true;
    }
  }
  return false;
}

// Holds the keyboard in root from now until release(): call it once root has
// been added to the document and its first control focused. release() gives
// the focus back to the element that had it before, when that is still in the
// document and the focus has not gone elsewhere meanwhile.
export function holdKeyboard({ doc, root, previous = doc.activeElement }) {
  const onKeyDown = (event) => {
    // WebKitGTK names Shift+Tab (GDK's ISO_Left_Tab) "Unidentified"; the
    // physical key still says Tab.
    const tab = event.key === 'Tab' || event.code === 'Tab';
    if (!tab || event.altKey || event.ctrlKey || event.metaKey) return;
    if (!root.isConnected || nativeModalOpen(doc)) return;
    event.preventDefault();
    const items = tabbableIn(root);
    if (items.length === 0) return;
    const at = items.indexOf(doc.activeElement);
    const step = event.shiftKey ? -1 : 1;
    const next = at < 0 ? (step > 0 ? 0 : items.length - 1) : (at + step + items.length) % items.length;
    items[next].focus();
  };
  doc.addEventListener('keydown', onKeyDown, true);

  return function release() {
    doc.removeEventListener('keydown', onKeyDown, true);
    const active = doc.activeElement;
    const focusLeftBehind = !active || active === doc.body || root.contains(active) || !active.isConnected;
    if (!focusLeftBehind) return;
    if (previous && previous !== doc.body && previous.isConnected && typeof previous.focus === 'function') {
      previous.focus({ preventScroll: true });
    }
  };
}
