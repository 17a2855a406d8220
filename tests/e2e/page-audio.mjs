// Audio steps the window tests run inside the page, on the media element's
// own events: a loaded two-core machine may take seconds to refill after a
// seek, and each test's own limit ends a wait that never comes.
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
