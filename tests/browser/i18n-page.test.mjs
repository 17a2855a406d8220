// The English mode in Debian's chromium: with "?lang=en" the rendered page and
// every later change read English, while titles, artists, album and playlist
// names keep their own text; without the parameter nothing is translated.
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

async function open(query) {
  const page = await h.openPage({ path: `/${query}` });
  await page.waitForFunction(() => document.querySelector('[data-hero-dot]')?.hasAttribute('aria-label'));
  return page;
}

const interfaceTexts = (page) => page.evaluate(() => {
  const q = (selector) => document.querySelector(selector);
  return {
    lang: document.documentElement.lang,
    home: q('.top-nav-item[data-view="home"] span').textContent,
    mix: q('.top-nav-item[data-view="radio"] span').textContent,
    placeholder: q('#searchInput').placeholder,
    searchLabel: q('#searchInput').getAttribute('aria-label'),
    description: q('meta[name="description"]').content,
    head: q('.library-head').textContent,
    headBefore: getComputedStyle(q('.library-head'), '::before').content,
    hero: q('.hero-title').textContent,
    count: q('#favoritesCount').textContent,
    playlists: q('#playlistsCount').textContent,
    recommended: q('#recommendationTitle').textContent,
    promo: q('[data-hero-slide="1"] h2').textContent,
    playLabel: q('#playButton').getAttribute('aria-label'),
    example: q('#searchEmpty p').textContent,
    back: q('#playlistBack').textContent,
    alt: q('#playlistCoverPreview').alt,
  };
});

test('English mode translates the rendered page, its attributes and the library head', async () => {
  const page = await open('?lang=en');
  assert.deepEqual(await interfaceTexts(page), {
    lang: 'en',
    home: 'Home',
    mix: 'My Mix',
    placeholder: 'What do you want to play?',
    searchLabel: 'Search music',
    description: 'NUVRA MUSIC — search, listening and personal music recommendations.',
    head: ' library',
    headBefore: '"My"',
    hero: 'Your sound.Your rules.',
    count: '0 tracks',
    playlists: '0 playlists',
    recommended: 'Made for you',
    promo: 'Play to your own mix',
    playLabel: 'Play',
    example: 'For example: Kino, Zemfira or The Witcher 3 soundtrack',
    back: '← All playlists',
    alt: 'Cover preview',
  });
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('later changes are translated; user content is left as it is', async () => {
  const page = await open('?lang=EN');
  const result = await page.evaluate(async () => {
    const host = document.getElementById('radioResults');
    const add = (html) => {
      const box = document.createElement('div');
      box.innerHTML = html;
      host.append(box);
      return box;
    };
    const plain = add('<p class="plain">Джаз</p>');
    const card = add('<article class="track-card"><strong class="card-title">Джаз</strong><button class="artist-link" aria-label="Открыть исполнителя Поп">Поп</button><span class="meta">1 трек</span></article>');
    const row = add('<div class="track-row"><div class="row-copy"><strong>Главная</strong><small>Рок</small></div><img alt="Обложка альбома Рок"></div>');
    const album = add('<div class="album-card"><strong>Альбомы</strong><span>Альбом</span><em>Загружаем…</em></div>');
    const playlist = add('<div class="playlist-card"><strong>Плейлист</strong><small>5 треков</small></div>');
    const marked = add('<h1 data-no-i18n><span>Изменить</span></h1>');
    await new Promise((resolve) => setTimeout(resolve, 0));
    const before = {
      plain: plain.textContent,
      card: [card.querySelector('.card-title').textContent, card.querySelector('.artist-link').textContent,
        card.querySelector('.artist-link').getAttribute('aria-label'), card.querySelector('.meta').textContent],
      row: [row.querySelector('.row-copy').textContent, row.querySelector('img').alt],
      album: album.textContent,
      playlist: [playlist.querySelector('strong').textContent, playlist.querySelector('small').textContent],
      marked: marked.textContent,
    };
    // Character data and attribute changes after insertion.
    plain.firstChild.firstChild.data = 'Пауза';
    marked.firstChild.firstChild.firstChild.data = 'Пауза';
    card.querySelector('.artist-link').setAttribute('title', 'Воспроизвести Кино');
    document.getElementById('playerTitle').setAttribute('data-no-i18n', '');
    document.getElementById('playerTitle').textContent = 'Микс энергии';
    document.getElementById('toast').textContent = 'Найдено: 21 трек';
    await new Promise((resolve) => setTimeout(resolve, 0));
    return {
      before,
      plain: plain.textContent,
      marked: marked.textContent,
      title: card.querySelector('.artist-link').title,
      player: document.getElementById('playerTitle').textContent,
      toast: document.getElementById('toast').textContent,
    };
  });
  assert.deepEqual(result, {
    before: {
      plain: 'Jazz',
      card: ['Джаз', 'Поп', 'Open artist Поп', '1 track'],
      row: ['ГлавнаяРок', 'Album cover for Рок'],
      album: 'АльбомыАльбомLoading…',
      playlist: ['Плейлист', '5 tracks'],
      marked: 'Изменить',
    },
    plain: 'Pause',
    marked: 'Пауза',
    title: 'Play Кино',
    player: 'Микс энергии',
    toast: 'Found: 21 tracks',
  });
  await page.context().close();
});

test('mix and station titles are translated once, the seed kept as it is', async () => {
  const entry = (id, artist, mood = '') => ({
    id, source: 'catalog', title: `Song ${id}`, artist, coverUrl: null, duration: '0:04', durationSeconds: 4,
    album: null, sourceUrl: null, streamUrl: null, catalogQuery: `${artist} Song ${id}`, recommendationGenre: mood,
  });
  h.standin.setFault('POST api/discovery', { status: 200, json: { groups: [
    { seed: 'Радио Чача', kind: 'discovery', genre: 'поп', mood: '', items: [entry('r1', 'Чача'), entry('r2', 'Другой Чача')] },
    { seed: 'электроника', kind: 'discovery', genre: 'электроника', mood: 'energy', items: [entry('e1', 'Justice'), entry('e2', 'Moderat')] },
  ] } });
  try {
    const page = await open('?lang=en');
    await appReady(page, 'loadRecommendations');
    await page.evaluate(() => window.__nuvraTest.registry.call('loadRecommendations'));
    const titles = (grid) => page.$$eval(`#${grid} .mix-card strong`, (nodes) => nodes.map((n) => n.textContent));
    // The observer has had its turn once the next task runs.
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
    assert.deepEqual(await titles('mixesGrid'), ['Energy Mix', 'Радио Чача Mix', 'электроника Mix']);
    assert.deepEqual(await titles('stationsGrid'), ['NUVRA Flow', 'Energy Radio', 'Радио Чача Radio', 'электроника Radio']);
    const kickers = await page.$$eval('#stationsGrid .mix-kicker', (nodes) => nodes.map((n) => n.textContent));
    assert.ok(kickers.every((k) => k === 'STATION'));
    assert.deepEqual(page.errors.map(String), []);
    await page.context().close();
  } finally {
    h.standin.clearFaults();
  }
});

test('the observer leaves the text it has written alone', async () => {
  const page = await open('?lang=en');
  const result = await page.evaluate(async () => {
    const host = document.getElementById('radioResults');
    const box = document.createElement('p');
    box.textContent = 'Радио Радио Чача';
    host.append(box);
    const label = document.createElement('button');
    label.setAttribute('aria-label', 'Микс Микс Микс');
    host.append(label);
    await new Promise((resolve) => setTimeout(resolve, 0));
    await new Promise((resolve) => setTimeout(resolve, 0));
    const first = [box.textContent, label.getAttribute('aria-label')];
    // The page writes a new Russian text into the same node: translated again.
    box.firstChild.data = 'Радио Рок';
    label.setAttribute('aria-label', 'Микс Радио Микс');
    await new Promise((resolve) => setTimeout(resolve, 0));
    await new Promise((resolve) => setTimeout(resolve, 0));
    return [...first, box.textContent, label.getAttribute('aria-label')];
  });
  assert.deepEqual(result, ['Радио Чача Radio', 'Микс Микс Mix', 'Рок Radio', 'Радио Микс Mix']);
  await page.context().close();
});

test('Russian by default and for any other value: nothing is rewritten', async () => {
  for (const query of ['', '?lang=de']) {
    const page = await open(query);
    const texts = await interfaceTexts(page);
    assert.equal(texts.lang, 'ru');
    assert.equal(texts.home, 'Главная');
    assert.equal(texts.placeholder, 'Что хочешь включить?');
    assert.equal(texts.count, '0 треков');
    assert.equal(texts.headBefore, '"Моя"');
    const added = await page.evaluate(async () => {
      const p = document.createElement('p');
      p.textContent = 'Джаз';
      document.getElementById('radioResults').append(p);
      await new Promise((resolve) => setTimeout(resolve, 0));
      return p.textContent;
    });
    assert.equal(added, 'Джаз');
    await page.context().close();
  }
});
