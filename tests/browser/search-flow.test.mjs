// The search view in Debian's chromium against the stand-in service: typing,
// the streamed providers, a newer query overtaking an older stream, a failed
// provider, the plain fallback, and a catalogue result that is resolved to a
// playable copy when clicked.
import { test, before, after, beforeEach } from './limits.mjs';
import assert from 'node:assert/strict';
import { startHarness, pageAtATime } from './harness.mjs';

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

const rowTitles = (page) => page.$$eval('#searchResults .track-row', (rows) => rows.map((row) => ({
  id: row.dataset.trackId,
  title: row.querySelector('.row-copy strong')?.textContent,
})));
const pill = (page) => page.$eval('#sourceStatus', (node) => ({
  text: node.textContent,
  pills: node.querySelectorAll('.status-pill').length,
  className: node.querySelector('.status-pill')?.className,
}));

async function until(condition) {
  while (!condition()) await new Promise((r) => setTimeout(r, 50));
}

async function typeQuery(page, text) {
  await page.fill('#searchInput', text);
}

async function waitDone(page, subtitle) {
  await page.waitForFunction((s) => document.getElementById('searchSubtitle').textContent.startsWith(s), subtitle);
}

test('typing shows ranked results from every provider, one row per song', async () => {
  const page = await openPage();
  await typeQuery(page, 'кино');
  await waitDone(page, 'Все найденные треки исполнителя');
  assert.equal(await page.$eval('[data-view-panel="search"]', (n) => n.classList.contains('active')), true);
  assert.equal(await page.textContent('#searchTitle'), 'Результаты: кино');
  const rows = await rowTitles(page);
  const titles = rows.map((r) => r.title);
  assert.deepEqual([...titles].sort(), ['Группа крови', 'Звезда по имени Солнце', 'Кукушка']);
  // The zaycev copy of "Группа крови" wins the tie over the hitmos one.
  assert.ok(rows.some((r) => r.id === 'zaycev:z1'));
  assert.ok(!rows.some((r) => r.id === 'hitmos:h1'));
  assert.deepEqual(await pill(page), { text: 'Найдено: 3 трека', pills: 1, className: 'status-pill ok' });
  assert.equal(await page.$eval('#searchEmpty', (n) => getComputedStyle(n).display), 'none');
  // One search stream with the query, and the recorded query.
  const streams = h.standin.log.filter('api/search/stream');
  assert.equal(streams.length, 1);
  assert.deepEqual(streams[0].query, { q: 'кино', limit: '30' });
  assert.equal(h.standin.log.filter('api/catalog/collection').length, 1);
  assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('nuvramusic.queries.v1'))), ['кино']);
  assert.deepEqual(page.errors, []);
});

test('a newer query cancels the older stream; its late answers never show', async () => {
  const page = await openPage();
  // The first stream's answer waits until the second query has been sent,
  // however slowly the machine types it.
  let release;
  h.standin.setFault('api/search/stream', { hold: new Promise((r) => { release = r; }), times: 1 });
  await page.evaluate(() => {
    window.__seen = [];
    new MutationObserver(() => {
      for (const row of document.querySelectorAll('#searchResults .track-row')) window.__seen.push(row.dataset.trackId);
    }).observe(document.getElementById('searchResults'), { childList: true, subtree: true });
  });
  await typeQuery(page, 'Кино');
  const first = await h.standin.log.waitFor('api/search/stream');
  await typeQuery(page, 'Земфира');
  await h.standin.log.waitFor((e) => e.path === 'api/search/stream' && e.query.q === 'Земфира');
  release();
  await waitDone(page, 'Все найденные треки исполнителя');
  // The page closed the older stream: none of its answers can come any more.
  await until(() => first.ended !== undefined);
  assert.equal(first.ended, 'cut', 'the older stream was given up');
  const seen = await page.evaluate(() => [...new Set(window.__seen)]);
  assert.deepEqual(seen.sort(), ['downloadmusicvk:v1', 'hitmos:h3']);
  assert.equal(await page.textContent('#searchTitle'), 'Результаты: Земфира');
  assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('nuvramusic.queries.v1'))), ['Кино', 'Земфира']);
  // No plain search was needed: the closed stream did not count as a failure.
  assert.equal(h.standin.log.filter('api/search').length, 0);
});

test('a failed provider still shows the others', async () => {
  const page = await openPage();
  h.standin.setFault('api/search/stream', { failSources: ['hitmos'] });
  await typeQuery(page, 'Земфира');
  await waitDone(page, 'Все найденные треки исполнителя');
  // The artist pages add the hitmos song from the catalogue; the provider
  // results were there before them.
  const rows = await rowTitles(page);
  assert.ok(rows.some((r) => r.id === 'downloadmusicvk:v1'));
  assert.deepEqual((await pill(page)).className, 'status-pill ok');
});

test('every provider failing reads as unavailable', async () => {
  const page = await openPage();
  h.standin.setFault('api/search/stream', { failSources: ['hitmos', 'zaycev', 'downloadmusicvk'] });
  h.standin.setFault('api/catalog/artist', { status: 404 });
  await typeQuery(page, 'Сплин');
  await waitDone(page, 'Ничего не найдено');
  assert.deepEqual(await pill(page), { text: 'Поиск временно недоступен', pills: 1, className: 'status-pill error' });
  assert.equal(await page.$eval('#searchEmpty', (n) => getComputedStyle(n).display), 'flex');
});

test('a stream cut before done hands over to the plain search', async () => {
  const page = await openPage();
  h.standin.setFault('api/search/stream', { closeAfterEvents: 1 });
  // The value is set without an input event, so a slow machine's typing pause
  // cannot start a search of its own before the submit.
  await page.$eval('#searchInput', (n) => { n.value = 'Queen'; });
  await page.press('#searchInput', 'Enter');
  await h.standin.log.waitFor('api/search');
  await page.waitForFunction(() => document.querySelectorAll('#searchResults .track-row').length === 2);
  const plain = h.standin.log.filter('api/search');
  assert.deepEqual(plain[0].query, { q: 'Queen', limit: '20' });
  assert.deepEqual((await rowTitles(page)).map((r) => r.title).sort(), ['Bohemian Rhapsody', "Don't Stop Me Now"]);
  // The submit searched at once: only one stream for the query.
  assert.equal(h.standin.log.filter('api/search/stream').length, 1);
});

test('a one-character query clears the view and sends nothing', async () => {
  const page = await openPage();
  await typeQuery(page, 'Кино');
  await waitDone(page, 'Все найденные треки исполнителя');
  h.standin.log.clear();
  await typeQuery(page, 'К');
  await page.waitForFunction(() => document.getElementById('searchTitle').textContent === 'Найди свой следующий трек');
  assert.equal(await page.$$eval('#searchResults .track-row', (rows) => rows.length), 0);
  assert.equal(await page.textContent('#sourceStatus'), '');
  assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('nuvramusic.queries.v1'))), ['Кино']);
  // A later query submitted at once: a request for the short one would have
  // gone out before this one's.
  await page.$eval('#searchInput', (n) => { n.value = 'Земфира'; });
  await page.press('#searchInput', 'Enter');
  await h.standin.log.waitFor((e) => e.path === 'api/search/stream' && e.query.q === 'Земфира');
  // The earlier search may still be fetching covers or artist pages; nothing
  // may ask for the one-character query itself.
  const asked = (e) => e.path?.startsWith('api/') && Object.values(e.query ?? {}).some((v) => v.trim() === 'К');
  assert.deepEqual(h.standin.log.filter(asked), []);
  assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('nuvramusic.queries.v1'))), ['Кино', 'Земфира']);
});

test('a click on a catalogue result resolves it to a playable copy and plays', async () => {
  const page = await openPage({ bridge: {} });
  // The service's catalogue answers a curated collection of catalogue entries.
  const entry = {
    id: 'cat-kukushka', source: 'catalog', title: 'Кукушка', artist: 'Кино', coverUrl: null, duration: '0:05',
    durationSeconds: 5, album: null, sourceUrl: null, streamUrl: null, catalogQuery: 'Кино Кукушка',
  };
  h.standin.setFault('api/catalog/collection', { status: 200, json: { collection: { title: 'Подборка', subtitle: '', tracks: [entry] } }, times: 1 });
  await typeQuery(page, 'подборка кино');
  await page.waitForFunction(() => document.getElementById('searchTitle').textContent === 'Подборка');
  assert.equal(await page.textContent('#searchSubtitle'), 'Музыкальная коллекция · 1 трек');
  h.standin.log.clear();
  await page.locator('#searchResults .track-row', { hasText: 'Кукушка' }).locator('.row-play').click();
  // The song lasts 5 s and the queue moves on after it: what plays is read
  // when it is seen playing.
  const playing = await (await page.waitForFunction(() => {
    const audio = document.getElementById('audio');
    return !audio.paused && audio.currentTime > 0.1 && { src: audio.src, title: document.getElementById('playerTitle').textContent };
  })).jsonValue();
  assert.match(playing.src, /\/api\/stream\/zaycev\/z2\?/);
  assert.equal(playing.title, 'Кукушка');
  // Only the entry's own query counts: a slow machine may log the typed
  // query's streams after the clear.
  const resolution = h.standin.log.filter('api/search/stream').filter((e) => e.query.q === 'Кино Кукушка');
  assert.equal(resolution.length, 1);
  assert.deepEqual(resolution[0].query, { q: 'Кино Кукушка', limit: '30' });
  const resolved = await page.evaluate(() => window.__nuvraBridgeCalls.filter((c) => c.name === 'resolveStream').map((c) => c.args[0].trackId));
  assert.deepEqual(resolved, ['zaycev:z2']);
  assert.deepEqual(page.errors, []);
});

test('with the service down a search ends as unavailable, also when the upload of the queries fails after it', async () => {
  const { service } = h.standin;
  const page = await openPage({ storage: { nuvra_music_token: service.defaultToken } });
  await page.waitForSelector('.profile-chip.signed-in');
  // Everything the search and the profile upload ask for goes unanswered.
  for (const route of ['api/search/stream', 'api/search', 'api/catalog/*', 'PUT api/nuvramusic/state']) {
    h.standin.setFault(route, { close: true });
  }
  await page.fill('#searchInput', 'кино');
  await page.press('#searchInput', 'Enter');
  // Both have failed: the search with its message, and the upload of the
  // recorded query with its own (whichever came last stays on screen).
  await page.waitForFunction(() => ['Поиск временно недоступен', 'Не удалось сохранить медиатеку профиля']
    .every((message) => window.__nuvraToasts.some((toast) => toast.text === message)));
  const shown = await pill(page);
  assert.equal(shown.text, 'Поиск временно недоступен');
  assert.equal(shown.pills, 1);
  assert.match(shown.className, /\berror\b/);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});
