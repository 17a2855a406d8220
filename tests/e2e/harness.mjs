// Runs the real test client (build/nuvra-music-test) under a private X
// server with a window manager and a private session bus, with its own HOME
// and XDG folders, and talks to it over its control socket. With
// { wayland: true } the window manager is weston, nested in the X server
// (its output is an X window at the screen's top-left corner, so xdotool
// input and X screenshots reach it), and the client is a Wayland client.
//
//   const client = await launchClient({ env, args, files });
//   await client.waitForPage();
//   await client.evalJs('document.title');          // an expression, awaited
//   await client.evalBody('return 1 + 1;');         // an async function body
//   await client.windowState();                     // {visible, maximized, minimized, focused, x, y, width, height, ...}
//   await client.xdotool('mousemove', '10', '10');  // real X input
//   await client.screenshot(path);
//   await client.onScreen();                        // Wayland: the compositor's {title, appId, x, y, width, height} of the main window, or null
//   await client.kill();                            // also tears down X, WM and bus
//
// The build folder comes from NUVRA_BUILD_DIR (default build/).
import { spawn, execFile } from 'node:child_process';
import { mkdtemp, mkdir, rm, writeFile, readFile, access } from 'node:fs/promises';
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

// Starts Xvfb on a free display number (it picks one and tells us).
async function startXvfb() {
  const proc = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp', '-noreset'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  const display = await new Promise((resolve, reject) => {
    let buf = '';
    const timer = setTimeout(() => reject(new Error('Xvfb did not start')), 10000);
    proc.stdio[3].on('data', (d) => {
      buf += d.toString();
      if (buf.includes('\n')) {
        clearTimeout(timer);
        resolve(`:${buf.trim()}`);
      }
    });
    proc.on('exit', (code) => reject(new Error(`Xvfb exited with ${code}`)));
  });
  return { proc, display };
}

async function startDbus(env) {
  const proc = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], {
    stdio: ['ignore', 'pipe', 'ignore'],
    env,
  });
  const address = await new Promise((resolve, reject) => {
    let buf = '';
    const timer = setTimeout(() => reject(new Error('dbus-daemon did not start')), 10000);
    proc.stdout.on('data', (d) => {
      buf += d.toString();
      if (buf.includes('\n')) {
        clearTimeout(timer);
        resolve(buf.split('\n')[0].trim());
      }
    });
    proc.on('exit', (code) => reject(new Error(`dbus-daemon exited with ${code}`)));
  });
  return { proc, address };
}

async function startWindowManager(env) {
  const proc = spawn('openbox', ['--sm-disable'], { stdio: 'ignore', env });
  // openbox announces itself on the root window once it manages windows.
  await waitFor(
    async () => {
      const { stdout } = await execFileP('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { env });
      return /window id/.test(stdout);
    },
    { timeout: 10000, message: 'openbox' },
  );
  return proc;
}

// weston nested in the X server: desktop shell without a panel, no idle
// locking, no animations (a window's state changes at once), and its debug
// protocol on, through which the tests read what the compositor shows.
async function startWeston(env, folders) {
  const config = path.join(folders.dir, 'weston.ini');
  await writeFile(
    config,
    '[core]\nidle-time=0\n[shell]\npanel-position=none\nlocking=false\nbackground-color=0xff202020\n' +
      'animation=none\nclose-animation=none\nstartup-animation=none\nfocus-animation=none\n',
  );
  const socket = `wayland-e2e-${process.pid}-${Math.random().toString(16).slice(2, 10)}`;
  const proc = spawn(
    'weston',
    [`--config=${config}`, '--backend=x11-backend.so', '--use-pixman', '--width=1600', '--height=1000',
      `--socket=${socket}`, '--debug', `--log=${path.join(folders.dir, 'weston.log')}`],
    { stdio: 'ignore', env },
  );
  try {
    await waitFor(
      async () => {
        if (proc.exitCode !== null || proc.signalCode !== null) throw new Error(`weston exited with ${proc.exitCode ?? proc.signalCode}`);
        await access(path.join(env.XDG_RUNTIME_DIR, socket));
        // Up once its shell has put the background on the output.
        return /background for output/.test(await sceneGraph({ ...env, WAYLAND_DISPLAY: socket }));
      },
      { timeout: 30000, interval: 200, message: 'weston' },
    );
  } catch (e) {
    proc.kill('SIGKILL');
    throw e;
  }
  return { proc, socket };
}

async function sceneGraph(env) {
  const { stdout } = await execFileP('weston-debug', ['scene-graph'], { env, timeout: 10000 });
  return stdout;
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

async function connectControl(socketPath, proc, timeout = 20000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    if (proc.exitCode !== null || proc.signalCode !== null) throw new Error('client exited before its control socket opened');
    try {
      await access(socketPath);
      const socket = await new Promise((resolve, reject) => {
        const s = net.createConnection(socketPath);
        s.once('connect', () => resolve(s));
        s.once('error', reject);
      });
      return new Control(socket);
    } catch (e) {
      if (Date.now() > deadline) throw new Error(`no control socket: ${e.message}`);
      await sleep(100);
    }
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
  return folders;
}

export async function removeHome(folders) {
  await rm(folders.dir, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
}

// Starts X, the window manager, a session bus and the client.
//   env:  extra environment for the client
//   args: extra arguments
//   home: folders from makeHome() to reuse (a restart); else fresh ones
//   keepHome: leave the folders in place on kill()
//   exe, control: another executable (the shipped one has no control socket: control false)
//   wayland: run the client under weston instead of openbox
export async function launchClient({ env = {}, args = [], home = null, keepHome = false, exe = testClientPath(), control: useControl = true, wayland = false } = {}) {
  const folders = home || (await makeHome());
  const x = await startXvfb();
  const baseEnv = {
    PATH: process.env.PATH,
    HOME: folders.home,
    XDG_DATA_HOME: folders.data,
    XDG_CACHE_HOME: folders.cache,
    XDG_CONFIG_HOME: folders.config,
    XDG_RUNTIME_DIR: folders.runtime,
    DISPLAY: x.display,
    LANG: 'C.UTF-8',
    NO_AT_BRIDGE: '1',
  };
  const started = [x.proc];
  let proc = { pid: 0 };
  const teardown = async () => {
    for (const p of started.reverse()) {
      if (p.exitCode === null && p.signalCode === null) p.kill('SIGKILL');
    }
    try {
      if (proc.pid > 0) process.kill(-proc.pid, 'SIGKILL');
    } catch {
      // already gone
    }
    if (!keepHome && !home) await rm(folders.dir, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
  };
  try {
    const bus = await startDbus(baseEnv);
    started.push(bus.proc);
    baseEnv.DBUS_SESSION_BUS_ADDRESS = bus.address;
    if (wayland) {
      const weston = await startWeston(baseEnv, folders);
      started.push(weston.proc);
      baseEnv.WAYLAND_DISPLAY = weston.socket;
    } else {
      started.push(await startWindowManager(baseEnv));
    }
  } catch (e) {
    await teardown();
    throw e;
  }

  const controlPath = path.join(folders.dir, `control-${Date.now()}-${Math.random().toString(16).slice(2)}.sock`);
  const clientEnv = { ...baseEnv, NUVRA_TEST_CONTROL: controlPath, ...env };
  if (wayland) {
    // Nothing of the client may fall back to X unnoticed.
    delete clientEnv.DISPLAY;
    clientEnv.GDK_BACKEND = 'wayland';
  } else {
    delete clientEnv.WAYLAND_DISPLAY;
  }
  // Its own process group, so that the web engine's helper processes go too.
  proc = spawn(exe, args, { env: clientEnv, stdio: ['ignore', 'pipe', 'pipe'], detached: true });
  started.push(proc);
  let stdout = '';
  let stderr = '';
  proc.stdout.on('data', (d) => {
    stdout += d.toString();
  });
  proc.stderr.on('data', (d) => {
    stderr += d.toString();
  });
  const exited = new Promise((resolve) => proc.on('exit', (code, signal) => resolve({ code, signal })));

  let control = { close() {}, request: async () => { throw new Error('no control channel'); } };
  try {
    if (useControl) control = await connectControl(controlPath, proc);
  } catch (e) {
    await teardown();
    throw new Error(`${e.message}\nstderr:\n${stderr}`);
  }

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

  // Where the main window is on the screen: X knows it; under Wayland only
  // the compositor does.
  async function screenGeometry() {
    const s = await client.windowState();
    if (!s.visible || s.minimized) return null;
    if (!wayland) return s;
    return client.onScreen();
  }

  const client = {
    proc,
    env: clientEnv,
    folders,
    display: x.display,
    wayland,
    // Under Wayland: the main window as weston shows it, or null while it
    // is not shown (hidden or minimised).
    async onScreen() {
      if (!wayland) throw new Error('onScreen is for Wayland; X has windowState');
      const views = shownToplevels(await sceneGraph(baseEnv)).filter((v) => v.pid === proc.pid && v.title === 'NUVRA Music');
      return views[0] ?? null;
    },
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
    async evalBody(body, { label = 'main' } = {}) {
      const r = await control.request({ op: 'eval', js: body, label });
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
    async waitForPage(timeout = 20000) {
      // The web view starts on an empty about:blank document; wait for the real one.
      return waitFor(async () => await client.evalJs(`document.readyState === 'complete' && location.href !== 'about:blank'`), {
        timeout,
        message: 'the page to load',
      });
    },
    waitFor,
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
    async kill() {
      control.close();
      if (proc.exitCode === null && proc.signalCode === null) proc.kill('SIGKILL');
      await exited;
      await teardown();
    },
    // Waits for the process to end by itself, then tears down the rest.
    async waitExit(timeout = 15000) {
      const r = await Promise.race([exited, sleep(timeout).then(() => null)]);
      if (!r) throw new Error('the client did not exit');
      control.close();
      await teardown();
      return r;
    },
  };
  return client;
}

// A small PCM WAV file: a sine tone of the given length.
export function makeWav({ seconds = 4, rate = 8000, freq = 440 } = {}) {
  const samples = Math.round(seconds * rate);
  const buf = Buffer.alloc(44 + samples * 2);
  buf.write('RIFF', 0);
  buf.writeUInt32LE(36 + samples * 2, 4);
  buf.write('WAVE', 8);
  buf.write('fmt ', 12);
  buf.writeUInt32LE(16, 16);
  buf.writeUInt16LE(1, 20); // PCM
  buf.writeUInt16LE(1, 22); // mono
  buf.writeUInt32LE(rate, 24);
  buf.writeUInt32LE(rate * 2, 28);
  buf.writeUInt16LE(2, 32);
  buf.writeUInt16LE(16, 34);
  buf.write('data', 36);
  buf.writeUInt32LE(samples * 2, 40);
  for (let i = 0; i < samples; i += 1) {
    buf.writeInt16LE(Math.round(Math.sin((2 * Math.PI * freq * i) / rate) * 8000), 44 + i * 2);
  }
  return buf;
}

// Makes a recording script the default program for web, mail and telephone
// addresses of the given home: every address the client hands to the system
// ends up as one line of the returned file.
export async function installUrlRecorder(folders) {
  const record = path.join(folders.dir, 'opened-urls.txt');
  const script = path.join(folders.dir, 'record-url.sh');
  await writeFile(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${record}'\n`, { mode: 0o755 });
  const apps = path.join(folders.data, 'applications');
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
