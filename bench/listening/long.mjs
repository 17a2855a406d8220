// The long mode of the listening benchmark: what a day of listening does to
// the web process's memory, pressed into as little wall time as shows the
// trend. Run through run.mjs:
//
//   NUVRA_BUILD_DIR=build node bench/listening/run.mjs --long \
//       [--tracks N] [--track-seconds S] [--warmup-minutes W]
//       [--phase-minutes M] [--json]
//
//   --tracks N          distinct tracks, each with a cover of its own
//                       (default 240, in queues of 20 by artist)
//   --track-seconds S   length of each track (default 5): with longer tracks
//                       the same minutes hold fewer track changes, which
//                       tells growth per change from growth per minute
//   --warmup-minutes W  visible playing before the first figure (default 10)
//   --phase-minutes M   length of each measured phase (default 6)
//   --collect MODE      before each sample's second reading, the engine of
//                       each web process is made to collect now (a web
//                       extension loaded only by the test client and the bare
//                       player): "gc" a full JavaScript collection (default),
//                       "release" what the engine does under critical memory
//                       pressure (caches purged, style resolvers dropped, code
//                       thrown away), "noncritical" what it does under
//                       moderate pressure (dead cached resources, font and
//                       text caches), "code" compiled JavaScript thrown away,
//                       "none" no second reading. Each mode but "none"
//                       includes the collection: what still grows after one
//                       is not in what that mode lets go.
//
// The client (signed in, repeat "all") plays short tracks that advance by
// themselves; every minute or so a new queue starts, and every few minutes a
// second device of the same account takes playback over and hands it back.
// After the warm-up come three phases of that work: the window visible,
// minimised, and hidden to the tray (a tray host stand-in is running). While
// the window is shown, a new queue comes from a search for another artist;
// while it is hidden, nobody can type into it, so the new queue comes the way
// it can reach a hidden window: the second device plays one of the queues
// searched before and sends it here. Beside it a bare WebKitGTK window plays
// the same streams one after another, pre-loading the neighbours of each as
// the page does, starts the song the client starts with each new queue, and
// shows each one's cover, visible, minimised and unmapped in the same phases.
//
// Printed for the web process of each: private memory (Private_Clean +
// Private_Dirty of smaps_rollup) and RSS at the end of the warm-up and at the
// end, and per phase the slope (least squares over samples every 15 s) in
// MiB an hour, with the client's slope less the bare window's, of every sample
// and of the floor (the least sample of each 2 minutes); the slopes of the
// anonymous memory carry their standard error (samples swing by a few MiB
// even after a collection, and neighbouring samples are not independent, so
// twice the error is the least a difference must exceed to mean anything).
// Each sample is printed on the way with the engine's own counts (the
// JavaScript heap, the engine's allocator, the system allocator), what the
// page holds (elements, pictures and their decoded size, media elements in
// the document) and how many track changes each side has made.
// With a forced collection each sample is read twice, before and after it:
// memory that still grows after collections is held, not garbage.
import path from 'node:path';
import { WebSocket } from 'ws';
import { readFile } from 'node:fs/promises';
import { launchClient, makeHome, removeHome, waitFor, webProcessesOf } from '../../tests/e2e/harness.mjs';
import { startKnownTrayHost } from '../../tests/e2e/tray-host.mjs';
import { startStandin } from '../../tests/standin/server.mjs';
import { TRACKS } from '../../tests/standin/fixtures.mjs';
import { standinClientEnv, STANDIN_HOST } from '../../tests/e2e/standin-client.mjs';
import { wireTrackId } from '../../ui/src/core/tracks.js';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const SAMPLE_MS = 15000;
const NEW_QUEUE_EVERY_MS = 70000;
const HANDOFF_EVERY_MS = 150000;
const HANDOFF_AWAY_MS = 12000;
const TRACK_SECONDS = 5;
const QUEUE_LENGTH = 20;
const COVER_SIZE = 300;
// One word each, none inside another, so that a search for one artist finds
// only that artist's tracks.
const ARTIST_WORDS = ['Альфа', 'Браво', 'Чарли', 'Дельта', 'Фокстрот', 'Гольф', 'Отель', 'Индия', 'Джульетта', 'Кило',
  'Лима', 'Майк', 'Ноябрь', 'Оскар', 'Папа', 'Квебек', 'Ромео', 'Сьерра', 'Танго', 'Униформ'];

function dayTracks(count, seconds) {
  return Array.from({ length: count }, (_, i) => {
    const artist = `Суточный ${ARTIST_WORDS[Math.floor(i / QUEUE_LENGTH) % ARTIST_WORDS.length]}${i >= QUEUE_LENGTH * ARTIST_WORDS.length ? ` ${Math.floor(i / (QUEUE_LENGTH * ARTIST_WORDS.length))}` : ''}`;
    return {
      id: `day-${i + 1}`,
      source: 'hitmos',
      title: `Час ${i + 1}`,
      artist,
      coverUrl: `https://cdn.hitmos.me/covers/hitmos-day-${i + 1}.png`,
      duration: `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, '0')}`,
      durationSeconds: seconds,
      album: null,
      sourceUrl: null,
      streamUrl: `/api/stream/hitmos/day-${i + 1}`,
      catalogQuery: null,
    };
  });
}

export async function webMemory(rootPid) {
  let priv = 0;
  let rss = 0;
  let anon = 0;
  for (const pid of await webProcessesOf(rootPid)) {
    try {
      const rollup = await readFile(`/proc/${pid}/smaps_rollup`, 'utf8');
      const kb = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(rollup)?.[1] ?? 0);
      priv += kb('Private_Clean') + kb('Private_Dirty');
      rss += kb('Rss');
      anon += kb('Anonymous');
    } catch {
      // ended meanwhile
    }
  }
  return { privateMib: priv / 1024, rssMib: rss / 1024, anonMib: anon / 1024 };
}

// The floor of the samples: the least of each FLOOR_MS window (the page's
// garbage is collected in bursts, so single samples swing by tens of MiB;
// a floor that rises is memory that no collection gives back).
const FLOOR_MS = 120000;
function floorOf(samples, key) {
  const windows = new Map();
  const start = samples[0]?.t ?? 0;
  for (const s of samples) {
    const w = Math.floor((s.t - start) / FLOOR_MS);
    const held = windows.get(w);
    if (!held || s[key] < held[key]) windows.set(w, s);
  }
  return [...windows.values()];
}

// Least-squares fit of value over time: the slope in MiB an hour and its
// standard error (NaN where the samples are too few to give one).
function fitPerHour(samples, key) {
  const xs = samples.map((s) => s.t / 3600000);
  const ys = samples.map((s) => s[key]);
  const n = xs.length;
  const mx = xs.reduce((a, b) => a + b, 0) / n;
  const my = ys.reduce((a, b) => a + b, 0) / n;
  let num = 0;
  let den = 0;
  for (let i = 0; i < n; i += 1) {
    num += (xs[i] - mx) * (ys[i] - my);
    den += (xs[i] - mx) ** 2;
  }
  if (n < 2 || !(den > 0)) return { slope: NaN, error: NaN };
  const slope = num / den;
  let residuals = 0;
  for (let i = 0; i < n; i += 1) residuals += (ys[i] - my - slope * (xs[i] - mx)) ** 2;
  return { slope, error: n > 2 ? Math.sqrt(residuals / (n - 2) / den) : NaN };
}

export const slopePerHour = (samples, key) => fitPerHour(samples, key).slope;
export const slopeErrorPerHour = (samples, key) => fitPerHour(samples, key).error;

// The bare window's player: the given streams one after another, each with
// its cover on screen, round and round. After each start it pre-loads the
// neighbours as the page does: the previous stream and the next four in
// muted elements, at most 8 kept, the oldest let go, and an element let go
// used again for the next pre-load. window.__startAt(i) starts stream i at
// once, cutting the one playing short, as the client's new queue does.
const barePlaylist = (items) => `
  const items = ${JSON.stringify(items)};
  const audio = document.getElementById('audio');
  const cover = document.createElement('img');
  cover.width = 56;
  cover.height = 56;
  document.body.append(cover);
  window.__changes = 0;
  let i = 0;
  const warmed = new Map();
  const made = [];
  const idleElement = () => {
    const idle = made.find((element) => !element.getAttribute('src'));
    if (idle) return idle;
    const element = new Audio();
    made.push(element);
    return element;
  };
  const warm = (url) => {
    const kept = warmed.get(url);
    warmed.delete(url);
    if (kept) {
      warmed.set(url, kept);
      return;
    }
    const element = idleElement();
    element.preload = 'auto';
    element.muted = true;
    element.src = url;
    element.load();
    warmed.set(url, element);
    while (warmed.size > 8) {
      const [oldest, old] = warmed.entries().next().value;
      warmed.delete(oldest);
      old.pause();
      old.removeAttribute('src');
      old.load();
    }
  };
  let warmedFor = -1;
  audio.addEventListener('playing', () => {
    if (warmedFor === i) return;
    warmedFor = i;
    const current = i - 1;
    for (const step of [-1, 1, 2, 3, 4]) warm(items[(((current + step) % items.length) + items.length) % items.length].stream);
  });
  const play = () => {
    const item = items[i % items.length];
    i += 1;
    window.__changes += 1;
    cover.src = item.cover;
    audio.src = item.stream;
    audio.play().catch(() => {});
  };
  audio.addEventListener('ended', play);
  audio.addEventListener('error', () => setTimeout(play, 500));
  window.__startAt = (index) => {
    i = index;
    play();
    return true;
  };
  play();
  return true;`;

// What the client's page holds, and how many tracks it has started.
const PAGE_FACTS = `
  return {
    changes: window.__benchChanges ?? 0,
    elements: document.getElementsByTagName('*').length,
    images: document.images.length,
    ...(() => {
      const live = new Map();
      const shown = new Set();
      for (const img of document.images) {
        if (!img.complete || !img.naturalWidth) continue;
        live.set(img.currentSrc, img.naturalWidth * img.naturalHeight * 4);
        if (img.getClientRects().length) shown.add(img.currentSrc);
      }
      let bytes = 0;
      for (const b of live.values()) bytes += b;
      return { pictures: live.size, picturesShown: shown.size, picturesMib: bytes / 1048576 };
    })(),
    media: document.querySelectorAll('audio, video').length,
    playing: !document.getElementById('audio').paused,
    title: document.getElementById('playerTitle')?.textContent ?? '',
  };`;

const COUNT_CHANGES = `
  if (window.__benchChanges === undefined) {
    window.__benchChanges = 0;
    document.getElementById('audio').addEventListener('loadstart', () => { window.__benchChanges += 1; });
  }
  return true;`;

const searchAndPlay = (query, rowIndex) => `
  const input = document.getElementById('searchInput');
  input.value = ${JSON.stringify(query)};
  input.form.requestSubmit();
  const deadline = performance.now() + 20000;
  let rows = [];
  while (performance.now() < deadline) {
    rows = [...document.querySelectorAll('#searchResults .track-row')]
      .filter((r) => r.textContent.includes(${JSON.stringify(query.split(' ').pop())}));
    if (rows.length >= 10) break;
    await new Promise((r) => setTimeout(r, 100));
  }
  if (rows.length === 0) throw new Error('no rows for ' + ${JSON.stringify(query)});
  await new Promise((r) => setTimeout(r, 300));
  const row = rows[${rowIndex} % rows.length];
  row.querySelector('.row-play').click();
  return row.dataset.trackId;`;

const REPEAT_ALL = `
  const button = document.getElementById('repeatButton');
  for (let i = 0; i < 3; i += 1) {
    if (button.classList.contains('active') && !button.classList.contains('repeat-one-active')) return true;
    button.click();
    await new Promise((r) => setTimeout(r, 50));
  }
  return button.classList.contains('active') && !button.classList.contains('repeat-one-active');`;

// A second device of the same account on the cross-device socket.
async function secondDevice(standin, token) {
  const ca = await readFile(standin.caFile);
  const socket = new WebSocket(standin.wsUrl, { ca });
  await new Promise((resolve, reject) => {
    socket.once('open', resolve);
    socket.once('error', reject);
  });
  const id = 'bench-phone';
  socket.on('message', () => {});
  socket.send(JSON.stringify({ type: 'auth', token }));
  socket.send(JSON.stringify({ type: 'music:hello', deviceId: id, deviceName: 'Телефон', deviceType: 'phone', canPlay: true }));
  return {
    transfer(targetDeviceId) {
      socket.send(JSON.stringify({ type: 'music:transfer', deviceId: id, targetDeviceId, autoplay: true }));
    },
    take() {
      this.transfer(id);
    },
    // Playing here: what the account's devices are told is playing.
    play(state) {
      socket.send(JSON.stringify({ type: 'music:state', deviceId: id, claim: true, state: { ...state, active: true } }));
    },
    close() {
      socket.terminate();
    },
  };
}

export async function runLong({ values, config, startBare, windowIdOf, writeSession, xdotoolOn }) {
  const trackCount = Number(values.tracks ?? 240);
  const trackSeconds = Number(values['track-seconds'] ?? TRACK_SECONDS);
  const warmupMinutes = Number(values['warmup-minutes'] ?? 10);
  const phaseMinutes = Number(values['phase-minutes'] ?? 6);
  if (!(trackCount >= QUEUE_LENGTH) || !(warmupMinutes > 0) || !(phaseMinutes > 0) || !(Number.isInteger(trackSeconds) && trackSeconds > 0)) {
    throw new Error(`--tracks must be >= ${QUEUE_LENGTH}, --warmup-minutes and --phase-minutes > 0, --track-seconds a whole number > 0`);
  }
  const collectMode = values.collect ?? 'gc';
  if (!['gc', 'release', 'noncritical', 'code', 'none'].includes(collectMode)) throw new Error('--collect must be gc, release, noncritical, code or none');
  const extensionEnv = { NUVRA_TEST_WEB_EXTENSIONS: config.webExtensions };
  const tracks = dayTracks(trackCount, trackSeconds);
  TRACKS.push(...tracks);
  const artists = [...new Set(tracks.map((t) => t.artist))];

  const standin = await startStandin({ https: true, host: STANDIN_HOST, coverSize: COVER_SIZE });
  const folders = await makeHome('nuvra-listening-long-');
  let client = null;
  let bare = null;
  let tray = null;
  let phone = null;
  const samples = [];
  const phases = [];
  try {
    await writeSession(folders, standin.service.defaultToken);
    client = await launchClient({ home: folders, env: { ...standinClientEnv(standin), ...extensionEnv } });
    await client.waitForPage(30000);
    tray = await startKnownTrayHost(client);
    const tlsDir = path.dirname(standin.caFile);
    bare = await startBare(config.bare, { ...client.env, NUVRA_TEST_CONTROL: '', ...extensionEnv }, { cert: path.join(tlsDir, 'leaf.pem'), host: STANDIN_HOST });
    const xdotool = xdotoolOn(client.display);
    const clientWindow = await windowIdOf(client.display, client.proc.pid);
    const bareWindow = await windowIdOf(client.display, bare.proc.pid);
    await xdotool('windowactivate', '--sync', clientWindow).catch(() => {});
    await waitFor(() => client.evalJs(`document.querySelector('.view.active')?.id === 'view-home'`), { timeout: 30000, message: 'the home view' });

    // The bare window walks all the tracks, artist by artist, and starts the
    // track the client starts whenever the client starts a new queue.
    const coverAddress = (t) => `${standin.origin}/api/cover?url=${encodeURIComponent(t.coverUrl)}`;
    await bare.evalBody(barePlaylist(tracks.map((t) => ({ stream: `${standin.origin}${t.streamUrl}`, cover: coverAddress(t) }))));

    await client.evalBody(COUNT_CHANGES);
    if (!(await client.evalBody(REPEAT_ALL))) throw new Error('repeat "all" could not be set');
    let searches = 0;
    const userId = standin.service.defaultUser?.id ?? 'u-standin';
    const sentQueues = [];
    const followInBare = async (trackId) => {
      const at = tracks.findIndex((t) => wireTrackId(t) === trackId);
      if (at < 0) throw new Error(`the client started ${trackId}, which the bare window does not have`);
      await bare.evalBody(`return window.__startAt(${at});`);
    };
    const newQueue = async () => {
      const query = artists[searches % artists.length];
      const trackId = await client.evalBody(searchAndPlay(query, searches), { timeout: 30000 });
      await followInBare(trackId);
      searches += 1;
      // What the client tells the other devices about this queue is what the
      // second device sends back while the window is hidden.
      const published = await waitFor(() => {
        const state = standin.connect.lastState(userId);
        return state?.trackId === trackId ? structuredClone(state) : null;
      }, { timeout: 20000, message: 'the new queue told to the other devices' }).catch(() => null);
      if (published && !sentQueues.some((q) => q.queue[0]?.trackId === published.queue[0]?.trackId)) sentQueues.push(published);
    };
    await newQueue();
    await waitFor(() => client.evalJs(`!document.getElementById('audio').paused`), { timeout: 20000, message: 'the client playing' });

    phone = await secondDevice(standin, standin.service.defaultToken);
    const clientDeviceId = async () => {
      const ids = await waitFor(() => {
        const list = standin.connect.devices(userId).map((d) => d.id).filter((id) => id !== 'bench-phone');
        return list.length ? list : null;
      }, { timeout: 20000, message: 'the client on the cross-device socket' });
      return ids[0];
    };
    let handoffs = 0;
    const handOff = async () => {
      const target = await clientDeviceId();
      phone.take();
      await sleep(HANDOFF_AWAY_MS);
      phone.transfer(target);
      await waitFor(() => client.evalJs(`!document.getElementById('audio').paused`), { timeout: 20000, message: 'playing again after the hand-back' }).catch(() => {});
      handoffs += 1;
    };
    // A queue searched earlier, played on the second device from its start
    // and sent here: a new queue for a window that cannot be typed into.
    let queuesSent = 0;
    const queueFromPhone = async () => {
      if (!sentQueues.length) throw new Error('no queue was searched before the window was hidden');
      const chosen = sentQueues[queuesSent % sentQueues.length];
      const target = await clientDeviceId();
      phone.take();
      phone.play({ ...chosen, index: 0, ...chosen.queue[0], currentMs: 0, isPlaying: true });
      phone.transfer(target);
      const trackId = chosen.queue[0].trackId;
      await waitFor(() => standin.connect.lastState(userId)?.trackId === trackId && client.evalJs(`!document.getElementById('audio').paused`),
        { timeout: 20000, message: 'the client playing the queue sent to it' });
      await followInBare(trackId);
      queuesSent += 1;
    };

    // A collection in each web process, ended before the second reading.
    const collectNow = async (side) => {
      const ticket = await side.evalBody(`return typeof __nuvraBenchCollect === 'function' ? __nuvraBenchCollect(${JSON.stringify(collectMode)}) : null;`);
      if (ticket === null) throw new Error('the collection extension is not loaded in a web process (is it built?)');
      await waitFor(() => side.evalBody(`return __nuvraBenchCollected() >= ${ticket};`), { timeout: 30000, message: 'a forced collection' });
    };

    const t0 = Date.now();
    const sample = async (phase) => {
      const [c, b] = [await webMemory(client.proc.pid), await webMemory(bare.proc.pid)];
      let collected = {};
      if (collectMode !== 'none') {
        await Promise.all([collectNow(client), collectNow(bare)]);
        const [cg, bg] = [await webMemory(client.proc.pid), await webMemory(bare.proc.pid)];
        collected = { clientGc: cg.privateMib, clientGcRss: cg.rssMib, clientGcAnon: cg.anonMib, bareGc: bg.privateMib, bareGcRss: bg.rssMib, bareGcAnon: bg.anonMib };
      }
      const engineStats = async (side) => {
        const st = await side.evalBody(`if (typeof __nuvraBenchStats !== 'function') return null;
          const s = __nuvraBenchStats();
          return { heap: s.heapSize, extra: s.extraMemorySize, objects: s.objectCount, fast: s.fastMallocCommitted, sys: s.systemMallocInUse };`).catch(() => null);
        return st ? { heap: st.heap / 1048576, extra: st.extra / 1048576, objects: st.objects, fast: st.fast / 1048576, sys: st.sys / 1048576 } : null;
      };
      const [cst, bst] = [await engineStats(client), await engineStats(bare)];
      const page = await client.evalBody(PAGE_FACTS).catch(() => ({}));
      const bareChanges = await bare.evalBody('return window.__changes;').catch(() => 0);
      const s = { phase, t: Date.now() - t0, client: c.privateMib, clientRss: c.rssMib, clientAnon: c.anonMib, bare: b.privateMib, bareRss: b.rssMib, bareAnon: b.anonMib, ...collected, page, bareChanges, searches, queuesSent, handoffs, clientEngine: cst, bareEngine: bst };
      samples.push(s);
      process.stderr.write(`${(s.t / 60000).toFixed(1).padStart(5)} min ${phase.padEnd(9)} private client ${c.privateMib.toFixed(1)} MiB (RSS ${c.rssMib.toFixed(1)}), ` +
        `bare ${b.privateMib.toFixed(1)} MiB (RSS ${b.rssMib.toFixed(1)}); ` +
        `anonymous client ${c.anonMib.toFixed(1)}, bare ${b.anonMib.toFixed(1)} MiB; ` +
        (collectMode === 'none' ? '' : `after ${collectMode}: client ${s.clientGc.toFixed(1)} (anonymous ${s.clientGcAnon.toFixed(1)}), bare ${s.bareGc.toFixed(1)} (anonymous ${s.bareGcAnon.toFixed(1)}) MiB; `) +
        (cst && bst ? `JS heap client ${cst.heap.toFixed(1)} (+${cst.extra.toFixed(1)} outside, ${cst.objects} objects), bare ${bst.heap.toFixed(1)}; ` +
          `engine allocator client ${cst.fast.toFixed(1)}, bare ${bst.fast.toFixed(1)}; system allocator client ${cst.sys.toFixed(1)}, bare ${bst.sys.toFixed(1)} MiB; ` : '') +
        `changes client ${page.changes ?? '?'}, bare ${bareChanges}; ` +
        `page elements ${page.elements ?? '?'}, images ${page.images ?? '?'} (${page.pictures} pictures, ${page.picturesShown} laid out, ${page.picturesMib?.toFixed(1)} MiB decoded), media ${page.media ?? '?'}; searches ${searches}, queues sent ${queuesSent}, hand-offs ${handoffs}\n`);
      return s;
    };

    // One phase of `minutes`, sampled on the way; a hidden window's new
    // queues come from the second device, a shown one's from searches.
    const runPhase = async (name, minutes, { hidden = false } = {}) => {
      const end = Date.now() + minutes * 60000;
      let nextSample = Date.now();
      let nextQueue = Date.now() + NEW_QUEUE_EVERY_MS;
      let nextHandoff = Date.now() + HANDOFF_EVERY_MS / 2;
      const phaseSamples = [];
      while (Date.now() < end) {
        const now = Date.now();
        if (now >= nextSample) {
          phaseSamples.push(await sample(name));
          nextSample += SAMPLE_MS;
        } else if (now >= nextQueue) {
          await (hidden ? queueFromPhone() : newQueue()).catch((e) => process.stderr.write(`new queue: ${e.message}\n`));
          nextQueue += NEW_QUEUE_EVERY_MS;
        } else if (now >= nextHandoff) {
          await handOff().catch((e) => process.stderr.write(`hand-off: ${e.message}\n`));
          nextHandoff += HANDOFF_EVERY_MS;
        } else {
          await sleep(Math.min(1000, end - now));
        }
      }
      phaseSamples.push(await sample(name));
      phases.push({ name, samples: phaseSamples });
    };

    await runPhase('warm-up', warmupMinutes);
    const warm = samples.at(-1);
    await runPhase('visible', phaseMinutes);

    await xdotool('windowminimize', '--sync', clientWindow).catch(() => xdotool('windowminimize', clientWindow));
    await xdotool('windowminimize', '--sync', bareWindow).catch(() => xdotool('windowminimize', bareWindow));
    await runPhase('minimised', phaseMinutes, { hidden: true });
    await xdotool('windowactivate', '--sync', clientWindow).catch(() => {});
    await xdotool('windowactivate', '--sync', bareWindow).catch(() => {});

    await client.requestClose();
    await waitFor(async () => (await client.windowState()).visible === false, { message: 'the client hidden to the tray' });
    await xdotool('windowunmap', '--sync', bareWindow).catch(() => xdotool('windowunmap', bareWindow));
    await runPhase('tray', phaseMinutes, { hidden: true });
    await tray.ok('activate');
    await xdotool('windowmap', '--sync', bareWindow).catch(() => {});
    const last = samples.at(-1);

    const lines = [];
    const row = (key, c, b, diff = null) => lines.push(`${key.padEnd(46)}${fmt(c).padStart(10)}${fmt(b).padStart(10)}${(diff === null ? (b > 0.05 ? (c / b).toFixed(2) : '-') : fmt(diff)).padStart(12)}`);
    lines.push(`listening, long: one run; ${trackCount} tracks of ${trackSeconds} s with ${COVER_SIZE}px covers; warm-up ${warmupMinutes} min, phases of ${phaseMinutes} min; ` +
      `${last.page.changes ?? '?'} track changes in the client, ${last.bareChanges} in the bare window; ${searches} searches, ${queuesSent} queues sent from the second device, ${handoffs} hand-offs`);
    lines.push('');
    lines.push(`${''.padEnd(46)}${'client'.padStart(10)}${'bare'.padStart(10)}${'ratio'.padStart(12)}`);
    row('web private after warm-up (MiB)', warm.client, warm.bare);
    row('web RSS after warm-up (MiB)', warm.clientRss, warm.bareRss);
    row('web private at the end (MiB)', last.client, last.bare);
    row('web RSS at the end (MiB)', last.clientRss, last.bareRss);
    if (collectMode !== 'none') {
      row(`web private after warm-up, after ${collectMode} (MiB)`, warm.clientGc, warm.bareGc);
      row(`web private at the end, after ${collectMode} (MiB)`, last.clientGc, last.bareGc);
      row(`web anonymous after warm-up, after ${collectMode} (MiB)`, warm.clientGcAnon, warm.bareGcAnon);
      row(`web anonymous at the end, after ${collectMode} (MiB)`, last.clientGcAnon, last.bareGcAnon);
    }
    lines.push('');
    lines.push(`${'slope after warm-up (MiB an hour)'.padEnd(46)}${'client'.padStart(10)}${'bare'.padStart(10)}${'client-bare'.padStart(12)}`);
    const figures = { warm, last, phases: {} };
    // The anonymous slopes' standard errors, client, bare and their difference.
    const anonymousErrors = (ps) => {
      const ce = slopeErrorPerHour(ps, 'clientGcAnon');
      const be = slopeErrorPerHour(ps, 'bareGcAnon');
      return { client: ce, bare: be, difference: Math.hypot(ce, be) };
    };
    const errorRow = (e) => row('  its standard error (±)', e.client, e.bare, e.difference);
    for (const { name, samples: ps } of phases.filter((p) => p.name !== 'warm-up')) {
      const c = slopePerHour(ps, 'client');
      const b = slopePerHour(ps, 'bare');
      const cr = slopePerHour(ps, 'clientRss');
      const br = slopePerHour(ps, 'bareRss');
      const cf = slopePerHour(floorOf(ps, 'client'), 'client');
      const bf = slopePerHour(floorOf(ps, 'bare'), 'bare');
      row(`${name}: private`, c, b, c - b);
      row(`${name}: private, floor of each 2 min`, cf, bf, cf - bf);
      row(`${name}: RSS`, cr, br, cr - br);
      figures.phases[name] = { private: { client: c, bare: b }, privateFloor: { client: cf, bare: bf }, rss: { client: cr, bare: br } };
      if (collectMode !== 'none') {
        const cg = slopePerHour(ps, 'clientGc');
        const bg = slopePerHour(ps, 'bareGc');
        row(`${name}: private after ${collectMode}`, cg, bg, cg - bg);
        figures.phases[name].privateCollected = { client: cg, bare: bg };
        const ca = slopePerHour(ps, 'clientGcAnon');
        const ba = slopePerHour(ps, 'bareGcAnon');
        row(`${name}: anonymous after ${collectMode}`, ca, ba, ca - ba);
        const errors = anonymousErrors(ps);
        errorRow(errors);
        figures.phases[name].anonymousCollected = { client: ca, bare: ba, errors };
      }
    }
    const after = samples.filter((s) => s.phase !== 'warm-up');
    const c = slopePerHour(after, 'client');
    const b = slopePerHour(after, 'bare');
    const cf = slopePerHour(floorOf(after, 'client'), 'client');
    const bf = slopePerHour(floorOf(after, 'bare'), 'bare');
    row('all phases: private', c, b, c - b);
    row('all phases: private, floor of each 2 min', cf, bf, cf - bf);
    figures.all = { client: c, bare: b, floorClient: cf, floorBare: bf };
    if (collectMode !== 'none') {
      const cg = slopePerHour(after, 'clientGc');
      const bg = slopePerHour(after, 'bareGc');
      row(`all phases: private after ${collectMode}`, cg, bg, cg - bg);
      const ca = slopePerHour(after, 'clientGcAnon');
      const ba = slopePerHour(after, 'bareGcAnon');
      row(`all phases: anonymous after ${collectMode}`, ca, ba, ca - ba);
      const errors = anonymousErrors(after);
      errorRow(errors);
      Object.assign(figures.all, { collectedClient: cg, collectedBare: bg, anonymousClient: ca, anonymousBare: ba, anonymousErrors: errors });
    }
    console.log(lines.join('\n'));
    if (values.json) console.log(JSON.stringify({ figures, samples }, null, 2));
  } finally {
    phone?.close();
    await tray?.stop().catch(() => {});
    await bare?.kill();
    await client?.kill().catch(() => {});
    await standin.close().catch(() => {});
    await removeHome(folders);
  }
}

const fmt = (x) => (Number.isFinite(x) ? x.toFixed(1) : '-');
