// The window harness itself: a launch that fails at any of its starts ends
// every process it started and removes its folders, and a slow server start
// is waited for rather than taken for a failure. Each program the launch
// runs is wrapped by a script on PATH that records its process id, and the
// faulty ones stand in for a server that never gets ready or dies.
import { test, before, after, TEST_LIMIT } from './limits.mjs';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtemp, mkdir, readdir, readFile, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { launchClient, waitFor } from './harness.mjs';

const realPath = process.env.PATH;
const realTmp = process.env.TMPDIR;
let dir;

function which(name) {
  return execFileSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' }).trim();
}
// As root sway is started through setpriv (as an unprivileged user), which
// then stands for it here.
const swayStart = process.getuid?.() === 0 ? 'setpriv' : 'sway';
const programs = Object.fromEntries(['Xvfb', 'pulseaudio', 'dbus-daemon', 'openbox', swayStart].map((n) => [n, which(n)]));

before(async () => {
  dir = await mkdtemp(path.join(os.tmpdir(), 'nuvra-harness-'));
});

after(async () => {
  process.env.PATH = realPath;
  if (realTmp === undefined) delete process.env.TMPDIR;
  else process.env.TMPDIR = realTmp;
  await rm(dir, { recursive: true, force: true });
});

// A folder of wrappers that record each started program's id in `pids`
// and then run its body (by default the real program; REAL in a body names it).
async function wrappers(name, bodies) {
  const bin = path.join(dir, name, 'bin');
  const tmp = path.join(dir, name, 'tmp');
  const pids = path.join(dir, name, 'pids');
  await mkdir(bin, { recursive: true });
  await mkdir(tmp, { recursive: true });
  for (const [prog, real] of Object.entries(programs)) {
    const body = (bodies[prog] ?? 'exec REAL "$@"').replaceAll('REAL', `'${real}'`);
    await writeFile(path.join(bin, prog), `#!/bin/sh\necho "${prog} $$" >> '${pids}'\n${body}\n`, { mode: 0o755 });
  }
  // Tools the harness runs to see whether a server is ready.
  for (const tool of ['xprop', 'pactl']) {
    if (bodies[tool]) await writeFile(path.join(bin, tool), `#!/bin/sh\n${bodies[tool]}\n`, { mode: 0o755 });
  }
  const client = path.join(bin, 'client');
  await writeFile(client, `#!/bin/sh\necho "client $$" >> '${pids}'\n${bodies.client ?? 'exec sleep 600'}\n`, { mode: 0o755 });
  return { bin, tmp, pids, client };
}

async function started(pids) {
  const text = await readFile(pids, 'utf8').catch(() => '');
  return text.split('\n').filter(Boolean).map((l) => {
    const [name, pid] = l.split(' ');
    return { name, pid: Number(pid) };
  });
}

function alive(pid) {
  try {
    process.kill(pid, 0);
  } catch (e) {
    if (e.code === 'ESRCH') return false;
    throw e;
  }
  // A zombie is gone as far as anyone is concerned, but it means nobody
  // waited for it: the harness must have seen it exit.
  return true;
}

async function launchWith(w, options) {
  process.env.PATH = `${w.bin}:${realPath}`;
  process.env.TMPDIR = w.tmp;
  try {
    return await launchClient({ exe: w.client, ...options });
  } finally {
    process.env.PATH = realPath;
    if (realTmp === undefined) delete process.env.TMPDIR;
    else process.env.TMPDIR = realTmp;
  }
}

// Stand-ins that are ready at once, so that a case waiting for a later start
// to time out can use a short limit without a slow machine failing an
// earlier, real start. The display they name does not exist.
const readyX = 'echo nuvra-no-display >&3; exec sleep 600';
const readySound = { pulseaudio: 'exec sleep 600', pactl: 'exit 0' };
const readyBus = 'echo unix:path=/nonexistent/nuvra-bus; exec sleep 600';
// Ready as openbox tells it: it runs its start-up command.
const readyWm = { openbox: 'while [ $# -gt 0 ]; do [ "$1" = --startup ] && sh -c "$2"; shift; done; exec sleep 600' };
const short = 3000;

const failures = [
  // A real X server that never says it is ready (its display number goes nowhere).
  { name: 'an X server that never gets ready', bodies: { Xvfb: 'exec REAL "$@" 3>/dev/null' }, startLimit: short, error: /Xvfb did not start/, ran: ['Xvfb'] },
  { name: 'an X server that dies at start', bodies: { Xvfb: 'exit 3' }, error: /Xvfb exited/, ran: ['Xvfb'] },
  { name: 'a sound server that never gets ready', bodies: { Xvfb: readyX, pulseaudio: 'exec sleep 600', pactl: 'exit 1' }, startLimit: short, error: /sound server/, ran: ['Xvfb', 'pulseaudio'] },
  { name: 'a session bus that dies at start', bodies: { 'dbus-daemon': 'exit 1' }, error: /dbus-daemon exited/, ran: ['Xvfb', 'pulseaudio', 'dbus-daemon'] },
  { name: 'a session bus that never gets ready', bodies: { Xvfb: readyX, ...readySound, 'dbus-daemon': 'exec sleep 600' }, startLimit: short, error: /dbus-daemon did not start/, ran: ['Xvfb', 'pulseaudio', 'dbus-daemon'] },
  { name: 'a window manager that never manages', bodies: { Xvfb: readyX, ...readySound, 'dbus-daemon': readyBus, openbox: 'exec sleep 600' }, startLimit: short, error: /openbox/, ran: ['Xvfb', 'pulseaudio', 'dbus-daemon', 'openbox'] },
  { name: 'a window manager that dies at start', bodies: { openbox: 'exit 1' }, error: /openbox exited/, ran: ['Xvfb', 'pulseaudio', 'dbus-daemon', 'openbox'] },
  { name: 'a client that exits at start', bodies: { client: 'exit 1' }, error: /client exited/, ran: ['Xvfb', 'pulseaudio', 'dbus-daemon', 'openbox', 'client'] },
  { name: 'a client that never opens its control socket', bodies: { Xvfb: readyX, ...readySound, 'dbus-daemon': readyBus, ...readyWm }, startLimit: short, error: /no control socket/, ran: ['Xvfb', 'pulseaudio', 'dbus-daemon', 'openbox', 'client'] },
  { name: 'a sway that dies at start', bodies: { [swayStart]: 'exit 1' }, wayland: 'sway', error: /sway exited/, ran: ['Xvfb', 'pulseaudio', 'dbus-daemon', swayStart] },
  { name: 'a sway that never gets ready', bodies: { Xvfb: readyX, ...readySound, 'dbus-daemon': readyBus, [swayStart]: 'exec sleep 600' }, wayland: 'sway', startLimit: short, error: /sway to start/, ran: ['Xvfb', 'pulseaudio', 'dbus-daemon', swayStart] },
];

for (const { name, bodies, startLimit, wayland, error, ran } of failures) {
  test(`a launch that meets ${name} fails and leaves nothing behind`, { timeout: 300000 }, async () => {
    const w = await wrappers(name.replaceAll(' ', '-'), bodies);
    await assert.rejects(launchWith(w, { startLimit, wayland }), error);
    const procs = await started(w.pids);
    assert.deepEqual(procs.map((p) => p.name), ran);
    for (const p of procs) assert.equal(alive(p.pid), false, `${p.name} (${p.pid}) still runs after the failed launch`);
    assert.deepEqual(await readdir(w.tmp), [], 'the launch removed its folders');
  });
}

test('a launch waits for an X server slower than a quiet machine, and kill ends all it started', { timeout: 300000 }, async () => {
  const w = await wrappers('slow-x', { Xvfb: 'sleep 12; exec REAL "$@"' });
  const client = await launchWith(w, { control: false });
  let procs;
  try {
    // Without a control socket the launch ends once the client is spawned; its
    // wrapper records itself a moment later, which a loaded machine may delay.
    procs = await waitFor(async () => {
      const now = await started(w.pids);
      return now.some((p) => p.name === 'client') && now;
    }, { timeout: TEST_LIMIT, message: 'the client to record its start' });
    assert.deepEqual(procs.map((p) => p.name), ['Xvfb', 'pulseaudio', 'dbus-daemon', 'openbox', 'client']);
  } finally {
    // A failed check must not leave the servers holding this file's process.
    await client.kill();
  }
  for (const p of procs) assert.equal(alive(p.pid), false, `${p.name} (${p.pid}) still runs after kill`);
  assert.deepEqual(await readdir(w.tmp), []);
});
