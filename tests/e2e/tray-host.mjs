// Drives build/tray-host-standin: a tray host on the client's session bus
// (owns org.kde.StatusNotifierWatcher and talks to the registered item).
import { spawn } from 'node:child_process';
import path from 'node:path';
import { buildDir, findBlock, screenPixels, waitFor } from './harness.mjs';

export async function startTrayHost(client, { host = true } = {}) {
  const proc = spawn(path.join(buildDir(), 'tray-host-standin'), [], {
    env: client.env,
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const events = [];
  const pending = new Map();
  let nextId = 1;
  let buf = '';
  proc.stdout.on('data', (d) => {
    buf += d.toString();
    let i;
    while ((i = buf.indexOf('\n')) >= 0) {
      const msg = JSON.parse(buf.slice(0, i));
      buf = buf.slice(i + 1);
      if (msg.event) events.push(msg);
      else if (pending.has(msg.id)) {
        pending.get(msg.id)(msg);
        pending.delete(msg.id);
      }
    }
  });
  const exited = new Promise((resolve) => proc.on('exit', resolve));
  await waitFor(() => events.some((e) => e.event === 'ready'), { message: 'the tray host stand-in' });

  const tray = {
    events,
    request(op, fields = {}, timeout = 10000) {
      const id = nextId++;
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => {
          pending.delete(id);
          reject(new Error(`tray host: ${op} timed out`));
        }, timeout);
        pending.set(id, (msg) => {
          clearTimeout(timer);
          resolve(msg);
        });
        proc.stdin.write(JSON.stringify({ id, op, ...fields }) + '\n');
      });
    },
    async ok(op, fields) {
      const r = await tray.request(op, fields);
      if (!r.ok) throw new Error(`tray host: ${op}: ${r.error}`);
      return r.value;
    },
    registrations() {
      return events.filter((e) => e.event === 'registered');
    },
    async waitForRegistration(count = 1) {
      await waitFor(() => tray.registrations().length >= count, { message: `item registration #${count}` });
      return tray.registrations()[count - 1].service;
    },
    // Waits until the item's process knows whether the host is there: it has
    // read IsStatusNotifierHostRegistered (as `host`) since the item's last
    // registration, and a call to the item made after that answer came back.
    async waitForHostKnown(host = true) {
      await waitFor(() => {
        const last = events.map((e) => e.event).lastIndexOf('registered');
        return last >= 0 && events.slice(last).some((e) => e.event === 'host-read' && e.value === host);
      }, { message: `the item to read that the host is ${host ? 'there' : 'not there'}` });
      await tray.ok('props');
    },
    async stop() {
      proc.stdin.end();
      if (proc.exitCode === null) proc.kill();
      await exited;
    },
  };
  await tray.ok('start', { host });
  return tray;
}

// A tray host that the client has registered its item with and knows to be
// there: from then on closing the main window hides it. The host is stopped
// again when the client never gets that far.
export async function startKnownTrayHost(client) {
  const tray = await startTrayHost(client, { host: true });
  try {
    await tray.waitForRegistration();
    await tray.waitForHostKnown();
  } catch (error) {
    await tray.stop();
    throw error;
  }
  return tray;
}

// The page up, a tray host the client knows (startKnownTrayHost), and the
// main window closed to it: hidden, with the process going on. The host is
// stopped again when the window does not hide.
export async function hideToKnownTrayHost(client, message = 'hidden to the tray') {
  await client.waitForPage();
  const tray = await startKnownTrayHost(client);
  try {
    await client.requestClose();
    await waitFor(async () => (await client.windowState()).visible === false, { message });
  } catch (error) {
    await tray.stop();
    throw error;
  }
  return tray;
}

// The panel a tray icon sits in, as a Wayland client of the client's
// compositor (mutter): a small bright green window (build/activation-panel-standin).
// clickForToken() clicks it with real input and answers the xdg-activation
// token the compositor gave the panel for that click.
//
// { cover: true }: another application's window instead, as large as the
// screen and blue (COVER_COLOUR); click() clicks into it, so that it is the
// active window and has had the user's latest input. Under X (a client
// without compositorEnv) both are X clients: the token of a click is then a
// startup id that ends in the click's X time.
export const PANEL_COLOUR = [0, 255, 0];
export const COVER_COLOUR = [0, 0, 255];

export async function startActivationPanel(client, { cover = false } = {}) {
  let env;
  if (client.compositorEnv) {
    env = { ...client.compositorEnv, GDK_BACKEND: 'wayland' };
    delete env.DISPLAY;
  } else {
    env = { ...client.env, GDK_BACKEND: 'x11' };
    delete env.WAYLAND_DISPLAY;
  }
  const screenEnv = client.compositorEnv ?? client.env;
  const colour = cover ? COVER_COLOUR : PANEL_COLOUR;
  const proc = spawn(path.join(buildDir(), 'activation-panel-standin'), cover ? ['--cover'] : [], {
    env,
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const events = [];
  let buf = '';
  proc.stdout.on('data', (d) => {
    buf += d.toString();
    let i;
    while ((i = buf.indexOf('\n')) >= 0) {
      events.push(JSON.parse(buf.slice(0, i)));
      buf = buf.slice(i + 1);
    }
  });
  const exited = new Promise((resolve) => proc.on('exit', resolve));
  const panel = {
    pid: proc.pid,
    async stop() {
      proc.stdin.end();
      if (proc.exitCode === null && proc.signalCode === null) proc.kill();
      await exited;
    },
    // Where the panel is on the screen, or null while something covers it.
    async find() {
      return findBlock(await screenPixels(screenEnv), colour, 16);
    },
    async clickForToken() {
      const before = events.filter((e) => e.event === 'token').length;
      const at = await waitFor(() => panel.find(), { message: `the ${cover ? 'cover' : 'panel'} on screen` });
      await client.xdotool('mousemove', String(at.x + 8), String(at.y + 8), 'click', '1');
      const tokens = await waitFor(() => {
        const all = events.filter((e) => e.event === 'token');
        return all.length > before && all;
      }, { message: 'the token for the click on the panel' });
      return tokens.at(-1).token;
    },
  };
  try {
    await waitFor(() => events.some((e) => e.event === 'ready'), { timeout: 60000, message: 'the panel stand-in' });
  } catch (error) {
    await panel.stop();
    throw error;
  }
  return panel;
}
