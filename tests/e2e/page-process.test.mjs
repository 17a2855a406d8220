// The page's process of the real executable under Xvfb, killed as a crash or
// the out-of-memory killer would: the window loads the player again with the
// bridge and keeps its state; a process that keeps dying gets a native
// message with a retry button instead of a blank window.
import { test } from './limits.mjs';
import assert from 'node:assert/strict';
import { mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { launchClient, makeHome, removeHome, waitFor, webProcessesOf } from './harness.mjs';

// The engine's page processes started by the client.
const pageProcesses = (client) => webProcessesOf(client.proc.pid);

// Kills the page's process; answers once a new one serves a page.
async function killPageProcess(client) {
  const before = await pageProcesses(client);
  assert.ok(before.length > 0, 'a page process');
  for (const pid of before) process.kill(pid, 'SIGKILL');
  return waitFor(
    async () => {
      const now = await pageProcesses(client);
      return now.some((pid) => !before.includes(pid)) && (await client.evalJs('1')) === 1;
    },
    { timeout: 30000, message: 'a new page process' },
  );
}

const playerBack = (client) =>
  waitFor(
    async () =>
      client.evalJs(`document.readyState === 'complete' && location.href === 'nuvramusic://localhost/index.html' &&
        window.__killedPage === undefined && document.getElementById('player') !== null`),
    { timeout: 30000, message: 'the player to be back' },
  );

test('a killed page process: the player comes back with the bridge, answers commands, the window keeps its state', async () => {
  const home = await makeHome();
  const token = 'page-process-token';
  await mkdir(home.dataFolder, { recursive: true });
  await writeFile(path.join(home.dataFolder, 'session.txt'), token, { mode: 0o600 });
  const client = await launchClient({ home });
  try {
    await client.waitForPage();
    assert.deepEqual(await client.invoke('window_toggle_maximize'), { ok: true, value: null });
    await waitFor(async () => (await client.windowState()).maximized, { message: 'maximised' });
    const before = await client.windowState();
    await client.evalJs('(window.__killedPage = true, 1)');

    await killPageProcess(client);
    await playerBack(client);

    assert.equal(await client.evalJs('window.NUVRAMusicDesktop.savedToken'), token);
    assert.deepEqual(await client.invoke('get_session_token'), { ok: true, value: token });
    const after = await client.windowState();
    assert.equal(after.pageFailure, false);
    for (const key of ['visible', 'maximized', 'minimized', 'x', 'y', 'width', 'height']) {
      assert.equal(after[key], before[key], key);
    }
    // Still the page's own window commands.
    assert.deepEqual(await client.invoke('window_toggle_maximize'), { ok: true, value: null });
    await waitFor(async () => !(await client.windowState()).maximized, { message: 'restored' });
  } finally {
    await client.kill();
    await removeHome(home);
  }
});

test('a page process that keeps dying: a native message instead of reloads; retry brings the player back', async () => {
  const client = await launchClient();
  try {
    await client.waitForPage();
    // Two ends are recovered by reloading; the third within the minute is not.
    await killPageProcess(client);
    await killPageProcess(client);
    const last = await pageProcesses(client);
    for (const pid of last) process.kill(pid, 'SIGKILL');
    await waitFor(async () => (await client.windowState()).pageFailure === true, { message: 'the native message' });
    const state = await client.windowState();
    assert.equal(state.visible, true);

    // The retry button has the focus: a real key press on the window.
    const wid = (await client.xdotool('search', '--name', '^NUVRA Music$')).split('\n')[0];
    await client.xdotool('windowactivate', '--sync', wid);
    await client.xdotool('key', '--clearmodifiers', 'Return');
    await waitFor(async () => (await client.windowState()).pageFailure === false, { message: 'the message to go' });
    await playerBack(client);
    assert.deepEqual(await client.invoke('get_session_token'), { ok: true, value: '' });

    // After a retry the count starts again: one more end is reloaded.
    await killPageProcess(client);
    await playerBack(client);
    assert.equal((await client.windowState()).pageFailure, false);
  } finally {
    await client.kill();
  }
});

test('without a tray host, closing the window on the native message ends the program with exit code 0', async () => {
  const client = await launchClient();
  try {
    await client.waitForPage();
    await killPageProcess(client);
    await killPageProcess(client);
    for (const pid of await pageProcesses(client)) process.kill(pid, 'SIGKILL');
    await waitFor(async () => (await client.windowState()).pageFailure === true, { message: 'the native message' });
    const wid = (await client.xdotool('search', '--name', '^NUVRA Music$')).split('\n')[0];
    await client.xdotool('windowactivate', '--sync', wid);
    client.xdotool('key', '--clearmodifiers', 'alt+F4').catch(() => {});
    const { code, signal } = await client.waitExit(20000);
    assert.deepEqual({ code, signal }, { code: 0, signal: null });
  } finally {
    await client.kill();
  }
});

test('a script dialog open when the page process dies goes with it; dialogs of the new page work', async () => {
  const client = await launchClient();
  try {
    await client.waitForPage();
    const mainWindow = (await client.xdotool('search', '--name', '^NUVRA Music$')).split('\n')[0];
    const dialogs = async () =>
      (await client.xdotool('search', '--onlyvisible', '--name', '^NUVRA Music$').catch(() => ''))
        .split('\n')
        .filter((id) => id && id !== mainWindow);
    // Not awaited: the page is held by the dialog, and then it dies.
    const opened = client.evalJs(`(setTimeout(() => confirm('Удалить плейлист?'), 0), 1)`).catch(() => null);
    await waitFor(async () => (await dialogs()).length === 1, { message: 'the dialog' });

    for (const pid of await pageProcesses(client)) process.kill(pid, 'SIGKILL');
    await waitFor(async () => (await dialogs()).length === 0, { message: 'the dialog to go' });
    await opened;
    await playerBack(client);

    const answered = client.evalJs(`new Promise((resolve) => setTimeout(() => resolve(confirm('Ещё раз?')), 0))`);
    const [dialog] = await waitFor(async () => {
      const open = await dialogs();
      return open.length > 0 ? open : null;
    }, { message: 'a dialog of the new page' });
    await client.xdotool('windowactivate', '--sync', dialog);
    await client.xdotool('key', '--clearmodifiers', 'Return');
    assert.equal(await answered, true);
    assert.equal(client.proc.exitCode, null);
  } finally {
    await client.kill();
  }
});
