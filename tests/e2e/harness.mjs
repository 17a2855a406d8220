// Runs the real test client (build/nuvra-music-test) under a private X
// server with a window manager and a private session bus, with its own HOME
// and XDG folders, and talks to it over its control socket. With
// { wayland: true } the window manager is weston, nested in the X server, and
// the client is a Wayland client of it; with { wayland: 'sway' } it is a
// client of a headless sway, read and driven through client.swaymsg(); with
// { wayland: 'mutter' } of mutter nested in the X server, through a relay
// that can hold mutter's answers back (client.delayCompositor()).
//
//   const client = await launchClient({ env, args, files });
//   await client.waitForPage();
//   await client.evalJs('document.title');          // an expression, awaited
//   await client.evalBody('return 1 + 1;');         // an async function body ({ timeout } for a long wait)
//   await client.windowState();                     // {visible, maximized, minimized, focused, x, y, width, height, ...}
//   await client.xdotool('mousemove', '10', '10');  // real X input
//   await client.screenshot(path);
//   client.sound                                    // its private sound server: record(), sinkInputs(), stop(), start()
//   await client.onScreen();                        // Wayland: the compositor's {title, appId, x, y, width, height} of the main window, or null
//   await client.swaymsg('-t', 'get_tree');         // sway: a query or command, and its JSON reply
//   await client.delayCompositor(true);             // mutter: its answers to the client held back (false: sent)
//   client.compositorEnv                            // mutter: the environment of another Wayland client of it
//   await client.kill();                            // also tears down X, sound, WM and bus
//
// The build folder comes from NUVRA_BUILD_DIR (default build/).
import { spawn, execFile } from 'node:child_process';
import { mkdtemp, mkdir, rm, writeFile, readFile, readdir, symlink, access, chmod, chown } from 'node:fs/promises';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

const execFileP = promisify(execFile);
const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');

export const IDENTIFIER = 'com.kelmora.nuvramusic.desktop';

export function buildDir() {
  const dir = process.env.NUVRA_BUILD_DIR || 'build';
  return path.isAbsolute(dir) ? dir : path.join(root, dir);
}

export function testClientPath() {
  return path.join(buildDir(), 'nuvra-music-test');
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function waitFor(fn, { timeout = 15000, interval = 100, message = 'condition' } = {}) {
  const deadline = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      const v = await fn();
      if (v) return v;
      last = v;
    } catch (e) {
      last = e;
    }
    if (Date.now() > deadline) {
      throw new Error(`timed out waiting for ${message}; last: ${last instanceof Error ? last.message : JSON.stringify(last)}`);
    }
    await sleep(interval);
  }
}

// How long one server or the client may take to get ready. Generous: a
// loaded two-core machine has taken 18 s to start an X server that needs
// under a second of processor time, and readiness is waited on as an event,
// so the ceiling costs nothing when things go well.
export const START_LIMIT = 120000;

// Everything one launch has started, ended in the reverse order. A start
// puts its process here before it waits for it to get ready, so that a start
// that fails or never gets ready is ended along with all that came before.
export class Launched {
  constructor() {
    this.stops = [];
  }

  // Any other clean-up step (a folder, a socket).
  add(stop) {
    this.stops.push(stop);
  }

  // spawn(), with the process ended and waited for by endAll(); group: kill
  // the whole process group (the process must be started detached).
  spawn(command, args, options = {}, { group = false } = {}) {
    const proc = spawn(command, args, options);
    const gone = new Promise((resolve) => {
      proc.once('exit', resolve);
      proc.once('error', resolve);
    });
    // A program that cannot be started reports it here; readiness waits see it too.
    proc.on('error', () => {});
    this.stops.push(async () => {
      if (proc.pid === undefined) return;
      try {
        process.kill(group ? -proc.pid : proc.pid, 'SIGKILL');
      } catch {
        // already gone
      }
      await gone;
    });
    return proc;
  }

  async endAll() {
    while (this.stops.length) {
      try {
        await this.stops.pop()();
      } catch {
        // the rest must still end
      }
    }
  }
}

// Rejects when proc ends or cannot be started: what it was waiting for will not come.
function failsOnExit(proc, what) {
  return new Promise((_, reject) => {
    if (proc.exitCode !== null || proc.signalCode !== null) {
      reject(new Error(`${what} exited with ${proc.exitCode ?? proc.signalCode}`));
      return;
    }
    proc.once('exit', (code, signal) => reject(new Error(`${what} exited with ${code ?? signal}`)));
    proc.once('error', (e) => reject(new Error(`${what} could not start: ${e.message}`)));
  });
}

// Waits for fn() to give a truthy value while proc runs, up to limit ms.
export async function waitForStart(proc, what, limit, fn, interval = 100) {
  let stop = false;
  const ended = failsOnExit(proc, what);
  ended.catch(() => {});
  try {
    return await Promise.race([
      ended,
      waitFor(async () => stop || fn(), { timeout: limit, interval, message: `${what} to start` }),
    ]);
  } finally {
    stop = true;
  }
}

// The first line a started server writes to stream (its readiness message).
function firstLine(proc, stream, what, limit) {
  return new Promise((resolve, reject) => {
    let buf = '';
    const done = (f, v) => {
      clearTimeout(timer);
      stream.removeListener('data', onData);
      f(v);
    };
    const onData = (d) => {
      buf += d.toString();
      if (buf.includes('\n')) done(resolve, buf.split('\n')[0].trim());
    };
    const timer = setTimeout(() => done(reject, new Error(`${what} did not start within ${limit / 1000} s`)), limit);
    stream.on('data', onData);
    failsOnExit(proc, what).catch((e) => done(reject, e));
  });
}

// Starts Xvfb on a free display number (it picks one and tells us). The
// tests type text and read it back, and no test holds a key down: a key whose
// release a busy machine sends late must not repeat its letter, so the
// server's auto-repeat waits 10 s rather than its 660 ms.
async function startXvfb(launched, limit, screen) {
  const proc = launched.spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${screen.width}x${screen.height}x24`, '-nolisten', 'tcp', '-noreset', '-ardelay', '10000'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  let log = '';
  proc.stderr?.on('data', (d) => {
    log = (log + d.toString()).slice(-4000);
  });
  try {
    return `:${await firstLine(proc, proc.stdio[3], 'Xvfb', limit)}`;
  } catch (e) {
    throw new Error(`${e.message}${log ? `\n${log}` : ''}`);
  }
}

// The launch's own session bus, set up by a configuration of its own rather
// than the machine's: it listens in a folder of the launch, which goes with
// it however the daemon ends (the machine's listens in /tmp, and a killed
// daemon leaves its socket there), and it starts only the accessibility bus
// (at-spi2-core, installed by scripts/setup), never a service the machine
// has registered: gvfs's daemon, for one, would mount a file system in the
// runtime folder that its removal cannot take away.
export const AT_SPI_BUS_LAUNCHER = '/usr/libexec/at-spi-bus-launcher';

async function startDbus(launched, env, dir, limit) {
  // Short names: the bus takes a socket path of at most 99 bytes.
  const socket = path.join(dir, 'bus');
  const config = path.join(dir, 'bus.conf');
  const services = path.join(dir, 'bus-services');
  // Gone with the folder, or after the daemon where the folder stays (keepHome).
  launched.add(() => Promise.all([socket, config, services].map((f) => rm(f, { recursive: true, force: true }))));
  await mkdir(services, { recursive: true });
  if (await access(AT_SPI_BUS_LAUNCHER).then(() => true, () => false)) {
    await writeFile(path.join(services, 'org.a11y.Bus.service'), `[D-BUS Service]\nName=org.a11y.Bus\nExec=${AT_SPI_BUS_LAUNCHER}\n`);
  }
  const xml = (text) => text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
  await writeFile(
    config,
    '<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"\n' +
      ' "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">\n' +
      '<busconfig>\n  <type>session</type>\n' +
      `  <listen>unix:path=${xml(socket)}</listen>\n` +
      '  <auth>EXTERNAL</auth>\n' +
      `  <servicedir>${xml(services)}</servicedir>\n` +
      '  <policy context="default">\n' +
      '    <allow send_destination="*" eavesdrop="true"/>\n    <allow eavesdrop="true"/>\n    <allow own="*"/>\n' +
      '  </policy>\n</busconfig>\n',
  );
  const proc = launched.spawn('dbus-daemon', [`--config-file=${config}`, '--nofork', '--print-address=1'], {
    stdio: ['ignore', 'pipe', 'ignore'],
    env,
  });
  return firstLine(proc, proc.stdout, 'dbus-daemon', limit);
}

// Up once openbox runs its start-up command: it does so after it has taken
// the screen, managed the windows already there and entered its running
// state, right before it reads its first request. Its mark on the root window
// comes earlier, while it still loads its configuration: a window mapped
// then is managed as one left from before it started, without the focus,
// and its requests (a resize the page asks for) wait meanwhile.
async function startWindowManager(launched, env, dir, limit) {
  const running = path.join(dir, 'openbox-running');
  const proc = launched.spawn('openbox', ['--sm-disable', '--startup', `touch '${running}'`], { stdio: 'ignore', env });
  await waitForStart(proc, 'openbox', limit, async () => {
    await access(running);
    return true;
  });
}

// KWin, KDE's window manager, on X instead of openbox, without compositing
// (there is no GPU here and the tests read X's pixels). It prevents focus
// stealing: a window that asks to be raised without a time newer than the
// input the active window last had is only marked as demanding attention.
// Up once it names itself on the root window's check window: it has taken
// the screen and manages what is mapped from then on.
async function startKWin(launched, env, limit) {
  const proc = launched.spawn('kwin_x11', ['--replace'], {
    stdio: 'ignore',
    env: { ...env, KWIN_COMPOSE: 'N', QT_QPA_PLATFORM: 'xcb' },
  });
  await waitForStart(proc, 'kwin_x11', limit, async () => {
    const xprop = (...argv) => execFileP('xprop', argv, { env }).then((r) => r.stdout, () => '');
    const check = /window id # (0x[0-9a-f]+)/.exec(await xprop('-root', '_NET_SUPPORTING_WM_CHECK'));
    return check && (await xprop('-id', check[1], '_NET_WM_NAME')).includes('"KWin"');
  });
}

// weston nested in the X server instead of openbox, for a Wayland client:
// its output is an X window at the screen's top-left corner, so xdotool
// input and X screenshots reach it. Desktop shell without a panel, no idle
// locking, no animations (a window's state changes at once), and its debug
// protocol on, through which the tests read what the compositor shows.
async function startWeston(launched, env, dir, limit, screen) {
  const config = path.join(dir, 'weston.ini');
  await writeFile(
    config,
    '[core]\nidle-time=0\n[shell]\npanel-position=none\nlocking=false\nbackground-color=0xff202020\n' +
      'animation=none\nclose-animation=none\nstartup-animation=none\nfocus-animation=none\n',
  );
  const socket = `wayland-e2e-${process.pid}-${Math.random().toString(16).slice(2, 10)}`;
  // Its own process group: weston starts its shell's helper clients.
  const proc = launched.spawn(
    'weston',
    [`--config=${config}`, '--backend=x11-backend.so', '--use-pixman', `--width=${screen.width}`, `--height=${screen.height}`,
      `--socket=${socket}`, '--debug', `--log=${path.join(dir, 'weston.log')}`],
    { stdio: 'ignore', env, detached: true },
    { group: true },
  );
  // Up once its shell has put the background on the output.
  await waitForStart(proc, 'weston', limit, async () => {
    await access(path.join(env.XDG_RUNTIME_DIR, socket));
    return /background for output/.test(await sceneGraph({ ...env, WAYLAND_DISPLAY: socket }));
  }, 200);
  await pointerIntoWeston(env, limit);
  return socket;
}

// weston follows the X pointer from the moment the pointer enters its
// output's window: a window mapped under the pointer never hears where the
// pointer is, and xdotool's motion and clicks reach no Wayland client. The
// window is moved from under the pointer and back, which X tells it as a
// leave and an enter.
async function pointerIntoWeston(env, limit) {
  const x11 = async (tool, ...argv) => (await execFileP(tool, argv, { env })).stdout;
  const id = /^\s*(0x[0-9a-f]+) "Weston Compositor/m.exec(await x11('xwininfo', '-root', '-children'))?.[1];
  if (!id) throw new Error("weston's output window is not on the X screen");
  const at = async (x) => new RegExp(`Absolute upper-left X:\\s+${x}\\n`).test(await x11('xwininfo', '-id', id));
  await x11('xdotool', 'mousemove', '0', '0');
  for (const x of [1, 0]) {
    await x11('xdotool', 'windowmove', id, String(x), '0');
    await waitFor(() => at(x), { timeout: limit, message: `weston's output window at x ${x}` });
  }
}

async function sceneGraph(env) {
  const { stdout } = await execFileP('weston-debug', ['scene-graph'], { env, timeout: 10000 });
  return stdout;
}

// sway, for a compositor that draws title bars of its own (and ignores
// requests to minimise): headless, without input devices or X, every window
// it maps focused. It refuses to run as root, so as root it runs as the
// unprivileged user "nobody", in a folder of its own that this user may
// enter; the client, as root, reaches its sockets all the same.
async function startSway(launched, limit, screen) {
  const home = await mkdtemp(path.join(os.tmpdir(), 'nuvra-sway-'));
  launched.add(() => rm(home, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 }));
  await chmod(home, 0o711);
  const runtime = path.join(home, 'runtime');
  await mkdir(runtime, { mode: 0o700 });
  const config = path.join(home, 'config');
  await writeFile(config, `xwayland disable\noutput * mode ${screen.width}x${screen.height} scale ${screen.scale ?? 1}\n`, { mode: 0o644 });
  const asRoot = process.getuid?.() === 0;
  if (asRoot) {
    const id = async (flag) => Number((await execFileP('id', [flag, 'nobody'])).stdout.trim());
    await chown(runtime, await id('-u'), await id('-g'));
  }
  const env = {
    PATH: process.env.PATH,
    HOME: runtime,
    XDG_RUNTIME_DIR: runtime,
    WLR_BACKENDS: 'headless',
    WLR_LIBINPUT_NO_DEVICES: '1',
    WLR_RENDERER: 'pixman',
    LANG: 'C.UTF-8',
  };
  const [command, ...args] = [
    ...(asRoot ? ['setpriv', '--reuid=nobody', '--regid=nogroup', '--clear-groups'] : []),
    'sway', '--config', config,
  ];
  let log = '';
  const proc = launched.spawn(command, args, { stdio: ['ignore', 'ignore', 'pipe'], env, detached: true }, { group: true });
  proc.stderr.on('data', (d) => {
    log = (log + d.toString()).slice(-4000);
  });
  // Up once it answers on its command socket with its output in place.
  try {
    return await waitForStart(proc, 'sway', limit, async () => {
      const names = await readdir(runtime);
      const ipc = names.find((n) => /^sway-ipc\..*\.sock$/.test(n));
      const display = names.find((n) => /^wayland-\d+$/.test(n));
      if (!ipc || !display) return false;
      const outputs = await swaymsg(path.join(runtime, ipc), '-t', 'get_outputs');
      if (!outputs.some((o) => o.active && o.rect.width === screen.width / (screen.scale ?? 1))) return false;
      return { display: path.join(runtime, display), ipc: path.join(runtime, ipc) };
    }, 200);
  } catch (e) {
    throw new Error(`${e.message}${log ? `\n${log}` : ''}`);
  }
}

// mutter, GNOME's compositor, nested in the X server like weston: its
// output is an X window at the screen's top-left corner, so xdotool input
// reaches it. No X11 of its own; it speaks on the launch's session bus.
// Its own process group, so that a test can stop and continue it as a
// whole (client.compositor), as a busy machine would hold it up.
async function startMutter(launched, env, limit, screen) {
  const socket = `wayland-e2e-${process.pid}-${Math.random().toString(16).slice(2, 10)}`;
  let log = '';
  const proc = launched.spawn(
    'mutter',
    ['--nested', '--wayland', '--no-x11', `--wayland-display=${socket}`],
    { stdio: ['ignore', 'ignore', 'pipe'], env: { ...env, MUTTER_DEBUG_DUMMY_MODE_SPECS: `${screen.width}x${screen.height}` }, detached: true },
    { group: true },
  );
  proc.stderr.on('data', (d) => {
    log = (log + d.toString()).slice(-4000);
  });
  // Up once its output is an X window and its socket takes connections.
  try {
    await waitForStart(proc, 'mutter', limit, async () => {
      await access(path.join(env.XDG_RUNTIME_DIR, socket));
      const { stdout } = await execFileP('xdotool', ['search', '--onlyvisible', '--pid', String(proc.pid)], { env }).catch(() => ({ stdout: '' }));
      return stdout.trim() !== '' && /Using Wayland display name/.test(log);
    }, 200);
  } catch (e) {
    throw new Error(`${e.message}${log ? `\n${log}` : ''}`);
  }
  return { socket, proc };
}

// The client talks to mutter through a relay (build/wayland-delay-relay)
// that can hold the compositor's answers back (client.delayCompositor).
async function startDelayRelay(launched, env, limit) {
  const socket = path.join(env.XDG_RUNTIME_DIR, `relay-${env.WAYLAND_DISPLAY}`);
  const proc = launched.spawn(path.join(buildDir(), 'wayland-delay-relay'), [socket, path.join(env.XDG_RUNTIME_DIR, env.WAYLAND_DISPLAY)], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  await firstLine(proc, proc.stdout, 'wayland-delay-relay', limit);
  return { socket, proc };
}

// Where the page's two corner marks are on the screen, as X shows mutter's
// output: { x, y, width, height } of the window they mark, or null while
// they are not both drawn.
export const MARK_TOP_LEFT = [255, 0, 255];
export const MARK_BOTTOM_RIGHT = [0, 255, 255];
export const MARK_SIZE = 4;

// The top-left corner of the first size x size block of one colour in an
// RGB picture of the screen (screenPixels), or null.
export function findBlock({ rgb, width, height }, [r, g, b], size) {
  const is = (x, y) => {
    const i = (y * width + x) * 3;
    return rgb[i] === r && rgb[i + 1] === g && rgb[i + 2] === b;
  };
  for (let y = 0; y + size <= height; y += 1) {
    for (let x = 0; x + size <= width; x += 1) {
      if (!is(x, y)) continue;
      let whole = true;
      for (let dy = 0; dy < size && whole; dy += 1) {
        for (let dx = 0; dx < size && whole; dx += 1) whole = is(x + dx, y + dy);
      }
      if (whole) return { x, y };
    }
  }
  return null;
}

export function findMarks(screen) {
  const a = findBlock(screen, MARK_TOP_LEFT, MARK_SIZE);
  const b = findBlock(screen, MARK_BOTTOM_RIGHT, MARK_SIZE);
  if (!a || !b || b.x < a.x || b.y < a.y) return null;
  return { x: a.x, y: a.y, width: b.x + MARK_SIZE - a.x, height: b.y + MARK_SIZE - a.y };
}

// What X shows now, as { rgb, width, height }: 8-bit RGB, rows top down.
export async function screenPixels(env) {
  const { stdout: rgb } = await execFileP('import', ['-window', 'root', '-depth', '8', 'rgb:-'], {
    env, encoding: 'buffer', maxBuffer: 64 * 1024 * 1024,
  });
  const { stdout: size } = await execFileP('xdotool', ['getdisplaygeometry'], { env });
  const [width, height] = size.trim().split(/\s+/).map(Number);
  return { rgb, width, height };
}

// Runs a sway command (or, with -t, a query) and answers its JSON reply.
async function swaymsg(ipc, ...argv) {
  const { stdout } = await execFileP('swaymsg', ['-s', ipc, '-r', ...argv], { timeout: 10000 });
  return JSON.parse(stdout);
}

// The windows of sway's tree, floating ones included, each with the fields
// sway reports (id, pid, app_id, name, rect, deco_rect, border, visible,
// type "con" or "floating_con").
export function swayWindows(tree) {
  const found = [];
  const walk = (node) => {
    if ((node.type === 'con' || node.type === 'floating_con') && node.pid) found.push(node);
    for (const child of [...(node.nodes ?? []), ...(node.floating_nodes ?? [])]) walk(child);
  };
  walk(tree);
  return found;
}

// The toplevel windows weston shows, from its scene graph: minimised ones
// are not among them.
export function shownToplevels(graph) {
  const views = [];
  const re = /View \d+ \(role xdg_toplevel, PID (\d+), surface ID \d+, top-level window '((?:[^']|'(?! of ))*)' of ([^,]*), [^)]*\):\n\s*position: \((-?\d+), (-?\d+)\) -> \((-?\d+), (-?\d+)\)/g;
  for (const m of graph.matchAll(re)) {
    const [x, y, x2, y2] = m.slice(4, 8).map(Number);
    views.push({ pid: Number(m[1]), title: m[2], appId: m[3], x, y, width: x2 - x, height: y2 - y });
  }
  return views;
}

// A private PulseAudio sound server with one null sink, like the machine's
// sound server but read from no system or user configuration: the client
// plays into the sink and tests record its monitor. `stop` ends the server as
// a crash would and `start` brings it back on the same socket, the way a
// desktop's sound server is restarted under a running client.
// { started: false } makes the server's client side only: a client then finds
// no sound server at all (and no sound card) until `start` is called.
export const TEST_SINK = 'nuvra_test_sink';

export async function startPulseAudio(dir, limit = START_LIMIT, { started = true } = {}) {
  const home = path.join(dir, 'pulse');
  const runtime = path.join(home, 'runtime');
  await mkdir(runtime, { recursive: true, mode: 0o700 });
  const socket = path.join(home, 'native');
  const cookie = path.join(home, 'cookie');
  const script = path.join(home, 'default.pa');
  const clientConf = path.join(home, 'client.conf');
  await writeFile(
    script,
    `load-module module-null-sink sink_name=${TEST_SINK} rate=48000 channels=2\n` +
      `set-default-sink ${TEST_SINK}\n` +
      `load-module module-native-protocol-unix socket=${socket} auth-cookie=${cookie}\n`,
  );
  // Without autospawn a client that loses the server never starts the
  // machine's own one in its place.
  await writeFile(clientConf, `autospawn = no\ndefault-server = unix:${socket}\ncookie-file = ${cookie}\n`);
  // Nor does it find the machine's sound cards: this server is its only output.
  const alsaConf = path.join(home, 'asound.conf');
  await writeFile(alsaConf, '');
  const env = {
    PATH: process.env.PATH,
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, 'config'),
    XDG_RUNTIME_DIR: runtime,
    PULSE_RUNTIME_PATH: runtime,
    PULSE_STATE_PATH: path.join(home, 'state'),
    PULSE_CLIENTCONFIG: clientConf,
    LANG: 'C.UTF-8',
  };
  // What a client of this server needs in its environment.
  const clientEnv = { PULSE_SERVER: `unix:${socket}`, PULSE_CLIENTCONFIG: clientConf, PULSE_COOKIE: cookie, ALSA_CONFIG_PATH: alsaConf };
  const toolEnv = { ...env, ...clientEnv };
  const ready = async () => {
    try {
      await execFileP('pactl', ['info'], { env: toolEnv, timeout: 5000 });
      return true;
    } catch {
      return false;
    }
  };
  const recorders = new Set();
  const server = {
    proc: null,
    socket,
    sink: TEST_SINK,
    env: clientEnv,
    toolEnv,
    async start() {
      const proc = spawn(
        'pulseaudio',
        ['-n', '-F', script, '--daemonize=no', '--exit-idle-time=-1', '--use-pid-file=no', '--system=no',
          '--log-target=stderr', '--log-level=error'],
        { env, stdio: ['ignore', 'ignore', 'pipe'] },
      );
      server.proc = proc;
      let log = '';
      proc.stderr.on('data', (d) => {
        log += d.toString();
      });
      const exited = new Promise((resolve) => proc.once('exit', (code, signal) => resolve({ code, signal })));
      proc.exited = exited;
      await waitFor(
        async () => {
          if (proc.exitCode !== null || proc.signalCode !== null) throw new Error(`pulseaudio exited: ${log.trim()}`);
          return ready();
        },
        { timeout: limit, message: 'the sound server' },
      ).catch(async (e) => {
        if (proc.exitCode === null && proc.signalCode === null) proc.kill('SIGKILL');
        await exited;
        throw e;
      });
      return proc;
    },
    // Ends the server at once, as a crash would; answers once it is gone.
    async stop() {
      const proc = server.proc;
      if (!proc) return;
      if (proc.exitCode === null && proc.signalCode === null) proc.kill('SIGKILL');
      await proc.exited;
    },
    // For the clean-up list of a launch: the server and its recorders go at once.
    get exitCode() {
      return server.proc ? server.proc.exitCode : 0;
    },
    get signalCode() {
      return server.proc ? server.proc.signalCode : null;
    },
    kill(signal = 'SIGKILL') {
      for (const p of recorders) if (p.exitCode === null && p.signalCode === null) p.kill(signal);
      const proc = server.proc;
      if (proc && proc.exitCode === null && proc.signalCode === null) proc.kill(signal);
    },
    // The streams that play into the sink now: [{ index, client, state, corked, ... }].
    async sinkInputs() {
      const { stdout } = await execFileP('pactl', ['list', 'sink-inputs'], { env: toolEnv, timeout: 10000 });
      return stdout.split(/^Sink Input #/m).slice(1).map((block) => ({
        index: Number(block.split('\n')[0]),
        corked: /^\s*Corked: yes/m.test(block),
        mute: /^\s*Mute: yes/m.test(block),
        binary: /application\.process\.binary = "([^"]*)"/.exec(block)?.[1] ?? '',
      }));
    },
    // Records the sink's monitor until `stop()` is called: mono 16-bit
    // samples at `rate`, with the time each chunk arrived.
    record({ rate = 16000 } = {}) {
      const proc = spawn(
        'parec',
        ['--device', `${TEST_SINK}.monitor`, '--format=s16le', `--rate=${rate}`, '--channels=1', '--raw', '--latency-msec=20'],
        { env: toolEnv, stdio: ['ignore', 'pipe', 'pipe'] },
      );
      const chunks = [];
      let bytes = 0;
      let errors = '';
      proc.stdout.on('data', (d) => {
        chunks.push(d);
        bytes += d.length;
      });
      proc.stderr.on('data', (d) => {
        errors += d.toString();
      });
      recorders.add(proc);
      const exited = new Promise((resolve) => proc.once('exit', resolve)).then(() => recorders.delete(proc));
      const startedAt = Date.now();
      return {
        proc,
        rate,
        startedAt,
        // Seconds recorded so far.
        get seconds() {
          return bytes / 2 / rate;
        },
        samples() {
          const all = Buffer.concat(chunks);
          return new Int16Array(all.buffer, all.byteOffset, Math.floor(all.length / 2));
        },
        get errors() {
          return errors;
        },
        async stop() {
          if (proc.exitCode === null && proc.signalCode === null) proc.kill('SIGTERM');
          await exited;
        },
      };
    },
  };
  if (started) await server.start();
  return server;
}

// Level and pitch of recorded 16-bit mono samples, as sox measures them:
// {rms} from 0 to 1 of full scale, {frequency} in Hz (sox's rough frequency,
// from the zero crossings, good for one clean tone).
export async function measureTone(samples, rate) {
  const pcm = Buffer.from(samples.buffer, samples.byteOffset, samples.length * 2);
  const { stderr } = await new Promise((resolve, reject) => {
    const proc = execFile(
      'sox',
      ['-t', 'raw', '-r', String(rate), '-e', 'signed', '-b', '16', '-c', '1', '-', '-n', 'stat'],
      { timeout: 20000, encoding: 'utf8' },
      (error, stdout, err) => (error ? reject(new Error(`sox: ${error.message} ${err}`)) : resolve({ stdout, stderr: err })),
    );
    proc.stdin.end(pcm);
  });
  const value = (label) => Number(new RegExp(`^${label}:\\s*(-?[\\d.]+)`, 'm').exec(stderr)?.[1] ?? NaN);
  return { rms: value('RMS\\s+amplitude'), frequency: value('Rough\\s+frequency') };
}

class Control {
  constructor(socket) {
    this.socket = socket;
    this.nextId = 1;
    this.pending = new Map();
    let buf = '';
    socket.on('data', (d) => {
      buf += d.toString();
      let i;
      while ((i = buf.indexOf('\n')) >= 0) {
        const line = buf.slice(0, i);
        buf = buf.slice(i + 1);
        const msg = JSON.parse(line);
        const p = this.pending.get(msg.id);
        if (p) {
          this.pending.delete(msg.id);
          p.resolve(msg);
        }
      }
    });
    const fail = () => {
      for (const p of this.pending.values()) p.reject(new Error('control channel closed'));
      this.pending.clear();
    };
    socket.on('close', fail);
    socket.on('error', fail);
  }

  request(req, timeout = 30000) {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.pending.delete(id);
        reject(new Error(`control request ${req.op} timed out`));
      }, timeout);
      this.pending.set(id, {
        resolve: (v) => {
          clearTimeout(timer);
          resolve(v);
        },
        reject: (e) => {
          clearTimeout(timer);
          reject(e);
        },
      });
      this.socket.write(JSON.stringify({ ...req, id }) + '\n');
    });
  }

  close() {
    this.socket.destroy();
  }
}

async function connectControl(socketPath, proc, limit) {
  try {
    return await waitForStart(proc, 'the client', limit, async () => {
      await access(socketPath);
      const socket = await new Promise((resolve, reject) => {
        const s = net.createConnection(socketPath);
        s.once('connect', () => resolve(s));
        s.once('error', reject);
      });
      return new Control(socket);
    });
  } catch (e) {
    throw new Error(/timed out/.test(e.message) ? `no control socket within ${limit / 1000} s: ${e.message}` : e.message);
  }
}

// Private HOME and XDG folders under one temporary folder.
export async function makeHome(prefix = 'nuvra-e2e-') {
  const dir = await mkdtemp(path.join(os.tmpdir(), prefix));
  const folders = {
    dir,
    home: path.join(dir, 'home'),
    data: path.join(dir, 'home', '.local', 'share'),
    cache: path.join(dir, 'home', '.cache'),
    config: path.join(dir, 'home', '.config'),
    runtime: path.join(dir, 'runtime'),
  };
  for (const f of [folders.home, folders.data, folders.cache, folders.config]) await mkdir(f, { recursive: true });
  await mkdir(folders.runtime, { recursive: true, mode: 0o700 });
  folders.dataFolder = path.join(folders.data, IDENTIFIER);
  folders.audioCache = path.join(folders.dataFolder, 'audio-cache');
  await makeSystemData(folders);
  await installUrlRecorder(folders);
  return folders;
}

// The client's system data folders (XDG_DATA_DIRS): everything of
// /usr/share (schemas, icons, MIME data) but its programs, so that the only
// program the client can hand an address to is the URL recorder.
async function makeSystemData(folders) {
  folders.systemData = path.join(folders.dir, 'share');
  await mkdir(path.join(folders.systemData, 'applications'), { recursive: true });
  for (const name of await readdir('/usr/share')) {
    if (name !== 'applications') await symlink(path.join('/usr/share', name), path.join(folders.systemData, name));
  }
}

export async function removeHome(folders) {
  await rm(folders.dir, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
}

// Starts X, a sound server, the window manager, a session bus and the client.
//   env:  extra environment for the client
//   args: extra arguments
//   home: folders from makeHome() to reuse (a restart); else fresh ones
//   keepHome: leave the folders in place on kill()
//   exe, control: another executable (the shipped one has no control socket: control false)
//   startLimit: how long each server and the client may take to get ready
//   wayland: the client runs as a Wayland client of weston instead of under
//     openbox; 'sway': of a headless sway (no X input or screenshots there);
//     'mutter': of mutter nested in the X server (found on screen by marks
//     in the page's corners)
//   windowManager: under X, 'openbox' (unless given) or 'kwin' (KWin on X,
//     which prevents focus stealing)
//   screen: the size of the X screen, and of the compositor's output under
//     Wayland ({ width, height }, 1600 x 1000 unless given); under sway also
//     the output's scale (scale: 2 shows it at half its pixels in each direction)
//   soundServer: false starts the client on a machine without a sound server
//     (nor a sound card); client.sound.start() brings the server up later
// A launch that fails ends all it started and removes the folders it made.
export async function launchClient({
  env = {}, args = [], home = null, keepHome = false, exe = testClientPath(), control: useControl = true, startLimit = START_LIMIT,
  wayland = false,
  windowManager = 'openbox',
  screen = { width: 1600, height: 1000 },
  soundServer = true,
} = {}) {
  const launched = new Launched();
  let folders;
  let baseEnv;
  let proc;
  let control = { close() {}, request: async () => { throw new Error('no control channel'); } };
  let stdout = '';
  let stderr = '';
  let exited;
  let display;
  let clientEnv;
  let sound = null;
  let sway = null;
  let mutter = null;
  let relay = null;
  let launchedWhole = false;
  try {
    folders = home || (await makeHome());
    // Made here, the folders go with a failed launch even when keepHome asks to keep them after kill().
    const madeHere = !home;
    launched.add(async () => {
      if (madeHere && (!keepHome || !launchedWhole)) await removeHome(folders);
    });
    display = await startXvfb(launched, startLimit, screen);
    baseEnv = {
      PATH: process.env.PATH,
      HOME: folders.home,
      XDG_DATA_HOME: folders.data,
      XDG_CACHE_HOME: folders.cache,
      XDG_CONFIG_HOME: folders.config,
      XDG_RUNTIME_DIR: folders.runtime,
      XDG_DATA_DIRS: folders.systemData,
      DISPLAY: display,
      LANG: 'C.UTF-8',
      NO_AT_BRIDGE: '1',
    };
    launched.add(async () => {
      sound?.kill();
      await sound?.proc?.exited;
    });
    sound = await startPulseAudio(folders.dir, startLimit, { started: soundServer });
    Object.assign(baseEnv, sound.env);
    baseEnv.DBUS_SESSION_BUS_ADDRESS = await startDbus(launched, baseEnv, folders.dir, startLimit);
    if (wayland === 'sway') {
      sway = await startSway(launched, startLimit, screen);
      baseEnv.WAYLAND_DISPLAY = sway.display;
    } else if (wayland === 'mutter') {
      mutter = await startMutter(launched, baseEnv, startLimit, screen);
      baseEnv.WAYLAND_DISPLAY = mutter.socket;
      relay = await startDelayRelay(launched, baseEnv, startLimit);
    } else if (wayland) {
      baseEnv.WAYLAND_DISPLAY = await startWeston(launched, baseEnv, folders.dir, startLimit, screen);
    } else if (windowManager === 'kwin') {
      await startKWin(launched, baseEnv, startLimit);
    } else {
      await startWindowManager(launched, baseEnv, folders.dir, startLimit);
    }

    const controlPath = path.join(folders.dir, `control-${Date.now()}-${Math.random().toString(16).slice(2)}.sock`);
    clientEnv = { ...baseEnv, NUVRA_TEST_CONTROL: controlPath, ...env };
    if (relay) clientEnv.WAYLAND_DISPLAY = relay.socket;
    if (wayland) {
      // Nothing of the client may fall back to X unnoticed.
      delete clientEnv.DISPLAY;
      clientEnv.GDK_BACKEND = 'wayland';
    }
    // Its own process group, so that the web engine's helper processes go too.
    proc = launched.spawn(exe, args, { env: clientEnv, stdio: ['ignore', 'pipe', 'pipe'], detached: true }, { group: true });
    proc.stdout.on('data', (d) => {
      stdout += d.toString();
    });
    proc.stderr.on('data', (d) => {
      stderr += d.toString();
    });
    exited = new Promise((resolve) => {
      proc.on('exit', (code, signal) => resolve({ code, signal }));
      proc.on('error', () => resolve({ code: null, signal: null }));
    });
    if (useControl) {
      try {
        control = await connectControl(controlPath, proc, startLimit);
      } catch (e) {
        throw new Error(`${e.message}\nstderr:\n${stderr}`);
      }
    }
  } catch (e) {
    await launched.endAll();
    throw e;
  }
  launchedWhole = true;

  // Frames reach the screen in order: once a marker put into the page's
  // top-left corner has appeared on screen and gone again, X shows a frame
  // at least as new as the page was when the marker was taken out.
  const frameMark = '__nuvraE2eFrameMark';
  async function markerOnScreen(g) {
    const { stdout: raw } = await execFileP(
      'import',
      ['-window', 'root', '-crop', `4x4+${g.x + 1}+${g.y + 1}`, '+repage', '-depth', '8', 'rgb:-'],
      { env: baseEnv, encoding: 'buffer' },
    );
    if (raw.length < 48) return false;
    for (let i = 0; i < 48; i += 3) {
      if (raw[i] < 250 || raw[i + 1] > 5 || raw[i + 2] < 250) return false;
    }
    return true;
  }
  async function waitForPresented(g) {
    await client.evalBody(`
      const m = document.createElement('div');
      m.id = ${JSON.stringify(frameMark)};
      m.style.cssText = 'position:fixed;inset:0 auto auto 0;width:6px;height:6px;margin:0;padding:0;border:0;' +
        'background:#f0f;z-index:2147483647;pointer-events:none;display:block';
      document.documentElement.appendChild(m);
      // In the top layer it stays above open modal dialogs as well.
      if (m.showPopover) { m.popover = 'manual'; m.showPopover(); }
      return true;`);
    const options = { timeout: 30000, interval: 50 };
    await waitFor(() => markerOnScreen(g), { ...options, message: 'the page to be painted on screen' });
    await client.evalBody(`document.getElementById(${JSON.stringify(frameMark)})?.remove(); return true;`);
    await waitFor(async () => !(await markerOnScreen(g)), { ...options, message: 'the painted page without the marker' });
  }

  // Two marks in the page's corners, through which the window is found on
  // the screen where only the compositor knows its place (mutter).
  const mark = ([r, g, b]) => `background:rgb(${r},${g},${b});width:${MARK_SIZE}px;height:${MARK_SIZE}px;`;
  const cornerMarks = [
    ['__nuvraE2eMarkTopLeft', `inset:0 auto auto 0;${mark(MARK_TOP_LEFT)}`],
    ['__nuvraE2eMarkBottomRight', `inset:auto 0 0 auto;${mark(MARK_BOTTOM_RIGHT)}`],
  ];

  // Where the main window is on the screen: X knows it; under Wayland only
  // the compositor does.
  async function screenGeometry() {
    const s = await client.windowState();
    if (!s.visible || s.minimized) return null;
    return wayland ? client.onScreen() : s;
  }

  const client = {
    proc,
    env: clientEnv,
    folders,
    display,
    // The private sound server the client plays into.
    sound,
    exited,
    exitCode: exited.then((r) => r.code),
    get stdout() {
      return stdout;
    },
    get stderr() {
      return stderr;
    },
    async request(req, timeout) {
      return control.request(req, timeout);
    },
    // An async function body run in the page; its return value comes back as JSON.
    // timeout: how long the page may take to answer (a body that waits for
    // the page's own events may take as long as its test allows).
    async evalBody(body, { label = 'main', timeout } = {}) {
      const r = await control.request({ op: 'eval', js: body, label }, timeout);
      if (!r.ok) throw new Error(r.error);
      return r.value;
    },
    async evalJs(expr, opts) {
      return client.evalBody(`return (${expr});`, opts);
    },
    async windowState(label = 'main') {
      const r = await control.request({ op: 'window', label });
      if (!r.ok) throw new Error(r.error);
      return r.value;
    },
    async requestClose(label = 'main') {
      const r = await control.request({ op: 'close', label });
      if (!r.ok) throw new Error(r.error);
    },
    async showWindow(label = 'main') {
      const r = await control.request({ op: 'show', label });
      if (!r.ok) throw new Error(r.error);
    },
    // The first load starts the engine's page process: on a loaded machine
    // that alone can take as long as a server's start.
    async waitForPage(timeout = START_LIMIT) {
      // The web view starts on an empty about:blank document; wait for the real one.
      return waitFor(async () => await client.evalJs(`document.readyState === 'complete' && location.href !== 'about:blank'`), {
        timeout,
        message: 'the page to load',
      });
    },
    // Reloads the page and waits for the new document: the old one stays
    // complete until the reload replaces it, later on a slow machine.
    async reload(timeout = 30000) {
      await client.evalBody('window.__nuvraE2eOldDocument = true; location.reload(); return true;');
      return waitFor(
        () => client.evalJs(`!window.__nuvraE2eOldDocument && document.readyState === 'complete' && location.href !== 'about:blank'`),
        { timeout, message: 'the reloaded page' },
      );
    },
    waitFor,
    wayland,
    // Under Wayland: the main window as the compositor shows it, or null
    // while it is not shown (hidden or minimised). Under sway also its
    // container: { id, floating, border ("normal": sway's title bar, "csd":
    // none), decoHeight, rect (the whole container) }.
    async onScreen() {
      if (!wayland) throw new Error('onScreen is for Wayland; under X windowState() has the geometry');
      if (sway) {
        const con = swayWindows(await swaymsg(sway.ipc, '-t', 'get_tree'))
          .find((w) => w.pid === proc.pid && w.name === 'NUVRA Music' && w.visible);
        if (!con) return null;
        return {
          title: con.name, appId: con.app_id,
          x: con.rect.x + con.window_rect.x, y: con.rect.y + con.window_rect.y,
          width: con.window_rect.width, height: con.window_rect.height,
          id: con.id, floating: con.type === 'floating_con', border: con.border, decoHeight: con.deco_rect.height, rect: con.rect,
        };
      }
      if (mutter) {
        await client.evalBody(`
          for (const [id, css] of ${JSON.stringify(cornerMarks)}) {
            if (document.getElementById(id)) continue;
            const m = document.createElement('div');
            m.id = id;
            m.style.cssText = 'position:fixed;margin:0;padding:0;border:0;z-index:2147483647;pointer-events:none;display:block;' + css;
            document.documentElement.appendChild(m);
            if (m.showPopover) { m.popover = 'manual'; m.showPopover(); }
          }
          return true;`);
        return findMarks(await screenPixels(baseEnv));
      }
      const views = shownToplevels(await sceneGraph(baseEnv)).filter((v) => v.pid === proc.pid && v.title === 'NUVRA Music');
      return views[0] ?? null;
    },
    // Under mutter: from now on what the compositor sends the client is
    // held back, all but its answers to the client's round trips, as a
    // compositor that a busy machine holds up answers late; false sends
    // what was held and lets everything through again.
    async delayCompositor(held = true) {
      if (!relay) throw new Error('delayCompositor is for a client under mutter');
      relay.proc.kill(held ? 'SIGUSR1' : 'SIGUSR2');
    },
    // Under mutter: the environment of another Wayland client of it.
    compositorEnv: mutter ? { ...baseEnv } : null,
    // Under sway: a command of its own ("[con_id=7] floating enable") or,
    // with -t, a query; answers sway's JSON reply.
    async swaymsg(...argv) {
      if (!sway) throw new Error('swaymsg is for a client under sway');
      return swaymsg(sway.ipc, ...argv);
    },
    async xdotool(...argv) {
      const { stdout: out } = await execFileP('xdotool', argv, { env: baseEnv });
      return out.trim();
    },
    // What X shows. While the main window is on screen, the capture waits
    // until X shows the page as it stands now: WebKit presents its frames
    // after the page has changed, and the first ones seconds late when GL is
    // rendered in software, so a capture taken at once can show an old
    // frame (a page without the bridge's title bar and images) or nothing.
    //   window: true keeps only the main window's area.
    async screenshot(file, { window: onlyWindow = false } = {}) {
      let geometry = null;
      if (useControl) geometry = await screenGeometry();
      if (geometry) await waitForPresented(geometry);
      const argv = ['-window', 'root'];
      if (onlyWindow) {
        if (!geometry) throw new Error('no main window on screen to capture');
        argv.push('-crop', `${geometry.width}x${geometry.height}+${geometry.x}+${geometry.y}`, '+repage');
      }
      await execFileP('import', [...argv, file], { env: baseEnv });
      return file;
    },
    // Invokes a command through the shell's page API; resolves to
    // {ok:true, value} or {ok:false, error}.
    async invoke(name, args) {
      return client.evalBody(
        `try { return { ok: true, value: await window.__NUVRA_SHELL__.invoke(${JSON.stringify(name)}, ${JSON.stringify(args ?? {})}) }; }
         catch (e) { return { ok: false, error: e instanceof Error ? 'Error: ' + e.message : e }; }`,
      );
    },
    // The dialog of a start-up that cannot go on: waits until one of the
    // process's windows on screen is that dialog, and answers its X window
    // with the title and message it shows.
    async startupDialog(timeout = 60000) {
      return waitFor(
        async () => {
          const { stdout: ids } = await execFileP('xdotool', ['search', '--onlyvisible', '--pid', String(proc.pid)], { env: baseEnv });
          for (const window of ids.split('\n').filter(Boolean)) {
            const { stdout: role } = await execFileP('xprop', ['-id', window, 'WM_WINDOW_ROLE'], { env: baseEnv });
            if (!role.includes('"start-up-failure"')) continue;
            const r = await control.request({ op: 'dialogs' });
            if (r.ok && r.value.length === 1) return { window, ...r.value[0] };
          }
          return false;
        },
        { timeout, message: 'the start-up failure dialog' },
      );
    },
    // Closes it as a user would, with the Escape key.
    async closeStartupDialog(window) {
      await execFileP('xdotool', ['windowactivate', '--sync', window], { env: baseEnv });
      await execFileP('xdotool', ['key', '--clearmodifiers', 'Escape'], { env: baseEnv });
    },
    async kill() {
      control.close();
      if (proc.exitCode === null && proc.signalCode === null) proc.kill('SIGKILL');
      await exited;
      await launched.endAll();
    },
    // Waits for the process to end by itself, then tears down the rest.
    async waitExit(timeout = 15000) {
      const r = await Promise.race([exited, sleep(timeout).then(() => null)]);
      if (!r) throw new Error('the client did not exit');
      control.close();
      await launched.endAll();
      return r;
    },
  };
  return client;
}

// The top-level windows the window manager manages on the client's display, in the order they were mapped.
export async function managedWindows(client) {
  const { stdout } = await execFileP('xprop', ['-root', '_NET_CLIENT_LIST'], { env: { PATH: process.env.PATH, DISPLAY: client.display } });
  return stdout.match(/0x[0-9a-f]+/g) ?? [];
}

// A "no other window appeared" check that ends with a positive marker: the
// page opens an alert, whose window the shell maps after any window asked
// for before it, and the windows the window manager manages once the alert
// is among them are returned (the alert itself left out); the alert is then
// answered. Anything the client was asked to open earlier is in the list.
export async function windowsAtMark(client) {
  const before = await managedWindows(client);
  const answered = client.evalJs(`(setTimeout(() => alert('mark'), 0), 1)`);
  const { all, mark } = await waitFor(async () => {
    const now = await managedWindows(client);
    const added = now.filter((w) => !before.includes(w));
    for (const w of added) {
      const { stdout } = await execFileP('xprop', ['-id', w, '_NET_WM_WINDOW_TYPE'], { env: { PATH: process.env.PATH, DISPLAY: client.display } });
      if (/_NET_WM_WINDOW_TYPE_DIALOG/.test(stdout)) return { all: now, mark: w };
    }
    return null;
  }, { timeout: 60000, message: 'the marking alert' });
  await client.xdotool('windowactivate', '--sync', String(parseInt(mark, 16)));
  await client.xdotool('key', '--clearmodifiers', 'Return');
  await answered;
  await waitFor(async () => !(await managedWindows(client)).includes(mark), { message: 'the answered alert to close' });
  return all.filter((w) => w !== mark);
}

// The engine's page processes among the children of `pid`.
export async function webProcessesOf(pid) {
  const found = [];
  for (const entry of await readdir('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = await readFile(`/proc/${entry}/stat`, 'utf8');
      const comm = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === pid && comm.startsWith('WebKitWebProces')) found.push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  return found;
}

// How many connections the processes `pids` hold on the bus at `address`, as
// the bus itself counts them: its unique names whose owner is one of them.
export async function busConnectionsOf(address, pids) {
  const ask = async (method, ...args) => (await execFileP('dbus-send', [
    `--bus=${address}`, '--print-reply', '--dest=org.freedesktop.DBus', '/org/freedesktop/DBus', `org.freedesktop.DBus.${method}`, ...args,
  ], { env: { PATH: process.env.PATH } })).stdout;
  const unique = [...(await ask('ListNames')).matchAll(/string "(:[^"]+)"/g)].map((m) => m[1]);
  let count = 0;
  for (const name of unique) {
    try {
      const owner = Number(/uint32 (\d+)/.exec(await ask('GetConnectionUnixProcessID', `string:${name}`))?.[1]);
      if (pids.includes(owner)) count += 1;
    } catch {
      // that connection closed meanwhile
    }
  }
  return count;
}

// How many files (sockets, pipes, descriptors of any kind) `pid` holds open.
export async function openFilesOf(pid) {
  return (await readdir(`/proc/${pid}/fd`)).length;
}

// Makes a recording script the default program for web, mail and telephone
// addresses of the given home, and the only program of its system data
// folders (makeHome does it for every home): every address the client hands
// to the system ends up as one line of the returned file.
export async function installUrlRecorder(folders) {
  const record = path.join(folders.dir, 'opened-urls.txt');
  const script = path.join(folders.dir, 'record-url.sh');
  await writeFile(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${record}'\n`, { mode: 0o755 });
  const apps = path.join(folders.systemData, 'applications');
  await mkdir(apps, { recursive: true });
  const schemes = ['http', 'https', 'mailto', 'tel'];
  await writeFile(
    path.join(apps, 'url-recorder.desktop'),
    `[Desktop Entry]\nType=Application\nName=URL recorder\nExec=${script} %u\nNoDisplay=true\n` +
      `MimeType=${schemes.map((s) => `x-scheme-handler/${s};`).join('')}\n`,
  );
  await writeFile(
    path.join(folders.config, 'mimeapps.list'),
    `[Default Applications]\n${schemes.map((s) => `x-scheme-handler/${s}=url-recorder.desktop`).join('\n')}\n`,
  );
  return {
    file: record,
    async urls() {
      try {
        return (await readFile(record, 'utf8')).split('\n').filter(Boolean);
      } catch {
        return [];
      }
    },
  };
}

export { writeFile, mkdir };
