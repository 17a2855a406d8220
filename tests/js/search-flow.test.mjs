// The search flow against a scripted service: streamed answers, the plain
// fallback, a collection taking over, artist paging and the sequence guards.
// The page's elements are small stand-ins; the browser tests cover the real page.
import { test } from './limits.mjs';
import assert from 'node:assert/strict';
import { createSearchFlow, summarizeStatuses, cleanQuery, SEARCH_TEXTS } from '../../ui/src/search/flow.js';

class FakeNode {
  constructor(tag) {
    this.tagName = tag;
    this.nodeType = tag === '#text' ? 3 : 1;
    this.children = [];
    this.attributes = {};
    this.dataset = {};
    this.className = '';
    this.ownText = '';
    const classes = new Set();
    this.classList = {
      add: (c) => classes.add(c),
      remove: (c) => classes.delete(c),
      contains: (c) => classes.has(c),
      toggle: (c, force) => {
        const on = force === undefined ? !classes.has(c) : Boolean(force);
        if (on) classes.add(c);
        else classes.delete(c);
        return on;
      },
    };
  }
  get textContent() {
    return this.children.length ? this.children.map((c) => c.textContent).join('') : this.ownText;
  }
  set textContent(value) {
    this.children = [];
    this.ownText = String(value);
  }
  append(...nodes) {
    this.children.push(...nodes);
  }
  replaceChildren(...nodes) {
    this.children = [...nodes];
    this.ownText = '';
  }
  setAttribute(name, value) {
    this.attributes[name] = String(value);
  }
  removeAttribute(name) {
    delete this.attributes[name];
  }
  addEventListener(name, fn) {
    (this.listeners ||= {})[name] = fn;
  }
}

const fakeDoc = {
  createElement: (tag) => new FakeNode(tag),
  createTextNode: (value) => {
    const node = new FakeNode('#text');
    node.ownText = String(value);
    return node;
  },
};

class FakeStream {
  constructor(url) {
    this.url = url;
    this.closed = false;
    this.listeners = {};
    FakeStream.opened.push(this);
  }
  addEventListener(name, fn) {
    (this.listeners[name] ||= []).push(fn);
  }
  emit(name, data = {}) {
    for (const fn of this.listeners[name] || []) fn({ data: typeof data === 'string' ? data : JSON.stringify(data) });
  }
  close() {
    this.closed = true;
  }
}
FakeStream.opened = [];

const reply = (body, status = 200) => ({ ok: status >= 200 && status <= 299, status, json: async () => body });
const track = (source, id, artist, title, seconds = 200) => ({ source, id, artist, title, durationSeconds: seconds, streamUrl: `/api/stream/${source}/${id}` });
const tick = async (n = 5) => {
  for (let i = 0; i < n; i += 1) await new Promise((resolve) => setImmediate(resolve));
};

function setup({ eventSource = true, plain, collection, artist } = {}) {
  FakeStream.opened = [];
  const refs = {};
  for (const id of ['searchTitle', 'searchSubtitle', 'sourceStatus', 'searchResults', 'searchEmpty', 'searchInput', 'searchForm']) refs[id] = new FakeNode('div');
  const state = { searchResults: [], currentQuery: '', eventSource: null, searchSequence: 0, smartCollectionActive: false, queries: [] };
  const calls = [];
  const requests = [];
  const hooks = {
    setView: (name) => calls.push(['setView', name]),
    cancelRecommendations: () => calls.push(['cancelRecommendations']),
    rememberQuery: (q) => calls.push(['rememberQuery', q]),
    renderRows: (container, tracks) => calls.push(['renderRows', tracks.map((t) => t.id)]),
    updatePlayer: () => {},
    showToast: (message, type) => calls.push(['toast', message, type]),
  };
  const api = {
    searchStreamUrl: (q, limit) => `stream?q=${q}&limit=${limit}`,
    searchTracks: async (q, options) => {
      requests.push(['search', q, options.limit]);
      return plain ? plain(q) : reply({ items: [] });
    },
    fetchCollection: async (q) => {
      requests.push(['collection', q]);
      return collection ? collection(q) : reply({});
    },
    fetchArtistPage: async (q, options = {}) => {
      requests.push(['artist', q, options.offset]);
      return artist ? artist(q, options.offset) : reply({}, 404);
    },
  };
  const win = { EventSource: eventSource ? FakeStream : undefined, setTimeout, clearTimeout };
  const flow = createSearchFlow({ state, refs, hooks, api, win, doc: fakeDoc });
  const pill = () => {
    const node = refs.sourceStatus.children[0];
    return node ? { label: node.textContent, className: node.className } : null;
  };
  return { flow, state, refs, calls, requests, pill, stream: () => FakeStream.opened.at(-1) };
}

test('queries are trimmed and spaced; the pill sums up the sources', () => {
  assert.equal(cleanQuery('  Кино \n  Группа\tкрови '), 'Кино Группа крови');
  assert.equal(cleanQuery(null), '');
  const table = [
    [{ a: { status: 'error' }, b: { status: 'error' } }, 3, SEARCH_TEXTS.unavailable, 'error'],
    [{ a: { status: 'error' }, b: { status: 'loading' } }, 0, 'Ищем музыку…', 'loading'],
    [{ a: { status: 'ok' }, b: { status: 'loading' } }, 2, 'Уже найдено: 2 трека', 'loading'],
    [{ a: { status: 'ok' }, b: { status: 'error' } }, 21, 'Найдено: 21 трек', 'ok'],
    [{ collection: { status: 'ok' } }, 5, 'Найдено: 5 треков', 'ok'],
  ];
  for (const [statuses, count, label, style] of table) assert.deepEqual(summarizeStatuses(statuses, count), { label, style });
});

test('a query shorter than two characters clears the view and asks nothing', () => {
  const s = setup();
  s.flow.search('Кино');
  const open = s.stream();
  s.flow.search(' к ');
  assert.equal(open.closed, true);
  assert.equal(s.state.searchSequence, 2);
  assert.equal(s.state.currentQuery, '');
  assert.equal(s.refs.searchTitle.textContent, SEARCH_TEXTS.idleTitle);
  assert.equal(s.refs.searchSubtitle.textContent, SEARCH_TEXTS.idleSubtitle);
  assert.equal(s.refs.sourceStatus.children.length, 0);
  assert.equal(s.refs.searchEmpty.classList.contains('hidden'), false);
  assert.equal(FakeStream.opened.length, 1);
  assert.deepEqual(s.calls.filter((c) => c[0] === 'rememberQuery'), [['rememberQuery', 'Кино']]);
  assert.deepEqual(s.calls.filter((c) => c[0] === 'setView').length, 1);
});

test('streamed providers are merged, ranked and summed up; done starts the artist pages', async () => {
  const s = setup();
  s.flow.search('  Кино  ');
  assert.deepEqual(s.calls.slice(0, 3), [['setView', 'search'], ['cancelRecommendations'], ['rememberQuery', 'Кино']]);
  assert.equal(s.stream().url, 'stream?q=Кино&limit=30');
  assert.equal(s.refs.searchTitle.textContent, 'Результаты: Кино');
  assert.equal(s.refs.searchSubtitle.textContent, SEARCH_TEXTS.runningSubtitle);
  assert.deepEqual(s.pill(), { label: 'Ищем музыку…', className: 'status-pill loading' });
  assert.equal(s.refs.searchEmpty.classList.contains('hidden'), true);

  s.stream().emit('provider', { source: 'hitmos', ok: true, items: [track('hitmos', 'h1', 'Кино', 'Группа крови'), track('hitmos', 'x', 'Чужой', 'Совсем другое')] });
  assert.deepEqual(s.state.searchResults.map((t) => t.id), ['h1']);
  assert.deepEqual(s.pill(), { label: 'Уже найдено: 1 трек', className: 'status-pill loading' });
  s.stream().emit('provider', 'not json');
  s.stream().emit('provider', { source: 'zaycev', ok: true, items: [track('zaycev', 'z1', 'Кино', 'Группа крови'), track('zaycev', 'z2', 'Кино', 'Кукушка')] });
  // The zaycev copy of the same song takes its place; one row per song.
  assert.deepEqual(s.state.searchResults.map((t) => t.id).sort(), ['z1', 'z2']);
  s.stream().emit('provider', { source: 'downloadmusicvk', ok: false, items: [] });
  assert.deepEqual(s.pill(), { label: 'Найдено: 2 трека', className: 'status-pill ok' });
  s.stream().emit('done');
  assert.equal(s.stream().closed, true);
  assert.equal(s.state.eventSource, null);
  assert.equal(s.refs.searchSubtitle.textContent, 'Найдено: 2 трека');
  await tick();
  assert.deepEqual(s.requests.filter((r) => r[0] === 'artist'), [['artist', 'Кино', undefined]]);
});

test('every provider failing reads as unavailable; nothing found says so', () => {
  const s = setup();
  s.flow.search('zzzz');
  for (const source of ['hitmos', 'zaycev', 'downloadmusicvk']) s.stream().emit('provider', { source, ok: false, items: [] });
  assert.deepEqual(s.pill(), { label: SEARCH_TEXTS.unavailable, className: 'status-pill error' });
  s.stream().emit('done');
  assert.equal(s.refs.searchSubtitle.textContent, SEARCH_TEXTS.nothingFound);
  assert.equal(s.refs.searchEmpty.classList.contains('hidden'), false);
});

test('a newer search closes the older stream and its late events change nothing', () => {
  const s = setup();
  s.flow.search('Кино');
  const older = s.stream();
  s.flow.search('Земфира');
  const newer = s.stream();
  assert.equal(older.closed, true);
  assert.equal(s.state.eventSource, newer);
  older.emit('provider', { source: 'hitmos', ok: true, items: [track('hitmos', 'h1', 'Кино', 'Группа крови')] });
  older.emit('done');
  older.emit('error');
  assert.deepEqual(s.state.searchResults, []);
  assert.equal(s.refs.searchSubtitle.textContent, SEARCH_TEXTS.runningSubtitle);
  assert.equal(s.requests.filter((r) => r[0] === 'search' || r[0] === 'artist').length, 0);
});

test('a stream error before done hands over to the plain search, which replaces the results', async () => {
  const s = setup({
    plain: async () => reply({
      items: [track('hitmos', 'p1', 'Кино', 'Кукушка')],
      sources: { hitmos: { ok: true, count: 1 }, zaycev: { ok: false }, downloadmusicvk: { ok: true, count: 0 } },
    }),
  });
  s.flow.search('Кино');
  s.stream().emit('provider', { source: 'hitmos', ok: true, items: [track('hitmos', 'h1', 'Кино', 'Группа крови')] });
  s.stream().emit('error');
  assert.equal(s.stream().closed, true);
  await tick();
  assert.deepEqual(s.requests.filter((r) => r[0] === 'search'), [['search', 'Кино', 20]]);
  assert.deepEqual(s.state.searchResults.map((t) => t.id), ['p1']);
  assert.deepEqual(s.pill(), { label: 'Найдено: 1 трек', className: 'status-pill ok' });
  assert.equal(s.refs.searchSubtitle.textContent, SEARCH_TEXTS.runningSubtitle);
});

test('a failing plain search shows the toast only while its search is current', async () => {
  const table = [
    ['status', async () => reply({}, 502)],
    ['not json', async () => ({ ok: true, status: 200, json: async () => JSON.parse('{oops') })],
    ['network', async () => {
      throw new TypeError('Failed to fetch');
    }],
  ];
  for (const [name, plain] of table) {
    const s = setup({ eventSource: false, plain });
    s.flow.search('Кино');
    await tick();
    assert.deepEqual(s.calls.filter((c) => c[0] === 'toast'), [['toast', SEARCH_TEXTS.unavailable, 'error']], name);
  }
  let answer;
  const s = setup({ eventSource: false, plain: () => new Promise((resolve) => { answer = resolve; }) });
  s.flow.search('Кино');
  s.flow.search('Земфира');
  answer(reply({}, 500));
  await tick();
  assert.equal(s.calls.filter((c) => c[0] === 'toast').length, 1, 'only the current one complains');
});

test('a failed plain search no longer reads as running: the sources still waiting failed', async () => {
  // Nothing answered at all: the pill says the search is unavailable.
  const none = setup({ eventSource: false, plain: async () => reply({}, 502) });
  none.flow.search('Кино');
  await tick();
  assert.deepEqual(none.pill(), { label: SEARCH_TEXTS.unavailable, className: 'status-pill error' });

  // A provider answered before the stream broke: its results stand, the rest failed.
  const some = setup({ plain: async () => reply({}, 502) });
  some.flow.search('Кино');
  some.stream().emit('provider', { source: 'hitmos', ok: true, items: [track('hitmos', 'h1', 'Кино', 'Группа крови')] });
  some.stream().emit('error');
  await tick();
  assert.deepEqual(some.pill(), { label: 'Найдено: 1 трек', className: 'status-pill ok' });

  // A search overtaken by a newer one leaves the newer one's pill alone.
  const answers = [];
  const old = setup({ eventSource: false, plain: () => new Promise((resolve) => { answers.push(resolve); }) });
  old.flow.search('Кино');
  old.flow.search('Земфира');
  answers[0](reply({}, 500));
  await tick();
  assert.deepEqual(old.pill(), { label: SEARCH_TEXTS.searching, className: 'status-pill loading' });
});

test('a collection takes over: later events, plain answers and artist pages change nothing', async () => {
  let collectionAnswer;
  const tracks = [
    { source: 'catalog', id: 'c1', artist: 'Мумий Тролль', title: 'Утекай' },
    { source: 'catalog', id: 'c1', artist: 'Мумий Тролль', title: 'Утекай' },
  ];
  const s = setup({
    collection: () => new Promise((resolve) => { collectionAnswer = resolve; }),
    plain: async () => reply({ items: [track('hitmos', 'p1', 'Хиты', '90-х')] }),
  });
  s.flow.search('хиты 90-х');
  s.stream().emit('provider', { source: 'hitmos', ok: true, items: [track('hitmos', 'h1', 'Хиты', '90-х')] });
  collectionAnswer(reply({ collection: { title: 'Хиты 90-х', tracks } }));
  await tick();
  assert.equal(s.stream().closed, true);
  // Neither ranked nor deduplicated.
  assert.deepEqual(s.state.searchResults.map((t) => t.id), ['c1', 'c1']);
  assert.equal(s.refs.searchTitle.textContent, 'Хиты 90-х');
  assert.equal(s.refs.searchSubtitle.textContent, 'Музыкальная коллекция · 2 трека');
  assert.deepEqual(s.pill(), { label: 'Найдено: 2 трека', className: 'status-pill ok' });
  s.stream().emit('provider', { source: 'zaycev', ok: true, items: [track('zaycev', 'z1', 'Хиты', '90-х')] });
  s.stream().emit('done');
  await s.flow.fallbackSearch('хиты 90-х', s.state.searchSequence, {});
  await s.flow.expandArtistSearch('хиты 90-х', s.state.searchSequence);
  assert.deepEqual(s.state.searchResults.map((t) => t.id), ['c1', 'c1']);
  assert.equal(s.requests.filter((r) => r[0] === 'artist').length, 0);
});

test('a collection answer for an older search is dropped', async () => {
  const answers = {};
  const s = setup({ collection: (q) => new Promise((resolve) => { answers[q] = resolve; }) });
  s.flow.search('хиты');
  s.flow.search('Кино');
  answers['хиты'](reply({ collection: { title: 'Хиты', tracks: [{ id: 'c' }] } }));
  await tick();
  assert.equal(s.state.smartCollectionActive, false);
  assert.equal(s.refs.searchTitle.textContent, 'Результаты: Кино');
});

const pagedArtist = (name, total, pageSize = 40, { repeatOffset = false } = {}) => (q, offset = 0) => {
  const start = Number(offset) || 0;
  const tracks = Array.from({ length: Math.min(pageSize, total - start) }, (_, i) => ({
    source: 'catalog', id: `s${start + i}`, artist: name, title: `Песня ${start + i}`,
  }));
  const next = start + pageSize < total ? (repeatOffset ? pageSize : start + pageSize) : null;
  return reply({ artist: { name }, tracks, nextOffset: next });
};

test('artist pages are merged until no page is left or 500 results are shown', async () => {
  const small = setup({ artist: pagedArtist('Долгий Артист', 90) });
  small.state.searchSequence = 1;
  small.state.currentQuery = 'долгий  артист';
  await small.flow.expandArtistSearch('долгий  артист', 1);
  assert.deepEqual(small.requests, [['artist', 'долгий  артист', undefined], ['artist', 'Долгий Артист', 40], ['artist', 'Долгий Артист', 80]]);
  assert.equal(small.state.searchResults.length, 90);
  assert.equal(small.refs.searchSubtitle.textContent, 'Все найденные треки исполнителя Долгий Артист');

  const big = setup({ artist: pagedArtist('Долгий Артист', 2000, 120) });
  big.state.searchSequence = 1;
  big.state.currentQuery = 'Долгий Артист';
  await big.flow.expandArtistSearch('Долгий Артист', 1);
  assert.equal(big.state.searchResults.length, 600);
  assert.equal(big.requests.length, 5);
});

test('another artist adds nothing; a repeating offset stops the paging', async () => {
  const other = setup({ artist: pagedArtist('Совсем Другой', 90) });
  other.state.searchSequence = 1;
  other.state.currentQuery = 'Долгий';
  await other.flow.expandArtistSearch('Долгий', 1);
  assert.equal(other.state.searchResults.length, 0);
  assert.equal(other.requests.length, 1);

  const looping = setup({ artist: pagedArtist('Долгий Артист', 200, 40, { repeatOffset: true }) });
  looping.state.searchSequence = 1;
  looping.state.currentQuery = 'Долгий Артист';
  await looping.flow.expandArtistSearch('Долгий Артист', 1);
  assert.equal(looping.requests.length, 2);

  const stale = setup({ artist: pagedArtist('Долгий Артист', 90) });
  stale.state.searchSequence = 2;
  await stale.flow.expandArtistSearch('Долгий Артист', 1);
  assert.equal(stale.requests.length, 0);
});
