// Start-up benchmark: the client against a bare WebKitGTK window showing the
// same built index.html from disk (file://), in one run.
//
//   NUVRA_BUILD_DIR=build node bench/startup/run.mjs [--runs N] [--settle MS]
//
//   --runs N      measured starts of each program (default 5), after one
//                 unmeasured warm-up start of each; the order alternates
//   --settle MS   wait after the load event before memory is read (default 2000)
//   --json        also print every sample as JSON
//
// Needs the build's nuvra-music-test and startup_bare_window (both built by
// scripts/build with the default options). The client measured is the test
// executable: the shipped client's code with test settings, plus the control
// socket through which the page's load time is read; the shipped
// executable has no way to report it.
//
// Measured per start, both programs the same way:
//   exec -> load   wall-clock time from just before the exec to the end of
//                  the page's load event, read in the page as
//                  performance.timeOrigin + the navigation entry's loadEventEnd
//                  (both sides CLOCK_REALTIME, in ms)
//   PSS            proportional set size summed over the process and all its
//                  descendants (the web engine's WebKitWebProcess and
//                  WebKitNetworkProcess), from /proc/<pid>/smaps_rollup,
//                  --settle ms after the load event
//   private        the tree's private pages at the same moment (shared
//                  library pages left out), which other programs on the
//                  machine do not move as they move PSS
// Every start gets fresh HOME and XDG folders and its own session bus, all
// under one private Xvfb started here. The table shows medians and the
// ratios client / bare: the median of the per-run ratios (each client start
// against the bare start next to it) and the ratio of the medians.
import { spawn } from 'node:child_process';
import { cp, mkdtemp, mkdir, readFile, readdir, rm, stat, writeFile } from 'node:fs/promises';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Read in the page; the bare window evaluates the same expression.
const LOAD_EVENT_END = `
  if (location.protocol === 'about:' || document.readyState !== 'complete') return null;
  const nav = performance.getEntriesByType('navigation')[0];
  const end = nav && nav.loadEventEnd > 0 ? performance.timeOrigin + nav.loadEventEnd
                                          : performance.timing.loadEventEnd;
  return end > 0 ? end : null;`;

const LOAD_TIMEOUT_MS = 30000;

function buildDir() {
  const dir = process.env.NUVRA_BUILD_DIR || 'build';
  return path.isAbsolute(dir) ? dir : path.join(root, dir);
}

// Waits for a line on a stream that satisfies pick(); rejects on time-out or end.
function waitLine(stream, pick, timeout, what) {
  return new Promise((resolve, reject) => {
    let buf = '';
    const done = (fn, v) => {
      clearTimeout(timer);
      stream.off('data', onData);
      stream.off('end', onEnd);
      fn(v);
    };
    const onData = (d) => {
      buf += d.toString();
      let i;
      while ((i = buf.indexOf('\n')) >= 0) {
        const line = buf.slice(0, i);
        buf = buf.slice(i + 1);
        const v = pick(line);
        if (v !== undefined) return done(resolve, v);
      }
    };
    const onEnd = () => done(reject, new Error(`${what}: stream ended`));
    const timer = setTimeout(() => done(reject, new Error(`${what}: timed out`)), timeout);
    stream.on('data', onData);
    stream.on('end', onEnd);
  });
}

async function startXvfb() {
  const proc = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp', '-noreset'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  const number = await waitLine(proc.stdio[3], (l) => (l.trim() ? l.trim() : undefined), 10000, 'Xvfb');
  return { proc, display: `:${number}` };
}

async function startBus(env) {
  const proc = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], {
    stdio: ['ignore', 'pipe', 'ignore'],
    env,
  });
  const address = await waitLine(proc.stdout, (l) => (l.trim() ? l.trim() : undefined), 10000, 'dbus-daemon');
  return { proc, address };
}

async function freshHome() {
  const dir = await mkdtemp(path.join(os.tmpdir(), 'nuvra-startup-bench-'));
  const env = {
    HOME: path.join(dir, 'home'),
    XDG_DATA_HOME: path.join(dir, 'home', '.local', 'share'),
    XDG_CACHE_HOME: path.join(dir, 'home', '.cache'),
    XDG_CONFIG_HOME: path.join(dir, 'home', '.config'),
    XDG_RUNTIME_DIR: path.join(dir, 'runtime'),
  };
  for (const key of ['XDG_DATA_HOME', 'XDG_CACHE_HOME', 'XDG_CONFIG_HOME']) await mkdir(env[key], { recursive: true });
  await mkdir(env.XDG_RUNTIME_DIR, { mode: 0o700 });
  return { dir, env };
}

// The bare window reads the built page from a copy of its folder. file://
// gives a zero-byte script the type text/plain (the content sniffer's answer
// for empty data), and a module graph with a text/plain import never runs,
// whereas the app scheme serves every .js as JavaScript. A lone line break
// is the same empty module, and the sniffer calls it JavaScript.
async function barePage(indexHtml) {
  const dir = await mkdtemp(path.join(os.tmpdir(), 'nuvra-startup-page-'));
  await cp(path.dirname(indexHtml), dir, { recursive: true });
  const filled = [];
  const walk = async (folder) => {
    for (const entry of await readdir(folder, { withFileTypes: true })) {
      const file = path.join(folder, entry.name);
      if (entry.isDirectory()) await walk(file);
      else if (/\.m?js$/.test(entry.name) && (await stat(file)).size === 0) {
        await writeFile(file, '\n');
        filled.push(path.relative(dir, file));
      }
    }
  };
  await walk(dir);
  return { dir, indexHtml: path.join(dir, path.basename(indexHtml)), filled };
}

// pid -> ppid for every process now alive.
async function processParents() {
  const parents = new Map();
  for (const name of await readdir('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = await readFile(`/proc/${name}/stat`, 'utf8');
      // The command name may hold spaces and parentheses: fields resume after the last ")".
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      parents.set(Number(name), Number(fields[1]));
    } catch {
      // gone meanwhile
    }
  }
  return parents;
}

async function treePss(rootPid) {
  const parents = await processParents();
  const tree = [rootPid];
  for (let i = 0; i < tree.length; i += 1) {
    for (const [pid, ppid] of parents) if (ppid === tree[i]) tree.push(pid);
  }
  let kib = 0;
  let privateKib = 0;
  const names = [];
  const each = {};
  for (const pid of tree) {
    try {
      const rollup = await readFile(`/proc/${pid}/smaps_rollup`, 'utf8');
      const field = (key) => Number(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm').exec(rollup)?.[1] ?? 0);
      const name = (await readFile(`/proc/${pid}/comm`, 'utf8')).trim();
      kib += field('Pss');
      privateKib += field('Private_Clean') + field('Private_Dirty');
      each[name] = (each[name] ?? 0) + field('Pss') / 1024;
      names.push(name);
    } catch {
      // a process that ended meanwhile no longer holds memory
    }
  }
  return { mib: kib / 1024, privateMib: privateKib / 1024, names, each };
}

// The client's load time, asked of its page through the control socket.
async function clientLoadEventEnd(socketPath, proc, deadline) {
  let socket;
  while (!socket) {
    if (proc.exitCode !== null || proc.signalCode !== null) throw new Error('the client exited during start-up');
    if (Date.now() > deadline) throw new Error('the client opened no control socket');
    socket = await new Promise((resolve) => {
      const s = net.createConnection(socketPath);
      s.once('connect', () => resolve(s));
      s.once('error', () => resolve(null));
    });
    if (!socket) await sleep(10);
  }
  try {
    for (let id = 1; ; id += 1) {
      const reply = waitLine(socket, (l) => JSON.parse(l), Math.max(1, deadline - Date.now()), 'control socket');
      socket.write(JSON.stringify({ id, op: 'eval', js: LOAD_EVENT_END }) + '\n');
      const r = await reply;
      if (r.ok && typeof r.value === 'number') return r.value;
      if (Date.now() > deadline) throw new Error(`the client's page did not load: ${JSON.stringify(r)}`);
      await sleep(10);
    }
  } finally {
    socket.destroy();
  }
}

async function measure(kind, files, display, settleMs) {
  const home = await freshHome();
  const baseEnv = { PATH: process.env.PATH, DISPLAY: display, LANG: 'C.UTF-8', NO_AT_BRIDGE: '1', ...home.env };
  const bus = await startBus(baseEnv);
  const env = { ...baseEnv, DBUS_SESSION_BUS_ADDRESS: bus.address };
  const socketPath = path.join(home.dir, 'control.sock');
  if (kind === 'client') env.NUVRA_TEST_CONTROL = socketPath;
  const [exe, args] = kind === 'client' ? [files.client, []] : [files.bare, [files.bareIndexHtml]];

  let proc;
  try {
    const execMs = Date.now();
    // Its own process group, so that the engine's helper processes end with it.
    proc = spawn(exe, args, { env, stdio: ['ignore', 'pipe', 'pipe'], detached: true });
    let stderr = '';
    proc.stderr.on('data', (d) => {
      stderr += d.toString();
    });
    const deadline = execMs + LOAD_TIMEOUT_MS;
    let loadMs;
    try {
      if (kind === 'client') {
        proc.stdout.resume();
        loadMs = await clientLoadEventEnd(socketPath, proc, deadline);
      } else {
        const r = await waitLine(proc.stdout, (l) => (l.startsWith('{') ? JSON.parse(l) : undefined), LOAD_TIMEOUT_MS, 'bare window');
        if (r.error) throw new Error(r.error);
        loadMs = r.loadEventEnd;
      }
    } catch (e) {
      throw new Error(`${kind}: ${e.message}\nstderr:\n${stderr.slice(-2000)}`);
    }
    await sleep(settleMs);
    const pss = await treePss(proc.pid);
    return { loadMs: loadMs - execMs, pssMib: pss.mib, privateMib: pss.privateMib, processes: pss.names, pssMibByProcess: pss.each };
  } finally {
    if (proc) {
      const exited = new Promise((r) => (proc.exitCode !== null || proc.signalCode !== null ? r() : proc.once('exit', r)));
      try {
        process.kill(-proc.pid, 'SIGKILL');
      } catch {
        // already gone
      }
      await exited;
    }
    bus.proc.kill('SIGKILL');
    await rm(home.dir, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
  }
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const mid = s.length >> 1;
  return s.length % 2 ? s[mid] : (s[mid - 1] + s[mid]) / 2;
};

async function main() {
  const { values } = parseArgs({
    options: {
      runs: { type: 'string', default: '5' },
      settle: { type: 'string', default: '2000' },
      json: { type: 'boolean', default: false },
    },
  });
  const runs = Number(values.runs);
  const settleMs = Number(values.settle);
  if (!(runs >= 1) || !(settleMs >= 0)) throw new Error('--runs must be >= 1 and --settle >= 0');

  const configFile = path.join(buildDir(), 'bench', 'startup', 'startup-bench.json');
  let files;
  try {
    files = JSON.parse(await readFile(configFile, 'utf8'));
  } catch (e) {
    throw new Error(`cannot read ${configFile} (build with scripts/build first): ${e.message}`);
  }

  const page = await barePage(files.indexHtml);
  files = { ...files, bareIndexHtml: page.indexHtml };
  const x = await startXvfb();
  const samples = { bare: [], client: [] };
  try {
    for (const kind of ['bare', 'client']) await measure(kind, files, x.display, 0); // warm-up
    for (let i = 0; i < runs; i += 1) {
      const order = i % 2 ? ['client', 'bare'] : ['bare', 'client'];
      for (const kind of order) {
        const s = await measure(kind, files, x.display, settleMs);
        samples[kind].push(s);
        process.stderr.write(`run ${i + 1}/${runs} ${kind}: ${s.loadMs.toFixed(0)} ms, PSS ${s.pssMib.toFixed(1)} MiB, private ${s.privateMib.toFixed(1)} MiB\n`);
      }
    }
  } finally {
    x.proc.kill('SIGKILL');
    await rm(page.dir, { recursive: true, force: true });
  }

  // Columns: [heading, sample field, decimals].
  const columns = [
    ['exec->load ms', 'loadMs', 0],
    ['PSS MiB', 'pssMib', 1],
    ['private MiB', 'privateMib', 1],
  ];
  const pad = (text, n) => String(text).padEnd(n);
  const cell = (text) => pad(text, 26);
  const stats = (kind, field, d) => {
    const xs = samples[kind].map((s) => s[field]);
    return `${median(xs).toFixed(d)} (${Math.min(...xs).toFixed(d)}-${Math.max(...xs).toFixed(d)})`;
  };
  // A bare start and the client start next to it ran under the same load
  // from the rest of the machine; PSS in particular moves with how many other
  // processes map the same libraries.
  const pairedRatio = (field) => median(samples.client.map((c, i) => c[field] / samples.bare[i][field])).toFixed(2);
  const medianRatio = (field) =>
    (median(samples.client.map((s) => s[field])) / median(samples.bare.map((s) => s[field]))).toFixed(2);
  const lines = [
    `start-up: ${runs} runs of each, median (min-max); memory ${settleMs} ms after the load event`,
    `page: ${files.indexHtml}`,
    `client: ${path.basename(files.client)}, the shipped client's code with test settings and its control socket`,
    ...(page.filled.length ? [`bare window's copy of the page: empty scripts given a line break so that file:// serves them as JavaScript: ${page.filled.join(', ')}`] : []),
    `processes: bare ${samples.bare.at(-1).processes.join(', ')}; client ${samples.client.at(-1).processes.join(', ')}`,
    '',
    pad('', 28) + columns.map(([h]) => cell(h)).join(''),
    pad('bare WebKitGTK window', 28) + columns.map(([, f, d]) => cell(stats('bare', f, d))).join(''),
    pad('client', 28) + columns.map(([, f, d]) => cell(stats('client', f, d))).join(''),
    pad('client / bare, per run', 28) + columns.map(([, f]) => cell(pairedRatio(f))).join(''),
    pad('client / bare, of medians', 28) + columns.map(([, f]) => cell(medianRatio(f))).join(''),
  ];
  console.log(lines.map((l) => l.trimEnd()).join('\n'));
  if (values.json) console.log(JSON.stringify(samples, null, 2));
}

main().then(
  () => process.exit(0),
  (e) => {
    console.error(e.message);
    process.exit(1);
  },
);
