// The personal library on the page: a guest's lists in local storage, a
// signed-in account's lists synced with the stand-in service (request log),
// the local mirror, the history echo and paging, and the taste chips.
import { test, before, after, beforeEach } from './limits.mjs';
import assert from 'node:assert/strict';
import { startHarness, waitForToast } from './harness.mjs';
import { installRegistryHandle } from './registry-handle.mjs';

let h;
before(async () => {
  h = await startHarness();
  await installRegistryHandle(h);
});
after(() => h?.close());

const USER_ID = 'u-standin';
const KEYS = {
  favorites: 'nuvramusic.favorites.v1',
  history: 'nuvramusic.history.v1',
  preferences: 'nuvramusic.preferences.v1',
  mirror: `nuvramusic.profile-mirror.v1:${USER_ID}`,
};
const track = (n) => ({
  id: `h${n}`, source: 'hitmos', title: `Song ${n}`, artist: 'Band', duration: '0:04', durationSeconds: 4,
  streamUrl: `/api/stream/hitmos/h${n}`, coverUrl: null,
});
const played = (n, extra = {}) => ({ ...track(n), playCount: 1, lastPlayed: 1_700_000_000_000 + n, ...extra });

beforeEach(() => {
  h.standin.log.clear();
  h.standin.clearFaults();
  h.standin.service.setProfile(USER_ID, { favorites: [], history: [], preferences: [], queries: [], historyTotal: 0 });
});

// The limit only ends a wait that would never end: generous for a loaded machine.
async function until(check, timeoutMs = 60000) {
  const end = Date.now() + timeoutMs;
  while (!check()) {
    if (Date.now() > end) throw new Error('condition not met in time');
    await new Promise((r) => setTimeout(r, 25));
  }
}
// Whether the page has an upload of the library waiting for its pause.
const uploadScheduled = (page) => page.evaluate(() => {
  const timer = window.__nuvraTest.state.profileSaveTimer;
  return timer !== null && timer !== undefined;
});
const stored = (page, key) => page.evaluate((k) => JSON.parse(localStorage.getItem(k) ?? 'null'), key);
const text = (page, selector) => page.textContent(selector);

async function showView(page, name) {
  await page.click(`.top-nav [data-view=${name}]`);
  await page.waitForSelector(`#view-${name}.active`);
}

async function signedIn(storage = {}) {
  const page = await h.openPage({ storage: { nuvra_music_token: h.standin.service.defaultToken, ...storage } });
  await page.waitForSelector('.profile-chip.signed-in');
  await h.standin.log.waitFor((e) => e.path === 'api/nuvramusic/state' && e.method === 'GET' && e.status === 200);
  return page;
}

test('a guest\'s favourite is kept in local storage and never uploaded', async () => {
  const page = await h.openPage({ storage: { [KEYS.history]: JSON.stringify([played(1)]) } });
  assert.equal(await text(page, '#historyCount'), '1 трек');
  await showView(page, 'history');
  await page.click('#historyResults .track-row .favorite-mini');
  await waitForToast(page, 'Добавлено в любимые');
  const favorites = await stored(page, KEYS.favorites);
  assert.equal(favorites.length, 1);
  assert.deepEqual(Object.keys(favorites[0]), ['id', 'source', 'title', 'artist', 'coverUrl', 'duration',
    'durationSeconds', 'album', 'sourceUrl', 'streamUrl', 'catalogQuery', 'savedAt']);
  assert.equal(typeof favorites[0].savedAt, 'number');
  assert.equal(await text(page, '#favoritesCount'), '1 трек');
  assert.ok(await page.$eval('#historyResults .favorite-mini', (b) => b.classList.contains('active')));

  // The same song from another provider is the same favourite: toggling it removes it.
  await showView(page, 'favorites');
  await page.click('#favoriteResults .track-row .favorite-mini');
  await waitForToast(page, 'Удалено из любимых');
  assert.deepEqual(await stored(page, KEYS.favorites), []);
  assert.equal(await text(page, '#favoriteResults'), 'Добавляй треки сердцем — они появятся здесь.');
  assert.equal(await page.isDisabled('#favoritesSmartShuffle'), true);
  // The change is made and stored: an upload would have been scheduled with it.
  assert.equal(await uploadScheduled(page), false);
  assert.equal(h.standin.log.filter('PUT api/nuvramusic/state').length, 0);
  assert.deepEqual(page.errors.map(String), []);
  await page.context().close();
});

test('a signed-in favourite is uploaded with all four lists and mirrored on the next load', async () => {
  h.standin.service.setProfile(USER_ID, { history: [played(2)], preferences: ['Рок'], queries: ['band'] });
  const page = await signedIn();
  assert.equal(await text(page, '#historyCount'), '1 трек');
  await showView(page, 'history');
  await page.click('#historyResults .track-row .favorite-mini');
  const put = await h.standin.log.waitFor('PUT api/nuvramusic/state');
  assert.equal(put.headers.authorization, `Bearer ${h.standin.service.defaultToken}`);
  assert.equal(put.headers['content-type'], 'application/json');
  const body = put.json();
  assert.deepEqual(Object.keys(body.state).sort(), ['favorites', 'history', 'preferences', 'queries']);
  assert.equal(body.state.favorites[0].id, 'h2');
  assert.deepEqual(body.state.preferences, ['Рок']);
  assert.deepEqual(body.state.queries, ['band']);
  assert.equal(h.standin.service.profile(USER_ID).favorites[0].id, 'h2');
  // Written locally at once as well.
  assert.equal((await stored(page, KEYS.favorites))[0].id, 'h2');
  // The mirror holds the account's library as last loaded (no favourite yet).
  const mirror = await stored(page, KEYS.mirror);
  assert.deepEqual(mirror.favorites, []);
  assert.equal(mirror.history[0].id, 'h2');
  assert.equal(mirror.historyTotal, 1);
  assert.equal(h.standin.log.filter('PUT api/nuvramusic/state').length, 1);
  await page.context().close();
});

test('the mirror shows the account\'s library before the service answers', async () => {
  // The service answers only once the mirror has been seen, however slow the machine.
  let answer;
  h.standin.setFault('GET api/nuvramusic/state', { hold: new Promise((resolve) => { answer = resolve; }), times: 1 });
  const mirror = { favorites: [track(3), track(4)], history: [], preferences: ['Джаз'], queries: [], historyTotal: 0 };
  const page = await h.openPage({
    storage: { nuvra_music_token: h.standin.service.defaultToken, [KEYS.mirror]: JSON.stringify(mirror) },
  });
  await page.waitForFunction(() => document.getElementById('favoritesCount').textContent === '2 трека');
  assert.equal(await page.getAttribute('.taste-chip[data-genre="Джаз"]', 'aria-pressed'), 'true');
  // The library warm-up asks for the mirrored tracks.
  const warm = await h.standin.log.waitFor('POST api/warm');
  assert.deepEqual(warm.json().tracks.map((t) => t.id), ['h3', 'h4']);
  // The service's empty profile then replaces it.
  answer();
  await page.waitForFunction(() => document.getElementById('favoritesCount').textContent === '0 треков');
  assert.equal(await page.getAttribute('.taste-chip[data-genre="Джаз"]', 'aria-pressed'), 'false');
  await page.context().close();
});

test('a failed profile load leaves the lists and uploads nothing afterwards', async () => {
  h.standin.setFault('GET api/nuvramusic/state', { status: 500, times: 1 });
  const page = await h.openPage({
    storage: { nuvra_music_token: h.standin.service.defaultToken, [KEYS.history]: JSON.stringify([played(5)]) },
  });
  assert.equal((await waitForToast(page, 'Не удалось загрузить медиатеку аккаунта')).type, 'error');
  await showView(page, 'history');
  await page.click('#historyResults .track-row .favorite-mini');
  await page.waitForFunction((k) => JSON.parse(localStorage.getItem(k) ?? '[]')[0]?.id === 'h5', KEYS.favorites);
  // The change is made and stored: an upload would have been scheduled with it.
  assert.equal(await uploadScheduled(page), false);
  assert.equal(h.standin.log.filter('PUT api/nuvramusic/state').length, 0);
  await page.context().close();
});

test('a failed upload shows its toast; the next change uploads again', async () => {
  h.standin.service.setProfile(USER_ID, { history: [played(6)] });
  const page = await signedIn();
  await showView(page, 'history');
  h.standin.setFault('PUT api/nuvramusic/state', { status: 503, times: 1 });
  await page.click('#historyResults .track-row .favorite-mini');
  await waitForToast(page, 'Не удалось сохранить медиатеку профиля');
  await page.click('#historyResults .track-row .favorite-mini');
  await waitForToast(page, 'Удалено из любимых');
  await until(() => h.standin.log.filter('PUT api/nuvramusic/state').map((e) => e.status).join() === '503,204');
  assert.deepEqual(h.standin.service.profile(USER_ID).favorites, []);
  await page.context().close();
});

test('a signed-in play is recorded on the account and its echo replaces the local record', async () => {
  h.standin.service.setProfile(USER_ID, { history: [played(7, { playCount: 4 }), played(8)], historyTotal: 2 });
  h.standin.setFault('POST api/nuvramusic/history', {
    status: 200, json: { history: { ...played(7), playCount: 42, serviceNote: 'kept' } }, times: 1,
  });
  const page = await signedIn();
  await showView(page, 'history');
  await page.click('#historyResults [data-track-id="hitmos:h7"] .row-play');
  const post = await h.standin.log.waitFor('POST api/nuvramusic/history');
  assert.equal(post.headers.authorization, `Bearer ${h.standin.service.defaultToken}`);
  assert.deepEqual(Object.keys(post.json().track), ['id', 'source', 'title', 'artist', 'coverUrl', 'duration', 'durationSeconds', 'album', 'sourceUrl', 'streamUrl', 'catalogQuery']);
  // Counted locally first (4 + 1) and written to local storage; the echo is not written by itself.
  await page.waitForFunction((k) => JSON.parse(localStorage.getItem(k) || '[]')[0]?.playCount === 5, KEYS.history);
  // The echo has reached the page's own list; only then does the stored copy tell.
  await page.waitForFunction(() => window.__nuvraTest.state.history[0]?.playCount === 42);
  assert.equal((await stored(page, KEYS.history))[0].playCount, 5);

  // The next play writes the history with the service's record of the first.
  await page.click('#historyResults [data-track-id="hitmos:h8"] .row-play');
  await page.waitForFunction((k) => JSON.parse(localStorage.getItem(k) || '[]')[0]?.id === 'h8', KEYS.history);
  const history = await stored(page, KEYS.history);
  assert.deepEqual(history.map((r) => [r.id, r.playCount]), [['h8', 2], ['h7', 42]]);
  assert.equal(history[1].serviceNote, 'kept');
  assert.equal(await text(page, '#historyCount'), '2 трека');
  await page.context().close();
});

test('"Показать ещё" loads the next page of the account\'s history and then hides', async () => {
  const all = Array.from({ length: 150 }, (_, i) => played(100 + i));
  h.standin.service.setProfile(USER_ID, { history: all, historyTotal: 150 });
  // Like the service, every profile load carries the first hundred only, also
  // a reload that a slow machine lets happen before the click.
  h.standin.setFault('GET api/nuvramusic/state', {
    status: 200,
    json: { state: { favorites: [], history: all.slice(0, 100), preferences: [], queries: [] }, historyTotal: 150, userId: USER_ID },
  });
  const page = await signedIn();
  await showView(page, 'history');
  assert.equal(await text(page, '#historySummary'), '150 треков · хранится в профиле');
  assert.equal(await page.isVisible('#historyMore'), true);
  await page.click('#historyMore');
  const get = await h.standin.log.waitFor('GET api/nuvramusic/history');
  assert.deepEqual(get.query, { limit: '100', offset: '100' });
  await page.waitForFunction(() => document.querySelectorAll('#historyResults .track-row').length === 150);
  assert.equal(await page.isVisible('#historyMore'), false);
  await page.context().close();

  // A guest never sees the button.
  const guest = await h.openPage({ storage: { [KEYS.history]: JSON.stringify([played(1)]) } });
  await showView(guest, 'history');
  assert.equal(await guest.isVisible('#historyMore'), false);
  await guest.context().close();
});

test('taste chips: a fifth genre drops the first chosen one', async () => {
  const page = await h.openPage({ storage: { [KEYS.preferences]: JSON.stringify(['Поп', 'Рок', 'Инди', 'Джаз']) } });
  const pressed = () => page.$$eval('.taste-chip[aria-pressed=true]', (n) => n.map((c) => c.dataset.genre));
  assert.deepEqual(await pressed(), ['Поп', 'Рок', 'Инди', 'Джаз']);
  await page.click('.taste-chip[data-genre="Электроника"]');
  assert.deepEqual(await stored(page, KEYS.preferences), ['Рок', 'Инди', 'Джаз', 'Электроника']);
  await page.click('.taste-chip[data-genre="Рок"]');
  assert.deepEqual(await stored(page, KEYS.preferences), ['Инди', 'Джаз', 'Электроника']);
  assert.deepEqual(await pressed(), ['Электроника', 'Инди', 'Джаз']);
  await page.context().close();
});
