// The real executable as a Wayland client of weston (GDK_BACKEND=wayland),
// where the compositor alone knows where a window is and whether it is
// minimised: the page drawn, the title and app id the desktop entry is found
// by, the title bar's buttons and drag through real input, the tray, and a
// playback. Positions and states come from weston's own scene graph.
// Under sway, a compositor that draws title bars of its own and has no
// minimised state, the window draws its own frame alone and keeps the place
// the user gave it; there sway's own tree tells what it shows.
import { test } from './limits.mjs';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { IDENTIFIER, launchClient, measureTone, waitFor } from './harness.mjs';
import { startKnownTrayHost } from './tray-host.mjs';
import { startStandinClient } from './standin-client.mjs';

const execFileP = promisify(execFile);
const BAR_BACKGROUND = [5, 5, 5]; // the bridge's title bar, #050505

// Where a title-bar element is on the screen: the window's place from the
// compositor plus the element's place in the page.
async function onScreenSpot(client, selector) {
  const win = await waitFor(() => client.onScreen(), { message: 'the window on screen' });
  const r = await client.evalJs(`(() => {
    const r = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  })()`);
  return { x: Math.round(win.x + r.x), y: Math.round(win.y + r.y) };
}

async function clickOn(client, selector) {
  const spot = await onScreenSpot(client, selector);
  await client.xdotool('mousemove', String(spot.x), String(spot.y), 'click', '1');
}

// One pixel of the screen, as X shows weston's output.
async function pixel(client, x, y) {
  const { stdout } = await execFileP('import', ['-window', 'root', '-crop', `1x1+${x}+${y}`, '+repage', '-depth', '8', 'rgb:-'], {
    env: { PATH: process.env.PATH, DISPLAY: client.display },
    encoding: 'buffer',
  });
  return [...stdout.subarray(0, 3)];
}

test('under Wayland: the page is drawn; title and app id reach the compositor', { timeout: 180000 }, async () => {
  const client = await launchClient({ wayland: true, env: { WAYLAND_DEBUG: 'client' } });
  try {
    await client.waitForPage(60000);
    const win = await waitFor(() => client.onScreen(), { timeout: 30000, message: 'the window on screen' });
    assert.equal(win.appId, IDENTIFIER);
    assert.equal(win.title, 'NUVRA Music');
    assert.deepEqual([win.width, win.height], [1320, 860]);
    assert.match(client.stderr, new RegExp(`xdg_toplevel@\\d+\\.set_app_id\\("${IDENTIFIER.replace(/\./g, '\\.')}"\\)`));
    assert.match(client.stderr, /xdg_toplevel@\d+\.set_title\("NUVRA Music"\)/);

    // What the screen shows at the window's place is the page with the
    // bridge's title bar, not an empty surface.
    await client.screenshot(`${client.folders.dir}/wayland.png`);
    const bar = await pixel(client, win.x + 200, win.y + 10);
    assert.deepEqual(bar, BAR_BACKGROUND, `the title bar's colour at (${win.x + 200}, ${win.y + 10})`);
  } finally {
    await client.kill();
  }
});

test('under Wayland: maximise, drag and minimise through the title bar; "×" without a tray ends the program', { timeout: 240000 }, async () => {
  const client = await launchClient({ wayland: true });
  try {
    await client.waitForPage(60000);
    const first = await waitFor(() => client.onScreen(), { timeout: 30000, message: 'the window on screen' });

    await clickOn(client, '[data-window="max"]');
    await waitFor(async () => {
      const w = await client.onScreen();
      return w && w.x === 0 && w.y === 0 && w.width === 1600 && w.height === 1000;
    }, { message: 'maximised over the whole output' });
    assert.equal((await client.windowState()).maximized, true);
    await clickOn(client, '[data-window="max"]');
    await waitFor(async () => {
      const w = await client.onScreen();
      return w && w.width === first.width && w.height === first.height;
    }, { message: 'restored' });

    // Drag by the title bar: the window follows the pointer.
    const before = await client.onScreen();
    const grip = await onScreenSpot(client, '[data-window="min"]');
    const start = { x: grip.x - 300, y: grip.y };
    await client.xdotool('mousemove', String(start.x), String(start.y));
    await client.xdotool('mousedown', '1');
    // The compositor moves the window only once the shell has asked it to,
    // which a loaded machine does late, and motion before that is lost: the
    // first step is made again, a pixel apart, until the window follows.
    let nudge = 0;
    await waitFor(async () => {
      nudge = 1 - nudge;
      await client.xdotool('mousemove', String(start.x + 20 + nudge), String(start.y + 10));
      const w = await client.onScreen();
      return w && (w.x !== before.x || w.y !== before.y);
    }, { timeout: 60000, message: 'the compositor to follow the drag' });
    for (const [dx, dy] of [[60, 40], [-80, 60]]) {
      await client.xdotool('mousemove', String(start.x + dx), String(start.y + dy));
    }
    // Released once the window is where the pointer left it.
    await waitFor(async () => {
      const w = await client.onScreen();
      return w && w.x === before.x - 80 && w.y === before.y + 60;
    }, { message: 'the window at the end of the drag' }).catch(() => {});
    await client.xdotool('mouseup', '1');
    let at = null;
    await waitFor(async () => {
      at = await client.onScreen();
      return at && at.x === before.x - 80 && at.y === before.y + 60;
    }, { message: 'the window to follow the drag by (-80, 60)' }).catch((e) => {
      throw new Error(`${e.message}: from (${before.x}, ${before.y}) to ${at && `(${at.x}, ${at.y})`}`);
    });

    await clickOn(client, '[data-window="min"]');
    await waitFor(async () => (await client.onScreen()) === null, { message: 'minimised off the screen' });
    assert.equal(client.proc.exitCode, null);
    assert.equal((await client.windowState()).minimized, true);
    // Brought back the way the tray's "open" does it.
    await client.showWindow();
    await waitFor(() => client.onScreen(), { message: 'shown again' });

    await clickOn(client, '[data-window="close"]');
    const { code, signal } = await client.waitExit(20000);
    assert.deepEqual({ code, signal }, { code: 0, signal: null });
  } finally {
    await client.kill();
  }
});

test('under Wayland with a tray host: "×" hides to the tray, a click brings it back, "Выйти" ends it', { timeout: 180000 }, async () => {
  const client = await launchClient({ wayland: true });
  let tray;
  try {
    await client.waitForPage(60000);
    await waitFor(() => client.onScreen(), { timeout: 30000, message: 'the window on screen' });
    tray = await startKnownTrayHost(client);

    await clickOn(client, '[data-window="close"]');
    await waitFor(async () => (await client.windowState()).visible === false, { message: 'hidden' });
    assert.equal(await client.onScreen(), null);
    await tray.ok('activate');
    await waitFor(() => client.onScreen(), { message: 'back on screen' });

    await clickOn(client, '[data-window="min"]');
    await waitFor(async () => (await client.onScreen()) === null, { message: 'minimised' });
    await tray.ok('click', { label: 'Открыть NUVRA Music' });
    await waitFor(() => client.onScreen(), { message: 'back from minimised by "open"' });

    tray.request('click', { label: 'Выйти' }).catch(() => {});
    const { code, signal } = await client.waitExit();
    assert.deepEqual({ code, signal }, { code: 0, signal: null });
  } finally {
    await tray?.stop();
    await client.kill();
  }
});

test('under Wayland: a stand-in stream plays in the window', { timeout: 180000 }, async () => {
  const sc = await startStandinClient({ signedIn: true, client: { wayland: true } });
  try {
    const url = `${sc.standin.origin}/api/stream/hitmos/h1`;
    await sc.client.evalBody(`
      const audio = document.getElementById('audio');
      audio.src = ${JSON.stringify(url)};
      window.__waylandPlay = null;
      audio.play().catch((e) => { window.__waylandPlay = e.name; });
      return true;`);
    const heard = await waitFor(() => sc.client.evalBody(`
      const audio = document.getElementById('audio');
      if (window.__waylandPlay) return { failed: window.__waylandPlay };
      return audio.currentTime >= 1 ? { failed: null, paused: audio.paused } : null;`), {
      timeout: 30000, message: 'a second of the stream',
    });
    assert.deepEqual(heard, { failed: null, paused: false });
    // And it reaches the sound server, above silence.
    const recording = sc.client.sound.record({ rate: 16000 });
    try {
      await waitFor(() => recording.seconds >= 1, { timeout: 15000, interval: 50, message: 'a recording of the sink' });
    } finally {
      await recording.stop();
    }
    const { rms } = await measureTone(recording.samples(), 16000);
    assert.ok(rms > 0.005, `the sink sounds (RMS ${rms}); silence is 0`);
  } finally {
    await sc.close();
  }
});

// Floats the main window with its frame's top-left corner at (x, y) of the
// output, as a sway user does with a window they place themselves; answers
// it as sway shows it once the client has taken its new size (the container
// holds the whole window again). A title bar of sway's would sit in the
// frame, above the container's rect.
async function floatAt(client, x, y) {
  const win = await waitFor(() => client.onScreen(), { timeout: 30000, message: 'the window on screen' });
  await client.swaymsg(`[con_id=${win.id}] floating enable, move position ${x} ${y}`);
  return waitFor(async () => {
    const w = await client.onScreen();
    return w && w.floating && w.rect.x === x && w.rect.y === y + w.decoHeight &&
      w.rect.width >= w.width && w.rect.height >= w.height && w;
  }, { message: `the window floating at (${x}, ${y})` });
}

test('under sway: the floating window gets no title bar of the compositor above the page\'s own', { timeout: 180000 }, async () => {
  const client = await launchClient({ wayland: 'sway' });
  try {
    await client.waitForPage(60000);
    const win = await floatAt(client, 100, 80);
    assert.equal(win.border, 'csd', 'sway draws no frame of its own');
    assert.equal(win.decoHeight, 0);
    // The page fills the whole container, at the size it asked for.
    assert.deepEqual([win.x, win.y, win.width, win.height], [100, 80, 1320, 860]);
    assert.deepEqual(win.rect, { x: 100, y: 80, width: 1320, height: 860 });
  } finally {
    await client.kill();
  }
});

test('under sway, which does not minimise: "—" leaves nothing behind, and a tray click keeps the window where it is', { timeout: 180000 }, async () => {
  const client = await launchClient({ wayland: 'sway' });
  let tray;
  try {
    await client.waitForPage(60000);
    tray = await startKnownTrayHost(client);
    const placed = await floatAt(client, 120, 60);

    // The page's "—": sway keeps the window on screen, and the client, once
    // it has seen the compositor's answer, does not take it for minimised.
    assert.deepEqual(await client.invoke('window_minimize'), { ok: true, value: null });
    await waitFor(async () => (await client.windowState()).minimized === false, { message: 'no minimise recorded' });
    await client.request({ op: 'sync' });
    assert.deepEqual(await client.onScreen(), placed);

    // A click on the tray icon brings the shown window to the front as it
    // is: the same window, floating at the same place and size.
    await tray.ok('activate');
    await client.request({ op: 'ping' });
    await client.request({ op: 'sync' });
    assert.deepEqual(await client.onScreen(), placed);
    const s = await client.windowState();
    assert.deepEqual([s.visible, s.minimized], [true, false]);
  } finally {
    await tray?.stop();
    await client.kill();
  }
});
