// The phone sheet's and drawer's decisions: when a drag is taken, how far the
// drawer is open, how a release settles, the sheet's swipe and its painted fill.
import { test } from './limits.mjs';
import assert from 'node:assert/strict';
import { dragDecision, dragProgress, releaseOpens, drawerWidth, velocityBetween } from '../../ui/src/drawer/drawer.js';
import { rangeFill, cssImage, swipeCloses, SHEET_TEXTS } from '../../ui/src/nowplaying/sheet.js';

test('a drag is taken only past 10 px, in the wanted direction and mostly sideways', () => {
  const cases = [
    [9, 9, true, 'wait'],
    [10, 0, true, 'take'],
    [-10, 0, true, 'drop'],
    [-10, 0, false, 'take'],
    [14, 10, true, 'take'],
    [13, 10, true, 'drop'],
    [0, 12, true, 'drop'],
    [30, -21, false, 'drop'],
  ];
  for (const [dx, dy, opening, expected] of cases) assert.equal(dragDecision(dx, dy, opening), expected, `${dx},${dy},${opening}`);
});

test('progress from the distance moved, clamped to 0..1', () => {
  const cases = [
    [120, 300, true, 0.4], [400, 300, true, 1], [-20, 300, true, 0],
    [-60, 300, false, 0.8], [-400, 300, false, 0], [20, 300, false, 1],
  ];
  for (const [dx, width, opening, expected] of cases) assert.equal(dragProgress(dx, width, opening), expected);
});

test('a release: a flick decides by direction, a slow one by distance', () => {
  const cases = [
    [0.2, 0.4, false], // slow to 40 % snaps back
    [2, 0.2, true], // fast flick right at 20 % opens
    [-2, 0.9, false], // fast flick left closes even when mostly open
    [0.45, 0.2, false], // exactly the threshold is not a flick
    [0.1, 0.51, true],
    [0, 0.5, false],
  ];
  for (const [velocity, progress, opens] of cases) assert.equal(releaseOpens(velocity, progress), opens, `${velocity} ${progress}`);
  assert.equal(velocityBetween(10, 100, 30, 100), 20, 'at least 1 ms between moves');
  assert.equal(velocityBetween(10, 100, 30, 140), 0.5);
});

test('drawer width: the sidebar\'s own, else min(300, 86 % of the window)', () => {
  assert.equal(drawerWidth(290, 390), 290);
  assert.equal(drawerWidth(0, 390), 300);
  assert.equal(drawerWidth(0, 320), 320 * 0.86);
});

test('the sheet closes on a swipe of more than 90 px down', () => {
  assert.equal(swipeCloses(100, 191), true);
  assert.equal(swipeCloses(100, 190), false);
  assert.equal(swipeCloses(300, 100), false);
});

test('the position bar fill and the background image address', () => {
  assert.equal(rangeFill(50, 200), '25%');
  assert.equal(rangeFill(300, 200), '100%');
  assert.equal(rangeFill(-1, 200), '0%');
  assert.equal(rangeFill(10, 0), '0%');
  assert.equal(rangeFill('x', 10), '0%');
  assert.equal(cssImage('https://c.example/a"b.jpg'), 'url("https://c.example/a%22b.jpg")');
  assert.equal(cssImage('https://c.example/a\\"), url(x'), 'url("https://c.example/a%5C%22), url(x")');
});

test('the sheet has its texts in both languages', () => {
  assert.deepEqual(SHEET_TEXTS.ru, { label: 'СЕЙЧАС ИГРАЕТ', close: 'Свернуть', like: 'В любимые', seek: 'Позиция' });
  assert.deepEqual(SHEET_TEXTS.en, { label: 'NOW PLAYING', close: 'Collapse', like: 'Like', seek: 'Position' });
});
