import { test } from './limits.mjs';
import assert from 'node:assert/strict';
import {
  createCarouselClock, carouselMayRun, swipeStep, wrapSlideIndex, HERO_INTERVAL_MS, SWIPE_MIN_PX,
} from '../../ui/src/page/carousel-clock.js';

// A manual clock: timers fire only when the test moves time on.
function fakeClock() {
  let now = 0;
  let nextId = 1;
  const pending = new Map();
  return {
    setTimeout(fn, ms) {
      const id = nextId++;
      pending.set(id, { fn, at: now + ms });
      return id;
    },
    clearTimeout(id) {
      pending.delete(id);
    },
    advance(ms) {
      const end = now + ms;
      for (;;) {
        const due = [...pending.entries()].filter(([, t]) => t.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
        if (!due) break;
        pending.delete(due[0]);
        now = due[1].at;
        due[1].fn();
      }
      now = end;
    },
    get count() {
      return pending.size;
    },
  };
}

function carousel({ desktop = false, reducedMotion = false } = {}) {
  const clock = fakeClock();
  const env = { hidden: false, view: 'home', reducedMotion, slide: 0 };
  const timer = createCarouselClock({
    timers: clock,
    mayRun: () => carouselMayRun({ hasCarousel: true, desktop, reducedMotion: env.reducedMotion }),
    holding: () => env.hidden || env.view !== 'home',
    advance: () => {
      env.slide = wrapSlideIndex(env.slide + 1, 4);
      timer.schedule();
    },
  });
  return { clock, env, timer };
}

test('advances one slide every 8.5 s and wraps after the fourth', () => {
  const { clock, env, timer } = carousel();
  timer.schedule();
  clock.advance(HERO_INTERVAL_MS - 1);
  assert.equal(env.slide, 0);
  clock.advance(1);
  assert.equal(env.slide, 1);
  clock.advance(HERO_INTERVAL_MS * 3);
  assert.equal(env.slide, 0);
  assert.equal(clock.count, 1, 'only one timer is ever pending');
});

test('a hidden page or another view re-arms without advancing', () => {
  const { clock, env, timer } = carousel();
  timer.schedule();
  env.view = 'search';
  clock.advance(HERO_INTERVAL_MS * 3);
  assert.equal(env.slide, 0);
  assert.ok(timer.isArmed());
  env.view = 'home';
  env.hidden = true;
  clock.advance(HERO_INTERVAL_MS);
  assert.equal(env.slide, 0);
  env.hidden = false;
  clock.advance(HERO_INTERVAL_MS);
  assert.equal(env.slide, 1);
});

test('scheduling again restarts the full interval (pointer leaves, slide chosen)', () => {
  const { clock, env, timer } = carousel();
  timer.schedule();
  clock.advance(8000);
  timer.schedule();
  clock.advance(8000);
  assert.equal(env.slide, 0);
  clock.advance(500);
  assert.equal(env.slide, 1);
});

test('stop holds the carousel until it is armed again', () => {
  const { clock, env, timer } = carousel();
  timer.schedule();
  timer.stop();
  clock.advance(HERO_INTERVAL_MS * 5);
  assert.equal(env.slide, 0);
  assert.equal(timer.isArmed(), false);
});

test('reduced motion stops the browser carousel but not the desktop one', () => {
  const browser = carousel({ reducedMotion: true });
  browser.timer.schedule();
  browser.clock.advance(HERO_INTERVAL_MS * 4);
  assert.equal(browser.env.slide, 0);
  assert.equal(browser.timer.isArmed(), false);

  const desktop = carousel({ desktop: true, reducedMotion: true });
  desktop.timer.schedule();
  desktop.clock.advance(HERO_INTERVAL_MS * 2);
  assert.equal(desktop.env.slide, 2);
});

test('without a carousel nothing is armed', () => {
  assert.equal(carouselMayRun({ hasCarousel: false, desktop: true, reducedMotion: false }), false);
});

test('a swipe needs 45 px', () => {
  assert.equal(SWIPE_MIN_PX, 45);
  const cases = [
    [200, 156, 0],
    [200, 155, 1],
    [200, 100, 1],
    [200, 244, 0],
    [200, 245, -1],
    [200, 200, 0],
    [200, undefined, 0],
  ];
  for (const [start, end, step] of cases) assert.equal(swipeStep(start, end), step, `${start}->${end}`);
});

test('slide indexes wrap both ways', () => {
  assert.equal(wrapSlideIndex(-1, 4), 3);
  assert.equal(wrapSlideIndex(4, 4), 0);
  assert.equal(wrapSlideIndex(9, 4), 1);
  assert.equal(wrapSlideIndex(2, 0), 0);
});
