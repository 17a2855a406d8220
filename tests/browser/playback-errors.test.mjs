// The playback engine's own failure messages in Debian's chromium, in the
// desktop-host mode: a start the audio element refuses says so and looks for
// a fresh copy; a request to go on with a track that has nothing to go on
// with says it cannot continue, stays paused and looks for nothing.
import { test, before, after, beforeEach } from './limits.mjs';
import assert from 'node:assert/strict';
import { startHarness, waitForToast, pageAtATime } from './harness.mjs';
import { installRegistryHandle, appReady } from './registry-handle.mjs';

let h;
// An earlier test's page that still plays or searches would add its requests to a
// later test's counts in the shared log.
let openPage;
before(async () => {
  h = await startHarness();
  openPage = pageAtATime(h);
  await installRegistryHandle(h);
});
after(() => h?.close());
beforeEach(() => {
  h.standin.clearFaults();
  h.standin.log.clear();
});

const START_FAILED = 'Поток недоступен — пробую обновить ссылку';
const RESUME_FAILED = 'Не удалось продолжить воспроизведение';

async function playFromSearch(page, query, trackId) {
  await page.fill('#searchInput', query);
  await page.press('#searchInput', 'Enter');
  const row = page.locator(`#searchResults .track-row[data-track-id="${trackId}"]`);
  await row.waitFor();
  await row.locator('.row-play').click();
}

const toasts = (page) => page.evaluate(() => window.__nuvraToasts);

// Stream answers the audio element cannot play: a server error, and bytes
// that are no audio at all.
const refusals = [
  { name: 'a server error', fault: { status: 500 } },
  { name: 'bytes that are no audio', fault: { status: 200, headers: { 'content-type': 'audio/mpeg' }, body: 'not audio at all' } },
];

for (const { name, fault } of refusals) {
  test(`a start the audio element refuses (${name}) says so and goes on with another copy`, async () => {
    const page = await openPage({ bridge: {} });
    await appReady(page);
    h.standin.setFault('api/stream/zaycev/z1', fault);
    await playFromSearch(page, 'Группа крови', 'zaycev:z1');
    assert.equal((await waitForToast(page, START_FAILED)).type, 'error');
    // The recovery found the other provider's copy of the song.
    await page.waitForFunction(() => {
      const audio = document.getElementById('audio');
      return !audio.paused && audio.currentTime > 0.1 && audio.src.includes('/api/stream/hitmos/h1');
    });
    assert.equal(await page.textContent('#playerTitle'), 'Группа крови');
    assert.deepEqual((await toasts(page)).map((t) => t.text), [START_FAILED], 'the one message of the refused start');
    assert.deepEqual(page.errors, []);
  });
}

test('asking again for a track whose address was refused says it cannot continue and looks for nothing', async () => {
  const page = await openPage({ bridge: {} });
  await appReady(page);
  const refused = { id: 'bad', source: 'hitmos', title: 'Чужой', artist: 'X', streamUrl: 'https://evil.example/api/stream/hitmos/bad' };
  await page.evaluate((t) => window.__nuvraTest.registry.call('playTrack', t), refused);
  await waitForToast(page, 'Поток этого трека недоступен');
  assert.equal(await page.evaluate(() => window.__nuvraTest.state.current?.id), 'bad');
  const sequence = await page.evaluate(() => window.__nuvraTest.state.recoverySequence);

  // The same track again is a request to go on with it: there is nothing to go on with.
  await page.evaluate((t) => window.__nuvraTest.registry.call('playTrack', t), refused);
  assert.equal((await waitForToast(page, RESUME_FAILED)).type, 'error');
  const after = await page.evaluate(() => ({
    paused: document.getElementById('audio').paused,
    src: document.getElementById('audio').hasAttribute('src'),
    current: window.__nuvraTest.state.current?.id,
    recovering: window.__nuvraTest.state.recovering,
    recoverySequence: window.__nuvraTest.state.recoverySequence,
    playing: document.getElementById('player').classList.contains('is-playing'),
  }));
  assert.deepEqual(after, { paused: true, src: false, current: 'bad', recovering: false, recoverySequence: sequence, playing: false });
  assert.equal(h.standin.log.filter('api/search').length, 0, 'no search for another copy');
  const bridge = await page.evaluate(() => window.__nuvraBridgeCalls.filter((c) => c.name === 'resolveStream').length);
  assert.equal(bridge, 0, 'the refused address never reaches the bridge');
  assert.deepEqual(page.errors, []);
});

test('a resume the audio element refuses says it cannot continue and leaves the track paused', async () => {
  const page = await openPage({ bridge: {} });
  await appReady(page);
  await playFromSearch(page, 'Звезда по имени Солнце', 'hitmos:h2');
  await page.waitForFunction(() => {
    const audio = document.getElementById('audio');
    return !audio.paused && audio.currentTime > 0.1;
  });
  await page.click('#playButton');
  await page.waitForFunction(() => document.getElementById('audio').paused);
  // The browser turns the next start down, as it does a start its autoplay
  // policy refuses.
  await page.evaluate(() => {
    const audio = document.getElementById('audio');
    audio.play = () => Promise.reject(new DOMException('play() is not allowed now', 'NotAllowedError'));
  });
  const searches = h.standin.log.filter('api/search').length;
  await page.locator('#searchResults .track-row[data-track-id="hitmos:h2"] .row-play').click();
  assert.equal((await waitForToast(page, RESUME_FAILED)).type, 'error');
  const after = await page.evaluate(() => ({
    paused: document.getElementById('audio').paused,
    current: window.__nuvraTest.state.current?.id,
    recovering: window.__nuvraTest.state.recovering,
    playLabel: document.getElementById('playButton').getAttribute('aria-label'),
  }));
  assert.deepEqual(after, { paused: true, current: 'h2', recovering: false, playLabel: 'Воспроизвести' });
  assert.equal(h.standin.log.filter('api/search').length, searches, 'no search for another copy');
  assert.deepEqual(page.errors, []);
});
