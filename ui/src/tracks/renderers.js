// Track cards (home grids) and track rows (every track list). Items are built
// in a detached fragment and inserted in one step; their play and favourite
// state is taken when they are rendered (lists are re-rendered, not patched).
import { el } from '../core/dom.js';
import { isSameTrack, logicalTrackKey, wireTrackId } from '../core/tracks.js';
import { makeIcon } from '../page/icons.js';
import { text } from '../core/values.js';

export const EMPTY_CARDS = 'Пока здесь тихо.';
export const EMPTY_ROWS = 'Треки не найдены';
export const LOADING = 'Загружаем…';

const NO_I18N = { 'data-no-i18n': true };

// state: the page state; audio: the page's audio element; hooks: playTrack,
// openArtist, setCover, isFavorite, toggleFavorite, openPlaylistPicker,
// removeTrackFromCurrentPlaylist.
export function createTrackRenderers({ state, audio, hooks, doc = globalThis.document }) {
  const icon = (name) => makeIcon(name, doc);
  const make = (tag, props, children) => el(tag, props, children, doc);

  const isCurrent = (track) => isSameTrack(track, state.current);
  const playingNow = (track) => isCurrent(track) && !audio.paused;

  function itemAttributes(track) {
    return { trackId: wireTrackId(track), coverKey: logicalTrackKey(track) };
  }

  function markItem(node) {
    if (state.current && wireTrackId(state.current) === node.dataset.trackId) node.classList.add('playing');
    return node;
  }

  function artistButton(name, extraClass = '') {
    const artist = text(name);
    const button = make('button', {
      className: ['artist-link', extraClass],
      text: artist,
      attrs: { type: 'button', title: `Открыть исполнителя ${artist}`, ...NO_I18N },
    });
    button.addEventListener('click', (event) => {
      event.stopPropagation();
      hooks.openArtist(artist);
    });
    return button;
  }

  function favoriteButton(track) {
    const favorite = Boolean(hooks.isFavorite(track));
    const button = make('button', {
      className: ['favorite-mini', favorite && 'active'],
      attrs: { type: 'button', 'aria-label': favorite ? 'Удалить из любимых' : 'Добавить в любимые' },
    }, [icon('heart')]);
    button.addEventListener('click', (event) => {
      event.stopPropagation();
      hooks.toggleFavorite(track);
    });
    return button;
  }

  // Fixed when made: inside an open playlist it removes, elsewhere it adds.
  function playlistActionButton(track) {
    const removes = state.view === 'playlist' && Boolean(state.currentPlaylist);
    const button = make('button', {
      className: 'playlist-mini',
      attrs: { type: 'button', 'aria-label': removes ? 'Удалить из плейлиста' : 'Добавить в плейлист' },
    }, [icon(removes ? 'trash' : 'plus')]);
    button.addEventListener('click', (event) => {
      event.stopPropagation();
      if (removes) hooks.removeTrackFromCurrentPlaylist(track);
      else hooks.openPlaylistPicker(track);
    });
    return button;
  }

  function coverImage(track, alt) {
    const image = make('img', { className: 'cover-loading', attrs: { alt, loading: 'lazy', decoding: 'async' } });
    hooks.setCover(image, track.coverUrl, track);
    return image;
  }

  function cardForTrack(track, queue) {
    const title = text(track.title);
    const artist = text(track.artist);
    const cover = make('button', {
      className: 'cover-button',
      attrs: { type: 'button', 'aria-label': `Воспроизвести ${title} — ${artist}` },
    }, [
      coverImage(track, `Обложка ${title}`),
      make('span', { className: 'card-play', attrs: { 'aria-hidden': 'true' } }, [icon(playingNow(track) ? 'pause' : 'play')]),
    ]);
    cover.addEventListener('click', () => {
      hooks.playTrack(track, queue);
    });
    const body = make('div', { className: 'card-body' }, [
      make('strong', { className: 'card-title', text: title, attrs: { title, ...NO_I18N } }),
      artistButton(artist, 'card-artist'),
      make('div', { className: 'card-foot' }, [
        make('span', { text: text(track.duration), attrs: NO_I18N }),
        playlistActionButton(track),
        favoriteButton(track),
      ]),
    ]);
    const card = make('article', { className: 'track-card', dataset: itemAttributes(track) }, [cover, body]);
    return markItem(card);
  }

  function rowForTrack(track, queue) {
    const title = text(track.title);
    const play = make('button', {
      className: 'row-play',
      attrs: { type: 'button', 'aria-label': `Воспроизвести ${title}` },
    }, [icon(playingNow(track) ? 'pause' : 'play')]);
    play.addEventListener('click', () => {
      hooks.playTrack(track, queue);
    });
    const main = make('div', { className: 'row-main' }, [
      coverImage(track, ''),
      make('div', { className: 'row-copy' }, [
        make('strong', { text: title, attrs: { title, ...NO_I18N } }),
        artistButton(track.artist),
      ]),
    ]);
    const row = make('article', { className: 'track-row', dataset: itemAttributes(track) }, [
      play,
      main,
      make('span', { className: 'row-duration', text: text(track.duration) || '—', attrs: NO_I18N }),
      make('div', { className: 'row-actions' }, [playlistActionButton(track), favoriteButton(track)]),
    ]);
    return markItem(row);
  }

  function showInlineLoading(container, message = LOADING) {
    if (!container) return;
    container.replaceChildren(make('div', { className: 'empty-inline', text: message }));
  }

  function renderList(container, tracks, makeItem, emptyMessage) {
    if (!container) return;
    const list = (Array.isArray(tracks) ? tracks : []).filter(Boolean);
    if (!list.length) {
      showInlineLoading(container, emptyMessage);
      return;
    }
    const fragment = doc.createDocumentFragment();
    for (const track of list) fragment.append(makeItem(track, list));
    container.replaceChildren(fragment);
  }

  const renderCards = (container, tracks) => renderList(container, tracks, cardForTrack, EMPTY_CARDS);
  const renderRows = (container, tracks, emptyMessage) =>
    renderList(container, tracks, rowForTrack, emptyMessage || EMPTY_ROWS);

  return {
    artistButton,
    playlistActionButton,
    cardForTrack,
    rowForTrack,
    renderCards,
    renderRows,
    showInlineLoading,
  };
}
