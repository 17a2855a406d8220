import { test } from './limits.mjs';
import assert from 'node:assert/strict';
import { redrawWhenShown } from '../../ui/src/page/hidden-redraw.js';

// A document whose visibility the test sets; it fires "visibilitychange" as
// the engine does, on every change.
function fakeDocument(hidden) {
  const listeners = [];
  return {
    hidden,
    addEventListener(type, fn) {
      if (type === 'visibilitychange') listeners.push(fn);
    },
    set(value) {
      this.hidden = value;
      for (const fn of listeners) fn();
    },
  };
}

// Steps: "redraw" asks for a redraw; "hide" and "show" change the visibility.
const CASES = [
  { name: 'visible: each redraw draws at once', start: false, steps: ['redraw', 'redraw'], draws: [1, 2] },
  { name: 'hidden: redraws wait, and the window shown draws once', start: true, steps: ['redraw', 'redraw', 'redraw', 'show'], draws: [0, 0, 0, 1] },
  { name: 'hidden with nothing asked: shown draws nothing', start: true, steps: ['show', 'hide', 'show'], draws: [0, 0, 0] },
  { name: 'a redraw waiting is drawn once, not again on a later showing', start: true, steps: ['redraw', 'show', 'hide', 'show'], draws: [0, 1, 1, 1] },
  { name: 'hidden after a redraw: the next one waits', start: false, steps: ['redraw', 'hide', 'redraw', 'show'], draws: [1, 1, 1, 2] },
];

for (const c of CASES) {
  test(`a redraw of what nobody sees: ${c.name}`, () => {
    const doc = fakeDocument(c.start);
    let draws = 0;
    const redraw = redrawWhenShown(() => {
      assert.equal(doc.hidden, false, 'drawn only while the page can be seen');
      draws += 1;
    }, doc);
    const seen = [];
    for (const step of c.steps) {
      if (step === 'redraw') redraw();
      else doc.set(step === 'hide');
      seen.push(draws);
    }
    assert.deepEqual(seen, c.draws);
  });
}
