// The artist view: the artist's albums and all of the artist's tracks, paged
// in behind the first page, and an album's tracks in place of them.
import { logicalTrackKey } from '../core/tracks.js';
import { fetchArtistPage, fetchAlbum, readJsonBody } from '../core/api.js';
import { pluralTracks } from '../page/text.js';
import { text, list } from '../core/values.js';

export const ARTIST_TRACK_LIMIT = 500;

// The offset to ask for next, or null to stop. A service that answers an
// offset that does not move forward would have the page ask for the same page
// for ever, so only a numeric offset past the one just loaded continues.
export function nextArtistOffset(loaded, next) {
  if (next === null || next === undefined || next === '') return null;
  const from = Number(loaded);
  const to = Number(next);
  if (!Number.isFinite(to)) return null;
  if (Number.isFinite(from) && to <= from) return null;
  return next;
}

// Appends the tracks whose song is not yet in the list; answers how many came.
export function appendNewTracks(combined, keys, tracks) {
  let added = 0;
  for (const track of list(tracks)) {
    if (!track) continue;
    const key = logicalTrackKey(track);
    if (keys.has(key)) continue;
    keys.add(key);
    combined.push(track);
    added += 1;
  }
  return added;
}

const albumsMeta = (albumCount, trackCount) => `${albumCount} альбомов · ${pluralTracks(trackCount)}`;

function countOf(value) {
  const n = Number(value);
  return value !== null && value !== undefined && value !== '' && Number.isFinite(n) && n >= 0 ? Math.floor(n) : null;
}

async function readAnswer(request) {
  const response = await request;
  if (!response.ok) throw new Error(`Catalogue request failed: ${response.status}`);
  const body = await readJsonBody(response);
  if (!body || typeof body !== 'object') throw new Error('Catalogue answer is not an object');
  return body;
}

// refs: the artist view's elements; renderers: rows and inline lines;
// hooks: setView, setCover.
export function createArtistView({ state, refs, renderers, hooks, doc = globalThis.document }) {
  const { renderRows, showInlineLoading } = renderers;

  function setTracksTitle(title, userContent) {
    refs.artistTracksTitle.textContent = title;
    if (userContent) refs.artistTracksTitle.setAttribute('data-no-i18n', '');
    else refs.artistTracksTitle.removeAttribute('data-no-i18n');
  }

  function renderArtistAlbums(albums, artistName) {
    const items = list(albums).filter(Boolean);
    if (!items.length) {
      showInlineLoading(refs.artistAlbums, 'Альбомы пока не найдены.');
      return;
    }
    const fragment = doc.createDocumentFragment();
    for (const album of items) {
      const title = text(album.title);
      const image = doc.createElement('img');
      image.className = 'cover-loading';
      image.alt = `Обложка альбома ${title}`;
      image.loading = 'lazy';
      hooks.setCover(image, album.coverUrl);
      const name = doc.createElement('strong');
      name.textContent = title;
      name.setAttribute('data-no-i18n', '');
      const meta = doc.createElement('span');
      meta.textContent = [text(album.firstReleaseDate).slice(0, 4), text(album.primaryType)].filter(Boolean).join(' · ');
      const card = doc.createElement('button');
      card.type = 'button';
      card.className = 'album-card';
      card.append(image, name, meta);
      card.addEventListener('click', () => {
        openAlbum(album, artistName);
      });
      fragment.append(card);
    }
    refs.artistAlbums.replaceChildren(fragment);
  }

  async function loadRemainingArtistTracks(artistName, nextOffset, sequence, tracks, total) {
    const combined = [];
    const keys = new Set();
    appendNewTracks(combined, keys, tracks);
    const firstTotal = countOf(total);
    let offset = nextOffset;
    while (offset !== null && offset !== undefined && combined.length < ARTIST_TRACK_LIMIT && sequence === state.artistSequence) {
      let page;
      try {
        page = await readAnswer(fetchArtistPage(artistName, { offset }));
      } catch {
        return;
      }
      if (sequence !== state.artistSequence) return;
      appendNewTracks(combined, keys, page.tracks);
      renderRows(refs.artistTracks, combined, 'Треки исполнителя не найдены.');
      refs.artistMeta.textContent = albumsMeta(list(page.albums).length, firstTotal ?? combined.length);
      offset = nextArtistOffset(offset, page.nextOffset);
    }
  }

  async function openArtist(name) {
    const artistName = text(name).trim();
    if (!artistName) return;
    state.artistSequence += 1;
    const sequence = state.artistSequence;
    if (state.view !== 'artist') state.artistReturnView = state.view;
    hooks.setView('artist');
    refs.artistName.setAttribute('data-no-i18n', '');
    refs.artistName.textContent = artistName;
    refs.artistMeta.textContent = 'Загружаем дискографию…';
    setTracksTitle('Все треки', false);
    showInlineLoading(refs.artistAlbums);
    showInlineLoading(refs.artistTracks);

    let answer;
    try {
      answer = await readAnswer(fetchArtistPage(artistName));
    } catch {
      if (sequence !== state.artistSequence) return;
      refs.artistMeta.textContent = 'Не удалось загрузить дискографию';
      showInlineLoading(refs.artistAlbums, 'Каталог временно недоступен.');
      showInlineLoading(refs.artistTracks, 'Попробуй ещё раз чуть позже.');
      return;
    }
    if (sequence !== state.artistSequence) return;
    refs.artistName.textContent = text(answer.artist?.name) || artistName;
    const albums = list(answer.albums);
    const tracks = list(answer.tracks);
    refs.artistMeta.textContent = albumsMeta(albums.length, countOf(answer.total) ?? tracks.length);
    renderArtistAlbums(albums, artistName);
    renderRows(refs.artistTracks, tracks, 'Треки исполнителя не найдены.');
    loadRemainingArtistTracks(artistName, answer.nextOffset, sequence, tracks, answer.total).catch(() => {});
  }

  async function openAlbum(album, artistName) {
    state.artistSequence += 1;
    const sequence = state.artistSequence;
    setTracksTitle(text(album?.title), true);
    refs.artistMeta.textContent = [text(artistName), text(album?.firstReleaseDate).slice(0, 4)].filter(Boolean).join(' · ');
    showInlineLoading(refs.artistTracks, 'Загружаем треки альбома…');
    let answer;
    try {
      answer = await readAnswer(fetchAlbum(album?.id));
    } catch {
      if (sequence === state.artistSequence) showInlineLoading(refs.artistTracks, 'Не удалось загрузить альбом.');
      return;
    }
    if (sequence !== state.artistSequence) return;
    renderRows(refs.artistTracks, list(answer.tracks), 'В этом альбоме треки не найдены.');
  }

  function bindArtistView() {
    refs.artistBack.addEventListener('click', () => {
      hooks.setView(state.artistReturnView || 'home');
    });
  }

  return { openArtist, renderArtistAlbums, openAlbum, loadRemainingArtistTracks, bindArtistView };
}
