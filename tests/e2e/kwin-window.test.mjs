// The real executable under KWin on X (KDE's window manager), which prevents
// focus stealing: a window raised on its own word, with no time newer than
// the input the active window last had, only gets marked as demanding
// attention. Another application's window (the cover stand-in) covers the
// player and has had the user's latest click; each way the tray asks for
// the player must bring it forward, active and focused.
import { test } from './limits.mjs';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { launchClient, screenPixels, waitFor } from './harness.mjs';
import { COVER_COLOUR, startActivationPanel, startKnownTrayHost } from './tray-host.mjs';

const execFileP = promisify(execFile);

// The process whose window KWin shows as the active one, or null.
async function activePid(client) {
  const xprop = async (...argv) => (await execFileP('xprop', argv, { env: client.env })).stdout;
  const active = /window id # (0x[0-9a-f]+)/.exec(await xprop('-root', '_NET_ACTIVE_WINDOW'));
  if (!active || active[1] === '0x0') return null;
  const pid = /= (\d+)/.exec(await xprop('-id', active[1], '_NET_WM_PID').catch(() => ''));
  return pid ? Number(pid[1]) : null;
}

// What X shows at the middle of the main window.
async function middleOfWindow(client) {
  const s = await client.windowState();
  const screen = await screenPixels(client.env);
  const x = Math.round(s.x + s.width / 2);
  const y = Math.round(s.y + s.height / 2);
  const i = (y * screen.width + x) * 3;
  return [screen.rgb[i], screen.rgb[i + 1], screen.rgb[i + 2]];
}

const isCover = (rgb) => rgb.every((v, i) => v === COVER_COLOUR[i]);

// The user clicks into the other application's window: it comes over the
// player and takes the focus.
async function coverPlayer(client, cover) {
  await cover.clickForToken();
  await waitFor(async () => !(await client.windowState()).focused && (await activePid(client)) === cover.pid, {
    message: 'the other window active',
  });
  await waitFor(async () => isCover(await middleOfWindow(client)), { message: 'the player covered' });
}

const ways = [
  { name: 'a click on the icon with the empty token Plasma hands over', ask: ({ tray }) => tray.ok('activate', { token: '' }) },
  { name: 'a click on the icon without a token', ask: ({ tray }) => tray.ok('activate') },
  { name: '"Открыть NUVRA Music" with no timestamp', ask: ({ tray }) => tray.ok('click', { label: 'Открыть NUVRA Music' }) },
  { name: '"Проверить обновления" with no timestamp', ask: ({ tray }) => tray.ok('click', { label: 'Проверить обновления' }) },
  {
    // GNOME's tray on X11 hands over a startup id that ends in the time of
    // the click on its panel: later than the other window's last input.
    name: 'a click with the startup id of the click on the panel',
    ask: async ({ tray, panel }) => tray.ok('activate', { token: await panel.clickForToken() }),
  },
  {
    name: '"Открыть NUVRA Music" with a host\'s timestamp in Unix seconds',
    ask: ({ tray }) => tray.ok('click', { label: 'Открыть NUVRA Music', time: Math.floor(Date.now() / 1000) }),
  },
];

test('under KWin on X, every way the tray asks brings the covered window forward, active and focused', async () => {
  const client = await launchClient({ windowManager: 'kwin' });
  let tray;
  let cover;
  let panel;
  try {
    await client.waitForPage();
    await waitFor(async () => (await client.windowState()).focused, { timeout: 30000, message: 'the window focused at start' });
    tray = await startKnownTrayHost(client);
    cover = await startActivationPanel(client, { cover: true });
    panel = await startActivationPanel(client);
    for (const { name, ask } of ways) {
      await coverPlayer(client, cover);
      await ask({ tray, panel });
      await waitFor(async () => {
        const s = await client.windowState();
        return s.visible && s.focused && (await activePid(client)) === client.proc.pid;
      }, { message: `${name}: the player active and focused` });
      await waitFor(async () => !isCover(await middleOfWindow(client)), { message: `${name}: the player over the other window` });
    }
    assert.equal((await client.windowState()).visible, true);
  } finally {
    await panel?.stop();
    await cover?.stop();
    await tray?.stop();
    await client.kill();
  }
});
