// A favourite catalogue entry (a song without a stream of its own) becomes its
// playable copy once playback has resolved it: by a click on its row, and by
// the neighbour pre-load of the queue. The copy that the search finds may name
// the song a little differently ("Группа крови" for "Группа крови (1988)"), so
// the favourite is found by the requested entry, not by the copy.
import { test, before, after } from './limits.mjs';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(() => h?.close());

const FAVORITES = 'nuvramusic.favorites.v1';

const catalogEntry = (id, title, query, savedAt) => ({
  id, source: 'catalog', title, artist: 'Кино', coverUrl: null, duration: '0:05', durationSeconds: 5,
  album: null, sourceUrl: null, streamUrl: null, catalogQuery: query, savedAt,
});
// The stand-in's search finds "Группа крови" (hitmos:h1, zaycev:z1) and
// "Звезда по имени Солнце" (hitmos:h2) for these queries.
const BLOOD = catalogEntry('fav-blood', 'Группа крови (1988)', 'Кино Группа крови', 1_700_000_000_001);
const STAR = catalogEntry('fav-star', 'Звезда по имени Солнце (Live)', 'Кино Звезда по имени Солнце', 1_700_000_000_002);

const storedFavorites = (page) => page.evaluate((k) => JSON.parse(localStorage.getItem(k) ?? 'null'), FAVORITES);

test('a played favourite and its pre-loaded neighbour are replaced by their playable copies', async () => {
  const page = await h.openPage({ storage: { [FAVORITES]: JSON.stringify([BLOOD, STAR]) } });
  await page.click('.top-nav [data-view=favorites]');
  await page.waitForSelector('#view-favorites.active');
  await page.click(`#favoriteResults .track-row[data-track-id="catalog:${BLOOD.id}"] .row-play`);

  // The clicked entry is hydrated by the play request, its neighbour by the pre-load.
  await page.waitForFunction((k) => {
    const list = JSON.parse(localStorage.getItem(k) ?? '[]');
    return list.length === 2 && list.every((f) => f.source !== 'catalog');
  }, FAVORITES, { timeout: 20000 });
  const [blood, star] = await storedFavorites(page);

  assert.ok(['hitmos:h1', 'zaycev:z1'].includes(`${blood.source}:${blood.id}`), JSON.stringify(blood));
  assert.equal(blood.title, 'Группа крови');
  assert.equal(blood.streamUrl, `/api/stream/${blood.source}/${blood.id}`);
  assert.equal(blood.savedAt, BLOOD.savedAt, 'the time of adding stays');

  assert.equal(`${star.source}:${star.id}`, 'hitmos:h2', JSON.stringify(star));
  assert.equal(star.title, 'Звезда по имени Солнце');
  assert.equal(star.savedAt, STAR.savedAt);

  // The favourite is the copy now: the player bar's heart shows it as one.
  await page.waitForFunction(() => document.getElementById('playerTitle').textContent === 'Группа крови');
  assert.equal(await page.getAttribute('#playerFavorite', 'aria-label'), 'Удалить из любимых');
  assert.deepEqual(page.errors.map(String), []);
  await page.context().close();
});
