// A redraw of something nobody can see waits until the window is shown. The
// desktop engine keeps part of what each redraw of a hidden page allocates:
// a minimised player that redrew its bar, marks and shelves at every track
// change grew about four times as fast as one that waited. Shown again, the
// page draws the latest state once, before its first frame; a redraw asked
// for while visible draws at once, as always.
export function redrawWhenShown(draw, doc = globalThis.document) {
  let pending = false;
  doc?.addEventListener?.('visibilitychange', () => {
    if (doc.hidden || !pending) return;
    pending = false;
    draw();
  });
  return function redraw() {
    if (doc?.hidden === true) {
      pending = true;
      return;
    }
    pending = false;
    draw();
  };
}
