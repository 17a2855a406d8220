// The frameless main window can be resized by its edges and corners with
// real pointer input under a window manager; the strips leave the page's
// window buttons (top right) alone and vanish while the window is maximised.
import { test, before, after } from './limits.mjs';
import assert from 'node:assert/strict';
import { launchClient, waitFor } from './harness.mjs';
import { dragWindow } from './window-clicks.mjs';

let client;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

before(async () => {
  client = await launchClient();
  await client.waitForPage();
  // Records the presses that reach the page.
  await client.evalBody(`
    window.__presses = [];
    addEventListener('mousedown', (e) => window.__presses.push([e.clientX, e.clientY]), true);`);
});

after(async () => {
  await client?.kill();
});

// A drag with the left button, held until `reached` answers a window state
// (the window manager has followed it to the end).
function drag(fromX, fromY, toX, toY, reached, message) {
  return dragWindow(client, { x: fromX, y: fromY }, { x: toX, y: toY }, () => client.windowState(), reached, message);
}

// A press that is no click: released elsewhere, so the page's buttons do
// not act on it (the title bar's buttons would minimise or maximise).
async function pressOnly(x, y, away) {
  await client.xdotool('mousemove', String(x), String(y), 'mousedown', '1');
  await client.xdotool('mousemove', String(away[0]), String(away[1]), 'mouseup', '1');
}

async function presses() {
  return client.evalJs('window.__presses.splice(0)');
}

// The presses that reach the page once `count` have: X hands the page its
// input in order, so a later one that arrives ends the wait for earlier ones.
async function pressesOnceThere(count) {
  await waitFor(() => client.evalJs(`window.__presses.length >= ${count}`), { message: `${count} presses in the page` });
  return presses();
}

// A press on the title bar's buttons, which reaches the page (and is no
// click): once the page has it, any earlier press that reached the page is
// there too. Answers the presses the page saw before it.
async function pressesBeforeMark() {
  const s = await client.windowState();
  await pressOnly(s.x + s.width - 60, s.y + 1, [s.x + s.width / 2, s.y + s.height / 2]);
  const seen = await waitFor(async () => {
    const all = await client.evalJs('window.__presses');
    return all.some(([x, y]) => near(x, s.width - 60) && near(y, 1)) && all;
  }, { message: 'the marking press in the page' });
  await presses();
  return seen.filter(([x, y]) => !(near(x, s.width - 60) && near(y, 1)));
}

const near = (a, b) => Math.abs(a - b) <= 3;

test('the bottom-right corner and the left edge resize; the page never sees those presses', async () => {
  const s0 = await client.windowState();
  await presses();
  const s1 = await drag(s0.x + s0.width - 2, s0.y + s0.height - 2, s0.x + s0.width + 78, s0.y + s0.height + 38,
    (s) => near(s.width, s0.width + 80) && near(s.height, s0.height + 40), 'grown by the corner');
  assert.ok(near(s1.x, s0.x) && near(s1.y, s0.y));

  const s2 = await drag(s1.x + 1, s1.y + s1.height / 2, s1.x + 101, s1.y + s1.height / 2,
    (s) => near(s.width, s1.width - 100), 'narrowed by the left edge');
  assert.ok(near(s2.x, s1.x + 100), `x ${s2.x}`);
  assert.ok(near(s2.height, s1.height));
  assert.deepEqual(await pressesBeforeMark(), []);
});

test('the minimum size holds while resizing by an edge', async () => {
  const s0 = await client.windowState();
  // Held at the smallest size: the drag ends there, far inside the minimum.
  await drag(s0.x + s0.width - 2, s0.y + s0.height - 2, s0.x + 300, s0.y + 200,
    (s) => s.width <= 902 && s.height <= 622, 'shrunk to the minimum');
  const s1 = await client.windowState();
  assert.ok(s1.width >= 900 && s1.height >= 620, `${s1.width}x${s1.height}`);
  assert.ok(s1.width <= 902 && s1.height <= 622, `${s1.width}x${s1.height}`);
});

test('presses on the title bar buttons reach the page; the top edge elsewhere resizes', async () => {
  const s0 = await client.windowState();
  await presses();
  // Inside the area of the three 46 x 30 buttons, on the very top and right rows.
  const centre = [s0.x + s0.width / 2, s0.y + s0.height / 2];
  await pressOnly(s0.x + s0.width - 60, s0.y + 1, centre);
  await pressOnly(s0.x + s0.width - 1, s0.y + 20, centre);
  const seen = await pressesOnceThere(2);
  assert.equal(seen.length, 2, JSON.stringify(seen));
  assert.ok(near(seen[0][0], s0.width - 60) && near(seen[0][1], 1), JSON.stringify(seen));
  let s = await client.windowState();
  assert.equal(s.width, s0.width);
  assert.equal(s.height, s0.height);

  s = await drag(s0.x + 300, s0.y + 1, s0.x + 300, s0.y - 59, (st) => near(st.height, s0.height + 60), 'taller by the top edge');
  assert.ok(near(s.y, s0.y - 60));
  assert.deepEqual(await pressesBeforeMark(), []);
});

test('a maximised window has no resize strips: edge presses reach the page', async () => {
  const r = await client.invoke('window_toggle_maximize', {});
  assert.equal(r.ok, true, JSON.stringify(r));
  const s = await waitFor(async () => {
    const st = await client.windowState();
    return st.maximized && st;
  }, { message: 'maximised' });
  await sleep(300);
  await presses();
  const centre = [s.x + s.width / 2, s.y + s.height / 2];
  await pressOnly(s.x + s.width - 2, s.y + s.height - 2, centre);
  await pressOnly(s.x + 1, s.y + s.height / 2, centre);
  assert.equal((await pressesOnceThere(2)).length, 2);
  const after = await client.windowState();
  assert.equal(after.width, s.width);
  assert.equal(after.height, s.height);
});
