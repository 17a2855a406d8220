// The playback road in Debian's chromium against the stand-in service: track
// rows and cards, the artist and album views, the engine's sequence guards,
// the queue ends, and the desktop bridge's stream hand-off.
//
// The page is the real application bundle plus a handle (window.__nuvraTest)
// on the shell registry and the state, so a test can call the operations that
// other parts of the player (search, home shelves) would call, and can answer
// catalogue resolutions itself, in the order it chooses.
import { test, before, after } from './limits.mjs';
import assert from 'node:assert/strict';
import { startHarness, waitForToast, pageAtATime } from './harness.mjs';
import { installRegistryHandle } from './registry-handle.mjs';

let h;
before(async () => {
  h = await startHarness();
  await installRegistryHandle(h);
  openPage = pageAtATime(h);
});
after(() => h?.close());

const KINO = 'Кино';

// A desktop bridge whose stream answers the test can hold back.
const heldBridgeScript = (origin) => `(() => {
  window.__nuvraBridgeCalls = [];
  window.__heldStreams = [];
  window.NUVRAMusicDesktop = Object.freeze({
    apiRoot: ${JSON.stringify(`${origin}/`)},
    savedToken: '',
    async setSessionToken() { return null; },
    resolveStream(track) {
      // Whether the previous song was still sounding (fading out) when asked.
      const sounding = !document.getElementById('audio')?.paused;
      window.__nuvraBridgeCalls.push({ name: 'resolveStream', args: [track], sounding });
      return new Promise((resolve) => {
        if (window.__holdStreams) window.__heldStreams.push(() => resolve(track.url));
        else resolve(track.url);
      });
    },
    async warmTrack(track) { window.__nuvraBridgeCalls.push({ name: 'warmTrack', args: [track] }); return null; },
  });
})();`;

// An earlier test's page would move on to its next song and ask for streams
// and covers during a later test.
let openPage;
async function openPlayer({ holdableBridge = false } = {}) {
  const rejections = `window.__rejections = []; window.addEventListener('unhandledrejection', (e) => window.__rejections.push(String(e.reason)));`;
  const page = await openPage({
    bridge: holdableBridge ? null : {},
    initScripts: holdableBridge ? [heldBridgeScript(h.origin), rejections] : [rejections],
  });
  await page.waitForFunction(() => window.__nuvraTest?.registry.has('playTrack'));
  // Catalogue resolutions wait for the test to answer them.
  await page.evaluate(() => {
    window.__resolutions = [];
    window.__nuvraTest.registry.provide({
      resolveCatalogTrack(track) {
        if (track.streamUrl && track.source !== 'catalog') return Promise.resolve(track);
        return new Promise((resolve, reject) => window.__resolutions.push({ title: track.title, resolve, reject }));
      },
    });
    // The engine alone: the endless queue and the home shelves stand still.
    window.__nuvraTest.registry.provide({
      extendContinuousQueue: async () => false,
      scheduleContinuousQueueExpansion: () => {},
      enrichSmartQueue: async () => {},
      loadRecommendations: async () => false,
      renderContinueListening: () => {},
    });
    window.__nuvraTest.registry.registerView('home', { render: () => {} });
    window.__plays = 0;
    document.getElementById('audio').addEventListener('play', () => {
      window.__plays += 1;
    });
  });
  return page;
}

// Answers the n-th pending resolution with the stand-in's copy of (artist, title),
// with null, or with a failure.
async function answerResolution(page, index, answer) {
  await page.waitForFunction((n) => window.__resolutions.length > n, index);
  await page.evaluate(async ({ n, answer: a }) => {
    const pending = window.__resolutions[n];
    if (a === 'fail') return pending.reject(new Error('Track search failed'));
    if (a === null) return pending.resolve(null);
    const response = await fetch(`/api/search?q=${encodeURIComponent(`${a.artist} ${a.title}`)}&limit=30`);
    const { items } = await response.json();
    return pending.resolve(items.find((t) => t.source === a.source && t.title === a.title) ?? null);
  }, { n: index, answer });
}

async function openArtist(page, name) {
  await page.evaluate((n) => window.__nuvraTest.registry.call('openArtist', n), name);
  await page.waitForFunction(() => document.querySelector('#artistTracks .track-row, #artistTracks .empty-inline:not(:empty)')
    && document.getElementById('artistMeta').textContent !== 'Загружаем дискографию…');
}

const rowPlay = (page, title) => page.locator('#artistTracks .track-row', { hasText: title }).locator('.row-play');

async function waitPlaying(page, title) {
  await page.waitForFunction((t) => {
    const audio = document.getElementById('audio');
    return !audio.paused && audio.currentTime > 0.15 && window.__nuvraTest.state.current?.title === t;
  }, title);
}

const facts = (page) => page.evaluate(() => {
  const audio = document.getElementById('audio');
  const { state } = window.__nuvraTest;
  return {
    src: audio.currentSrc,
    paused: audio.paused,
    time: audio.currentTime,
    volume: audio.volume,
    current: state.current ? `${state.current.source}:${state.current.id}` : null,
    queue: state.queue.map((t) => `${t.source}:${t.id}`),
    queueIndex: state.queueIndex,
    title: document.getElementById('playerTitle').textContent,
    playerClass: document.getElementById('player').className,
    playLabel: document.getElementById('playButton').getAttribute('aria-label'),
    toast: document.getElementById('toast').textContent,
    toastClass: document.getElementById('toast').className,
    plays: window.__plays,
    bridge: window.__nuvraBridgeCalls.map((c) => ({ name: c.name, trackId: c.args[0]?.trackId, url: c.args[0]?.url })),
    rejections: window.__rejections,
  };
});

const streamOf = (id, source, title, artist) =>
  `${h.origin}/api/stream/${source}/${id}?title=${encodeURIComponent(title)}&artist=${encodeURIComponent(artist)}`;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

test('a click on a row plays its stream through the desktop bridge, with seeking, pause and resume', async () => {
  const page = await openPlayer();
  await openArtist(page, KINO);
  assert.equal(await page.locator('#artistTracks .track-row').count(), 4);
  assert.equal(await page.textContent('#artistMeta'), '2 альбомов · 4 трека');
  await rowPlay(page, 'Кукушка').click();
  await waitPlaying(page, 'Кукушка');
  const want = streamOf('z2', 'zaycev', 'Кукушка', KINO);
  let f = await facts(page);
  assert.equal(f.src, want);
  assert.equal(f.title, 'Кукушка');
  assert.match(f.playerClass, /is-playing/);
  assert.equal(f.playLabel, 'Пауза');
  assert.deepEqual(f.bridge.map((c) => c.name), ['resolveStream', 'warmTrack']);
  assert.ok(f.bridge.every((c) => c.trackId === 'zaycev:z2' && c.url === want));
  assert.deepEqual(await page.locator('#artistTracks .track-row.playing').allTextContents().then((t) => t.length), 1);
  const entry = await h.standin.log.waitFor((e) => e.kind === 'http' && e.path === 'api/stream/zaycev/z2');
  assert.equal(entry.query.title, 'Кукушка');
  const session = await page.evaluate(() => {
    const m = navigator.mediaSession.metadata;
    return m && { title: m.title, artist: m.artist, artwork: m.artwork.map((a) => a.src) };
  });
  assert.deepEqual(session, {
    title: 'Кукушка',
    artist: KINO,
    artwork: [`${h.origin}/api/cover?url=${encodeURIComponent('https://st.zaycev.net/covers/zaycev-z2.png')}`],
  });

  // The fade-in reaches the level's square (0.35 → 0.1225).
  await page.waitForFunction(() => Math.abs(document.getElementById('audio').volume - 0.1225) < 1e-6);

  // The song lasts 5 s: on repeat "one" it is still the one playing however
  // slowly the machine goes through the steps below.
  await page.evaluate(() => window.__nuvraTest.registry.call('setPlaybackMode', { shuffleMode: 'off', repeat: 'one' }));
  // Seeking within the stand-in's stream.
  const sought = await page.evaluate(() => new Promise((resolve) => {
    const audio = document.getElementById('audio');
    audio.addEventListener('seeked', () => resolve(audio.currentTime), { once: true });
    audio.currentTime = 3;
  }));
  assert.ok(sought >= 3, `position ${sought}`);
  f = await facts(page);
  assert.equal(f.paused, false);

  // The play button pauses with a fade and resumes; a click on the row toggles too.
  await page.click('#playButton');
  await page.waitForFunction(() => document.getElementById('audio').paused);
  f = await facts(page);
  assert.equal(f.playLabel, 'Воспроизвести');
  assert.doesNotMatch(f.playerClass, /is-playing/);
  assert.ok(Math.abs(f.volume - 0.1225) < 1e-6, 'the gain is back after a plain pause');
  await rowPlay(page, 'Кукушка').click();
  await page.waitForFunction(() => !document.getElementById('audio').paused);
  f = await facts(page);
  assert.equal(f.bridge.filter((c) => c.name === 'resolveStream').length, 1, 'a toggle loads nothing new');
  assert.deepEqual(f.rejections, []);
  assert.deepEqual(page.errors, []);
});

test('two quick clicks on two catalogue entries play only the second', async () => {
  const page = await openPlayer();
  h.standin.log.clear();
  await openArtist(page, KINO);
  await page.locator('#artistAlbums .album-card', { hasText: 'Звезда по имени Солнце' }).click();
  await page.waitForFunction(() => document.querySelectorAll('#artistTracks .track-row').length === 2);
  assert.equal(await page.textContent('#artistTracksTitle'), 'Звезда по имени Солнце');
  assert.equal(await page.textContent('#artistMeta'), 'Кино · 1989');
  await rowPlay(page, 'Звезда по имени Солнце').click();
  await rowPlay(page, 'Кукушка').click();
  assert.match((await facts(page)).playerClass, /is-resolving/);
  // The second answer comes first, the first one after the second started.
  await answerResolution(page, 1, { artist: KINO, title: 'Кукушка', source: 'zaycev' });
  await waitPlaying(page, 'Кукушка');
  await answerResolution(page, 0, { artist: KINO, title: 'Звезда по имени Солнце', source: 'hitmos' });
  // The older request reads its answer in the tasks' microtasks: a task later, it has.
  await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
  const f = await facts(page);
  assert.equal(f.current, 'zaycev:z2');
  assert.equal(f.title, 'Кукушка');
  assert.equal(f.src, streamOf('z2', 'zaycev', 'Кукушка', KINO));
  assert.doesNotMatch(f.playerClass, /is-resolving/);
  assert.doesNotMatch(f.toastClass, /visible/);
  assert.deepEqual(f.bridge.filter((c) => c.name === 'resolveStream').map((c) => c.trackId), ['zaycev:z2']);
  // The resolved copy took the catalogue entry's place in the queue.
  assert.deepEqual(f.queue, ['catalog:kino-b1', 'zaycev:z2']);
  assert.equal(h.standin.log.filter((e) => e.kind === 'http' && e.path === 'api/stream/hitmos/h2').length, 0);
  assert.deepEqual(page.errors, []);
});

test('a failed or empty catalogue resolution ends with the toast and no current track', async () => {
  for (const answer of ['fail', null]) {
    const page = await openPlayer();
    await openArtist(page, KINO);
    await rowPlay(page, 'Кукушка').click();
    await waitPlaying(page, 'Кукушка');
    await page.locator('#artistAlbums .album-card', { hasText: 'Группа крови' }).click();
    await page.waitForFunction(() => document.querySelectorAll('#artistTracks .track-row').length === 2 && document.getElementById('artistTracks').textContent.includes('Закрой за мной дверь'));
    await rowPlay(page, 'Закрой за мной дверь').click();
    await answerResolution(page, 0, answer);
    assert.equal((await waitForToast(page, 'Не удалось найти аудиопоток этого трека')).type, 'error', String(answer));
    const f = await facts(page);
    assert.equal(f.current, null);
    assert.doesNotMatch(f.playerClass, /is-resolving|is-playing/);
    assert.equal(f.paused, true, 'the previous song stays paused');
    assert.equal(f.title, 'Закрой за мной дверь', 'the bar still names the requested track');
    assert.deepEqual(f.rejections, []);
    assert.deepEqual(page.errors, []);
  }
});

test('a stream address the page refuses plays nothing and leaves nothing to resume', async () => {
  const page = await openPlayer();
  await openArtist(page, KINO);
  await rowPlay(page, 'Кукушка').click();
  await waitPlaying(page, 'Кукушка');
  await page.evaluate(() => window.__nuvraTest.registry.call('playTrack',
    { id: 'bad', source: 'hitmos', title: 'Чужой', artist: 'X', streamUrl: 'https://evil.example/api/stream/hitmos/bad' }));
  await waitForToast(page, 'Поток этого трека недоступен');
  let f = await facts(page);
  assert.equal(f.current, 'hitmos:bad');
  assert.equal(await page.evaluate(() => document.getElementById('audio').hasAttribute('src')), false);
  await page.evaluate(() => {
    window.__recoveries = [];
    window.__nuvraTest.registry.provide({ recoverStream: async (t) => { window.__recoveries.push(t.id); } });
  });
  const plays = f.plays;
  await page.click('#playButton');
  // The recovery is asked for only after the refused start: a play would have come first.
  await page.waitForFunction(() => window.__recoveries.length > 0);
  await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
  f = await facts(page);
  assert.equal(f.plays, plays);
  assert.equal(f.paused, true);
  assert.equal(f.bridge.filter((c) => c.name === 'resolveStream').length, 1, 'the refused address never reaches the bridge');
  assert.deepEqual(await page.evaluate(() => window.__recoveries), ['bad'], 'the play button looks for another copy');
  assert.deepEqual(f.rejections, []);
  assert.deepEqual(page.errors, []);
});

test('while a resolution runs, the same row and the play button do not resume the previous song', async () => {
  const page = await openPlayer();
  await openArtist(page, KINO);
  await rowPlay(page, 'Кукушка').click();
  await waitPlaying(page, 'Кукушка');
  const oldSrc = (await facts(page)).src;
  await page.locator('#artistAlbums .album-card', { hasText: 'Звезда по имени Солнце' }).click();
  await page.waitForFunction(() => document.querySelectorAll('#artistTracks .track-row').length === 2);
  await rowPlay(page, 'Звезда по имени Солнце').click();
  await page.waitForFunction(() => document.getElementById('audio').paused);
  const playsBefore = (await facts(page)).plays;
  await rowPlay(page, 'Звезда по имени Солнце').click();
  await page.click('#playButton');
  await page.keyboard.press('Space');
  await sleep(400);
  let f = await facts(page);
  assert.equal(f.paused, true);
  assert.equal(f.plays, playsBefore, 'no play event under the new title');
  assert.equal(f.src, oldSrc);
  assert.equal(f.title, 'Звезда по имени Солнце');
  await answerResolution(page, 0, { artist: KINO, title: 'Звезда по имени Солнце', source: 'hitmos' });
  await waitPlaying(page, 'Звезда по имени Солнце');
  f = await facts(page);
  assert.equal(f.src, streamOf('h2', 'hitmos', 'Звезда по имени Солнце', KINO));
  assert.deepEqual(page.errors, []);
});

test('next and previous at the ends of the queue in each repeat mode', async () => {
  const page = await openPlayer();
  await openArtist(page, KINO);
  await rowPlay(page, 'Кукушка').click();
  await waitPlaying(page, 'Кукушка');
  let f = await facts(page);
  // Two copies of one song count once in the queue.
  assert.deepEqual(f.queue, ['hitmos:h1', 'hitmos:h2', 'zaycev:z2']);
  assert.equal(f.queueIndex, 2);

  // Repeat off: next on the last entry plays nothing new.
  await page.click('#nextButton');
  await sleep(400);
  f = await facts(page);
  assert.equal(f.current, 'zaycev:z2');
  assert.equal(f.paused, false);

  // Repeat one: the button still moves, so at the end it stays too.
  await page.evaluate(() => { window.__nuvraTest.state.repeat = 'one'; });
  await page.click('#nextButton');
  await sleep(300);
  assert.equal((await facts(page)).current, 'zaycev:z2');

  // Repeat all: next wraps to the first entry, previous from there to the last.
  await page.evaluate(() => { window.__nuvraTest.state.repeat = 'all'; });
  await page.click('#nextButton');
  await waitPlaying(page, 'Группа крови');
  assert.equal((await facts(page)).current, 'hitmos:h1');
  await page.click('#prevButton');
  await waitPlaying(page, 'Кукушка');
  f = await facts(page);
  assert.equal(f.current, 'zaycev:z2');
  assert.equal(f.queueIndex, 2);

  // Repeat one at the natural end: the track starts again from 0.
  await page.evaluate(() => { window.__nuvraTest.state.repeat = 'one'; });
  const playsBefore = f.plays;
  await page.evaluate(() => { const a = document.getElementById('audio'); a.currentTime = a.duration - 0.3; });
  await page.waitForFunction((n) => window.__plays > n, playsBefore);
  await waitPlaying(page, 'Кукушка');
  f = await facts(page);
  assert.equal(f.current, 'zaycev:z2');
  assert.ok(f.time < 3, `restarted at ${f.time}`);

  // Repeat off at the natural end of the last entry: the bar shows not playing.
  await page.evaluate(() => { window.__nuvraTest.state.repeat = 'off'; });
  await page.evaluate(() => { const a = document.getElementById('audio'); a.currentTime = a.duration - 0.3; });
  await page.waitForFunction(() => document.getElementById('audio').ended);
  await sleep(200);
  f = await facts(page);
  assert.equal(f.current, 'zaycev:z2');
  assert.doesNotMatch(f.playerClass, /is-playing/);
  assert.equal(f.playLabel, 'Воспроизвести');
  assert.deepEqual(page.errors, []);
});

test('cards and rows carry the playing mark and the badge of the current track', async () => {
  const page = await openPlayer();
  await page.evaluate(async () => {
    const { items } = await (await fetch(`/api/search?q=${encodeURIComponent('Кино')}&limit=30`)).json();
    window.__cards = items.filter((t) => ['h1', 'z2'].includes(t.id));
    window.__nuvraTest.registry.call('renderCards', document.getElementById('recommendationGrid'), window.__cards);
  });
  const card = (id) => page.locator(`#recommendationGrid .track-card[data-track-id="${id}"]`);
  assert.equal(await card('zaycev:z2').getAttribute('data-cover-key'), 'кино::кукушка');
  assert.equal(await card('zaycev:z2').locator('.card-title').textContent(), 'Кукушка');
  await card('zaycev:z2').locator('.cover-button').click();
  await waitPlaying(page, 'Кукушка');
  // The continue-listening shelves show the played track too; they are not looked at here.
  const marks = () => page.evaluate(() => [...document.querySelectorAll('.track-card.playing:not(#continueGrid *, #recentGrid *), .track-row.playing')]
    .map((n) => `${n.classList.contains('track-card') ? 'card' : 'row'}:${n.dataset.trackId}`).sort());
  const badge = (id) => card(id).locator('.card-play use').getAttribute('href');
  assert.deepEqual(await marks(), ['card:zaycev:z2']);
  assert.equal(await badge('zaycev:z2'), '#i-play', 'badges are taken at render time');
  const rerender = () => page.evaluate(() => window.__nuvraTest.registry.call('renderCards', document.getElementById('recommendationGrid'), window.__cards));
  await rerender();
  assert.equal(await badge('zaycev:z2'), '#i-pause');
  assert.equal(await badge('hitmos:h1'), '#i-play');
  assert.deepEqual(await marks(), ['card:zaycev:z2']);

  // Rows of another view: marked when rendered, and moved on the next start.
  await openArtist(page, KINO);
  assert.deepEqual(await marks(), ['card:zaycev:z2', 'row:zaycev:z2']);
  await rowPlay(page, 'Группа крови').first().click();
  await waitPlaying(page, 'Группа крови');
  assert.deepEqual(await marks(), ['card:hitmos:h1', 'row:hitmos:h1']);

  // Paused: a re-render shows the play badge again.
  await page.click('#playButton');
  await page.waitForFunction(() => document.getElementById('audio').paused);
  await rerender();
  assert.equal(await badge('hitmos:h1'), '#i-play');
  assert.deepEqual(page.errors, []);
});

test('empty lists and the artist view back button', async () => {
  const page = await openPlayer();
  const lines = await page.evaluate(() => {
    const { registry } = window.__nuvraTest;
    const box = document.createElement('div');
    registry.call('renderCards', box, []);
    const cards = box.textContent;
    registry.call('renderRows', box, []);
    const rows = box.textContent;
    registry.call('renderRows', box, [], 'Ничего');
    return [cards, rows, box.textContent, box.firstElementChild.className];
  });
  assert.deepEqual(lines, ['Пока здесь тихо.', 'Треки не найдены', 'Ничего', 'empty-inline']);

  // Without a current track the play button asks for the mix; with no
  // recommendations to play it says so and gives the mix button back.
  await page.click('#playButton');
  await waitForToast(page, 'Не удалось собрать микс');
  assert.equal(await page.evaluate(() => document.getElementById('playMixButton').disabled), false);

  await page.click('.top-nav [data-view="history"]');
  await openArtist(page, KINO);
  await page.locator('#artistAlbums .album-card', { hasText: 'Группа крови' }).click();
  await page.waitForFunction(() => document.querySelectorAll('#artistTracks .track-row').length === 2);
  await openArtist(page, 'Земфира');
  assert.equal(await page.textContent('#artistName'), 'Земфира');
  assert.equal(await page.locator('#artistAlbums .album-card span').first().textContent(), '1999 · Album');
  await page.click('#artistBack');
  assert.equal(await page.evaluate(() => document.querySelector('.view.active')?.dataset.viewPanel), 'history');

  // An artist the catalogue does not know.
  await openArtist(page, 'Нет Такого');
  assert.equal(await page.textContent('#artistMeta'), 'Не удалось загрузить дискографию');
  assert.equal(await page.textContent('#artistAlbums'), 'Каталог временно недоступен.');
  assert.equal(await page.textContent('#artistTracks'), 'Попробуй ещё раз чуть позже.');
  assert.deepEqual(page.errors, []);
});

// Pages of an artist's catalogue served by the stand-in in the order given.
function servePages(pages) {
  for (const page of [...pages].reverse()) h.standin.setFault('api/catalog/artist', { status: 200, json: page, times: 1 });
}

const pagedTrack = (n) => ({
  id: `p-${n}`, source: 'catalog', artist: 'Пагинатор', title: `Трек ${n}`, coverUrl: null,
  duration: '0:04', durationSeconds: 4, streamUrl: null, catalogQuery: `Пагинатор Трек ${n}`,
});
const pageOf = (from, count, nextOffset, extra = {}) => ({
  artist: { name: 'Пагинатор' },
  tracks: Array.from({ length: count }, (_, i) => pagedTrack(from + i)),
  total: 700,
  nextOffset,
  ...extra,
});

test('the artist view pages up to 500 tracks', async () => {
  const page = await openPlayer();
  h.standin.log.clear();
  servePages(Array.from({ length: 7 }, (_, i) => pageOf(i * 100, 100, i < 6 ? (i + 1) * 100 : null, i === 0 ? { albums: [] } : {})));
  await openArtist(page, 'Пагинатор');
  await page.waitForFunction(() => document.querySelectorAll('#artistTracks .track-row').length === 500);
  await sleep(500);
  const requests = h.standin.log.filter('GET api/catalog/artist');
  h.standin.clearFaults();
  assert.deepEqual(requests.map((e) => e.query.offset ?? null), [null, '100', '200', '300', '400']);
  assert.equal(await page.locator('#artistTracks .track-row').count(), 500);
  assert.equal(await page.textContent('#artistMeta'), '0 альбомов · 700 треков');
  assert.deepEqual(page.errors, []);
});

test('the artist view stops paging when the next offset does not advance', async () => {
  const page = await openPlayer();
  h.standin.log.clear();
  servePages([pageOf(0, 20, 20), pageOf(20, 20, 20), pageOf(40, 20, 60), pageOf(60, 20, null)]);
  await openArtist(page, 'Пагинатор');
  await page.waitForFunction(() => document.querySelectorAll('#artistTracks .track-row').length === 40);
  await sleep(700);
  const requests = h.standin.log.filter('GET api/catalog/artist');
  h.standin.clearFaults();
  assert.deepEqual(requests.map((e) => e.query.offset ?? null), [null, '20']);
  assert.equal(await page.locator('#artistTracks .track-row').count(), 40);
  assert.deepEqual(page.errors, []);
});

// Stand-in tracks by id, as the service's search answers them.
async function loadTracks(page, ids) {
  await page.evaluate(async (wanted) => {
    const all = [];
    for (const q of ['Кино', 'Земфира', 'Сплин']) {
      const { items } = await (await fetch(`/api/search?q=${encodeURIComponent(q)}&limit=30`)).json();
      all.push(...items);
    }
    window.__t = Object.fromEntries(wanted.map((id) => [id, all.find((t) => t.id === id)]));
    window.__t.b1 = { id: 'kino-b1', source: 'catalog', title: 'Звезда по имени Солнце', artist: 'Кино', streamUrl: null };
  }, ids);
}

test('a move to the next entry that waited for the endless queue yields to a newer request', async () => {
  const page = await openPlayer();
  await loadTracks(page, ['h1', 'z2', 'h3', 'h4']);
  await page.evaluate(() => {
    const { registry } = window.__nuvraTest;
    registry.provide({
      extendContinuousQueue: (options) => (options?.force
        ? new Promise((resolve) => {
          window.__finishExtension = () => {
            window.__nuvraTest.state.queue.push(window.__t.h4);
            resolve();
          };
        })
        : Promise.resolve()),
    });
    registry.call('playTrack', window.__t.z2, [window.__t.h1, window.__t.z2]);
  });
  await waitPlaying(page, 'Кукушка');
  await page.click('#nextButton');
  await page.waitForFunction(() => typeof window.__finishExtension === 'function');
  await page.evaluate(() => window.__nuvraTest.registry.call('playTrack', window.__t.h3, [window.__t.h3]));
  await waitPlaying(page, 'Искала');
  await page.evaluate(() => window.__finishExtension());
  await sleep(500);
  const f = await facts(page);
  assert.equal(f.current, 'hitmos:h3');
  assert.deepEqual(f.queue, ['hitmos:h3', 'hitmos:h4']);
  assert.equal(f.bridge.filter((c) => c.name === 'resolveStream' && c.trackId === 'hitmos:h4').length, 0);
  assert.deepEqual(page.errors, []);
});

test('a neighbour pre-load that ends after a new queue was committed writes and warms nothing', async () => {
  const page = await openPlayer({ holdableBridge: true });
  await loadTracks(page, ['h1', 'z2']);
  // The songs last seconds: on repeat "one" none of them moves on to the
  // catalogue entry by itself, however slowly the machine goes.
  await page.evaluate(() => window.__nuvraTest.registry.call('setPlaybackMode', { shuffleMode: 'off', repeat: 'one' }));
  await page.evaluate(() => window.__nuvraTest.registry.call('playTrack', window.__t.z2, [window.__t.z2, window.__t.b1]));
  await waitPlaying(page, 'Кукушка');
  await page.waitForFunction(() => window.__resolutions.length === 1);
  h.standin.log.clear();
  // The new request commits its queue, then waits for its stream address: its
  // own pre-load is not scheduled yet when the old one's answer arrives.
  await page.evaluate(() => {
    window.__holdStreams = true;
    window.__nuvraTest.registry.call('playTrack', window.__t.h1, [window.__t.h1, window.__t.b1]);
  });
  await page.waitForFunction(() => window.__heldStreams.length === 1 && window.__nuvraTest.state.current?.id === 'h1');
  await answerResolution(page, 0, { artist: KINO, title: 'Звезда по имени Солнце', source: 'hitmos' });
  // The old pre-load reads its answer in the tasks' microtasks: a task later, it has.
  await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
  await page.evaluate(() => {
    window.__holdStreams = false;
    window.__heldStreams.shift()();
  });
  await waitPlaying(page, 'Группа крови');
  await sleep(300);
  const f = await facts(page);
  assert.deepEqual(f.queue, ['hitmos:h1', 'catalog:kino-b1']);
  assert.equal(h.standin.log.filter((e) => e.kind === 'http' && e.path === 'api/stream/hitmos/h2').length, 0);

  // The pre-load of the new queue does write its copy and warms its stream.
  await page.waitForFunction(() => window.__resolutions.length === 2);
  await answerResolution(page, 1, { artist: KINO, title: 'Звезда по имени Солнце', source: 'hitmos' });
  await page.waitForFunction(() => window.__nuvraTest.state.queue[1]?.id === 'h2');
  await h.standin.log.waitFor((e) => e.kind === 'http' && e.path === 'api/stream/hitmos/h2');
  assert.deepEqual(page.errors, []);
});

test('covers: probed before shown, a failed one falls back, a newer value wins, a found one reaches every node', async () => {
  const page = await openPlayer();
  h.standin.log.clear();
  const coverRequests = (url) => h.standin.log.filter((e) => e.kind === 'http' && e.path === 'api/cover' && e.query.url === url);
  const proxied = (url) => `${h.origin}/api/cover?url=${encodeURIComponent(url)}`;
  const coverA = 'https://cdn.hitmos.me/covers/a.png';
  const coverB = 'https://st.zaycev.net/covers/b.png';
  // Loads a cover on an image of its own and waits for it: a later request
  // whose answer has come proves that one asked for before it has come too.
  const marker = (url) => page.evaluate(async (u) => {
    const img = new Image();
    await new Promise((resolve, reject) => {
      img.onload = resolve;
      img.onerror = reject;
      window.__nuvraTest.registry.call('setCover', img, u, null);
    });
  }, url);

  const shown = await page.evaluate(async (url) => {
    const { registry } = window.__nuvraTest;
    const img = document.createElement('img');
    document.body.append(img);
    window.__img = img;
    registry.call('setCover', img, url, { title: 'T', artist: 'A' });
    await new Promise((r) => { img.onload = r; });
    return { src: img.src, source: img.dataset.coverSource, loading: img.classList.contains('cover-loading') };
  }, coverA);
  assert.equal(shown.src, proxied(coverA));
  assert.equal(shown.source, proxied(coverA));
  assert.equal(shown.loading, false);
  // Every request of the image's own has been answered, so logged, by its load.
  const requested = coverRequests(coverA).length;
  assert.ok(requested >= 1);
  await page.evaluate((url) => {
    window.__img.onload = () => { window.__reloaded = true; };
    window.__nuvraTest.registry.call('setCover', window.__img, url, { title: 'T', artist: 'A' });
  }, coverA);
  await marker('https://cdn.hitmos.me/covers/after-a.png');
  assert.equal(coverRequests(coverA).length, requested, 'the same value again loads nothing');
  assert.equal(await page.evaluate(() => window.__reloaded ?? false), false);

  // A slow probe for an older value never overwrites a newer one.
  const slow = 'https://cdn.hitmos.me/covers/slow.png';
  h.standin.setFault('api/cover', { delayMs: 600, times: 1 });
  await page.evaluate(({ a, b }) => {
    const { registry } = window.__nuvraTest;
    registry.call('setCover', window.__img, a, null);
    registry.call('setCover', window.__img, b, null);
  }, { a: slow, b: coverB });
  await page.waitForFunction((src) => window.__img.src === src, proxied(coverB));
  // The older probe's answer, however late, has come and been read: another
  // image of the same address loads only with it.
  await marker(slow);
  assert.equal(await page.evaluate(() => window.__img.src), proxied(coverB));

  // A cover that does not load falls back to the drawn picture.
  const drawn = await page.evaluate(() => {
    const { registry } = window.__nuvraTest;
    registry.call('setCover', window.__img, '/api/missing.png', { title: 'Кукушка', artist: 'Кино' });
    return registry.call('missingCover', { title: 'Кукушка', artist: 'Кино' });
  });
  // The probe's refusal comes when the service answers: wait for it, not a set time.
  await page.waitForFunction((d) => window.__img.dataset.coverSource === d, drawn);
  const failed = await page.evaluate(() => ({ src: window.__img.src, source: window.__img.dataset.coverSource }));
  failed.drawn = drawn;
  assert.ok(failed.drawn.startsWith('data:image/svg+xml;charset=utf-8,'));
  assert.equal(failed.src, failed.drawn);
  assert.equal(failed.source, failed.drawn);

  // The cover lookup: the artwork endpoint first, its answer cached per song.
  h.standin.log.clear();
  const found = await page.evaluate(async () => {
    const { registry } = window.__nuvraTest;
    const track = { id: 'x1', source: 'catalog', title: 'Кукушка', artist: 'Кино', coverUrl: '/assets/nuvraclub-logo.webp' };
    const again = { id: 'x2', source: 'catalog', title: 'Кукушка', artist: 'Кино', coverUrl: null };
    const none = { id: 'x3', source: 'catalog', title: 'Хочешь?', artist: 'Земфира', coverUrl: '' };
    const own = { id: 'x4', source: 'catalog', title: 'A', artist: 'B', coverUrl: 'https://cdn.hitmos.me/covers/own.png' };
    registry.call('renderRows', document.getElementById('radioResults'), [again]);
    const results = [
      await registry.call('hydrateTrackCover', track),
      await registry.call('hydrateTrackCover', again),
      await registry.call('hydrateTrackCover', none),
      await registry.call('hydrateTrackCover', none),
      await registry.call('hydrateTrackCover', own),
    ];
    registry.call('updateTrackCoverNodes', again);
    return { results, covers: [track.coverUrl, again.coverUrl, none.coverUrl], row: document.querySelector('#radioResults .row-main img').dataset.coverSource };
  });
  assert.deepEqual(found.results, [true, true, false, false, false]);
  assert.equal(found.covers[0], 'https://st.zaycev.net/covers/zaycev-z2.png');
  assert.equal(found.covers[1], found.covers[0]);
  assert.equal(found.covers[2], '');
  assert.equal(found.row, proxied(found.covers[0]));
  const lookups = h.standin.log.filter((e) => e.kind === 'http' && (e.path === 'api/artwork' || e.path === 'api/search'))
    .map((e) => `${e.path} ${e.query.artist ?? e.query.q} ${e.query.sources ?? ''}`.trim());
  assert.deepEqual(lookups, ['api/artwork Кино', 'api/artwork Земфира', 'api/search Земфира Хочешь? downloadmusicvk']);
  assert.deepEqual(page.errors, []);
});

test('a start hands the address to the element once and then marks rows and probes the cover once', async () => {
  const page = await openPlayer();
  await openArtist(page, KINO);
  // A log of what the page does to the main element, to the lists and to covers.
  await page.evaluate(() => {
    const audio = document.getElementById('audio');
    const log = [];
    window.__startLog = log;
    const srcSetter = Object.getOwnPropertyDescriptor(HTMLMediaElement.prototype, 'src').set;
    Object.defineProperty(audio, 'src', {
      configurable: true,
      get: () => audio.getAttribute('src') ?? '',
      set(value) {
        log.push('src');
        srcSetter.call(audio, value);
      },
    });
    const load = audio.load.bind(audio);
    audio.load = () => {
      log.push('load');
      load();
    };
    const scan = Document.prototype.querySelectorAll;
    Document.prototype.querySelectorAll = function querySelectorAll(selector) {
      if (/\.track-(card|row)/.test(selector)) log.push('rows');
      return scan.call(this, selector);
    };
    const imageSrc = Object.getOwnPropertyDescriptor(HTMLImageElement.prototype, 'src').set;
    Object.defineProperty(HTMLImageElement.prototype, 'src', {
      configurable: true,
      get() { return this.getAttribute('src') ?? ''; },
      set(value) {
        if (!this.isConnected && this.decoding === 'async') log.push('cover probe');
        imageSrc.call(this, value);
      },
    });
  });
  await rowPlay(page, 'Кукушка').click();
  await waitPlaying(page, 'Кукушка');
  // The play event and the fade have run by now.
  await sleep(400);
  const log = await page.evaluate(() => window.__startLog);
  assert.equal(log[0], 'src', 'the address goes to the element first');
  assert.deepEqual([...log].sort(), ['cover probe', 'rows', 'src'], 'no second load, one scan of the lists, one cover probe');
  assert.ok(await page.evaluate(() => document.querySelector('#artistTracks .track-row[data-track-id="zaycev:z2"]').classList.contains('playing')));
  await page.close();
});

test('a switch asks for the new stream address while the previous song fades out, and a catalogue entry only after its resolution', async () => {
  const page = await openPlayer({ holdableBridge: true });
  await loadTracks(page, ['h1', 'z2']);
  await page.evaluate(() => window.__nuvraTest.registry.call('playTrack', window.__t.h1, [window.__t.h1, window.__t.z2]));
  await waitPlaying(page, 'Группа крови');
  await page.evaluate(() => window.__nuvraTest.registry.call('playTrack', window.__t.z2, [window.__t.h1, window.__t.z2]));
  await waitPlaying(page, 'Кукушка');
  const asked = () => page.evaluate(() => window.__nuvraBridgeCalls
    .filter((c) => c.name === 'resolveStream')
    .map((c) => `${c.args[0].trackId} ${c.sounding ? 'while sounding' : 'in silence'}`));
  assert.deepEqual(await asked(), ['hitmos:h1 in silence', 'zaycev:z2 while sounding'], 'the lookup runs during the fade-out');

  // A catalogue entry has no address before it is resolved: the old song
  // stops at once and the address is asked for only after the resolution.
  await page.evaluate(() => {
    window.__nuvraTest.registry.call('playTrack', window.__t.b1, [window.__t.b1]);
  });
  await page.waitForFunction(() => window.__resolutions.length > 0);
  assert.equal((await asked()).length, 2);
  await answerResolution(page, 0, { source: 'hitmos', title: 'Звезда по имени Солнце', artist: 'Кино' });
  await waitPlaying(page, 'Звезда по имени Солнце');
  assert.deepEqual((await asked()).slice(2), ['hitmos:h2 in silence']);
  const f = await facts(page);
  assert.equal(f.src, streamOf('h2', 'hitmos', 'Звезда по имени Солнце', 'Кино'));
  assert.deepEqual(f.rejections, []);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('a catalogue entry that cannot be resolved does not show the previous song\'s timeline', async () => {
  const page = await openPlayer();
  await openArtist(page, KINO);
  await rowPlay(page, 'Кукушка').click();
  await waitPlaying(page, 'Кукушка');
  // The previous song played to its end: "0:05 / 0:05" and a full bar.
  await page.waitForFunction(() => document.getElementById('audio').ended);
  await page.locator('#artistAlbums .album-card', { hasText: 'Группа крови' }).click();
  await page.waitForFunction(() => document.getElementById('artistTracks').textContent.includes('Группа крови'));
  await rowPlay(page, 'Группа крови').click();
  await answerResolution(page, 0, null);
  await waitForToast(page, 'Не удалось найти аудиопоток этого трека');
  const timeline = await page.evaluate(() => ({
    title: document.getElementById('playerTitle').textContent,
    current: document.getElementById('currentTime').textContent,
    total: document.getElementById('totalTime').textContent,
    value: Number(document.getElementById('seekBar').value),
    fill: document.getElementById('seekBar').style.getPropertyValue('--range') || '0%',
  }));
  // The requested entry's own length, nothing played of it.
  assert.deepEqual(timeline, { title: 'Группа крови', current: '0:00', total: '0:06', value: 0, fill: '0%' });
  assert.deepEqual(page.errors, []);
});
