// Listening benchmark: what the client costs while it is open and plays,
// against a bare WebKitGTK window playing the same bytes, in one run.
//
//   NUVRA_BUILD_DIR=build node bench/listening/run.mjs [--window S] [--changes N] [--json]
//
//   --window S    seconds over which each CPU figure is taken (default 10)
//   --changes N   track changes for the memory growth (default 300, after a
//                 warm-up of N / 2)
//   --json        also print every figure as JSON
//   --no-cpu      skip the CPU figures (first sound and memory only, ~1 min less)
//   --signed-out  start the client without a saved session (no cross-device
//                 socket, so no state is sent while it plays)
//   --long        the long mode instead (long.mjs): memory over a pressed day
//                 of listening, with --tracks, --track-seconds, --warmup-minutes,
//                 --phase-minutes, --collect
//   --slider      the slider mode instead (slider.mjs): what a range input's
//                 share written four times a second costs, with --minutes
//
// Needs the build's nuvra-music-test and listening_bare_player (both built
// by scripts/build with the default options). The client runs against the
// stand-in service (tests/standin/) under a private Xvfb with a window
// manager; the bare window joins the same X server and plays the stand-in's
// streams over the same HTTPS, or, for the cached case, the same bytes from a
// loopback HTTP server (the client plays cached tracks from its own loopback
// file endpoint). Both run side by side, so that each pair of figures is
// taken under the same load from the rest of the machine.
//
// Measured, client and bare:
//   CPU            share of one core used by the process and all its
//                  descendants (the engine's web and network processes),
//                  from /proc/<pid>/stat, over --window seconds:
//                  open and paused on the home view (over one round of the
//                  hero's carousel at least, 34 s); playing with the window
//                  visible (home view, the hero and the player bar on
//                  screen); playing with the window minimised; and, bare
//                  only, the bare window showing nothing but the page's
//                  hero bars and playing bars: what the engine costs for the
//                  motion the home view must show while it plays
//   PSS            proportional set size of the same tree after the first
//                  play, and its growth over --changes track changes (each
//                  change waits until the new track sounds), taken after a
//                  warm-up of --changes / 2 changes, per 100 changes (each
//                  round of 100 is printed on the way: the client's web
//                  process fills over its first few hundred changes to a
//                  level it then keeps); also the web process's thread
//                  count before and after
//   web process    its open files and its connections on the session bus
//   files, bus     (each playing or pre-loading media element costs the
//                  engine one, for its media-player registration) after
//                  the first play, before and after the --changes track
//                  changes and in each printed round
//   first sound    from the click (client: a real click event on a track
//                  row's play button; bare: setting the element's source and
//                  play()) until the element's position moves: uncached (the
//                  very first play), cached (a track the shell has stored,
//                  started with the player paused), a switch to that cached
//                  track while another one plays (the page fades the old
//                  song out first), and next (the player bar's next button;
//                  bare: the next address)
import { spawn } from 'node:child_process';
import { execFile } from 'node:child_process';
import { readFile, readdir } from 'node:fs/promises';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs, promisify } from 'node:util';
import { busConnectionsOf, launchClient, makeHome, openFilesOf, removeHome, waitFor, webProcessesOf } from '../../tests/e2e/harness.mjs';
import { startStandin } from '../../tests/standin/server.mjs';
import { TRACKS } from '../../tests/standin/fixtures.mjs';
import { standinClientEnv, fetchFromStandin, STANDIN_HOST } from '../../tests/e2e/standin-client.mjs';
import { runLong } from './long.mjs';
import { runSlider } from './slider.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const execFileP = promisify(execFile);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const CLOCK_TICKS = 100;
const HERO_ROUND_S = 4 * 8.5;
// The stand-in's own tracks last a few seconds; the benchmark adds an album
// of longer ones (90 s, so that nothing ends while a figure is taken) and
// plays from its search results.
const BENCH_ARTIST = 'Долгое Звучание';
const QUERY = 'Долгое Звучание';
const BENCH_TRACKS = Array.from({ length: 12 }, (_, i) => ({
  id: `long-play-${i + 1}`,
  source: 'hitmos',
  title: `Пьеса ${i + 1}`,
  artist: BENCH_ARTIST,
  coverUrl: `https://cdn.hitmos.me/covers/hitmos-long-play-${i + 1}.png`,
  duration: '1:30',
  durationSeconds: 90,
  album: null,
  sourceUrl: null,
  streamUrl: `/api/stream/hitmos/long-play-${i + 1}`,
  catalogQuery: null,
}));

function buildDir() {
  const dir = process.env.NUVRA_BUILD_DIR || 'build';
  return path.isAbsolute(dir) ? dir : path.join(root, dir);
}

// ---- process figures --------------------------------------------------------

async function processTable() {
  const table = new Map();
  for (const name of await readdir('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = await readFile(`/proc/${name}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      table.set(Number(name), {
        ppid: Number(fields[1]),
        ticks: Number(fields[11]) + Number(fields[12]),
        threads: Number(fields[17]),
        comm: stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')),
      });
    } catch {
      // gone meanwhile
    }
  }
  return table;
}

function treeOf(table, rootPid) {
  const tree = [rootPid];
  for (let i = 0; i < tree.length; i += 1) {
    for (const [pid, p] of table) if (p.ppid === tree[i]) tree.push(pid);
  }
  return tree.filter((pid) => table.has(pid));
}

// CPU ticks of each tree now, keyed by pid (a process that ends meanwhile drops out of both samples).
async function ticksOf(rootPids) {
  const table = await processTable();
  return rootPids.map((pid) => new Map(treeOf(table, pid).map((p) => [p, table.get(p).ticks])));
}

// Share of one core (percent) used by each tree over the next `seconds`.
async function cpuOver(rootPids, seconds) {
  const before = await ticksOf(rootPids);
  const started = process.hrtime.bigint();
  await sleep(seconds * 1000);
  const after = await ticksOf(rootPids);
  const elapsed = Number(process.hrtime.bigint() - started) / 1e9;
  return after.map((now, i) => {
    let ticks = 0;
    for (const [pid, t] of now) ticks += t - (before[i].get(pid) ?? t);
    return (100 * ticks) / CLOCK_TICKS / elapsed;
  });
}

async function memoryOf(rootPid) {
  const table = await processTable();
  let kib = 0;
  let webThreads = 0;
  for (const pid of treeOf(table, rootPid)) {
    try {
      const rollup = await readFile(`/proc/${pid}/smaps_rollup`, 'utf8');
      kib += Number(/^Pss:\s+(\d+) kB/m.exec(rollup)?.[1] ?? 0);
    } catch {
      // ended meanwhile
    }
    if (table.get(pid).comm.startsWith('WebKitWebProces')) webThreads += table.get(pid).threads;
  }
  return { pssMib: kib / 1024, webThreads };
}

// The open files and session-bus connections of the web processes under `rootPid`.
async function webProcessFiles(rootPid, busAddress) {
  const web = await webProcessesOf(rootPid);
  let openFiles = 0;
  for (const pid of web) openFiles += await openFilesOf(pid).catch(() => 0);
  return { openFiles, busConnections: await busConnectionsOf(busAddress, web) };
}

// ---- the bare window --------------------------------------------------------

async function startBare(exe, env, trust, { accelerationNever = false } = {}) {
  const args = [...(accelerationNever ? ['--acceleration-never'] : []), ...(trust ? ['--trust-cert', trust.cert, '--trust-host', trust.host] : [])];
  const proc = spawn(exe, args, { env, stdio: ['pipe', 'pipe', 'pipe'], detached: true });
  let stderr = '';
  proc.stderr.on('data', (d) => {
    stderr += d.toString();
  });
  const waiting = [];
  let buf = '';
  let ready;
  const readyP = new Promise((r) => {
    ready = r;
  });
  proc.stdout.on('data', (d) => {
    buf += d.toString();
    let i;
    while ((i = buf.indexOf('\n')) >= 0) {
      const line = buf.slice(0, i);
      buf = buf.slice(i + 1);
      if (!line.startsWith('{')) continue;
      const msg = JSON.parse(line);
      if (msg.ready) ready();
      else waiting.shift()?.(msg);
    }
  });
  const exited = new Promise((r) => proc.once('exit', r));
  await Promise.race([readyP, exited.then(() => { throw new Error(`bare player exited:\n${stderr}`); }), sleep(30000).then(() => { throw new Error('bare player did not load'); })]);
  return {
    proc,
    async evalBody(body) {
      const reply = new Promise((r) => waiting.push(r));
      proc.stdin.write(`${body.replace(/\n/g, ' ')}\n`);
      const msg = await reply;
      if (!msg.ok) throw new Error(msg.error);
      return msg.value;
    },
    async kill() {
      try {
        process.kill(-proc.pid, 'SIGKILL');
      } catch {
        // gone
      }
      await exited;
    },
  };
}

// ---- first sound, measured in the page ---------------------------------------

// Waits (in the page) until `audio` sounds: playing and its position past 0.
// Polled every 2 ms, the same on both sides.
const UNTIL_SOUND = `
  const sounding = () => !audio.paused && audio.currentTime > 0 && audio.readyState >= 2;
  await new Promise((resolve, reject) => {
    const deadline = performance.now() + 20000;
    const poll = () => {
      if (sounding()) return resolve();
      if (performance.now() > deadline) return reject(new Error('no sound within 20 s'));
      setTimeout(poll, 2);
    };
    poll();
  });`;

// Client: a click on the play button of the search row for `trackId`.
const clientPlayRow = (trackId) => `
  const audio = document.getElementById('audio');
  const row = [...document.querySelectorAll('#searchResults .track-row')].find((r) => r.dataset.trackId === ${JSON.stringify(trackId)});
  if (!row) throw new Error('no row for ${trackId}');
  const before = audio.currentSrc;
  const t0 = performance.now();
  row.querySelector('.row-play').click();
  await new Promise((resolve) => {
    const poll = () => (audio.currentSrc !== before || audio.currentTime < 0.05 ? resolve() : setTimeout(poll, 2));
    poll();
  });
  ${UNTIL_SOUND}
  return { ms: performance.now() - t0, src: audio.currentSrc };`;

const clientNext = `
  const audio = document.getElementById('audio');
  const before = audio.currentSrc;
  const t0 = performance.now();
  document.getElementById('nextButton').click();
  await new Promise((resolve) => {
    const poll = () => (audio.currentSrc !== before ? resolve() : setTimeout(poll, 2));
    poll();
  });
  ${UNTIL_SOUND}
  return { ms: performance.now() - t0, src: audio.currentSrc };`;

// Client: the player bar's play button while playing, until the element is paused.
const clientPause = `
  const audio = document.getElementById('audio');
  if (audio.paused) return true;
  document.getElementById('playButton').click();
  await new Promise((resolve) => {
    const poll = () => (audio.paused ? resolve() : setTimeout(poll, 5));
    poll();
  });
  return true;`;

const barePlay = (url) => `
  const audio = document.getElementById('audio');
  const t0 = performance.now();
  audio.src = ${JSON.stringify(url)};
  await audio.play();
  ${UNTIL_SOUND}
  return { ms: performance.now() - t0 };`;

// The page's two endless animations, as its style sheet draws them: the
// hero's seven bars and the player's three playing bars.
const SAME_BARS = `
  const box = document.createElement('div');
  box.id = 'bench-bars';
  box.innerHTML = \`<style>
    @keyframes wave { 50% { opacity: .55; transform: scaleY(.38); } }
    #bench-bars { display: flex; gap: 40px; padding: 40px; color: #e8c547; }
    #bench-bars .bars { display: flex; align-items: center; gap: 4px; height: 28px; }
    #bench-bars .bars i { display: block; width: 3px; border-radius: 3px; background: currentColor; animation: wave 1.1s ease-in-out infinite; }
    #bench-bars .bars i:nth-child(1), #bench-bars .bars i:nth-child(7) { height: 9px; }
    #bench-bars .bars i:nth-child(2), #bench-bars .bars i:nth-child(6) { height: 20px; animation-delay: .25s; }
    #bench-bars .bars i:nth-child(3), #bench-bars .bars i:nth-child(5) { height: 27px; animation-delay: .5s; }
    #bench-bars .bars i:nth-child(4) { height: 16px; animation-delay: .75s; }
    #bench-bars .playing i { display: block; width: 2px; height: 10px; border-radius: 2px; background: currentColor; transform-origin: bottom; animation: wave .8s ease-in-out infinite; }
    #bench-bars .playing { display: flex; align-items: flex-end; gap: 2px; height: 10px; }
    #bench-bars .playing i:nth-child(2) { animation-delay: .2s; }
    #bench-bars .playing i:nth-child(3) { animation-delay: .4s; }
  </style><span class="bars"><i></i><i></i><i></i><i></i><i></i><i></i><i></i></span><span class="playing"><i></i><i></i><i></i></span>\`;
  document.body.append(box);
  return true;`;

// A load of a tiny WAV: enough for the engine to set up its media plugins.
const REGISTRY_WARMUP = `
  const audio = new Audio();
  audio.src = 'data:audio/wav;base64,UklGRiQAAABXQVZFZm10IBAAAAABAAEAQB8AAIA+AAACABAAZGF0YQAAAAA=';
  await new Promise((resolve) => {
    audio.onloadedmetadata = resolve;
    audio.onerror = resolve;
    setTimeout(resolve, 20000);
  });
  return true;`;

// ---- the run -----------------------------------------------------------------

// The same bytes as the stand-in's stream, from a loopback HTTP server with
// range support: the bare window's "cached" file.
async function startFileServer(files) {
  const server = http.createServer((req, res) => {
    const body = files.get(new URL(req.url, 'http://x').pathname);
    if (!body) {
      res.writeHead(404).end();
      return;
    }
    const range = /^bytes=(\d+)-(\d*)$/.exec(req.headers.range ?? '');
    const headers = { 'content-type': 'audio/wav', 'accept-ranges': 'bytes' };
    if (!range) {
      res.writeHead(200, { ...headers, 'content-length': body.length }).end(body);
      return;
    }
    const start = Number(range[1]);
    const end = range[2] ? Math.min(Number(range[2]), body.length - 1) : body.length - 1;
    res.writeHead(206, { ...headers, 'content-range': `bytes ${start}-${end}/${body.length}`, 'content-length': end - start + 1 });
    res.end(body.subarray(start, end + 1));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { origin: `http://127.0.0.1:${server.address().port}`, close: () => new Promise((r) => server.close(r)) };
}

async function windowIdOf(display, pid) {
  const env = { PATH: process.env.PATH, DISPLAY: display };
  const found = await waitFor(async () => {
    const { stdout } = await execFileP('xdotool', ['search', '--onlyvisible', '--pid', String(pid)], { env }).catch(() => ({ stdout: '' }));
    return stdout.trim().split('\n').filter(Boolean)[0];
  }, { timeout: 15000, message: `the window of ${pid}` });
  return found;
}

async function main() {
  const { values } = parseArgs({
    options: {
      window: { type: 'string', default: '10' },
      changes: { type: 'string', default: '300' },
      json: { type: 'boolean', default: false },
      'no-cpu': { type: 'boolean', default: false },
      'signed-out': { type: 'boolean', default: false },
      long: { type: 'boolean', default: false },
      tracks: { type: 'string' },
      'track-seconds': { type: 'string' },
      'warmup-minutes': { type: 'string' },
      'phase-minutes': { type: 'string' },
      collect: { type: 'string' },
      slider: { type: 'boolean', default: false },
      minutes: { type: 'string' },
    },
  });
  if (values.slider) {
    const config = JSON.parse(await readFile(path.join(buildDir(), 'bench', 'listening', 'listening-bench.json'), 'utf8'));
    await runSlider({ values, config, startBare });
    return;
  }
  if (values.long) {
    const config = JSON.parse(await readFile(path.join(buildDir(), 'bench', 'listening', 'listening-bench.json'), 'utf8'));
    const xdotoolOn = (display) => (...argv) => execFileP('xdotool', argv, { env: { PATH: process.env.PATH, DISPLAY: display } });
    await runLong({ values, config, startBare, windowIdOf, writeSession, xdotoolOn });
    return;
  }
  const windowSeconds = Number(values.window);
  const changes = Number(values.changes);
  const withCpu = !values['no-cpu'];
  if (!(windowSeconds > 0) || !(changes >= 1)) throw new Error('--window must be > 0 and --changes >= 1');
  const config = JSON.parse(await readFile(path.join(buildDir(), 'bench', 'listening', 'listening-bench.json'), 'utf8'));

  const figures = {};
  const note = (key, client, bare) => {
    figures[key] = { client, bare };
    process.stderr.write(`${key}: client ${client === null ? '-' : client.toFixed(1)}, bare ${bare.toFixed(1)}\n`);
  };

  TRACKS.push(...BENCH_TRACKS);
  const standin = await startStandin({ https: true, host: STANDIN_HOST });
  const folders = await makeHome('nuvra-listening-bench-');
  let client = null;
  let bare = null;
  let files = null;
  try {
    // Signed in, as someone listening all day is: the page keeps its
    // cross-device socket open and sends its state while it plays.
    if (!values['signed-out']) await writeSession(folders, standin.service.defaultToken);
    client = await launchClient({ home: folders, env: standinClientEnv(standin) });
    await client.waitForPage(30000);
    const tlsDir = path.dirname(standin.caFile);
    // The engine builds its media plugin registry in the user's cache at the
    // first media load of a new HOME, once (about 0.8 s here). Both windows
    // share the private HOME, so whichever played first would pay it alone: a
    // throwaway bare window builds it before either is measured.
    const warmup = await startBare(config.bare, { ...client.env, NUVRA_TEST_CONTROL: '' });
    await warmup.evalBody(REGISTRY_WARMUP);
    await warmup.kill();
    bare = await startBare(config.bare, { ...client.env, NUVRA_TEST_CONTROL: '' }, { cert: path.join(tlsDir, 'leaf.pem'), host: STANDIN_HOST });
    const pids = [client.proc.pid, bare.proc.pid];
    const softwareGl = (await client.windowState()).hardwareAcceleration === 'never';
    const display = client.display;
    const clientWindow = await windowIdOf(display, client.proc.pid);
    const bareWindow = await windowIdOf(display, bare.proc.pid);
    const xdotool = (...argv) => execFileP('xdotool', argv, { env: { PATH: process.env.PATH, DISPLAY: display } });
    // The client's window on top, as a user sees it.
    await xdotool('windowactivate', '--sync', clientWindow).catch(() => {});

    // 1. Open and paused on the home view, once the first frames are drawn.
    await waitFor(() => client.evalJs(`document.querySelector('.view.active')?.id === 'view-home' && document.querySelectorAll('.hero-slide').length > 0`), { timeout: 30000, message: 'the home view' });
    if (withCpu) await sleep(5000);
    // The hero's carousel shows each of its four slides for 8.5 s, and the
    // first one carries animated bars: the figure spans one whole round.
    if (withCpu) {
      const [idleClient, idleBare] = await cpuOver(pids, Math.max(windowSeconds, HERO_ROUND_S));
      note('cpu open, paused (% of a core)', idleClient, idleBare);
    }

    // 2. The search rows the plays start from.
    await client.evalBody(`
      const input = document.getElementById('searchInput');
      input.value = ${JSON.stringify(QUERY)};
      input.form.requestSubmit();
      return true;`);
    const rows = await waitFor(async () => {
      const ids = await client.evalJs(`[...document.querySelectorAll('#searchResults .track-row')].map((r) => r.dataset.trackId)`);
      const ours = ids.filter((id) => id.startsWith('hitmos:long-play-'));
      return ours.length >= 10 ? ours : null;
    }, { timeout: 20000, message: 'search rows' });
    await sleep(1500);
    const streamOf = (trackId) => {
      const [source, id] = [trackId.slice(0, trackId.indexOf(':')), trackId.slice(trackId.indexOf(':') + 1)];
      return `${standin.origin}/api/stream/${encodeURIComponent(source)}/${encodeURIComponent(id)}`;
    };
    const bytes = new Map();
    for (const id of rows) {
      const url = streamOf(id);
      bytes.set(id, (await fetchFromStandin(standin, new URL(url).pathname)).body);
    }
    files = await startFileServer(new Map(rows.map((id, i) => [`/${i}.wav`, bytes.get(id)])));

    // 3. First sound, uncached: the very first play on each side.
    const [firstClient, firstBare] = [await client.evalBody(clientPlayRow(rows[0])), await bare.evalBody(barePlay(streamOf(rows[0])))];
    note('first sound, uncached (ms)', firstClient.ms, firstBare.ms);
    await sleep(3000);
    const [memClient, memBare] = [await memoryOf(pids[0]), await memoryOf(pids[1])];
    note('PSS after the first play (MiB)', memClient.pssMib, memBare.pssMib);
    const bus = client.env.DBUS_SESSION_BUS_ADDRESS;
    const filesOf = () => Promise.all(pids.map((pid) => webProcessFiles(pid, bus)));
    const [firstFiles, firstFilesBare] = await filesOf();
    note('web process open files after the first play', firstFiles.openFiles, firstFilesBare.openFiles);
    note('web process bus connections after the first play', firstFiles.busConnections, firstFilesBare.busConnections);

    // 4. Playing, visible, on the home view.
    if (withCpu) {
      await client.evalBody(`document.querySelector('.top-nav-item[data-view="home"]').click(); return true;`);
      await sleep(3000);
      const playing = await Promise.all([
        client.evalJs(`!document.getElementById('audio').paused`),
        bare.evalBody(`return !document.getElementById('audio').paused;`),
      ]);
      if (!playing[0] || !playing[1]) throw new Error(`not playing: client ${playing[0]}, bare ${playing[1]}`);
      const [playClient, playBare] = await cpuOver(pids, windowSeconds);
      note('cpu playing, visible (% of a core)', playClient, playBare);

      // 5. Playing, minimised.
      await xdotool('windowminimize', '--sync', clientWindow).catch(() => xdotool('windowminimize', clientWindow));
      await xdotool('windowminimize', '--sync', bareWindow).catch(() => xdotool('windowminimize', bareWindow));
      await sleep(3000);
      const [minClient, minBare] = await cpuOver(pids, windowSeconds);
      note('cpu playing, minimised (% of a core)', minClient, minBare);
      await xdotool('windowactivate', '--sync', bareWindow).catch(() => {});

      // 5b. What the engine itself costs for the motion the client must show
      // while it plays on the home view: a second bare window, on top and
      // rendered as the client renders here (no accelerated compositing where
      // GL is only in software), showing nothing but the same hero bars and
      // playing bars (the page's own rules).
      const floor = await startBare(config.bare, { ...client.env, NUVRA_TEST_CONTROL: '' }, null, { accelerationNever: softwareGl });
      try {
        await xdotool('windowactivate', '--sync', await windowIdOf(display, floor.proc.pid)).catch(() => {});
        await floor.evalBody(SAME_BARS);
        await sleep(3000);
        const [barsFloor] = await cpuOver([floor.proc.pid], windowSeconds);
        note('cpu of the bars alone, bare (% of a core)', null, barsFloor);
      } finally {
        await floor.kill();
      }
      await xdotool('windowactivate', '--sync', clientWindow).catch(() => {});
      await client.evalBody(`document.getElementById('searchInput').form.requestSubmit(); return true;`);
      await waitFor(() => client.evalJs(`document.querySelectorAll('#searchResults .track-row').length >= 6`), { timeout: 20000, message: 'search rows again' });
    }

    // 6. First sound, cached: back to the first track once the shell has
    // stored it. From silence (the player paused, as at the uncached first
    // play) and as a switch while another track plays, which goes through
    // the page's fade-out of the old song first.
    await waitFor(async () => (await readdir(folders.audioCache).catch(() => [])).length > 0, { timeout: 20000, message: 'the first track in the cache' });
    const cached = { client: [], bare: [] };
    const switched = { client: [], bare: [] };
    for (let i = 0; i < 3; i += 1) {
      await client.evalBody(clientPlayRow(rows[1 + i]));
      await bare.evalBody(barePlay(streamOf(rows[1 + i])));
      await sleep(500);
      const c = await client.evalBody(clientPlayRow(rows[0]));
      if (!c.src.startsWith('http://127.0.0.1')) throw new Error(`the client did not play the cached copy: ${c.src}`);
      switched.client.push(c.ms);
      switched.bare.push((await bare.evalBody(barePlay(`${files.origin}/0.wav?s${i}`))).ms);
      await sleep(500);
      await client.evalBody(clientPlayRow(rows[1 + i]));
      await bare.evalBody(barePlay(streamOf(rows[1 + i])));
      await sleep(500);
      await client.evalBody(clientPause);
      await bare.evalBody(`document.getElementById('audio').pause(); return true;`);
      await sleep(700);
      const s = await client.evalBody(clientPlayRow(rows[0]));
      if (!s.src.startsWith('http://127.0.0.1')) throw new Error(`the client did not play the cached copy: ${s.src}`);
      cached.client.push(s.ms);
      cached.bare.push((await bare.evalBody(barePlay(`${files.origin}/0.wav?${i}`))).ms);
      await sleep(500);
    }
    note('first sound, cached (ms)', median(cached.client), median(cached.bare));
    note('switch to a cached track (ms)', median(switched.client), median(switched.bare));

    // 7. Next to playing: the player bar's next button against the next address.
    const next = { client: [], bare: [] };
    for (let i = 0; i < 3; i += 1) {
      await sleep(1000);
      const c = await client.evalBody(clientNext);
      next.client.push(c.ms);
      next.bare.push((await bare.evalBody(barePlay(streamOf(rows[(i + 1) % rows.length])))).ms);
    }
    note('next to playing (ms)', median(next.client), median(next.bare));

    // 8. Track changes: memory and the web process's threads. The first
    // changes fill the engine's and the page's bounded caches (and page in
    // code); growth is taken after a warm-up of half as many changes.
    const changeBoth = async (count) => {
      const started = Date.now();
      await Promise.all([
        (async () => {
          for (let i = 0; i < count; i += 1) await client.evalBody(clientPlayRow(rows[(i + 2) % rows.length]));
        })(),
        (async () => {
          for (let i = 0; i < count; i += 1) await bare.evalBody(barePlay(streamOf(rows[(i + 2) % rows.length])));
        })(),
      ]);
      process.stderr.write(`${count} changes in ${((Date.now() - started) / 1000).toFixed(0)} s\n`);
    };
    // The most seen over all the changes, warm-up included, sampled every
    // 2 s: the engine gives back what a dropped media element held only when
    // its garbage collector runs.
    const most = [firstFiles, firstFilesBare].map((f) => ({ ...f }));
    let sampling = true;
    const sampler = (async () => {
      while (sampling) {
        const now = await filesOf().catch(() => null);
        now?.forEach((f, i) => {
          most[i].openFiles = Math.max(most[i].openFiles, f.openFiles);
          most[i].busConnections = Math.max(most[i].busConnections, f.busConnections);
        });
        await sleep(2000);
      }
    })();
    await changeBoth(Math.ceil(changes / 2));
    await sleep(3000);
    const startMem = [await memoryOf(pids[0]), await memoryOf(pids[1])];
    const startFiles = await filesOf();
    // In rounds of at most 100, each one's growth on the way: the first few
    // hundred changes fill the web process to a level it then keeps.
    let endMem = startMem;
    let endFiles = startFiles;
    for (let done = 0; done < changes;) {
      const round = Math.min(100, changes - done);
      await changeBoth(round);
      done += round;
      await sleep(3000);
      const before = endMem;
      endMem = [await memoryOf(pids[0]), await memoryOf(pids[1])];
      endFiles = await filesOf();
      process.stderr.write(`after ${done} changes: PSS client ${endMem[0].pssMib.toFixed(1)} MiB (${signed(endMem[0].pssMib - before[0].pssMib)}), bare ${endMem[1].pssMib.toFixed(1)} MiB (${signed(endMem[1].pssMib - before[1].pssMib)}); ` +
        `web process open files client ${endFiles[0].openFiles}, bare ${endFiles[1].openFiles}; bus connections client ${endFiles[0].busConnections}, bare ${endFiles[1].busConnections}\n`);
    }
    sampling = false;
    await sampler;
    const per100 = 100 / changes;
    note('PSS growth per 100 changes (MiB)', (endMem[0].pssMib - startMem[0].pssMib) * per100, (endMem[1].pssMib - startMem[1].pssMib) * per100);
    note('web process threads before changes', startMem[0].webThreads, startMem[1].webThreads);
    note('web process threads after changes', endMem[0].webThreads, endMem[1].webThreads);
    note('web process open files before changes', startFiles[0].openFiles, startFiles[1].openFiles);
    note('web process open files after changes', endFiles[0].openFiles, endFiles[1].openFiles);
    note('web process bus connections before changes', startFiles[0].busConnections, startFiles[1].busConnections);
    note('web process bus connections after changes', endFiles[0].busConnections, endFiles[1].busConnections);
    note('web process open files, most during changes', most[0].openFiles, most[1].openFiles);
    note('web process bus connections, most during changes', most[0].busConnections, most[1].busConnections);
  } finally {
    await bare?.kill();
    await client?.kill().catch(() => {});
    await files?.close();
    await standin.close().catch(() => {});
    await removeHome(folders);
  }

  const rows = Object.entries(figures).map(([key, { client: c, bare: b }]) => {
    const ratio = c !== null && b > 0.05 ? (c / b).toFixed(2) : '-';
    return `${key.padEnd(52)}${(c === null ? '-' : c.toFixed(1)).padStart(10)}${b.toFixed(1).padStart(10)}${String(ratio).padStart(10)}`;
  });
  console.log([`listening: one run; CPU over ${windowSeconds} s windows; ${changes} track changes`, '', `${''.padEnd(52)}${'client'.padStart(10)}${'bare'.padStart(10)}${'ratio'.padStart(10)}`, ...rows].join('\n'));
  if (values.json) console.log(JSON.stringify(figures, null, 2));
}

const signed = (x) => `${x >= 0 ? '+' : ''}${x.toFixed(1)}`;

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const mid = s.length >> 1;
  return s.length % 2 ? s[mid] : (s[mid - 1] + s[mid]) / 2;
};

async function writeSession(folders, token) {
  const { mkdir, writeFile } = await import('node:fs/promises');
  await mkdir(folders.dataFolder, { recursive: true });
  await writeFile(path.join(folders.dataFolder, 'session.txt'), token, { mode: 0o600 });
}

main().then(
  () => process.exit(0),
  (e) => {
    console.error(e.stack || e.message);
    process.exit(1);
  },
);
