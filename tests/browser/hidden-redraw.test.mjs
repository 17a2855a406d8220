// The player bar and the marks of a page that was hidden while the current
// track changed, in Debian's chromium with the page's visibility set by the
// test. Each sequence of changes runs twice from the same start, once in
// sight and once hidden (shown again at its end); the two drawings must be
// the same. The real window's hidden roads are in
// tests/e2e/hidden-window-redraw.test.mjs; here the orders of changes that
// a window meets too rarely to stage there.
import { test, before, after } from './limits.mjs';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';
import { installRegistryHandle, appReady } from './registry-handle.mjs';
import { TRACKS } from '../standin/fixtures.mjs';

let h;
before(async () => {
  h = await startHarness();
  await installRegistryHandle(h);
});
after(() => h?.close());

const [A, , B, C] = TRACKS;
const NOWHERE = { ...A, id: 'nowhere-1', source: 'catalog', title: 'Нигде', artist: 'Никто', streamUrl: null, catalogQuery: 'Никто Нигде' };

// Steps: { current } makes that track current (null: none) and asks for a
// redraw, as the engine does; { rows } draws the results anew.
const SEQUENCES = [
  { name: 'a request that ends with no current track', steps: [{ current: B }, { current: NOWHERE }, { current: null }] },
  { name: 'back to the track shown before, with rows drawn meanwhile', steps: [{ current: B }, { rows: [A, B, C] }, { current: A }] },
  { name: 'another track, then none', steps: [{ current: C }, { current: null }] },
  { name: 'the same track all along', steps: [{ current: A }, { rows: [C, A] }] },
];

// The page's visibility, as the test sets it; "visibilitychange" as the engine fires it.
const HIDE = `
  Object.defineProperty(document, 'hidden', { configurable: true, get: () => window.__hidden === true });
  window.__setHidden = (hidden) => {
    window.__hidden = hidden;
    document.dispatchEvent(new Event('visibilitychange'));
  };`;

// The start, drawn in sight: the first track current and the results drawn.
// Then the steps, hidden or not, and the drawing once the page is in sight.
async function drawnAfter(steps, hidden) {
  const page = await h.openPage({ initScripts: [HIDE] });
  try {
    await appReady(page, 'updatePlayer');
    return await page.evaluate(([start, rows, stepList, hide]) => {
      const { registry, state } = window.__nuvraTest;
      const results = document.getElementById('searchResults');
      state.current = start;
      registry.call('updatePlayer');
      registry.call('renderRows', results, rows);
      if (hide) window.__setHidden(true);
      for (const step of stepList) {
        if ('rows' in step) registry.call('renderRows', results, step.rows);
        if ('current' in step) {
          state.current = step.current;
          registry.call('updatePlayer');
        }
      }
      if (hide) window.__setHidden(false);
      const seek = document.getElementById('seekBar');
      const text = (id) => document.getElementById(id).textContent;
      return {
        title: text('playerTitle'),
        artist: text('playerArtist'),
        cover: document.getElementById('playerCover').dataset.coverSource ?? '',
        timeline: [seek.max, seek.value, text('currentTime'), text('totalTime')],
        favorite: document.getElementById('playerFavorite').getAttribute('aria-label'),
        marked: [...document.querySelectorAll('.track-row.playing, .track-card.playing')].map((n) => n.dataset.trackId),
      };
    }, [A, [A, B, C], steps, hidden]);
  } finally {
    await page.context().close();
  }
}

for (const sequence of SEQUENCES) {
  test(`hidden through ${sequence.name}: shown again, the page draws what it drew in sight`, async () => {
    const seen = await drawnAfter(sequence.steps, false);
    const hidden = await drawnAfter(sequence.steps, true);
    assert.deepEqual(hidden, seen);
  });
}
