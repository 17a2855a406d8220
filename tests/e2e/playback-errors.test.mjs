// The playback engine's message for a start the audio element refuses, in
// the real window: WebKit's media stack, not chromium's, turns the broken
// stream down, and the page says so and goes on with another copy.
import { test } from './limits.mjs';
import assert from 'node:assert/strict';
import { waitFor } from './harness.mjs';
import { startStandinClient } from './standin-client.mjs';

const START_FAILED = 'Поток недоступен — пробую обновить ссылку';

const refusals = [
  { name: 'a server error', fault: { status: 500 } },
  { name: 'bytes that are no audio', fault: { status: 200, headers: { 'content-type': 'audio/mpeg' }, body: 'not audio at all' } },
];

for (const { name, fault } of refusals) {
  test(`a start the window's audio element refuses (${name}) says so and goes on with another copy`, async () => {
    const sc = await startStandinClient({ standin: { faults: [['api/stream/zaycev/z1', fault]] } });
    try {
      const { client } = sc;
      // Every toast from here on, however briefly it shows.
      await client.evalBody(`
        window.__toasts = [];
        const toast = document.getElementById('toast');
        new MutationObserver(() => window.__toasts.push({ text: toast.textContent, type: toast.className }))
          .observe(toast, { childList: true });
        const input = document.getElementById('searchInput');
        input.value = 'Группа крови';
        input.form.requestSubmit();
        return true;`);
      await waitFor(() => client.evalBody(`
        const play = document.querySelector('#searchResults .track-row[data-track-id="zaycev:z1"] .row-play');
        if (!play) return false;
        play.click();
        return true;`), { timeout: 30000, message: 'the row of the song' });
      const shown = await waitFor(async () => {
        const toasts = await client.evalJs('window.__toasts');
        return toasts.length ? toasts : null;
      }, { timeout: 60000, message: 'a message about the refused start' });
      assert.deepEqual(shown[0], { text: START_FAILED, type: 'toast visible error' });
      await waitFor(() => client.evalBody(`
        const audio = document.getElementById('audio');
        return !audio.paused && audio.currentTime > 0.1 && document.getElementById('playerTitle').textContent === 'Группа крови';`), { timeout: 60000, message: 'another copy of the song to play' });
      assert.deepEqual((await client.evalJs('window.__toasts')).map((t) => t.text), [START_FAILED]);
      assert.ok(sc.standin.log.filter('api/search').length >= 1, 'the recovery looked for another copy');
    } finally {
      await sc.close();
    }
  });
}
