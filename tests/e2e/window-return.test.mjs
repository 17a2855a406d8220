// Hidden to the tray or minimised, and brought back by the tray, the main
// window comes back at the size the user gave it by its edge, and where X
// lets a client choose (under a window manager on X) at the place the user
// dragged it to by its title bar; under Wayland the compositor places a
// window mapped anew, but it keeps its size (tests/e2e/mutter-window.test.mjs).
import { test } from './limits.mjs';
import assert from 'node:assert/strict';
import { launchClient, waitFor } from './harness.mjs';
import { startKnownTrayHost } from './tray-host.mjs';
import { dragWindow, titleBarGrip } from './window-clicks.mjs';

const near = (a, b) => Math.abs(a - b) <= 2;
const geometry = ({ x, y, width, height }) => ({ x, y, width, height });

const ways = [
  {
    name: 'hidden to the tray by "×"',
    away: async (client) => {
      assert.deepEqual(await client.invoke('window_close'), { ok: true, value: null });
      await waitFor(async () => (await client.windowState()).visible === false, { message: 'hidden' });
    },
  },
  {
    name: 'minimised by "—"',
    away: async (client) => {
      assert.deepEqual(await client.invoke('window_minimize'), { ok: true, value: null });
      await waitFor(async () => (await client.windowState()).minimized, { message: 'minimised' });
    },
  },
];

test('under X: hidden or minimised and back from the tray, the window keeps the size and place the user gave it', async () => {
  const client = await launchClient();
  let tray;
  try {
    await client.waitForPage();
    tray = await startKnownTrayHost(client);
    const where = () => client.windowState();
    const first = await where();
    const wide = await dragWindow(client, { x: first.x + first.width - 2, y: first.y + first.height / 2 },
      { x: first.x + first.width + 118, y: first.y + first.height / 2 }, where,
      (s) => near(s.width, first.width + 120), 'widened by its right edge');
    const grip = await titleBarGrip(client, wide);
    const placed = geometry(await dragWindow(client, grip, { x: grip.x - 90, y: grip.y + 40 }, where,
      (s) => near(s.x, wide.x - 90) && near(s.y, wide.y + 40) && s.width === wide.width, 'moved by its title bar'));

    for (const { name, away } of ways) {
      await away(client);
      await tray.ok('activate');
      let back = null;
      await waitFor(async () => {
        const s = await client.windowState();
        back = geometry(s);
        return s.visible && !s.minimized && s.focused && near(s.x, placed.x) && near(s.y, placed.y) &&
          s.width === placed.width && s.height === placed.height;
      }, { message: `${name}: back where it was, at its size` }).catch((e) => {
        throw new Error(`${e.message}: want ${JSON.stringify(placed)}, got ${JSON.stringify(back)}`);
      });
    }
  } finally {
    await tray?.stop();
    await client.kill();
  }
});
