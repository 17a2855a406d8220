// The main window of the real executable under Xvfb and openbox: its
// settings and application id, the window commands, the session across
// restarts, and the start-up failures.
import { test } from './limits.mjs';
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { promisify } from 'node:util';
import { stat, writeFile, readFile } from 'node:fs/promises';
import path from 'node:path';
import { IDENTIFIER, launchClient, makeHome, removeHome, testClientPath, waitFor } from './harness.mjs';

const execFileP = promisify(execFile);

test('the main window: frameless, 1320 x 860, folders created private', async () => {
  const client = await launchClient();
  try {
    await client.waitForPage();
    const s = await client.windowState();
    assert.equal(s.visible, true);
    assert.equal(s.decorated, false);
    assert.equal(s.title, 'NUVRA Music');
    assert.deepEqual([s.width, s.height], [1320, 860]);
    // The desktop finds the installed entry, "<id>.desktop", by the class.
    const wids = (await client.xdotool('search', '--name', '^NUVRA Music$')).split('\n');
    const { stdout: wmClass } = await execFileP('xprop', ['-id', wids[0], 'WM_CLASS'], { env: client.env });
    assert.equal(wmClass.trim(), `WM_CLASS(STRING) = "${IDENTIFIER}", "${IDENTIFIER}"`);
    assert.equal(await client.evalJs('navigator.userAgent'), 'NUVRA-Music-WebKitGTK/1.0.5 Windows');
    const data = await stat(client.folders.dataFolder);
    assert.equal(data.mode & 0o777, 0o700);
    assert.ok((await stat(client.folders.audioCache)).isDirectory());
    // The window cannot be made smaller than 900 x 620.
    const wid = await client.xdotool('search', '--name', '^NUVRA Music$');
    await client.xdotool('windowsize', wid.split('\n')[0], '400', '300');
    await waitFor(async () => {
      const t = await client.windowState();
      return t.width === 900 && t.height === 620;
    }, { message: 'the minimum size' });
  } finally {
    await client.kill();
  }
});

test('window commands drive the real window', async () => {
  const client = await launchClient();
  try {
    await client.waitForPage();
    await waitFor(async () => (await client.windowState()).focused, { message: 'focus' });

    assert.deepEqual(await client.invoke('window_toggle_maximize'), { ok: true, value: null });
    await waitFor(async () => (await client.windowState()).maximized, { message: 'maximised' });
    assert.deepEqual(await client.invoke('window_toggle_maximize'), { ok: true, value: null });
    await waitFor(async () => !(await client.windowState()).maximized, { message: 'restored' });

    // Drag: the page asks on a primary press, the window manager moves it.
    const before = await client.windowState();
    await client.evalJs(`(document.addEventListener('mousedown', (e) => {
      if (e.button === 0) window.__NUVRA_SHELL__.invoke('window_start_drag');
    }, { once: true }), 1)`);
    await client.xdotool('mousemove', String(before.x + 300), String(before.y + 10));
    await client.xdotool('mousedown', '1');
    // The window manager takes the pointer only once the page and the shell
    // have asked it to, which a loaded machine does late, and motion before
    // that is lost: the first step is made again, a pixel apart, until the
    // window follows; the button is let go once the window is at the end.
    let nudge = 0;
    await waitFor(async () => {
      nudge = 1 - nudge;
      await client.xdotool('mousemove', String(before.x + 400 + nudge), String(before.y + 90));
      const s = await client.windowState();
      return s.x !== before.x || s.y !== before.y;
    }, { timeout: 60000, message: 'the window manager to follow the drag' });
    await client.xdotool('mousemove', String(before.x + 420), String(before.y + 110));
    await waitFor(async () => {
      const s = await client.windowState();
      return Math.abs(s.x - (before.x + 120)) <= 4 && Math.abs(s.y - (before.y + 100)) <= 4;
    }, { message: 'the window to follow the drag' });
    await client.xdotool('mouseup', '1');

    assert.deepEqual(await client.invoke('window_minimize'), { ok: true, value: null });
    await waitFor(async () => (await client.windowState()).minimized, { message: 'minimised' });
    // From minimised, toggle maximise maximises.
    assert.deepEqual(await client.invoke('window_toggle_maximize'), { ok: true, value: null });
    await waitFor(async () => {
      const s = await client.windowState();
      return s.maximized && !s.minimized;
    }, { message: 'maximised from minimised' });

    assert.equal(client.proc.exitCode, null);
  } finally {
    await client.kill();
  }
});

test('the session token survives a restart and reaches the bridge', async () => {
  const home = await makeHome();
  const token = 'a'.repeat(20) + '."\\\\\u2028__NUVRA_MUSIC_VERSION__' + 'b'.repeat(20);
  let client = await launchClient({ home, keepHome: true });
  try {
    await client.waitForPage();
    assert.deepEqual(await client.invoke('set_session_token', { token }), { ok: true, value: null });
  } finally {
    await client.kill();
  }
  assert.equal(await readFile(path.join(home.dataFolder, 'session.txt'), 'utf8'), token);
  client = await launchClient({ home });
  try {
    await client.waitForPage();
    assert.deepEqual(await client.invoke('get_session_token'), { ok: true, value: token });
    assert.equal(await client.evalJs('window.NUVRAMusicDesktop.savedToken'), token);
    assert.equal(await client.evalJs('window.NUVRAMusicDesktop.version'), '1.0.5');
    // A sign-out stays a sign-out for documents loaded later.
    assert.deepEqual(await client.invoke('set_session_token', { token: '' }), { ok: true, value: null });
    await client.reload();
    assert.equal(await client.evalJs('window.NUVRAMusicDesktop.savedToken'), '');
  } finally {
    await client.kill();
    await removeHome(home);
  }
});

// Runs the client to its end; answers its exit code and stderr.
async function runToEnd(env) {
  const proc = spawn(testClientPath(), [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  proc.stderr.on('data', (d) => (stderr += d));
  const code = await new Promise((resolve) => {
    const timer = setTimeout(() => proc.kill('SIGKILL'), 20000);
    proc.on('exit', (c, sig) => {
      clearTimeout(timer);
      resolve(c ?? sig);
    });
  });
  return { code, stderr };
}

// With a display the message is shown in a dialog as well
// (data-folder.test.mjs).
test('a start-up failure without a display ends the process abnormally with its message', async () => {
  const home = await makeHome();
  const noDisplay = await runToEnd({ PATH: process.env.PATH, HOME: home.home });
  assert.notEqual(noDisplay.code, 0);
  assert.match(noDisplay.stderr, /^error while running NUVRA Music/m);
  await removeHome(home);
});

test('a drag asked for after the button is up moves nothing', async () => {
  const client = await launchClient();
  try {
    await client.waitForPage();
    const before = await client.windowState();
    await client.xdotool('mousemove', String(before.x + 300), String(before.y + 10));
    await client.evalBody(`window.__released = false;
      addEventListener('mouseup', () => { window.__released = true; }, { capture: true, once: true });`);
    await client.xdotool('click', '1');
    // The page has the release: the button is up for the shell as well.
    await waitFor(() => client.evalJs('window.__released'), { message: 'the release in the page' });
    assert.deepEqual(await client.invoke('window_start_drag'), { ok: true, value: null });
    await client.xdotool('mousemove', String(before.x + 500), String(before.y + 200));
    await new Promise((r) => setTimeout(r, 500));
    const after = await client.windowState();
    assert.deepEqual([after.x, after.y], [before.x, before.y]);
  } finally {
    await client.kill();
  }
});

test('a plain file named audio-cache does not stop start-up', async () => {
  const home = await makeHome();
  const { mkdir } = await import('node:fs/promises');
  await mkdir(home.dataFolder, { recursive: true });
  await writeFile(home.audioCache, 'not a folder');
  const client = await launchClient({ home });
  try {
    await client.waitForPage();
    assert.equal(await client.evalJs('typeof window.NUVRAMusicDesktop'), 'object');
    assert.deepEqual(await client.invoke('get_session_token'), { ok: true, value: '' });
    // Nothing to serve: the converter gives no address.
    assert.equal(await client.evalJs(`window.__NUVRA_SHELL__.convertFileSrc(${JSON.stringify(home.audioCache + '/x.mp3')})`), '');
  } finally {
    await client.kill();
    await removeHome(home);
  }
});
