// The player bar and the marks of a window that was hidden while the player
// moved on, in the real test client under Xvfb against the stand-in. While
// hidden the page draws nothing of them; shown again, it must show what a
// window that stayed in sight shows for the same end state. Each end state is
// reached twice from the same start, once in sight and once hidden (minimised,
// or closed to a tray host), and the two drawings are compared field by field.
// Queues start from a click in the results before the window goes, or from
// a second device of the same account, which can load one at any time.
import { test, before, after } from './limits.mjs';
import assert from 'node:assert/strict';
import { minimiseWindow, searchArtist, showWindow } from './page-audio.mjs';
import { waitFor } from './harness.mjs';
import { startStandinClient } from './standin-client.mjs';
import { startKnownTrayHost } from './tray-host.mjs';
import { DEFAULT_USER } from '../standin/fixtures.mjs';

const BLOOD = { id: 'hitmos:h1', title: 'Группа крови', artist: 'Кино', seconds: 6 };
const STAR = { id: 'hitmos:h2', title: 'Звезда по имени Солнце', artist: 'Кино', seconds: 5 };
const DAFT = { id: 'hitmos:h5', title: 'One More Time', artist: 'Daft Punk', seconds: 5 };
// A catalogue entry that no search finds a copy of.
const NOWHERE = { id: 'catalog:nowhere-1', title: 'Нигде', artist: 'Никто Неизвестный', seconds: 4 };
const NOT_FOUND = 'Не удалось найти аудиопоток этого трека';
const RECOVERY_FAILED = 'Не удалось обновить ссылку на трек';

let sc;
let client;
let tray;

before(async () => {
  sc = await startStandinClient({ signedIn: true });
  client = sc.client;
  tray = await startKnownTrayHost(client);
  await waitFor(() => sc.standin.connect.devices(DEFAULT_USER.id).some((d) => d.type === 'windows'), {
    timeout: 20000, message: 'the window\'s device on the socket',
  });
  // The artist's songs in the results, so that their rows carry the marks.
  await searchArtist(client, BLOOD.artist);
});

after(async () => {
  await tray?.stop();
  await sc?.close();
});

const HIDE_WAYS = {
  minimised: { hide: () => minimiseWindow(client), show: () => showWindow(client) },
  'closed to the tray': {
    async hide() {
      await client.requestClose();
      await waitFor(() => client.evalJs('document.hidden'), { message: 'the page hidden' });
    },
    async show() {
      await tray.ok('activate');
      await waitFor(() => client.evalJs('!document.hidden'), { message: 'the page shown again' });
    },
  },
};

// A track as the second device sends it.
const wireTrack = (track) => {
  const [source, id] = track.id.split(':');
  return {
    trackId: track.id, title: track.title, artist: track.artist, durationSeconds: track.seconds,
    url: `${sc.standin.origin}/music/api/stream/${source}/${id}`,
  };
};
const load = (state) => sc.standin.connect.send(DEFAULT_USER.id, { type: 'music:load', state: { index: 0, currentMs: 0, isPlaying: true, ...state } });

// From here on the page notes the toasts it shows and its audio element's
// events in window.__run, for the end states' markers.
const RECORD_RUN = `
  window.__stopRun?.();
  const run = { toasts: [], events: [] };
  window.__run = run;
  const toast = document.getElementById('toast');
  const audio = document.getElementById('audio');
  const observer = new MutationObserver(() => {
    if (toast.classList.contains('visible')) run.toasts.push(toast.textContent);
  });
  observer.observe(toast, { attributes: true, attributeFilter: ['class'], childList: true });
  const types = ['playing', 'pause', 'seeked', 'ended', 'error'];
  const note = (event) => run.events.push(event.type);
  for (const type of types) audio.addEventListener(type, note);
  const report = () => {
    run.reported = audio.currentTime;
  };
  audio.addEventListener('timeupdate', report);
  window.__stopRun = () => {
    observer.disconnect();
    for (const type of types) audio.removeEventListener(type, note);
    audio.removeEventListener('timeupdate', report);
  };
  return true;`;
const run = () => client.evalJs("({ ...window.__run, paused: document.getElementById('audio').paused })");

// Every field of the player bar, its slider and the marks that the page
// draws. A position that follows the audio element (where it is, or its last
// report) reads as the element's: two runs stop it at different instants.
const DRAWN = `
  const audio = document.getElementById('audio');
  const seek = document.getElementById('seekBar');
  const player = document.getElementById('player');
  const favorite = document.getElementById('playerFavorite');
  const timeText = (s) => { const w = Math.floor(s); return Math.floor(w / 60) + ':' + String(w % 60).padStart(2, '0'); };
  const shownTime = document.getElementById('currentTime').textContent;
  const followsElement = [audio.currentTime, window.__run?.reported].some((t) => t > 0
    && Math.abs(Number(seek.value) - t) < 0.2 && shownTime === timeText(t));
  return {
    title: document.getElementById('playerTitle').textContent,
    artist: document.getElementById('playerArtist').textContent,
    // The address asked for, which an inline picture makes long: a digest of it.
    cover: [...(document.getElementById('playerCover').dataset.coverSource ?? '')]
      .reduce((h, c) => (Math.imul(h, 31) + c.charCodeAt(0)) | 0, 7),
    looks: ['is-playing', 'is-resolving', 'smart-recommendation'].filter((c) => player.classList.contains(c)),
    playButton: document.getElementById('playButton').getAttribute('aria-label'),
    favorite: [favorite.disabled, favorite.classList.contains('active'), favorite.getAttribute('aria-label')],
    position: followsElement ? "the element's" : [seek.value, shownTime, seek.style.getPropertyValue('--range')],
    length: [seek.max, document.getElementById('totalTime').textContent],
    marked: [...new Set([...document.querySelectorAll('.track-card.playing, .track-row.playing')].map((n) => n.dataset.trackId))].sort(),
  };`;
// The cover as settled: the picture asked for, or the stand-in drawn when
// it cannot be had.
async function drawn() {
  await waitFor(() => client.evalJs(`(() => {
    const cover = document.getElementById('playerCover');
    return cover.getAttribute('src') === cover.dataset.coverSource;
  })()`), { message: 'the cover settled' });
  return client.evalBody(DRAWN);
}

// The end states a player reaches by itself or from another device: `click`
// starts a queue before the window goes, `load` is the queue sent after, and
// `reached` tells from the run's notes (nothing drawn) that the player has
// got there.
const END_STATES = [
  {
    name: 'a song plays, then the queue goes on to an entry no copy is found for',
    load: () => load({ queue: [wireTrack(STAR), wireTrack(NOWHERE)] }),
    reached: (r) => r.events.includes('ended') && r.toasts.includes(NOT_FOUND),
  },
  {
    // The road of a listener: a song clicked in the results, the songs after
    // it, then the endless queue's additions, for none of which a copy is found.
    name: 'the results play out into additions no copy is found for',
    click: () => client.evalBody(`
      const rows = [...document.querySelectorAll('#searchResults .track-row .row-play')];
      rows.at(-2).click();
      return true;`),
    reached: (r) => r.events.filter((e) => e === 'ended').length >= 2 && r.toasts.includes(NOT_FOUND),
  },
  {
    name: 'an entry no copy is found for, at once',
    load: () => load({ queue: [wireTrack(NOWHERE)] }),
    reached: (r) => r.toasts.includes(NOT_FOUND),
  },
  {
    name: 'the last song of the queue ends',
    load: () => load({ queue: [wireTrack(BLOOD), wireTrack(STAR)], index: 1 }),
    reached: (r) => r.events.includes('ended'),
  },
  {
    name: 'a song handed over paused, at its place',
    load: () => load({ queue: [wireTrack(STAR)], currentMs: 2000, isPlaying: false }),
    // The only pause after the jump is the one that leaves the song paused.
    reached: (r) => r.events.includes('seeked') && r.paused,
  },
  {
    name: 'a song whose stream fails, with no other copy',
    fault: ['api/stream/hitmos/h5', { status: 404 }],
    load: () => load({ queue: [wireTrack(DAFT)] }),
    reached: (r) => r.toasts.includes(RECOVERY_FAILED),
  },
];

// The start: the first song playing, drawn in sight. Then, hidden or not,
// the end state; then the drawing, once the window is in sight.
async function reach(end, way) {
  load({ queue: [wireTrack(BLOOD)] });
  let last = null;
  await waitFor(async () => {
    last = await client.evalBody(`
      const audio = document.getElementById('audio');
      return { session: navigator.mediaSession.metadata?.title, paused: audio.paused, time: audio.currentTime,
        bar: document.getElementById('playerTitle').textContent };`);
    return last.session === BLOOD.title && last.bar === BLOOD.title && !last.paused && last.time > 0.3;
  }, { timeout: 30000, message: 'the first song playing' }).catch((e) => {
    throw new Error(`${e.message}: ${JSON.stringify(last)}`);
  });
  const start = await drawn();
  let notes = null;
  try {
    await client.evalBody(RECORD_RUN);
    if (end.click) {
      // A listener's click, seen to start before the window goes.
      await end.click();
      await waitFor(async () => (await run()).events.includes('playing'), { timeout: 30000, message: 'the song clicked playing' });
    }
    await way?.hide();
    if (end.fault) sc.standin.setFault(...end.fault);
    end.load?.();
    await waitFor(async () => {
      notes = await run();
      return end.reached(notes);
    }, { timeout: 40000, message: `${end.name}` }).catch((e) => {
      throw new Error(`${e.message}: ${JSON.stringify(notes)}`);
    });
    assert.equal(await client.evalJs('document.hidden'), Boolean(way), 'hidden all along, or in sight all along');
  } finally {
    sc.standin.clearFaults();
    if (way) await way.show();
  }
  return { start, end: await drawn() };
}

for (const end of END_STATES) {
  test(`shown again after ${end.name}, the window draws what one in sight drew`, async () => {
    try {
      const seen = await reach(end);
      assert.notDeepEqual(seen.end, seen.start, 'the end state is drawn apart from the start');
      for (const [wayName, way] of Object.entries(HIDE_WAYS)) {
        const hidden = await reach(end, way);
        assert.deepEqual(hidden.end, seen.end, `${wayName}: drawn as in sight`);
      }
    } finally {
      await client.evalBody(`window.__stopRun?.(); document.getElementById('audio').pause(); return true;`).catch(() => {});
    }
  });
}
