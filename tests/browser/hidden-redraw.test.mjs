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
import { wavBuffer } from '../standin/wav.mjs';

let h;
before(async () => {
  // A stream longer than the catalogue says: the slider's length tells the
  // element's from the catalogue's.
  h = await startHarness({ streams: { 'hitmos/h2': wavBuffer({ seconds: 7.5 }) } });
  await installRegistryHandle(h);
});
after(() => h?.close());

const [A, , B, C] = TRACKS;
const NOWHERE = { ...A, id: 'nowhere-1', source: 'catalog', title: 'Нигде', artist: 'Никто', streamUrl: null, catalogQuery: 'Никто Нигде' };

// Steps: { current } makes that track current (null: none) and asks for a
// redraw, as the engine does; { rows } draws the results anew; { play } plays
// a track until the element has reported a second of it; { letGo } ends it
// as a failed recovery does, the element letting go of its stream.
const SEQUENCES = [
  { name: 'a request that ends with no current track', steps: [{ current: B }, { current: NOWHERE }, { current: null }] },
  { name: 'back to the track shown before, with rows drawn meanwhile', steps: [{ current: B }, { rows: [A, B, C] }, { current: A }] },
  { name: 'another track, then none', steps: [{ current: C }, { current: null }] },
  { name: 'the same track all along', steps: [{ current: A }, { rows: [C, A] }] },
  { name: 'a song that plays, then fails and lets go of its stream', steps: [{ play: B }, { letGo: true }] },
];

// The page's visibility, as the test sets it; "visibilitychange" as the engine fires it.
const HIDE = `
  Object.defineProperty(document, 'hidden', { configurable: true, get: () => window.__hidden === true });
  window.__setHidden = (hidden) => {
    window.__hidden = hidden;
    document.dispatchEvent(new Event('visibilitychange'));
  };`;

// The start, drawn in sight: the home shelves loaded, the first track current
// and the results drawn. Then the steps, hidden or not, and the drawing once
// the page is in sight.
async function drawnAfter(steps, hidden) {
  const page = await h.openPage({ initScripts: [HIDE] });
  try {
    await appReady(page, 'loadRecommendations');
    // The shelves' own first load comes ten seconds after start, and a play
    // puts its track into the listener's shelves: a load that lands between
    // a play and the reading draws one more card to mark, and a loaded
    // machine reaches that moment in one run and not in the other. Loaded
    // and drawn before the start, the shelves are there in both runs, and
    // the page's own first load finds them and leaves them as they are.
    assert.equal(await page.evaluate(() => window.__nuvraTest.registry.call('loadRecommendations')), true);
    return await page.evaluate(async ([start, rows, stepList, hide]) => {
      const { registry, state } = window.__nuvraTest;
      const results = document.getElementById('searchResults');
      const audio = document.getElementById('audio');
      let reported = null;
      audio.addEventListener('timeupdate', () => {
        reported = audio.currentTime;
      });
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
        if ('play' in step) {
          registry.call('playTrack', step.play, [step.play]);
          // Until the play is in the history too: the continue-listening
          // shelves it redraws are then drawn, or wait for the showing.
          const played = () => state.history.some((t) => t.source === step.play.source && t.id === step.play.id);
          await new Promise((resolve) => {
            const check = () => {
              if (audio.currentTime < 1 || !played()) return;
              audio.removeEventListener('timeupdate', check);
              resolve();
            };
            audio.addEventListener('timeupdate', check);
          });
        }
        if ('letGo' in step) {
          audio.pause();
          audio.removeAttribute('src');
          audio.load();
          registry.call('updatePlayer');
        }
      }
      if (hide) window.__setHidden(false);
      const seek = document.getElementById('seekBar');
      const text = (id) => document.getElementById(id).textContent;
      // A position the element reported reads as such: two runs stop it at
      // different instants.
      const position = [seek.value, text('currentTime'), seek.style.getPropertyValue('--range')];
      const asReported = reported !== null && Math.abs(Number(seek.value) - reported) < 0.15
        && text('currentTime') === `0:0${Math.floor(reported)}`;
      return {
        title: text('playerTitle'),
        artist: text('playerArtist'),
        cover: document.getElementById('playerCover').dataset.coverSource ?? '',
        length: [seek.max, text('totalTime')],
        position: asReported ? 'as the element reported' : position,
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
