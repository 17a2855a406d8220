// The real client under Xvfb with a tray host on its private session bus:
// the tray item, its menu, close-to-tray, and the way out through "Выйти".
import { test } from './limits.mjs';
import assert from 'node:assert/strict';
import net from 'node:net';
import { launchClient, waitFor } from './harness.mjs';
import { hideToKnownTrayHost, startKnownTrayHost, startTrayHost } from './tray-host.mjs';
import { clickTitleBarClose } from './window-clicks.mjs';

const MENU = [
  { type: 'standard', label: 'Открыть NUVRA Music' },
  { type: 'separator', label: '' },
  { type: 'standard', label: 'Проверить обновления' },
  { type: 'separator', label: '' },
  { type: 'standard', label: 'Выйти' },
];

// Counts calls of the bridge's update check from now on.
async function countUpdateChecks(client) {
  await client.evalBody(`
    window.__trayUpdateChecks = 0;
    window.NUVRAMusicDesktop = { checkForUpdates() { window.__trayUpdateChecks += 1; } };`);
}

test('with a tray host: item, menu, close to tray, activate, update, quit', async () => {
  const client = await launchClient();
  let tray;
  try {
    await client.waitForPage();
    // The host appears after the client: the item registers when it does.
    // Before the client knows of the host a close would end it.
    tray = await startKnownTrayHost(client);

    const props = await tray.ok('props');
    assert.equal(props.Id, 'nuvra-music');
    assert.equal(props.Title, 'NUVRA Music');
    assert.equal(props.Status, 'Active');
    assert.equal(props.ItemIsMenu, false);
    assert.equal(props.Menu, '/MenuBar');
    assert.equal(props.ToolTip.title, 'NUVRA Music');
    assert.equal(props.IconPixmap.length, 1);
    const [pixmap] = props.IconPixmap;
    assert.ok(pixmap.width > 0 && pixmap.height > 0);
    assert.equal(pixmap.bytes, pixmap.width * pixmap.height * 4);

    const menu = await tray.ok('layout');
    assert.deepEqual(menu.map(({ type, label }) => ({ type, label })), MENU);
    assert.ok(menu.filter((m) => m.type === 'standard').every((m) => m.enabled !== false));

    // The system's close request hides the window; the process stays.
    await client.requestClose();
    await waitFor(async () => (await client.windowState()).visible === false, { message: 'hidden window' });
    // The page answers through the main loop after the close was handled there: the process is still up.
    assert.equal(await client.evalJs('document.readyState'), 'complete');
    assert.equal(client.proc.exitCode, null);
    assert.equal((await client.windowState()).visible, false);

    // A left click brings it back, focused.
    await tray.ok('activate');
    await waitFor(async () => {
      const s = await client.windowState();
      return s.visible && !s.minimized && s.focused;
    }, { message: 'the window shown and focused' });

    // Middle click and the host's context-menu request do not touch the window.
    await client.requestClose();
    await waitFor(async () => (await client.windowState()).visible === false, { message: 'hidden again' });
    await tray.ok('call', { method: 'SecondaryActivate' });
    await tray.ok('call', { method: 'ContextMenu' });
    // The item handles a call in the main loop after its answer; this request
    // is handled there after both.
    assert.equal((await client.windowState()).visible, false);

    // "Открыть NUVRA Music" shows it; a minimised window comes back restored.
    await tray.ok('click', { label: 'Открыть NUVRA Music' });
    await waitFor(async () => (await client.windowState()).visible, { message: 'shown by "open"' });
    await client.xdotool('search', '--sync', '--name', '^NUVRA Music$', 'windowminimize', '--sync');
    await waitFor(async () => (await client.windowState()).minimized, { message: 'minimised' });
    await tray.ok('activate');
    await waitFor(async () => {
      const s = await client.windowState();
      return s.visible && !s.minimized;
    }, { message: 'restored by a left click' });

    // "Проверить обновления" shows the window and asks the bridge, once.
    await countUpdateChecks(client);
    await client.requestClose();
    await waitFor(async () => (await client.windowState()).visible === false, { message: 'hidden before update' });
    await tray.ok('click', { label: 'Проверить обновления' });
    await waitFor(async () => (await client.windowState()).visible, { message: 'shown by "update"' });
    await waitFor(async () => (await client.evalJs('window.__trayUpdateChecks')) === 1, { message: 'one update check' });
    // A second call from the same click would have reached the page before
    // this later script, which the shell hands to the page after it.
    await client.request({ op: 'ping' });
    assert.equal(await client.evalJs('window.__trayUpdateChecks'), 1);

    // A real click on the title bar's "×" goes to the tray as well.
    await clickTitleBarClose(client);
    await waitFor(async () => (await client.windowState()).visible === false, { message: 'hidden by the "×" button' });
    assert.equal(await client.evalJs('document.readyState'), 'complete');
    assert.equal(client.proc.exitCode, null);

    // "Выйти" ends the process with 0.
    tray.request('click', { label: 'Выйти' }).catch(() => {});
    const { code, signal } = await client.waitExit();
    assert.equal(signal, null);
    assert.equal(code, 0);
  } finally {
    await tray?.stop();
    await client.kill();
  }
});

test('the tray host restarts: the item registers again and close keeps hiding', async () => {
  const client = await launchClient();
  let tray;
  try {
    await client.waitForPage();
    tray = await startTrayHost(client, { host: true });
    const first = await tray.waitForRegistration(1);
    await tray.ok('stop');
    await tray.ok('start', { host: true });
    assert.equal(await tray.waitForRegistration(2), first);
    await tray.waitForHostKnown();
    await client.requestClose();
    await waitFor(async () => (await client.windowState()).visible === false, { message: 'hidden with the host back' });
    await tray.ok('activate');
    await waitFor(async () => {
      const s = await client.windowState();
      return s.visible && !s.minimized;
    }, { message: 'restored' });
    assert.equal(client.proc.exitCode, null);
  } finally {
    await tray?.stop();
    await client.kill();
  }
});

// A loopback port nothing listens on.
async function closedPort() {
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

test('an update check from the tray that fails leaves no unhandled rejection in the page', async () => {
  // The service host's connections are refused: every update check fails.
  const host = 'nuvra-update.invalid';
  const client = await launchClient({
    env: { NUVRA_TEST_API_ROOT: `https://${host}/`, NUVRA_TEST_CONNECT_TO: `${host}:443:127.0.0.1:${await closedPort()}` },
  });
  let tray;
  try {
    await client.waitForPage();
    tray = await startTrayHost(client, { host: true });
    await tray.waitForRegistration();
    await tray.ok('click', { label: 'Проверить обновления' });
    // A check of the page's own, sent after the tray's, fails the same way;
    // once it has, the page writes a mark to the console after the tray's
    // outcome.
    const own = await client.evalBody(
      "return await window.NUVRAMusicDesktop.checkForUpdates().then(() => 'answered', (e) => 'failed: ' + e);",
    );
    assert.match(own, /^failed: /);
    await client.evalBody("await new Promise((r) => setTimeout(r, 0)); console.log('nuvra-tray-check-ended'); return true;");
    await waitFor(() => client.stderr.includes('nuvra-tray-check-ended'), { message: 'the console mark in the output' });
    assert.doesNotMatch(client.stderr, /Unhandled Promise Rejection/);
  } finally {
    await tray?.stop();
    await client.kill();
  }
});

// A window hidden to the tray can only come back through the tray: when the
// last tray host goes away (the panel ends, crashes or restarts), the window
// is shown again, and the process goes on.
const hostLeaves = [
  { name: 'the tray host ends', leave: (tray) => tray.stop() },
  { name: 'the watcher leaves the bus', leave: (tray) => tray.ok('stop') },
  { name: 'the watcher stays but its host leaves', leave: (tray) => tray.ok('host', { value: false }) },
];

for (const { name, leave } of hostLeaves) {
  test(`the window is hidden to the tray and ${name}: the window is shown again`, async () => {
    const client = await launchClient();
    let tray;
    try {
      tray = await hideToKnownTrayHost(client);
      await leave(tray);
      await waitFor(async () => {
        const s = await client.windowState();
        return s.visible && !s.minimized;
      }, { message: 'the window shown again' });
      assert.equal(client.proc.exitCode, null);
    } finally {
      await tray?.stop();
      await client.kill();
    }
  });
}
