// Audio steps the window tests run inside the page, on the media element's
// own events: a loaded two-core machine may take seconds to refill after a
// seek, and each test's own limit ends a wait that never comes.
import { measureTone, waitFor } from './harness.mjs';
import { TEST_LIMIT } from './limits.mjs';

// Page-side source for an evalBody script: `playedOn(a, from)` settles once
// the element has played 0.3 s on from `from`, or stopped by itself (paused
// or ended).
export const PLAYED_ON = `
  const playedOn = (a, from) => new Promise((resolve) => {
    const check = () => {
      if (a.currentTime < from + 0.3 && !a.paused) return;
      for (const type of ['timeupdate', 'pause', 'ended']) a.removeEventListener(type, check);
      resolve();
    };
    for (const type of ['timeupdate', 'pause', 'ended']) a.addEventListener(type, check);
    check();
  });`;

// Page-side source for an evalBody script: every message the toast shows
// from then on, in order, goes to window.__toasts.
export const RECORD_TOASTS = `
  {
    const toast = document.getElementById('toast');
    window.__toasts = [];
    new MutationObserver(() => {
      if (toast.classList.contains('visible')) window.__toasts.push(toast.textContent);
    }).observe(toast, { attributes: true, childList: true, characterData: true, subtree: true });
  }`;

// Plays `src` in a muted audio element of the page (optionally from `at`
// seconds) until 0.3 s have been heard, and reports what the element saw.
export function playInPage(client, src, at = null) {
  return client.evalBody(`
    ${PLAYED_ON}
    const a = new Audio();
    a.muted = true;
    document.body.appendChild(a);
    const result = await new Promise((resolve) => {
      a.addEventListener('error', () => resolve({ error: a.error ? a.error.code : -1 }), { once: true });
      a.addEventListener('loadedmetadata', async () => {
        ${at === null ? '' : `a.currentTime = ${at};
        await new Promise((r) => a.addEventListener('seeked', r, { once: true }));`}
        const start = a.currentTime;
        try { await a.play(); } catch (e) { return resolve({ error: String(e) }); }
        await playedOn(a, start);
        resolve({ duration: a.duration, start, now: a.currentTime, paused: a.paused });
      }, { once: true });
      a.src = ${JSON.stringify(src)};
    });
    a.pause();
    a.removeAttribute('src');
    a.load();
    a.remove();
    return result;`, { timeout: TEST_LIMIT });
}

// What the listener sees of the page's player: its audio element, the bar's
// title and playing look, and the toast on screen. `extra` is page-side source
// for an object of further fields a test reads (it may use `audio`).
export function playerFacts(client, extra = '{}') {
  return client.evalBody(`
    const audio = document.getElementById('audio');
    const toast = document.getElementById('toast');
    return {
      src: audio.currentSrc,
      paused: audio.paused,
      time: audio.currentTime,
      title: document.getElementById('playerTitle').textContent,
      playing: document.getElementById('player').classList.contains('is-playing'),
      toast: toast.classList.contains('visible') ? toast.textContent : '',
      ...(${extra}),
    };`);
}

// Page-side source for an evalBody script: from now on every change of the
// player bar's playing look, as the page makes it, is appended to
// window.__shownPlaying.
export const WATCH_SHOWN_PLAYING = `
  const player = document.getElementById('player');
  window.__shownPlaying = [];
  new MutationObserver(() => {
    const playing = player.classList.contains('is-playing');
    if (window.__shownPlaying.at(-1) !== playing) window.__shownPlaying.push(playing);
  }).observe(player, { attributes: true, attributeFilter: ['class'] });`;

// The client's window minimised, or shown again, and the page told so.
export async function minimiseWindow(client) {
  await client.xdotool('search', '--sync', '--name', '^NUVRA Music$', 'windowminimize', '--sync');
  await waitFor(() => client.evalJs('document.hidden'), { message: 'the page hidden' });
}
export async function showWindow(client) {
  await client.xdotool('search', '--sync', '--name', '^NUVRA Music$', 'windowactivate', '--sync');
  await waitFor(() => client.evalJs('!document.hidden'), { message: 'the page shown again' });
}

// Searches for `artist` as typed into the search box and waits until the
// search has settled: the artist's whole catalogue added to the results and
// the sources answered.
export async function searchArtist(client, artist) {
  await client.evalBody(`
    const input = document.getElementById('searchInput');
    input.focus();
    input.value = ${JSON.stringify(artist)};
    input.dispatchEvent(new Event('input', { bubbles: true }));
    return true;`);
  await waitFor(() => client.evalBody(`
    return document.getElementById('searchSubtitle').textContent === ${JSON.stringify(`Все найденные треки исполнителя ${artist}`)}
      && document.querySelector('#sourceStatus .status-pill.ok') !== null;`), { timeout: 30000, message: 'the search results' });
}

// For a track whose tone steps every `step` seconds: waits until `facts()`
// (playerFacts) shows the element playing well inside one tone, and the track
// `title` when given, then records the test sound server's sink at `rate` for
// a little over a second and measures what came out. The first part of the
// recording is left out: it is what the sink held when the recorder came.
export async function listenInsideTone(client, facts, { step, rate, title = null }) {
  const start = await waitFor(async () => {
    const f = await facts();
    const into = f.time % step;
    return f.playing && !f.paused && (title === null || f.title === title) && into > 0.4 && into < 2 ? f : null;
  }, { timeout: 30000, interval: 50, message: 'the track to play inside one tone' });
  const recording = client.sound.record({ rate });
  try {
    await waitFor(() => recording.seconds >= 1.4, { timeout: 15000, interval: 50, message: 'a recording of the sink' });
  } finally {
    await recording.stop();
  }
  const end = await facts();
  const tone = await measureTone(recording.samples().subarray(Math.round(0.3 * rate)), rate);
  return { ...tone, start, end };
}
