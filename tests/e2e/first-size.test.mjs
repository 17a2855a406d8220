// The size the main window first opens at on screens of several sizes: 1320
// x 860 where that fits; on a smaller screen what fits it, never below 900 x
// 620, so that the page's title bar (the window's top edge) starts on the
// screen. Compositors differ on a window larger than the screen: openbox
// shrinks it, weston puts its top at the screen's top and its bottom below,
// KWin centres it, its top edge and the title bar's buttons above the screen.
// sway floats a window the way KWin places it when it has no ceiling on a
// floating window's size.
import { test } from './limits.mjs';
import assert from 'node:assert/strict';
import { launchClient, waitFor } from './harness.mjs';

// The window's place and size as the display server shows it: X knows it,
// under Wayland only the compositor does.
async function shown(client) {
  if (client.wayland) return client.onScreen();
  const s = await client.windowState();
  return s.visible && { x: s.x, y: s.y, width: s.width, height: s.height };
}

// Under sway, the window floated as a KWin user's window is placed: centred
// on the output, at the size it asked for however large.
async function floatCentred(client) {
  const win = await waitFor(() => client.onScreen(), { timeout: 30000, message: 'the window on screen' });
  await client.swaymsg('floating_maximum_size -1 x -1');
  await client.swaymsg(`[con_id=${win.id}] floating enable`);
}

const cases = [
  { name: 'X11, 1366 x 768: fits the screen\'s height', wayland: false, screen: [1366, 768], size: [1320, 768] },
  { name: 'weston, 1366 x 768: fits the output\'s height', wayland: true, screen: [1366, 768], size: [1320, 768] },
  { name: 'sway, 1366 x 768, centred: the top on screen', wayland: 'sway', screen: [1366, 768], size: [1320, 768] },
  // Sizes count in the output's logical pixels, as the compositor places windows.
  { name: 'sway, 2732 x 1536 at scale 2, centred: the top on screen', wayland: 'sway', screen: [2732, 1536, 2], size: [1320, 768] },
  { name: 'weston, 1320 x 860: the size fits exactly and is kept', wayland: true, screen: [1320, 860], size: [1320, 860] },
  { name: 'X11, 800 x 600: never below the minimum', wayland: false, screen: [800, 600], size: [900, 620] },
  { name: 'weston, 800 x 600: never below the minimum', wayland: true, screen: [800, 600], size: [900, 620] },
];

for (const c of cases) {
  test(`the first size: ${c.name}`, { timeout: 180000 }, async () => {
    const [pixelWidth, pixelHeight, scale = 1] = c.screen;
    const [screenWidth, screenHeight] = [pixelWidth / scale, pixelHeight / scale];
    const client = await launchClient({ wayland: c.wayland, screen: { width: pixelWidth, height: pixelHeight, scale } });
    try {
      await client.waitForPage(60000);
      if (c.wayland === 'sway') await floatCentred(client);
      await client.request({ op: 'sync' });
      let last;
      await waitFor(async () => {
        last = await shown(client);
        // Under sway, once floating and holding the whole window again.
        const settled = c.wayland !== 'sway' || (last?.floating && last.rect.width >= last.width && last.rect.height >= last.height);
        return last && settled && last.width === c.size[0] && last.height === c.size[1];
      }, { message: `the window at ${c.size.join(' x ')}` }).catch((e) => {
        throw new Error(`${e.message}; shown: ${JSON.stringify(last)}`);
      });
      if (c.size[0] <= screenWidth && c.size[1] <= screenHeight) {
        // All of it on screen, the top edge with the title bar first.
        assert.ok(last.y >= 0 && last.y + last.height <= screenHeight, `top ${last.y}, height ${last.height}`);
        assert.ok(last.x >= 0 && last.x + last.width <= screenWidth, `left ${last.x}, width ${last.width}`);
      }
      const s = await client.windowState();
      assert.deepEqual([s.maximized, s.width, s.height], [false, ...c.size]);
    } finally {
      await client.kill();
    }
  });
}
