// Timing and gesture rules of the home carousel, apart from the document so
// that they run under a fake clock.

export const HERO_INTERVAL_MS = 8500;
export const SWIPE_MIN_PX = 45;

// A browser honours the wish for less motion; the desktop window keeps the
// carousel moving, as its title bar restores the page's named animations too.
export function carouselMayRun({ hasCarousel, desktop, reducedMotion }) {
  if (!hasCarousel) return false;
  return Boolean(desktop) || !reducedMotion;
}

// +1: show the next slide (finger moved left), -1: the previous one, 0: nothing.
export function swipeStep(startX, endX) {
  const dx = Number(endX) - Number(startX);
  if (!Number.isFinite(dx)) return 0;
  if (dx <= -SWIPE_MIN_PX) return 1;
  if (dx >= SWIPE_MIN_PX) return -1;
  return 0;
}

export function wrapSlideIndex(index, count) {
  if (!count) return 0;
  const whole = Math.trunc(Number(index)) || 0;
  return ((whole % count) + count) % count;
}

// One timer at most. `mayRun` is asked on every arming; `holding` when the
// timer fires (document hidden, another view): then it re-arms without
// advancing. `advance` shows the next slide, which arms the timer again.
export function createCarouselClock({ timers, mayRun, holding, advance, interval = HERO_INTERVAL_MS }) {
  let handle = null;

  function stop() {
    if (handle !== null) timers.clearTimeout(handle);
    handle = null;
  }

  function schedule() {
    stop();
    if (!mayRun()) return;
    handle = timers.setTimeout(fire, interval);
  }

  function fire() {
    handle = null;
    if (holding()) {
      schedule();
      return;
    }
    advance();
  }

  return { schedule, stop, isArmed: () => handle !== null };
}
