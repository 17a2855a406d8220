// Pages for the page frame's and the visual tests: contexts of their own on the
// shared harness's browser, because these tests need a fake clock from the
// first script on, reduced motion and touch input.

export async function openTestPage(h, {
  viewport = { width: 1320, height: 860 }, init, clock = false, reducedMotion, hasTouch, query = '',
} = {}) {
  const context = await h.browser.newContext({ viewport, hasTouch, reducedMotion });
  // Waits for the page's own events: the ceiling is for a loaded machine,
  // and each test's own limit is the real bound.
  context.setDefaultTimeout(90000);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  if (clock) {
    // Time stands still from the first script on; only the test moves it.
    const start = new Date('2026-12-01T12:00:00Z').getTime();
    await page.clock.install({ time: start });
    await page.clock.pauseAt(start + 1000);
  }
  if (init) await page.addInitScript(init);
  await page.goto(`${h.origin}/${query}`);
  // The carousel is wired in the last start-up step, in every host.
  await page.waitForFunction(() => document.querySelector('[data-hero-dot]')?.hasAttribute('aria-label'));
  await page.evaluate(() => document.fonts.ready);
  return { page, context, errors };
}
