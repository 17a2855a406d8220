// Phone pages for the sheet and drawer tests: a touch-capable 390 x 844
// context of its own on the shared harness's browser, and real touch input
// sent through the DevTools protocol.
export const PHONE = { width: 390, height: 844 };

export async function phonePage(h, { query = '', viewport = PHONE } = {}) {
  const context = await h.browser.newContext({ viewport, hasTouch: true, isMobile: true });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  await page.goto(`${h.origin}/${query}`);
  // The carousel is wired in the application's last start-up step.
  await page.waitForFunction(() => document.querySelector('[data-hero-dot]')?.hasAttribute('aria-label'));
  return { page, context, errors };
}

// One finger from the first point through the others, lifted at the last;
// pauseMs between moves makes a slow drag.
export async function touchDrag(page, points, { pauseMs = 0, paced = false } = {}) {
  // paced: each event carries its own time stamp, one step (pauseMs, or a
  // 16 ms frame) after the last, so a speed measured from the events is the
  // one the test means even when a loaded machine delivers them late.
  const cdp = await page.context().newCDPSession(page);
  const at = ([x, y]) => [{ x, y, id: 1 }];
  const step = (pauseMs || 16) / 1000;
  // Ends at the present, never ahead of the real input that follows.
  let timestamp = Date.now() / 1000 - step * points.length;
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: at(points[0]), ...(paced && { timestamp }) });
  for (const point of points.slice(1)) {
    if (pauseMs) await new Promise((resolve) => setTimeout(resolve, pauseMs));
    timestamp += step;
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: at(point), ...(paced && { timestamp }) });
  }
  timestamp += step;
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [], ...(paced && { timestamp }) });
  await cdp.detach();
}

export const straightLine = (from, to, steps) => Array.from({ length: steps + 1 }, (_, i) => [
  from[0] + ((to[0] - from[0]) * i) / steps,
  from[1] + ((to[1] - from[1]) * i) / steps,
]);

// Waits until every animation and transition of the page that has an end has
// finished (the endless decorative ones are left out): a sheet or drawer that
// was set moving by a gesture has come to rest where it stays.
export async function animationsSettled(page) {
  await page.evaluate(async () => {
    for (;;) {
      const moving = document.getAnimations().filter((a) => a.playState !== 'finished' && a.effect?.getComputedTiming().endTime !== Infinity);
      if (!moving.length) return;
      await Promise.all(moving.map((a) => a.finished.catch(() => {})));
    }
  });
}
