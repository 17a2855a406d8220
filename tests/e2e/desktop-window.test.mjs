// What X really shows of the frameless main window of the real executable:
// the bridge's title bar drawn over the page, the page moved below it, the
// page's images painted, and the update panel under the title bar. Every
// assertion reads the screenshot's pixels; the DOM only says where to look.
import { test } from './limits.mjs';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdir, readFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { launchClient } from './harness.mjs';

const execFileP = promisify(execFile);
const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const artifacts = path.resolve(root, process.env.NUVRA_TEST_ARTIFACTS || 'test-artifacts');
const iconFile = path.join(root, 'ui', 'static', 'assets', 'nuvramusic-icon.png');

// The title bar as the bridge's style block draws it.
const BAR_HEIGHT = 30;
const BAR_BACKGROUND = [5, 5, 5]; // #050505
const BAR_BORDER = [22, 22, 22]; // #161616, its bottom row
const BUTTON_WIDTH = 46;
const GLYPH_INK = 60; // the glyphs are #969696, thinned at their edges

// Any image ImageMagick reads, as 8-bit RGB (binary PPM).
async function readRgb(file, ...ops) {
  const { stdout } = await execFileP('convert', [file, ...ops, '-depth', '8', 'ppm:-'], {
    encoding: 'buffer',
    maxBuffer: 64 * 1024 * 1024,
  });
  const header = /^P6\s+(\d+)\s+(\d+)\s+255\s/.exec(stdout.subarray(0, 64).toString('latin1'));
  assert.ok(header, `${file} did not convert to a PPM`);
  const width = Number(header[1]);
  const height = Number(header[2]);
  const data = stdout.subarray(header[0].length);
  assert.equal(data.length, width * height * 3);
  return {
    width,
    height,
    at(x, y) {
      const i = (y * width + x) * 3;
      return [data[i], data[i + 1], data[i + 2]];
    },
  };
}

const near = (a, b, tolerance = 2) => a.every((v, i) => Math.abs(v - b[i]) <= tolerance);
const hex = (c) => '#' + c.map((v) => v.toString(16).padStart(2, '0')).join('');

// The pixels of a rectangle that are not near the colour.
function pixelsOff(img, { x, y, width, height }, colour, tolerance = 2) {
  const off = [];
  for (let j = y; j < y + height; j += 1) {
    for (let i = x; i < x + width; i += 1) {
      if (!near(img.at(i, j), colour, tolerance)) off.push(`${i},${j}=${hex(img.at(i, j))}`);
    }
  }
  return off;
}

function countWhere(img, { x, y, width, height }, test) {
  let n = 0;
  for (let j = y; j < y + height; j += 1) {
    for (let i = x; i < x + width; i += 1) if (test(img.at(i, j))) n += 1;
  }
  return n;
}

const countNear = (img, rect, colour, tolerance) => countWhere(img, rect, (c) => near(c, colour, tolerance));

function distinctColours(img, { x, y, width, height }) {
  const seen = new Set();
  for (let j = y; j < y + height; j += 1) {
    for (let i = x; i < x + width; i += 1) seen.add(hex(img.at(i, j)));
  }
  return seen.size;
}

// The title bar across the whole width: the bar colour left of the buttons,
// its border as the last row, and a grey glyph in each of the three buttons.
function assertTitleBar(img, label) {
  const buttons = 3 * BUTTON_WIDTH;
  const plain = { x: 0, y: 0, width: img.width - buttons, height: BAR_HEIGHT - 1 };
  const off = pixelsOff(img, plain, BAR_BACKGROUND);
  assert.deepEqual(off.slice(0, 8), [], `${label}: ${off.length} pixels of the title bar are not ${hex(BAR_BACKGROUND)}`);
  const border = pixelsOff(img, { x: 0, y: BAR_HEIGHT - 1, width: img.width, height: 1 }, BAR_BORDER);
  assert.deepEqual(border.slice(0, 8), [], `${label}: the title bar's bottom border`);
  for (let b = 0; b < 3; b += 1) {
    const cell = { x: img.width - buttons + b * BUTTON_WIDTH, y: 0, width: BUTTON_WIDTH, height: BAR_HEIGHT - 1 };
    const glyph = countWhere(img, cell, ([r, g, bl]) => Math.min(r, g, bl) >= GLYPH_INK && Math.max(r, g, bl) - Math.min(r, g, bl) <= 4);
    assert.ok(glyph >= 8, `${label}: title-bar button ${b + 1} shows no glyph (${glyph} grey pixels)`);
    const rest = countNear(img, cell, BAR_BACKGROUND, 2);
    assert.ok(rest > cell.width * cell.height * 0.8, `${label}: title-bar button ${b + 1} is not on the bar colour`);
  }
}

// The centre of a drawn icon against the icon file scaled to the same size:
// the middle half of each side, away from rounded corners and frames.
async function assertIconDrawn(img, rect, label) {
  const w = Math.round(rect.width);
  const h = Math.round(rect.height);
  const x0 = Math.round(rect.x);
  const y0 = Math.round(rect.y);
  const inner = { x: x0 + Math.floor(w / 4), y: y0 + Math.floor(h / 4), width: Math.floor(w / 2), height: Math.floor(h / 2) };
  const colours = distinctColours(img, inner);
  assert.ok(colours > 1, `${label}: an empty square (one colour, ${hex(img.at(inner.x, inner.y))})`);
  const ref = await readRgb(iconFile, '-background', 'black', '-flatten', '-resize', `${w}x${h}!`);
  let diff = 0;
  for (let j = 0; j < inner.height; j += 1) {
    for (let i = 0; i < inner.width; i += 1) {
      const a = img.at(inner.x + i, inner.y + j);
      const b = ref.at(inner.x - x0 + i, inner.y - y0 + j);
      diff += Math.abs(a[0] - b[0]) + Math.abs(a[1] - b[1]) + Math.abs(a[2] - b[2]);
    }
  }
  const mean = diff / (inner.width * inner.height * 3);
  assert.ok(mean < 24, `${label}: the drawn pixels are not the icon (mean difference ${mean.toFixed(1)} of 255)`);
}

test('the frameless window shows the title bar over the page and the page images', async () => {
  await mkdir(artifacts, { recursive: true });
  const client = await launchClient();
  try {
    await client.waitForPage();
    const state = await client.windowState();
    assert.deepEqual([state.decorated, state.width, state.height], [false, 1320, 860]);

    // The icon reaches the page whole, as a PNG, from the app scheme.
    const icon = await readFile(iconFile);
    const served = await client.evalBody(`
      const res = await fetch('assets/nuvramusic-icon.png');
      const bytes = new Uint8Array(await res.arrayBuffer());
      return { status: res.status, type: res.headers.get('content-type'), bytes: Array.from(bytes) };`);
    assert.equal(served.status, 200);
    assert.equal(served.type, 'image/png');
    assert.ok(Buffer.from(served.bytes).equals(icon), 'the served icon differs from the file');

    // Where to look: the page's own rectangles, once its images are decoded
    // and its fonts are in.
    const page = await client.evalBody(`
      const images = [document.querySelector('.brand img'), document.getElementById('playerCover')];
      await Promise.all(images.map((i) => i.decode()));
      await document.fonts.ready;
      const box = (e) => { const r = e.getBoundingClientRect(); return { x: r.x, y: r.y, width: r.width, height: r.height }; };
      return {
        shellTop: document.querySelector('.app-shell').getBoundingClientRect().top,
        sidebar: box(document.querySelector('.sidebar')),
        images: images.map((i) => ({ natural: i.naturalWidth, box: box(i) })),
        bar: !!document.getElementById('nuvraMusicDesktopTitlebar'),
      };`);
    assert.equal(page.bar, true);
    assert.equal(page.shellTop, BAR_HEIGHT);
    for (const i of page.images) assert.equal(i.natural, 512);

    const file = await client.screenshot(path.join(artifacts, 'desktop-window.png'), { window: true });
    const img = await readRgb(file);
    assert.deepEqual([img.width, img.height], [1320, 860]);

    assertTitleBar(img, '1320 x 860');
    // The page starts right under the bar: its first row is the page's, and
    // the sidebar's top edge is drawn where the page has put it, not 30
    // pixels higher.
    assert.equal(countNear(img, { x: 0, y: BAR_HEIGHT, width: img.width, height: 1 }, BAR_BACKGROUND, 0), 0);
    const side = { x: Math.ceil(page.sidebar.x) + 12, width: Math.floor(page.sidebar.width) - 24 };
    const top = Math.round(page.sidebar.y);
    assert.ok(top > BAR_HEIGHT, `the sidebar starts at ${top}`);
    const above = img.at(side.x, top - 1);
    assert.deepEqual(pixelsOff(img, { ...side, y: BAR_HEIGHT, height: top - BAR_HEIGHT }, above, 0), [], 'the gap above the sidebar');
    const edge = pixelsOff(img, { ...side, y: top, height: 1 }, above, 2).length;
    assert.ok(edge > side.width * 0.9, `the sidebar's top edge is not drawn at ${top} (${edge} of ${side.width} pixels)`);

    await assertIconDrawn(img, page.images[0].box, 'the sidebar icon');
    await assertIconDrawn(img, page.images[1].box, 'the player bar cover');

    // Maximised, the bar spans the whole screen and its buttons sit at the
    // right edge.
    assert.deepEqual(await client.invoke('window_toggle_maximize'), { ok: true, value: null });
    await client.waitFor(async () => {
      const s = await client.windowState();
      return s.maximized && (await client.evalJs('innerWidth')) === s.width;
    }, { message: 'the maximised page' });
    const wide = await readRgb(await client.screenshot(path.join(artifacts, 'desktop-window-maximized.png'), { window: true }));
    assert.ok(wide.width > 1320, `maximised width ${wide.width}`);
    assertTitleBar(wide, 'maximised');
  } finally {
    await client.kill();
  }
});

test('the update panel is drawn over the page and under the title bar', async () => {
  await mkdir(artifacts, { recursive: true });
  const client = await launchClient();
  try {
    await client.waitForPage();
    const rects = await client.evalBody(`
      window.onNuvraMusicDesktopUpdateState({ status: 'Загружено 50%', progress: 50, busy: false, primaryLabel: 'Установить', primaryAction: 'install' });
      const box = (e) => { const r = e.getBoundingClientRect(); return { x: r.x, y: r.y, width: r.width, height: r.height }; };
      const track = document.querySelector('.nuvra-music-update-track');
      const fill = track.querySelector('i');
      // The fill grows to its width in a short transition, which has started
      // once its new width is laid out: it is waited for to its end.
      fill.getBoundingClientRect();
      await Promise.all(fill.getAnimations().map((a) => a.finished.catch(() => {})));
      return { card: box(document.querySelector('.nuvra-music-update-card')), track: box(track), fill: box(fill) };`);
    assert.ok(Math.abs(rects.fill.width - rects.track.width / 2) <= 1, `the fill is ${rects.fill.width} of ${rects.track.width}`);
    // The screenshot right away: the harness waits for the panel to be on screen.
    const img = await readRgb(await client.screenshot(path.join(artifacts, 'desktop-window-update-panel.png'), { window: true }));

    // Still the bar's own colours: the panel's dark veil is beneath it.
    assertTitleBar(img, 'with the update panel');
    const cx = Math.round(rects.card.x + rects.card.width / 2);
    assert.ok(near(img.at(cx, Math.round(rects.card.y) + 6), [16, 16, 16]), `the card's background is ${hex(img.at(cx, Math.round(rects.card.y) + 6))}`);
    // The progress bar is half filled with the panel's gold, the track
    // (#292929) shows beyond it.
    const fy = Math.round(rects.track.y + rects.track.height / 2);
    const half = { x: Math.ceil(rects.fill.x) + 5, y: fy, width: Math.floor(rects.fill.width) - 10, height: 1 };
    assert.deepEqual(pixelsOff(img, half, [241, 204, 57], 6).slice(0, 8), [], 'the progress fill');
    const rest = { x: Math.ceil(rects.fill.x + rects.fill.width) + 5, y: fy, width: Math.floor(rects.track.width - rects.fill.width) - 10, height: 1 };
    assert.deepEqual(pixelsOff(img, rest, [41, 41, 41], 3).slice(0, 8), [], 'the track beyond the fill');
  } finally {
    await client.kill();
  }
});
