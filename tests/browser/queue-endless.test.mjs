// Endless and smart queues in Debian's chromium against the stand-in's
// discovery endpoint: a short list grows by new artists after it starts, and
// the favourites' smart-shuffle button mixes recommendations into them.
import { test, before, after } from './limits.mjs';
import assert from 'node:assert/strict';
import { startHarness, waitForToast } from './harness.mjs';
import { installRegistryHandle, appReady } from './registry-handle.mjs';

let h;
before(async () => {
  h = await startHarness();
  await installRegistryHandle(h);
});
after(() => h?.close());

const track = (source, id, artist, title) => ({
  id, source, artist, title, coverUrl: null, duration: '0:05', durationSeconds: 5, album: null, sourceUrl: null,
  streamUrl: `/api/stream/${source}/${id}`, catalogQuery: null,
});
const FAVORITES = [
  track('hitmos', 'h1', 'Кино', 'Группа крови'),
  track('hitmos', 'h3', 'Земфира', 'Искала'),
  track('hitmos', 'h4', 'Сплин', 'Выхода нет'),
];

// The stand-in's log is shared: an earlier test's page that still plays would
// ask for more tracks during a later test, so only one page lives at a time.
let current = null;
async function open(storage = {}) {
  await current?.context().close();
  const page = await h.openPage({ storage });
  current = page;
  await appReady(page, 'extendContinuousQueue');
  return page;
}

// The home shelves' first load (ten seconds after start, which a slow
// machine reaches during a test) asks the discovery endpoint too: it stands still.
const holdHomeShelves = (page) => page.evaluate(() => window.__nuvraTest.registry.provide({ loadRecommendations: async () => false }));

test('a short list keeps growing with new artists in the genres of the station that started it', async () => {
  const page = await open();
  await holdHomeShelves(page);
  h.standin.log.clear();
  await page.evaluate((list) => {
    window.__nuvraTest.registry.call('playTrack', list[0], list.slice(0, 2), { discoveryGenres: ['рок'] });
  }, FAVORITES);
  const request = await h.standin.log.waitFor('POST api/discovery', 10000);
  const body = request.json();
  assert.deepEqual(body.genres, ['рок']);
  assert.deepEqual(body.artists, ['Кино', 'Земфира']);
  assert.equal(body.page, 0);
  assert.ok(body.excludeTracks.includes('кино::группа крови'));
  await page.waitForFunction(() => window.__nuvraTest.state.queue.length > 2);
  const queue = await page.evaluate(() => window.__nuvraTest.state.queue.map((t) => ({ id: t.id, smart: Boolean(t.smartRecommendation) })));
  assert.deepEqual(queue.slice(0, 2).map((t) => t.id), ['h1', 'h3']);
  // The stand-in answers the asked genre first: its artists lead the additions.
  assert.deepEqual(queue.slice(2, 4).map((t) => t.id), ['d-8', 'd-9']);
  assert.ok(queue.every((t) => !t.smart));
  assert.deepEqual(page.errors, []);
});

test('the favourites\' smart-shuffle button plays them with new artists mixed in, and turns it off again', async () => {
  const page = await open({ 'nuvramusic.favorites.v1': JSON.stringify(FAVORITES) });
  // Only the smart shuffle's own insertions: the endless queue stands still.
  await page.evaluate(() => window.__nuvraTest.registry.provide({
    extendContinuousQueue: async () => false,
    scheduleContinuousQueueExpansion: () => {},
  }));
  await page.click('.library-item[data-view="favorites"]');
  await page.click('#favoritesSmartShuffle');
  await waitForToast(page, 'Рекомендации добавлены в очередь');
  const facts = await page.evaluate(() => {
    const { state } = window.__nuvraTest;
    return {
      mode: state.shuffleMode,
      key: state.smartCollectionKey,
      queue: state.queue.map((t) => ({ id: t.id, smart: Boolean(t.smartRecommendation) })),
      button: document.getElementById('favoritesSmartShuffle').getAttribute('aria-pressed'),
      shuffle: document.getElementById('shuffleButton').className,
    };
  });
  assert.equal(facts.mode, 'smart');
  assert.equal(facts.key, 'favorites');
  assert.equal(facts.button, 'true');
  assert.match(facts.shuffle, /smart-active/);
  const own = facts.queue.filter((t) => !t.smart).map((t) => t.id).sort();
  assert.deepEqual(own, ['h1', 'h3', 'h4']);
  assert.equal(facts.queue.filter((t) => t.smart).length, 1, 'one insertion after the third own track');
  assert.equal(facts.queue[3].smart, true);

  await page.click('#favoritesSmartShuffle');
  await page.waitForFunction(() => window.__nuvraTest.state.shuffleMode === 'off');
  const after = await page.evaluate(() => ({
    queue: window.__nuvraTest.state.queue.map((t) => t.id),
    button: document.getElementById('favoritesSmartShuffle').getAttribute('aria-pressed'),
  }));
  assert.equal(after.button, 'false');
  assert.deepEqual(after.queue.slice(0, 3), ['h1', 'h3', 'h4'], 'the favourites in their own order');
  assert.deepEqual(page.errors, []);
});

test('with repeat "all" a short list wraps at its end and never grows', async () => {
  const page = await open();
  await holdHomeShelves(page);
  await page.click('#repeatButton');
  assert.equal(await page.evaluate(() => window.__nuvraTest.state.repeat), 'all');
  h.standin.log.clear();
  // The list's last track: at its end the queue goes back to its first.
  await page.evaluate((list) => {
    window.__nuvraTest.registry.call('playTrack', list[2], list);
  }, FAVORITES);
  await page.waitForFunction(() => {
    const audio = document.getElementById('audio');
    return window.__nuvraTest.state.current?.id === 'h4' && !audio.paused && audio.currentTime > 0.3;
  });
  await page.evaluate(() => {
    const audio = document.getElementById('audio');
    audio.currentTime = Math.max(0, audio.duration - 0.2);
  });
  await page.waitForFunction(() => {
    const audio = document.getElementById('audio');
    return window.__nuvraTest.state.current?.id === 'h1' && !audio.paused && audio.currentTime > 0.3;
  });
  const queue = await page.evaluate(() => window.__nuvraTest.state.queue.map((t) => t.id));
  assert.deepEqual(queue, ['h1', 'h3', 'h4']);
  assert.equal(h.standin.log.filter('POST api/discovery').length, 0, 'no request for more tracks');
  assert.deepEqual(page.errors, []);
});
