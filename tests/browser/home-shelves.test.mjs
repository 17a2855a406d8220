// The home shelves in Debian's chromium against the stand-in service: the
// listener's own shelves at start, the discovery answer turned into the
// personal shelves, mixes and stations, the release radar, the first load ten
// seconds after start, and the mix button and station cards starting queues.
import { test, before, after } from './limits.mjs';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';
import { installRegistryHandle, appReady } from './registry-handle.mjs';

let h;
before(async () => {
  h = await startHarness();
  await installRegistryHandle(h);
});
after(() => h?.close());

const stream = (source, id) => `/api/stream/${source}/${id}`;
const track = (source, id, artist, title, extra = {}) => ({
  id, source, artist, title, coverUrl: null, duration: '0:05', durationSeconds: 5, album: null, sourceUrl: null,
  streamUrl: stream(source, id), catalogQuery: null, ...extra,
});
const LIBRARY = {
  'nuvramusic.history.v1': JSON.stringify([
    track('hitmos', 'h1', 'Кино', 'Группа крови', { playCount: 2, lastPlayed: 1 }),
    track('hitmos', 'h2', 'Кино', 'Звезда по имени Солнце', { playCount: 1, lastPlayed: 1 }),
    track('hitmos', 'h4', 'Сплин', 'Выхода нет', { playCount: 1, lastPlayed: 1 }),
  ]),
  'nuvramusic.favorites.v1': JSON.stringify([track('hitmos', 'h3', 'Земфира', 'Искала', { savedAt: 1 })]),
};

async function openHome(storage = LIBRARY, options = {}) {
  const page = await h.openPage({ storage, ...options });
  await appReady(page, 'loadRecommendations');
  return page;
}

const visible = (page, id) => page.evaluate((i) => !document.getElementById(i).classList.contains('hidden'), id);
const cardIds = (page, grid) => page.$$eval(`#${grid} .track-card`, (cards) => cards.map((c) => c.dataset.trackId));

test('the listener\'s own shelves show at start; the discovery answer fills the rest', async () => {
  h.standin.log.clear();
  // The page's own first load comes ten seconds after start, which a slow
  // machine can reach before the test loads the shelves itself: the page's
  // time stands still until then.
  const start = new Date('2026-12-01T12:00:00Z').getTime();
  const page = await openHome(LIBRARY, { clock: { time: start, pauseAt: start + 1000 } });
  // Start-up renders the continue-listening shelves from the stored history.
  assert.equal(await visible(page, 'continueSection'), true);
  assert.deepEqual(await cardIds(page, 'continueGrid'), ['hitmos:h1']);
  assert.deepEqual(await cardIds(page, 'recentGrid'), ['hitmos:h2', 'hitmos:h4']);
  assert.equal(h.standin.log.filter('POST api/discovery').length, 0, 'no discovery request before the first load');

  const loaded = await page.evaluate(() => window.__nuvraTest.registry.call('loadRecommendations'));
  assert.equal(loaded, true);
  // The warm-up and the release radar follow at the page's own pace.
  await page.clock.resume();
  const request = h.standin.log.filter('POST api/discovery')[0];
  assert.ok(request.json().artists.includes('Кино'));
  assert.ok(request.json().excludeTracks.includes('кино::группа крови'));

  assert.equal(await page.textContent('#recommendationTitle'), 'Только для тебя');
  assert.match(await page.textContent('#recommendationMeta'), /^На основе: .*Кино/);
  const forYou = await cardIds(page, 'recommendationGrid');
  assert.equal(forYou[0], 'hitmos:h3', 'for you leads with a favourite');
  assert.ok(forYou.some((id) => id.startsWith('catalog:d-')), 'new finds follow');

  assert.equal(await visible(page, 'mixesSection'), true);
  const mixes = await page.$$eval('#mixesGrid .mix-card', (cards) => cards.map((c) => ({
    kicker: c.querySelector('.mix-kicker').textContent,
    title: c.querySelector('strong').textContent,
    cover: c.style.getPropertyValue('--mix-cover'),
  })));
  assert.equal(mixes[0].title, 'Микс энергии');
  assert.ok(mixes.every((m) => m.kicker === 'МИКС'));
  assert.match(mixes[0].cover, /^url\(".+"\)$/);

  assert.equal(await visible(page, 'stationsSection'), true);
  const stations = await page.$$eval('#stationsGrid .mix-card', (cards) => cards.map((c) => [c.querySelector('.mix-kicker').textContent, c.querySelector('strong').textContent]));
  assert.deepEqual(stations[0], ['СТАНЦИЯ', 'NUVRA Flow']);
  assert.ok(stations.length <= 5);

  assert.equal(await visible(page, 'discoverySection'), true);
  assert.equal(await visible(page, 'similarSection'), true);
  assert.equal(await page.textContent('#similarTitle'), 'Похожее по твоему вкусу');

  // The warm-up asks the service for the provider copies only, in one request.
  const warm = await h.standin.log.waitFor('POST api/warm');
  assert.ok(warm.json().tracks.length > 0 && warm.json().tracks.length <= 12);
  assert.ok(warm.json().tracks.every((t) => t.source !== 'catalog'));

  // The release radar replaces its placeholder with the newest albums of the top artists.
  await page.waitForFunction(() => document.getElementById('radarMeta').textContent.includes('Кино'));
  const radar = await cardIds(page, 'radarGrid');
  assert.ok(radar.includes('catalog:kino-b1'), 'the 1989 album, not the 1988 one');
  assert.ok(!radar.includes('catalog:kino-a1'));
  assert.ok(radar.includes('catalog:zem-a1'));
  assert.deepEqual(page.errors, []);
});

test('a guest\'s page asks for recommendations ten seconds after start', async () => {
  const context = await h.browser.newContext({ viewport: { width: 1320, height: 860 } });
  try {
    const page = await context.newPage();
    // Time stands still from the first script on; only the test moves it.
    const start = new Date('2026-12-01T12:00:00Z').getTime();
    await page.clock.install({ time: start });
    await page.clock.pauseAt(start + 1000);
    h.standin.log.clear();
    await page.goto(`${h.origin}/`);
    await appReady(page, 'loadRecommendations');
    await page.clock.runFor(9000);
    assert.equal(h.standin.log.filter('POST api/discovery').length, 0);
    await page.clock.runFor(1500);
    const request = await h.standin.log.waitFor('POST api/discovery');
    assert.deepEqual(request.json().artists, []);
    assert.equal(await page.textContent('#recommendationTitle'), 'Начни с этого');
    assert.equal(await page.textContent('#recommendationMeta'), 'На основе: поп · рок · электроника');
    await page.waitForFunction(() => document.querySelectorAll('#recommendationGrid .track-card').length > 0);
    assert.equal(await page.locator('#recommendationGrid .skeleton-card').count(), 0);
    // Without a top artist of their own a guest gets no similar shelf; the mixes still come.
    assert.equal(await visible(page, 'similarSection'), false);
    assert.equal(await visible(page, 'mixesSection'), true);
    assert.equal(await visible(page, 'continueSection'), false);
  } finally {
    await context.close();
  }
});

test('a load that finds nothing ends its placeholders with the empty note', async () => {
  // A guest with an empty library: the load shows the placeholders, then the
  // discovery request fails and nothing is left to show.
  h.standin.setFault('POST api/discovery', { status: 500, times: 1 });
  try {
    // The page's own first load (ten seconds after start) is held back: the
    // failing answer is this load's.
    const start = new Date('2026-12-01T12:00:00Z').getTime();
    const page = await openHome({}, { clock: { time: start, pauseAt: start + 1000 } });
    const loaded = await page.evaluate(() => window.__nuvraTest.registry.call('loadRecommendations'));
    assert.equal(loaded, false);
    assert.equal(h.standin.log.filter((e) => e.path === 'api/discovery' && e.status === 500).length > 0, true);
    assert.equal(await page.textContent('#recommendationMeta'), 'Музыка пока не найдена');
    assert.equal(await page.locator('#recommendationGrid .skeleton-card').count(), 0);
    assert.equal(await page.textContent('#recommendationGrid .empty-inline'), 'Пока здесь тихо.');
    await page.context().close();
  } finally {
    h.standin.clearFaults();
  }
});

async function waitPlaying(page) {
  await page.waitForFunction(() => {
    const audio = document.getElementById('audio');
    return !audio.paused && audio.currentTime > 0.1;
  }, null, { timeout: 60000 });
}

test('the mix button starts the personal mix as the queue', async () => {
  const page = await openHome();
  await page.click('#playMixButton');
  await waitPlaying(page);
  const facts = await page.evaluate(() => {
    const { state } = window.__nuvraTest;
    return {
      current: state.current.id,
      queue: state.queue.map((t) => t.id),
      recommendations: state.recommendations.map((t) => t.id),
      enabled: !document.getElementById('playMixButton').disabled,
    };
  });
  assert.equal(facts.current, 'h3');
  assert.deepEqual(facts.queue, facts.recommendations);
  assert.equal(facts.enabled, true);
});

test('a station card turns repeat-all off and plays its first track with its genres', async () => {
  const page = await openHome();
  await page.evaluate(() => window.__nuvraTest.registry.call('loadRecommendations'));
  await page.click('#repeatButton');
  assert.equal(await page.evaluate(() => window.__nuvraTest.state.repeat), 'all');
  await page.locator('#stationsGrid .mix-card').first().click();
  await waitPlaying(page);
  const facts = await page.evaluate(() => {
    const { state } = window.__nuvraTest;
    return { repeat: state.repeat, current: state.current.id, stored: localStorage.getItem('nuvramusic.playback.v1') };
  });
  assert.equal(facts.repeat, 'off');
  assert.equal(facts.current, 'h3');
  assert.equal(JSON.parse(facts.stored).repeat, 'off');
  assert.equal(await page.getAttribute('#repeatButton', 'aria-label'), 'Повтор выключен');
});

test('a cover the shelves find for a signed-in favourite is uploaded with the profile', async () => {
  const { service } = h.standin;
  const bare = track('hitmos', 'h3', 'Земфира', 'Искала', { savedAt: 1 });
  service.setProfile(service.defaultUser.id, { favorites: [bare], history: [], preferences: [], queries: [], historyTotal: 0 });
  h.standin.log.clear();
  const page = await h.openPage({ storage: { nuvra_music_token: service.defaultToken } });
  await page.waitForSelector('.profile-chip.signed-in');
  // The shelves' cover lookup and the upload's pause run at the page's pace:
  // the ceiling is for a loaded machine, and the test's own limit bounds it.
  const upload = await h.standin.log.waitFor((e) => e.method === 'PUT' && e.path === 'api/nuvramusic/state', 120000);
  const [favourite] = upload.json().state.favorites;
  assert.equal(favourite.id, 'h3');
  assert.equal(favourite.coverUrl, 'https://cdn.hitmos.me/covers/hitmos-h3.png');
  assert.equal(upload.headers.authorization, `Bearer ${service.defaultToken}`);
  // The next start shows the saved cover without looking it up again.
  h.standin.log.clear();
  await page.reload();
  await page.waitForSelector('.profile-chip.signed-in');
  await h.standin.log.waitFor((e) => e.path === 'api/nuvramusic/state' && e.method === 'GET' && e.status === 200);
  assert.equal(service.profile(service.defaultUser.id).favorites[0].coverUrl, 'https://cdn.hitmos.me/covers/hitmos-h3.png');
  await page.context().close();
});
