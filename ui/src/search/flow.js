// The search view's flow: a query becomes a streamed search across the
// service's providers, merged and re-ranked as each provider answers, with the
// plain search as the fallback, a curated collection that may take over, and
// an artist's whole catalogue added page by page.
//
// One search is current at a time: the one whose number equals
// state.searchSequence. Every asynchronous step carries its number and does
// nothing once the number has moved on or a collection has taken over.
import { rankSearchResults } from '../algorithms/search-ranking.js';
import { normalize } from '../algorithms/recommendations.js';
import { uniqueQueue, SOURCE_IDS } from '../core/tracks.js';
import { el } from '../core/dom.js';
import { pluralTracks } from '../page/text.js';
import { text } from '../core/values.js';

export const SEARCH_TEXTS = Object.freeze({
  idleTitle: 'Найди свой следующий трек',
  idleSubtitle: 'Начни вводить исполнителя или название — результаты появятся сразу.',
  resultsTitle: 'Результаты: ',
  runningSubtitle: 'Результаты появляются сразу по мере готовности.',
  found: 'Найдено: ',
  foundSoFar: 'Уже найдено: ',
  searching: 'Ищем музыку…',
  nothingFound: 'Ничего не найдено — попробуй другой запрос.',
  unavailable: 'Поиск временно недоступен',
  collection: 'Музыкальная коллекция',
  artistTracks: 'Все найденные треки исполнителя ',
});

export const MIN_QUERY_LENGTH = 2;
export const STREAM_LIMIT = 30;
export const PLAIN_LIMIT = 20;
export const ARTIST_RESULTS_CAP = 500;
export const TYPING_DELAY_MS = 280;

const isTrack = (value) => value !== null && typeof value === 'object';
const trackList = (value) => (Array.isArray(value) ? value.filter(isTrack) : []);

export function cleanQuery(value) {
  return text(value).trim().replace(/\s+/g, ' ');
}

// One summary pill for all sources: failure only when every source failed.
export function summarizeStatuses(statuses, resultCount) {
  const values = Object.values(statuses || {});
  const n = pluralTracks(resultCount);
  if (values.length && values.every((s) => s?.status === 'error')) return { label: SEARCH_TEXTS.unavailable, style: 'error' };
  if (values.some((s) => s?.status === 'loading')) {
    return { label: resultCount ? `${SEARCH_TEXTS.foundSoFar}${n}` : SEARCH_TEXTS.searching, style: 'loading' };
  }
  return { label: `${SEARCH_TEXTS.found}${n}`, style: 'ok' };
}

export function loadingStatuses() {
  const statuses = {};
  for (const id of SOURCE_IDS) statuses[id] = { status: 'loading', count: 0 };
  return statuses;
}

// api: searchTracks, searchStreamUrl, fetchCollection, fetchArtistPage (core/api.js);
// hooks: setView, cancelRecommendations, rememberQuery, renderRows,
// updatePlayer, showToast.
export function createSearchFlow({ state, refs, hooks, api, win = globalThis.window, doc = globalThis.document }) {
  const isCurrent = (sequence) => sequence === state.searchSequence;
  const isLive = (sequence) => isCurrent(sequence) && !state.smartCollectionActive;

  function closeStream(stream = state.eventSource) {
    if (!stream) return;
    try {
      stream.close();
    } catch {
      // a stream that cannot be closed is dropped all the same
    }
    if (state.eventSource === stream) state.eventSource = null;
  }

  function setHeading(title, subtitle) {
    if (title !== undefined) refs.searchTitle.textContent = text(title);
    if (subtitle !== undefined) refs.searchSubtitle.textContent = text(subtitle);
  }

  function statusPill(label, status) {
    return el('span', { className: ['status-pill', status] }, [el('i', { attrs: { 'aria-hidden': 'true' } }, [], doc), text(label)], doc);
  }

  function setSourceStatus(statuses) {
    const { label, style } = summarizeStatuses(statuses, state.searchResults.length);
    refs.sourceStatus.replaceChildren(statusPill(label, style));
  }

  function renderSearchResults() {
    refs.searchResults.replaceChildren();
    const results = state.searchResults;
    refs.searchEmpty.classList.toggle('hidden', results.length > 0);
    if (results.length) hooks.renderRows(refs.searchResults, results);
    hooks.updatePlayer();
  }

  // Everything found so far is ranked together, so the duration agreement and
  // the choice of the best copy always see every provider's answer.
  function mergeSearchItems(items) {
    state.searchResults = uniqueQueue(rankSearchResults([...state.searchResults, ...trackList(items)], state.currentQuery));
  }

  function clearSearch() {
    state.searchSequence += 1;
    closeStream();
    state.currentQuery = '';
    state.searchResults = [];
    state.smartCollectionActive = false;
    refs.sourceStatus.replaceChildren();
    setHeading(SEARCH_TEXTS.idleTitle, SEARCH_TEXTS.idleSubtitle);
    renderSearchResults();
  }

  async function readJson(response) {
    if (!response.ok) throw new Error(`Search request failed: ${response.status}`);
    return response.json();
  }

  async function fallbackSearch(query, sequence, statuses) {
    let body;
    try {
      body = await readJson(await api.searchTracks(query, { limit: PLAIN_LIMIT }));
    } catch {
      if (!isCurrent(sequence)) return;
      hooks.showToast(SEARCH_TEXTS.unavailable, 'error');
      // The search has ended: a source still waiting will not answer any more,
      // and the pill must not go on saying that the search runs. (The toast
      // may soon give way to another message; the pill keeps this one.)
      if (!isLive(sequence)) return;
      for (const [id, source] of Object.entries(statuses)) {
        if (source?.status === 'loading') statuses[id] = { status: 'error', count: Number(source.count) || 0 };
      }
      setSourceStatus(statuses);
      return;
    }
    try {
      if (!isLive(sequence)) return;
      state.searchResults = rankSearchResults(trackList(body?.items), query);
      const sources = body?.sources && typeof body.sources === 'object' ? body.sources : {};
      for (const [id, source] of Object.entries(sources)) {
        statuses[id] = { status: source?.ok ? 'ok' : 'error', count: Number(source?.count) || 0 };
      }
      setSourceStatus(statuses);
      renderSearchResults();
      expandArtistSearch(query, sequence);
    } catch {
      // a broken answer leaves the view as it was
    }
  }

  async function loadSmartCollection(query, sequence) {
    try {
      const response = await api.fetchCollection(query);
      if (!response.ok) return;
      const body = await response.json();
      const collection = body?.collection;
      if (!collection || typeof collection !== 'object' || !isCurrent(sequence)) return;
      state.smartCollectionActive = true;
      closeStream();
      state.searchResults = trackList(collection.tracks);
      const count = state.searchResults.length;
      setHeading(collection.title, `${text(collection.subtitle) || SEARCH_TEXTS.collection} · ${pluralTracks(count)}`);
      setSourceStatus({ collection: { status: 'ok', count } });
      renderSearchResults();
    } catch {
      // the provider results stay
    }
  }

  async function expandArtistSearch(query, sequence) {
    if (!isLive(sequence)) return;
    try {
      const response = await api.fetchArtistPage(query);
      if (!response.ok) return;
      let body = await response.json();
      if (!isLive(sequence)) return;
      const name = text(body?.artist?.name);
      // Another artist's catalogue is not what was asked for: it adds nothing.
      if (!name || normalize(name) !== normalize(query)) return;
      mergeSearchItems(body.tracks);
      setHeading(undefined, `${SEARCH_TEXTS.artistTracks}${name}`);
      renderSearchResults();
      const asked = new Set();
      let next = body.nextOffset;
      while (next !== null && next !== undefined && state.searchResults.length < ARTIST_RESULTS_CAP) {
        // An offset that comes round again would page forever.
        const offsetKey = text(next);
        if (asked.has(offsetKey)) return;
        asked.add(offsetKey);
        const page = await api.fetchArtistPage(name, { offset: next });
        if (!page.ok) return;
        body = await page.json();
        if (!isLive(sequence)) return;
        mergeSearchItems(body?.tracks);
        renderSearchResults();
        next = body?.nextOffset;
      }
    } catch {
      // the results already shown stay
    }
  }

  function openStream(query, sequence, statuses) {
    let stream;
    try {
      stream = new win.EventSource(api.searchStreamUrl(query, STREAM_LIMIT));
    } catch {
      fallbackSearch(query, sequence, statuses);
      return;
    }
    state.eventSource = stream;
    let completed = false;

    stream.addEventListener('provider', (event) => {
      if (!isLive(sequence)) {
        closeStream(stream);
        return;
      }
      let data;
      try {
        data = JSON.parse(event.data);
      } catch {
        return;
      }
      if (!data || typeof data !== 'object') return;
      const items = trackList(data.items);
      const source = text(data.source);
      if (source) statuses[source] = { status: data.ok ? 'ok' : 'error', count: items.length };
      mergeSearchItems(items);
      setSourceStatus(statuses);
      renderSearchResults();
    });
    stream.addEventListener('done', () => {
      if (!isCurrent(sequence)) {
        closeStream(stream);
        return;
      }
      completed = true;
      closeStream(stream);
      const count = state.searchResults.length;
      setHeading(undefined, count ? `${SEARCH_TEXTS.found}${pluralTracks(count)}` : SEARCH_TEXTS.nothingFound);
      renderSearchResults();
      expandArtistSearch(query, sequence);
    });
    stream.addEventListener('error', () => {
      closeStream(stream);
      if (!completed && isCurrent(sequence)) fallbackSearch(query, sequence, statuses);
    });
  }

  function search(value) {
    const query = cleanQuery(value);
    if (query.length < MIN_QUERY_LENGTH) {
      clearSearch();
      return;
    }
    hooks.setView('search');
    hooks.cancelRecommendations();
    state.searchSequence += 1;
    const sequence = state.searchSequence;
    state.currentQuery = query;
    closeStream();
    state.searchResults = [];
    state.smartCollectionActive = false;
    setHeading(`${SEARCH_TEXTS.resultsTitle}${query}`, SEARCH_TEXTS.runningSubtitle);
    refs.searchEmpty.classList.add('hidden');
    refs.searchResults.replaceChildren();
    const statuses = loadingStatuses();
    setSourceStatus(statuses);

    hooks.rememberQuery(query);
    loadSmartCollection(query, sequence);
    if (typeof win.EventSource !== 'function') {
      fallbackSearch(query, sequence, statuses);
      return;
    }
    openStream(query, sequence, statuses);
  }

  // Typing waits for a pause; submitting searches at once.
  function bindSearchInput() {
    let timer = null;
    const cancel = () => {
      if (timer !== null) win.clearTimeout(timer);
      timer = null;
    };
    refs.searchInput.addEventListener('input', () => {
      cancel();
      timer = win.setTimeout(() => {
        timer = null;
        search(refs.searchInput.value);
      }, TYPING_DELAY_MS);
    });
    refs.searchForm.addEventListener('submit', (event) => {
      event.preventDefault();
      cancel();
      search(refs.searchInput.value);
    });
  }

  return {
    search,
    mergeSearchItems,
    setSourceStatus,
    statusPill,
    renderSearchResults,
    fallbackSearch,
    loadSmartCollection,
    expandArtistSearch,
    closeStream,
    bindSearchInput,
  };
}
