// Closing the real client's main window where no tray host runs (stock
// GNOME): a hidden window could never come back, so every way of closing it
// ends the program as the tray's "Выйти" does. With a watcher whose host
// goes away, closing stops hiding.
import { test } from './limits.mjs';
import assert from 'node:assert/strict';
import { launchClient, waitFor } from './harness.mjs';
import { hideToKnownTrayHost } from './tray-host.mjs';
import { clickTitleBarClose } from './window-clicks.mjs';

// Without a tray host a hidden window could never come back: every way of
// closing the main window ends the program as "Выйти" does.
const closeWays = [
  { name: "the system's close request", close: (client) => client.requestClose() },
  {
    name: 'Alt+F4',
    close: async (client) => {
      const wid = (await client.xdotool('search', '--name', '^NUVRA Music$')).split('\n')[0];
      await client.xdotool('windowactivate', '--sync', wid);
      await client.xdotool('key', '--clearmodifiers', 'alt+F4');
    },
  },
  { name: 'the title bar\'s "×"', close: clickTitleBarClose },
  { name: 'the window_close command', close: (client) => client.invoke('window_close').catch(() => {}) },
];

for (const way of closeWays) {
  test(`without a tray host: ${way.name} ends the program with exit code 0`, async () => {
    const client = await launchClient();
    try {
      await client.waitForPage();
      await waitFor(async () => (await client.windowState()).focused, { message: 'focus' });
      way.close(client).catch(() => {});
      const { code, signal } = await client.waitExit(20000);
      assert.deepEqual({ code, signal }, { code: 0, signal: null });
    } finally {
      await client.kill();
    }
  });
}

test('a watcher without a host is no tray: close ends the program; a host that goes away takes hiding with it', async () => {
  const client = await launchClient();
  let tray;
  try {
    tray = await hideToKnownTrayHost(client, 'hidden while the host is there');
    await tray.ok('activate');
    await waitFor(async () => (await client.windowState()).visible, { message: 'shown again' });
    // The watcher stays but its host leaves.
    await tray.ok('stop');
    await tray.ok('start', { host: false });
    await tray.waitForRegistration(2);
    await tray.waitForHostKnown(false);
    client.requestClose().catch(() => {});
    const { code, signal } = await client.waitExit(20000);
    assert.deepEqual({ code, signal }, { code: 0, signal: null });
  } finally {
    await tray?.stop();
    await client.kill();
  }
});
