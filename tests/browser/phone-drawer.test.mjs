// The phone library drawer at 390 x 844 in Debian's chromium: the menu button,
// the scrim, Escape and the back action open and close it with one history
// entry; a finger drag follows the finger and settles by speed or distance;
// rows that scroll sideways keep their drags.
import { test, before, after } from './limits.mjs';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';
import { phonePage as openPhonePage, touchDrag, straightLine, animationsSettled } from './phone-support.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(() => h?.close());

const phonePage = (options) => openPhonePage(h, options);

const drawer = (page) => page.evaluate(() => {
  const sidebar = document.querySelector('.sidebar');
  const scrim = document.querySelector('.drawer-scrim');
  const style = getComputedStyle(sidebar);
  const r = sidebar.getBoundingClientRect();
  return {
    open: sidebar.classList.contains('open'),
    rootOpen: document.documentElement.classList.contains('drawer-open'),
    shown: style.display !== 'none',
    left: Math.round(r.left),
    width: Math.round(r.width),
    scrim: scrim ? [getComputedStyle(scrim).opacity, getComputedStyle(scrim).pointerEvents] : null,
    state: history.state,
    inline: sidebar.getAttribute('style') ?? '',
  };
});

const settled = (page, open) => page.waitForFunction((want) => {
  const sidebar = document.querySelector('.sidebar');
  const shown = getComputedStyle(sidebar).display !== 'none';
  const left = sidebar.getBoundingClientRect().left;
  const scrim = Number(getComputedStyle(document.querySelector('.drawer-scrim')).opacity);
  return want ? shown && left === 0 && scrim === 0.6 : !shown && scrim === 0;
}, open);

// The drawer settles by the finger's speed: drags carry their own times.
const drag = (page, points, options = {}) => touchDrag(page, points, { ...options, paced: true });

// Drags start at y 700, below the sideways rows of the home view.
const row = (fromX, toX, y, steps) => straightLine([fromX, y], [toX, y], steps);

test('the menu button opens the drawer over a scrim; a tap on the scrim closes it and its history entry', async () => {
  const { page, context, errors } = await phonePage();
  const start = await drawer(page);
  assert.deepEqual([start.open, start.shown, start.rootOpen, start.scrim], [false, false, false, ['0', 'none']]);
  const length = await page.evaluate(() => history.length);

  await page.tap('#mobileMenu');
  await settled(page, true);
  const opened = await drawer(page);
  assert.deepEqual([opened.open, opened.rootOpen, opened.width, opened.scrim, opened.state], [true, true, 300, ['0.6', 'auto'], { drawer: true }]);
  assert.equal(await page.evaluate(() => history.length), length + 1);
  await h.screenshot(page, 'drawer-open-390x844');

  await page.mouse.click(370, 300);
  await settled(page, false);
  const closed = await drawer(page);
  assert.deepEqual([closed.open, closed.rootOpen, closed.state], [false, false, null]);
  assert.deepEqual(errors, []);
  await context.close();
});

test('Escape and the back action close the drawer, each going back once at most', async () => {
  const { page, context } = await phonePage();
  await page.evaluate(() => history.pushState({ marker: 1 }, ''));
  await page.tap('#mobileMenu');
  await settled(page, true);
  await page.keyboard.press('Escape');
  await settled(page, false);
  assert.deepEqual((await drawer(page)).state, { marker: 1 });

  await page.tap('#mobileMenu');
  await settled(page, true);
  await page.goBack({ waitUntil: 'commit' }).catch(() => {});
  await settled(page, false);
  await page.waitForTimeout(150);
  assert.deepEqual((await drawer(page)).state, { marker: 1 });
  await context.close();
});

test('a slow drag to 40 % snaps back; a fast flick to 20 % opens; a leftward drag closes', async () => {
  const { page, context } = await phonePage();
  // 300 px wide: 40 % is 120 px, moved in slow steps.
  await drag(page, row(20, 140, 700, 10), { pauseMs: 40 });
  await settled(page, false);
  const slow = await drawer(page);
  assert.deepEqual([slow.open, slow.inline, slow.state], [false, '', null]);

  await drag(page, [[20, 700], [32, 700], [80, 700]]);
  await settled(page, true);
  const flick = await drawer(page);
  assert.deepEqual([flick.open, flick.inline, flick.state], [true, '', { drawer: true }]);

  await drag(page, row(250, 60, 700, 8), { pauseMs: 40 });
  await settled(page, false);
  assert.deepEqual((await drawer(page)).state, null);
  await context.close();
});

test('while a drag is taken the sidebar follows the finger', async () => {
  const { page, context } = await phonePage();
  const cdp = await context.newCDPSession(page);
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ x: 20, y: 700, id: 1 }] });
  for (const x of [35, 95, 170]) {
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: [{ x, y: 704, id: 1 }] });
  }
  const mid = await page.evaluate(() => ({
    left: document.querySelector('.sidebar').getBoundingClientRect().left,
    progress: document.documentElement.style.getPropertyValue('--drawer-progress'),
    scrim: document.querySelector('.drawer-scrim').style.opacity,
  }));
  // 150 px of 300: half open.
  assert.deepEqual(mid, { left: -150, progress: '0.5', scrim: '0.3' });
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
  await cdp.detach();
  await context.close();
});

test('a drag that starts on a sideways scrolling row or goes mostly down never opens the drawer', async () => {
  const { page, context } = await phonePage();
  // A row of cards that scrolls sideways, at a fixed place (the home shelves fill in over time).
  await page.evaluate(() => {
    const shelf = document.createElement('div');
    shelf.id = 'testShelf';
    shelf.style.cssText = 'position:fixed;left:0;top:560px;width:390px;height:120px;overflow-x:auto;z-index:5';
    const wide = document.createElement('div');
    wide.style.cssText = 'width:900px;height:100px';
    shelf.append(wide);
    document.body.append(shelf);
  });
  await drag(page, [[20, 620], [60, 620], [200, 620]]);
  await animationsSettled(page);
  assert.equal((await drawer(page)).open, false);

  // Only 24 px wider than itself: not a sideways scroller, the drawer takes the drag.
  await page.evaluate(() => { document.querySelector('#testShelf > div').style.width = '414px'; });
  await drag(page, [[20, 620], [32, 620], [80, 620]]);
  await page.waitForFunction(() => document.querySelector('.sidebar').classList.contains('open'));
  await page.tap('#mobileMenu').catch(() => {});
  await page.evaluate(() => document.querySelector('.sidebar').classList.remove('open'));
  await page.evaluate(() => document.getElementById('testShelf').remove());

  await drag(page, [[20, 350], [30, 380], [45, 440]]);
  await animationsSettled(page);
  assert.equal((await drawer(page)).open, false);
  await context.close();
});

test('wider than 720 px the drawer closes and its scrim is gone', async () => {
  const { page, context } = await phonePage();
  await page.tap('#mobileMenu');
  await settled(page, true);
  await page.setViewportSize({ width: 721, height: 844 });
  await page.waitForFunction(() => !document.querySelector('.sidebar').classList.contains('open'));
  const wide = await page.evaluate(() => ({
    scrim: getComputedStyle(document.querySelector('.drawer-scrim')).display,
    rootOpen: document.documentElement.classList.contains('drawer-open'),
    sidebar: getComputedStyle(document.querySelector('.sidebar')).position,
  }));
  assert.deepEqual(wide, { scrim: 'none', rootOpen: false, sidebar: 'static' });
  await context.close();
});

test('inside the community frame there is no drawer', async () => {
  const { page, context } = await phonePage({ query: '?embed=1' });
  assert.equal(await page.evaluate(() => document.querySelector('.drawer-scrim')), null);
  await drag(page, [[20, 700], [32, 700], [80, 700]]);
  await animationsSettled(page);
  assert.equal(await page.evaluate(() => document.querySelector('.sidebar').classList.contains('open')), false);
  await context.close();
});
