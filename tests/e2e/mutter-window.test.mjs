// The real executable as a Wayland client of mutter, GNOME's compositor,
// nested in Xvfb. mutter carries out a minimise, but tells the client only
// by taking its activation and keyboard focus, and on a busy machine does
// so late: the tests hold its answers back (client.delayCompositor) so that
// it comes after everything the client does on its own. The window is found
// on the screen by marks in the page's corners (client.onScreen()); a panel
// stand-in, a Wayland client of mutter, gets the xdg-activation token that
// a real tray host hands the item with its click.
import { test } from './limits.mjs';
import assert from 'node:assert/strict';
import { launchClient, waitFor } from './harness.mjs';
import { startActivationPanel, startKnownTrayHost } from './tray-host.mjs';

const near = (a, b) => Math.abs(a - b) <= 2;
const sameGeometry = (a, b) => near(a.x, b.x) && near(a.y, b.y) && near(a.width, b.width) && near(a.height, b.height);

// Minimised with "—" (the page's command), mutter's answer held back until
// the client has done all it does by itself; answers once mutter shows the
// window no more.
async function minimiseAnsweredLate(client) {
  await waitFor(async () => (await client.windowState()).focused, { message: 'the window focused before "—"' });
  await client.delayCompositor(true);
  try {
    assert.deepEqual(await client.invoke('window_minimize'), { ok: true, value: null });
    await client.request({ op: 'sync' });
    await client.request({ op: 'idle' });
  } finally {
    await client.delayCompositor(false);
  }
  await waitFor(async () => (await client.onScreen()) === null, { message: 'minimised off the screen' });
  await waitFor(async () => (await client.windowState()).minimized, { message: 'the minimise known to the client' });
}

// Shown, focused and where mutter shows `want`.
async function backAt(client, want, message) {
  let last = null;
  await waitFor(async () => {
    last = await client.onScreen();
    return last && sameGeometry(last, want);
  }, { message }).catch((e) => {
    throw new Error(`${e.message}: want ${JSON.stringify(want)}, on screen ${JSON.stringify(last)}`);
  });
  await waitFor(async () => {
    const s = await client.windowState();
    return s.visible && !s.minimized && s.focused;
  }, { message: `${message}: shown and focused` });
}

// Widened, then moved, as a user does with mutter's keyboard resize and
// move (Alt+F8, Alt+F7: arrows, then Return); answers where it ends up.
// mutter's keys act on the window it has activated: on a loaded machine the
// window can be on screen before it is, and a repaint at the new size can
// take far longer than an idle machine's.
async function resizeAndMove(client) {
  const first = await waitFor(() => client.onScreen(), { timeout: 60000, message: 'the window on screen' });
  await waitFor(async () => (await client.windowState()).focused, { timeout: 60000, message: 'the window active' });
  const keys = (...names) => client.xdotool('key', '--delay', '50', ...names);
  await client.xdotool('mousemove', String(first.x + first.width / 2), String(first.y + first.height / 2));
  await keys('alt+F8', 'Right', 'Right', 'Right', 'Right', 'Right', 'Return');
  const wide = await waitFor(async () => {
    const [w, s] = [await client.onScreen(), await client.windowState()];
    return w && w.width > first.width && s.width === w.width && w;
  }, { timeout: 60000, message: 'widened' });
  await keys('alt+F7', 'Left', 'Left', 'Left', 'Left', 'Left', 'Return');
  return waitFor(async () => {
    const w = await client.onScreen();
    return w && w.x < wide.x && w.width === wide.width && w;
  }, { timeout: 60000, message: 'moved' });
}

// The client under mutter, its page loaded and a tray host it knows: runs
// the test's body, then ends what the body started and handed to own(), the
// host and the client, however the body ends.
async function underMutter(body) {
  const client = await launchClient({ wayland: 'mutter' });
  const owned = [];
  const own = (thing) => {
    owned.push(thing);
    return thing;
  };
  try {
    await client.waitForPage(60000);
    const tray = own(await startKnownTrayHost(client));
    await body({ client, tray, own });
  } finally {
    for (const thing of owned.reverse()) await thing.stop();
    await client.kill();
  }
}

test('under mutter, with the panel\'s token: minimised with a late answer, the window comes back where it was; hidden, at its size', () => underMutter(async ({ client, tray, own }) => {
  let panel;
  const placed = await resizeAndMove(client);

  for (const round of [1, 2]) {
    await minimiseAnsweredLate(client);
    // Mapped once the window is off the screen, where nothing covers it.
    panel ??= own(await startActivationPanel(client));
    // The click on the tray icon: the panel's token first, then Activate.
    const token = await panel.clickForToken();
    assert.notEqual(token, '');
    await tray.ok('activate', { token });
    // Activated, not mapped anew: where the user left it, at its size.
    await backAt(client, placed, `back from minimised where it was (round ${round})`);
  }

  // Hidden to the tray, the window is mapped anew, where mutter places a
  // new window; with the token it is the active one again, at its size.
  assert.deepEqual(await client.invoke('window_close'), { ok: true, value: null });
  await waitFor(async () => (await client.onScreen()) === null, { message: 'hidden off the screen' });
  await tray.ok('activate', { token: await panel.clickForToken() });
  let last = null;
  await waitFor(async () => {
    last = await client.onScreen();
    const s = await client.windowState();
    return last && near(last.width, placed.width) && near(last.height, placed.height) && s.visible && s.focused;
  }, { message: 'back from the tray, focused, at its size' }).catch((e) => {
    throw new Error(`${e.message}: on screen ${JSON.stringify(last)}`);
  });
}));

// Without a token (a host that hands none over, the tray menu's "open"),
// the window can only be mapped anew, where mutter places a new window; it
// keeps the size the user gave it. So does a window hidden to the tray.
const awayWithoutToken = [
  {
    name: 'minimised with a late answer, back by a click without a token',
    away: (client) => minimiseAnsweredLate(client),
    back: (tray) => tray.ok('activate'),
  },
  {
    name: 'minimised with a late answer, back by "Открыть NUVRA Music"',
    away: (client) => minimiseAnsweredLate(client),
    back: (tray) => tray.ok('click', { label: 'Открыть NUVRA Music' }),
  },
  {
    name: 'hidden to the tray with "×", back by a click',
    away: async (client) => {
      assert.deepEqual(await client.invoke('window_close'), { ok: true, value: null });
      await waitFor(async () => (await client.windowState()).visible === false, { message: 'hidden' });
      await waitFor(async () => (await client.onScreen()) === null, { message: 'off the screen' });
    },
    back: (tray) => tray.ok('activate'),
  },
];

test('under mutter, minimised or hidden and shown again without a token: the window keeps its size', () => underMutter(async ({ client, tray }) => {
  const placed = await resizeAndMove(client);
  for (const { name, away, back } of awayWithoutToken) {
    await away(client);
    await back(tray);
    let last = null;
    await waitFor(async () => {
      last = await client.onScreen();
      return last && near(last.width, placed.width) && near(last.height, placed.height);
    }, { message: `${name}: back at ${placed.width}x${placed.height}` }).catch((e) => {
      throw new Error(`${e.message}; on screen ${JSON.stringify(last)}`);
    });
    await waitFor(async () => {
      const s = await client.windowState();
      return s.visible && !s.minimized && s.focused && near(s.width, placed.width);
    }, { message: `${name}: shown and focused` });
  }
}));

// The host hands its token over before the click in the menu it draws
// (GNOME's right before the entry's Event, Plasma's with the right click
// that opens the menu): the entry's show takes it, as a click on the icon
// does. The other application's window (the cover stand-in) has the focus
// and the user's latest click, whose token the host hands over.
const menuWithToken = [
  {
    name: 'covered by another window, "Открыть NUVRA Music"',
    away: async (client, cover) => cover.clickForToken(),
    label: 'Открыть NUVRA Music',
  },
  {
    name: 'covered by another window, "Проверить обновления"',
    away: async (client, cover) => cover.clickForToken(),
    label: 'Проверить обновления',
  },
  {
    // mutter's own minimise (Super+H), of which the client hears nothing.
    name: 'minimised by the desktop, "Открыть NUVRA Music"',
    away: async (client, cover) => {
      // Super+H acts on the active window: the player, brought forward by the case before.
      await waitFor(async () => (await client.windowState()).focused && (await client.onScreen()) !== null, {
        timeout: 60000,
        message: 'the player in front before Super+H',
      });
      await client.xdotool('key', 'super+h');
      await waitFor(async () => (await client.onScreen()) === null, { message: 'minimised by mutter' });
      return cover.clickForToken();
    },
    label: 'Открыть NUVRA Music',
  },
];

test('under mutter, the tray menu\'s entries bring the window forward with the token the host handed over', () => underMutter(async ({ client, tray, own }) => {
  await waitFor(() => client.onScreen(), { timeout: 60000, message: 'the window on screen' });
  const cover = own(await startActivationPanel(client, { cover: true }));
  // The cover may come up in front of the player or behind it (mutter
  // decides by when the player last had input): each case puts the player
  // out of sight itself.
  for (const { name, away, label } of menuWithToken) {
    const token = await away(client, cover);
    await waitFor(async () => !(await client.windowState()).focused && (await client.onScreen()) === null, {
      message: `${name}: the player out of sight`,
    });
    await tray.ok('click', { label, token });
    await waitFor(async () => (await client.windowState()).focused && (await client.onScreen()) !== null, {
      message: `${name}: the player in front, focused`,
    });
  }
}));

// A token the compositor refuses (made up; or one of the panel's that a
// later click of the same panel superseded, as from a host that fetches its
// token late) leaves the window minimised, and the client knows it: the next
// show without a token maps it anew.
const refusedTokens = [
  {
    name: 'a made-up token, then "Открыть NUVRA Music"',
    refused: async () => 'made-up-activation-token',
    back: (tray) => tray.ok('click', { label: 'Открыть NUVRA Music' }),
  },
  {
    name: 'a superseded token, then a click without one',
    refused: async (panel) => {
      const first = await panel.clickForToken();
      await panel.clickForToken();
      return first;
    },
    back: (tray) => tray.ok('activate'),
  },
];

test('under mutter, a show with a token the compositor refuses does not lose the minimised window', () => underMutter(async ({ client, tray, own }) => {
  let panel;
  await waitFor(() => client.onScreen(), { timeout: 60000, message: 'the window on screen' });
  for (const { name, refused, back } of refusedTokens) {
    await minimiseAnsweredLate(client);
    panel ??= own(await startActivationPanel(client));
    await tray.ok('activate', { token: await refused(panel) });
    // Done on the client's side, and what it asked of mutter answered.
    await client.request({ op: 'idle' });
    await client.request({ op: 'sync' });
    const s = await client.windowState();
    assert.equal(s.minimized, true, `${name}: still minimised as far as the client knows`);
    assert.equal(await client.onScreen(), null, `${name}: still off the screen`);
    await back(tray);
    await waitFor(async () => {
      const now = await client.windowState();
      return now.visible && !now.minimized && now.focused && (await client.onScreen()) !== null;
    }, { message: `${name}: back, shown and focused` });
  }
}));
