// Stream recovery in Debian's chromium against the stand-in service: a track
// whose stream breaks continues with another provider's copy of the song, and
// a song with no other copy ends with the recovery's message.
import { test, before, after, beforeEach } from './limits.mjs';
import assert from 'node:assert/strict';
import { startHarness, pageAtATime, waitForToast } from './harness.mjs';

let h;
// An earlier test's page that still plays or searches would add its requests to a
// later test's counts in the shared log.
let openPage;
before(async () => {
  h = await startHarness();
  openPage = pageAtATime(h);
});
after(() => h?.close());
beforeEach(() => {
  h.standin.clearFaults();
  h.standin.log.clear();
});

async function searchAndPlay(page, query, trackId) {
  await page.fill('#searchInput', query);
  await page.press('#searchInput', 'Enter');
  const row = page.locator(`#searchResults .track-row[data-track-id="${trackId}"]`);
  await row.waitFor();
  await row.locator('.row-play').click();
}

test('a broken stream continues with another provider\'s copy of the song', async () => {
  const page = await openPage({ bridge: {} });
  h.standin.setFault('api/stream/zaycev/z1', { status: 500 });
  await searchAndPlay(page, 'Группа крови', 'zaycev:z1');
  await page.waitForFunction(() => {
    const audio = document.getElementById('audio');
    return !audio.paused && audio.currentTime > 0.1 && audio.src.includes('/api/stream/hitmos/h1');
  });
  const recovery = h.standin.log.filter('api/search');
  assert.equal(recovery.length, 1);
  assert.deepEqual(recovery[0].query, { q: 'Кино Группа крови', limit: '12' });
  assert.equal(await page.textContent('#playerTitle'), 'Группа крови');
  assert.notEqual(await page.textContent('#toast'), 'Не удалось обновить ссылку на трек');
  // The row of the song now names the playing copy.
  const bridgeIds = await page.evaluate(() => window.__nuvraBridgeCalls.filter((c) => c.name === 'resolveStream').map((c) => c.args[0].trackId));
  assert.deepEqual(bridgeIds, ['zaycev:z1', 'hitmos:h1']);
  assert.deepEqual(page.errors, []);
});

test('a song without another copy ends with the recovery message', async () => {
  const page = await openPage();
  h.standin.setFault('api/stream/hitmos/h4', { status: 500 });
  await searchAndPlay(page, 'Сплин', 'hitmos:h4');
  assert.equal((await waitForToast(page, 'Не удалось обновить ссылку на трек')).type, 'error');
  assert.equal(h.standin.log.filter('api/search').length, 1);
  assert.equal(await page.$eval('#audio', (a) => a.paused), true);
});
