// Stream recovery in Debian's chromium against the stand-in service: a track
// whose stream breaks continues with another provider's copy of the song, and
// a song with no other copy ends with the recovery's message.
import { test, before, after, beforeEach } from './limits.mjs';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';

let h;
before(async () => {
  h = await startHarness();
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
  await row.waitFor({ timeout: 8000 });
  await row.locator('.row-play').click();
}

test('a broken stream continues with another provider\'s copy of the song', async () => {
  const page = await h.openPage({ bridge: {} });
  h.standin.setFault('api/stream/zaycev/z1', { status: 500 });
  await searchAndPlay(page, 'Группа крови', 'zaycev:z1');
  await page.waitForFunction(() => {
    const audio = document.getElementById('audio');
    return !audio.paused && audio.currentTime > 0.1 && audio.src.includes('/api/stream/hitmos/h1');
  }, null, { timeout: 10000 });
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
  const page = await h.openPage();
  h.standin.setFault('api/stream/hitmos/h4', { status: 500 });
  await searchAndPlay(page, 'Сплин', 'hitmos:h4');
  await page.waitForFunction(() => document.getElementById('toast').textContent === 'Не удалось обновить ссылку на трек', null, { timeout: 10000 });
  assert.equal(await page.$eval('#toast', (n) => n.classList.contains('error')), true);
  assert.equal(h.standin.log.filter('api/search').length, 1);
  assert.equal(await page.$eval('#audio', (a) => a.paused), true);
});
