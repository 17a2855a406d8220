// The page's look in the real window (WebKitGTK under Xvfb), at the widths a
// person can give the window: the top bar keeps its profile chip inside the
// workspace and a usable search box, the hero's arrows leave its copy and
// mark alone, the play toggle's triangle is filled on screen, and the page
// loads the standalone modules by their own tags.
import { test, before, after } from './limits.mjs';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { launchClient, waitFor } from './harness.mjs';

const execFileP = promisify(execFile);
const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const artifacts = path.resolve(root, process.env.NUVRA_TEST_ARTIFACTS || 'test-artifacts');

let client;
let windowId;

before(async () => {
  client = await launchClient();
  await client.waitForPage();
  windowId = (await client.xdotool('search', '--name', '^NUVRA Music$')).split('\n')[0];
  await client.evalBody('await document.fonts.ready; return true;');
});

after(async () => {
  await client?.kill();
});

// The red, green and blue of one pixel of a screenshot.
async function pixelAt(file, x, y) {
  const { stdout } = await execFileP('convert', [file, '-crop', `1x1+${x}+${y}`, '+repage', '-depth', '8', 'rgb:-'], { encoding: 'buffer' });
  return [...stdout.subarray(0, 3)];
}

async function resize(width, height = 860) {
  await client.xdotool('windowsize', windowId, String(width), String(height));
  await waitFor(async () => (await client.evalJs('innerWidth')) === width, { message: `a page ${width}px wide` });
  // Layout settles in the frame after the resize.
  await client.evalBody('await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return true;');
}

test('the top bar keeps the chip inside the workspace and a usable search box', async () => {
  for (const width of [900, 1051, 1080, 1100, 1140, 1320]) {
    await resize(width);
    const f = await client.evalBody(`
      const r = (s) => document.querySelector(s).getBoundingClientRect().toJSON();
      const bar = document.querySelector('.topbar');
      return {
        barRight: bar.getBoundingClientRect().right - parseFloat(getComputedStyle(bar).paddingRight),
        nav: r('.top-nav'), search: r('.search-box'), chip: r('.profile-chip'), input: r('#searchInput').width,
      };`);
    const at = `at ${width}px`;
    assert.ok(f.chip.right <= f.barRight + 0.5, `${at} the chip ends at ${f.chip.right}, past ${f.barRight}`);
    assert.ok(f.chip.left >= f.search.right + 13.5, `${at} the chip overlaps the search box`);
    assert.ok(f.search.left >= f.nav.right + 13.5, `${at} the search box overlaps the navigation`);
    assert.equal(Math.round(f.chip.width), 38, at);
    assert.ok(f.input >= 90, `${at} the search field is ${f.input}px wide`);
  }
});

test('at the 900 pixel minimum the hero arrows cover neither the copy nor the NUVRA mark', async () => {
  await resize(900, 620);
  const f = await client.evalBody(`
    const r = (node) => node.getBoundingClientRect().toJSON();
    // The carousel moves on by itself in the desktop window: back to the
    // first slide, measured once it has settled.
    document.querySelector('[data-hero-dot="0"]').click();
    const slide = document.querySelector('[data-hero-slide="0"]');
    await Promise.all(slide.getAnimations().map((a) => a.finished));
    const range = document.createRange();
    range.selectNodeContents(slide.querySelector('.frequency-mark strong'));
    return {
      prev: r(document.querySelector('.hero-prev')), next: r(document.querySelector('.hero-next')),
      copy: r(slide.querySelector('.hero-copy')), word: range.getBoundingClientRect().toJSON(),
      mark: r(slide.querySelector('.frequency-mark')),
    };`);
  assert.ok(f.copy.left >= f.prev.right, `the previous arrow (to ${f.prev.right}) covers the copy (from ${f.copy.left})`);
  assert.ok(f.word.right <= f.next.left, `"NUVRA" (to ${f.word.right}) runs under the next arrow (from ${f.next.left})`);
  assert.ok(f.word.left >= f.mark.left && f.word.right <= f.mark.right, '"NUVRA" leaves its mark');
});

test('the play toggle\'s triangle is filled on screen', async () => {
  await resize(1320);
  const box = await client.evalBody(`
    const r = document.querySelector('#playButton .icon').getBoundingClientRect();
    return { x: r.x, y: r.y, width: r.width, height: r.height };`);
  const state = await client.windowState();
  await mkdir(artifacts, { recursive: true });
  const file = await client.screenshot(path.join(artifacts, 'page-look-player.png'), { window: true });
  // The page's CSS pixels are the window's pixels here (no scaling).
  const x = Math.round(box.x + (11.8 / 24) * box.width);
  const y = Math.round(box.y + box.height / 2);
  assert.ok(x < state.width && y < state.height);
  const pixel = await pixelAt(file, x, y);
  // The triangle is drawn in #0b0b0b on the light (#f3f3ef) circle.
  assert.ok(pixel.every((v) => v <= 40), `inside the triangle is ${pixel}`);
});

// The seek bar's share is written several times a second while a track
// plays; handed down to the slider's inner parts, each write costs the
// engine memory it never gives back. So the share stays on the slider, and
// the slider itself paints it, looking as the inner track did.
test('a slider paints its own share, gold then grey on a 4px track, and hands the share down to nothing', async () => {
  await resize(1320);
  const f = await client.evalBody(`
    const seek = document.getElementById('seekBar');
    seek.style.setProperty('--range', '42%');
    const outer = document.createElement('div');
    const inner = document.createElement('span');
    outer.append(inner);
    document.body.append(outer);
    outer.style.setProperty('--range', '42%');
    const handedDown = getComputedStyle(inner).getPropertyValue('--range').trim();
    outer.remove();
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const r = seek.getBoundingClientRect();
    return { handedDown, own: getComputedStyle(seek).getPropertyValue('--range').trim(), x: r.x, y: r.y, width: r.width, height: r.height };`);
  assert.equal(f.own, '42%');
  assert.equal(f.handedDown, '0%', 'an element inside one with a share sees it');
  await mkdir(artifacts, { recursive: true });
  const file = await client.screenshot(path.join(artifacts, 'page-look-seek-bar.png'), { window: true });
  const pixel = async (share, dy) => {
    const x = Math.round(f.x + share * (f.width - 1));
    return pixelAt(file, x, Math.round(f.y + f.height / 2 + dy));
  };
  const near = (got, want) => got.every((v, i) => Math.abs(v - want[i]) <= 12);
  const gold = [0xe8, 0xc5, 0x47];
  const grey = [0x3a, 0x3a, 0x37];
  const page = [0x0d, 0x0d, 0x0c];
  // The track's two middle rows of its four, and the rows just outside it.
  for (const dy of [-2, -1, 0, 1]) {
    for (const share of [0.05, 0.2, 0.4]) assert.ok(near(await pixel(share, dy), gold), `gold at ${share}, ${dy}: ${await pixel(share, dy)}`);
    for (const share of [0.44, 0.7, 0.95]) assert.ok(near(await pixel(share, dy), grey), `grey at ${share}, ${dy}: ${await pixel(share, dy)}`);
  }
  for (const dy of [-3, 2]) {
    for (const share of [0.2, 0.7]) assert.ok(near(await pixel(share, dy), page), `the page's ground at ${share}, ${dy}: ${await pixel(share, dy)}`);
  }
});

test('the packed application module imports the standalone modules by their own release tags', async () => {
  const source = await client.evalBody(`
    const script = document.querySelector('script[type="module"][src*="js/app.js"]');
    const res = await fetch(script.src);
    return res.text();`);
  const specifiers = [...new Set([...source.matchAll(/(?:from|import)\s*"(\.\/[^"]+)"/g)].map((m) => m[1]))].sort();
  assert.deepEqual(specifiers, [
    './cover-hydration.js?v=20261101-covers-02',
    './generated-cover.js?v=20261030-gc-01',
    './playback-cache.js',
    './player-url.js?v=20261101-sync-02',
    './recommendations.js?v=20260927-discovery-01',
    './search-ranking.js?v=20261101-search-relevance-15',
  ]);
});

async function resizeTo(width, height) {
  await client.xdotool('windowsize', windowId, String(width), String(height));
  await waitFor(async () => (await client.evalJs('[innerWidth, innerHeight].join("x")')) === `${width}x${height}`, {
    message: `a page of ${width}x${height}`,
  });
  await client.evalBody('await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return true;');
}

// A real click at a point of the page.
async function clickAt({ x, y }) {
  const s = await client.windowState();
  await client.xdotool('mousemove', String(Math.round(s.x + x)), String(Math.round(s.y + y)), 'click', '1');
}

const TITLE_BAR = 30;
const centre = (r) => ({ x: r.left + r.width / 2, y: r.top + r.height / 2 });

test('long release notes: the update card fits the window, its notes scroll and both buttons stay reachable', async () => {
  const notes = Array.from({ length: 90 }, (_, i) => `Исправление ${i + 1}: поиск, очередь и обложки работают быстрее.`).join('\n');
  for (const [width, height] of [[1320, 860], [900, 620]]) {
    await resizeTo(width, height);
    const f = await client.evalBody(`
      window.__nuvraMusicPromptDesktopUpdate({ updateAvailable: true, latestVersion: '1.0.6', notes: ${JSON.stringify(notes)} });
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const r = (node) => node.getBoundingClientRect().toJSON();
      const panel = document.getElementById('nuvraMusicDesktopUpdatePanel');
      const status = panel.querySelector('.nuvra-music-update-status');
      const buttons = [...panel.querySelectorAll('.nuvra-music-update-actions button')];
      const onTop = buttons.map((b) => {
        const box = r(b);
        return document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2) === b;
      });
      status.scrollTop = status.scrollHeight;
      return {
        card: r(panel.querySelector('.nuvra-music-update-card')), status: r(status), buttons: buttons.map(r),
        labels: buttons.map((b) => b.textContent), onTop, scrolled: status.scrollTop,
      };`);
    const at = `at ${width}x${height}`;
    assert.deepEqual(f.labels, ['Скачать обновление', 'Позже'], at);
    assert.ok(f.card.top >= TITLE_BAR && f.card.bottom <= height, `${at} the card runs from ${f.card.top} to ${f.card.bottom}`);
    for (const [i, b] of f.buttons.entries()) {
      assert.ok(b.top >= TITLE_BAR && b.bottom <= height && f.onTop[i], `${at} "${f.labels[i]}" is not on screen: ${JSON.stringify(b)}`);
    }
    assert.ok(f.scrolled > 0, `${at} the notes do not scroll`);
    assert.ok(f.status.width >= 300, `${at} the notes keep the card's width (${f.status.width})`);
    // A mouse user can put it away.
    await clickAt(centre(f.buttons[1]));
    await waitFor(async () => !(await client.evalJs(`document.getElementById('nuvraMusicDesktopUpdatePanel').classList.contains('visible')`)), {
      message: `${at} "Позже" to hide the panel`,
    });
  }
});

test('the sign-in window starts below the title bar, as the page does', async () => {
  await resizeTo(900, 620);
  const f = await client.evalBody(`
    document.querySelector('.profile-chip').click();
    const overlay = document.querySelector('.auth-overlay');
    // Both console forms open: the card is taller than the window.
    for (const d of overlay.querySelectorAll('details')) d.open = true;
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const r = (node) => node.getBoundingClientRect().toJSON();
    const card = overlay.querySelector('.auth-card');
    const close = r(overlay.querySelector('.auth-close'));
    const hit = document.elementFromPoint(close.left + close.width / 2, close.top + close.height / 2);
    return { overlay: r(overlay), card: r(card), tall: card.scrollHeight > card.clientHeight, closeOnTop: hit?.classList.contains('auth-close') ?? false };`);
  try {
    assert.equal(f.overlay.top, TITLE_BAR, 'the veil starts under the title bar');
    assert.ok(f.tall, 'the card scrolls its content');
    assert.ok(f.card.top >= TITLE_BAR && f.card.bottom <= 620, `the card runs from ${f.card.top} to ${f.card.bottom}`);
    assert.ok(f.closeOnTop, 'the close button is not under the title bar');
  } finally {
    await client.evalBody(`document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })); return true;`);
  }
});
