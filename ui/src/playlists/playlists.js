// Playlists: the grid, the open playlist, the editor with its cover, the
// picker that adds a track, and removal from the open playlist. A guest's
// playlists live in local storage and are changed in place; an account's live
// in the service, one request per action, after which the list is reloaded.
import { el } from '../core/dom.js';
import { STORAGE, persist } from '../core/storage.js';
import * as api from '../core/api.js';
import { openModal } from '../page/dialogs.js';
import { makeIcon } from '../page/icons.js';
import { pluralTracks, pluralPlaylists } from '../page/text.js';
import { isAcceptableCover, COVER_REFUSED_TEXT } from '../page/cover-file.js';
import {
  cleanPlaylistName, cardTrackCount, detailTrackCount, newGuestPlaylist, addGuestTrack,
  removePlaylistTrack, confirmDeleteText,
} from './model.js';

export const TEXTS = Object.freeze({
  loadListFailed: 'Не удалось загрузить плейлисты',
  emptyGrid: 'Создай первый плейлист и добавляй треки кнопкой +.',
  loading: 'Загружаем плейлист…',
  loadFailed: 'Не удалось загрузить плейлист.',
  emptyTracks: 'Добавляй треки кнопкой + — они появятся здесь.',
  editTitle: 'Изменить плейлист',
  newTitle: 'Новый плейлист',
  saved: 'Плейлист сохранён',
  saveFailed: 'Не удалось сохранить плейлист',
  deleted: 'Плейлист удалён',
  deleteFailed: 'Не удалось удалить плейлист',
  noPlaylists: 'Плейлистов пока нет.',
  addFailed: 'Не удалось добавить трек',
  removed: 'Удалено из плейлиста',
  removeFailed: 'Не удалось удалить трек',
  coverAlt: 'Обложка плейлиста ',
});

export const addedText = (name) => `Добавлено в «${name}»`;

const NO_I18N = { 'data-no-i18n': true };

function badCover() {
  const error = new Error('bad_cover');
  error.code = 'bad_cover';
  return error;
}

export function readFileAsDataUrl(file, win = globalThis) {
  return new Promise((resolve, reject) => {
    const reader = new win.FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error || new Error('cover_read_failed'));
    reader.readAsDataURL(file);
  });
}

// registry: the page registry (setView, showToast, setCover, renderRows,
// updatePlaybackModeButtons, updateLibraryCounts are looked up there).
// embedded: the page is the community site's framed player, whose guest
// playlists live only as long as the page (the stored ones belong to the
// standalone player on the same origin).
export function createPlaylists({
  state, refs, registry, lang = 'ru', embedded = false, doc = globalThis.document, win = globalThis.window, account = api,
}) {
  const call = (name, ...args) => registry.call(name, ...args);
  const toast = (message, type = '') => call('showToast', message, type);
  const signedIn = () => Boolean(state.accountToken);
  const make = (tag, props, children) => el(tag, props, children, doc);
  let listSequence = 0;
  let openSequence = 0;

  function refreshCounters() {
    if (refs.playlistsCount) refs.playlistsCount.textContent = pluralPlaylists(state.playlists.length);
    call('updateLibraryCounts');
  }

  function saveGuestPlaylists() {
    if (!embedded) persist(STORAGE.playlists, state.playlists);
    refreshCounters();
  }

  function coverImage(playlist, className) {
    const image = make('img', {
      className,
      // The alternative text is translated as a whole; the name inside it stays.
      attrs: { alt: `${TEXTS.coverAlt}${playlist?.name ?? ''}`, loading: 'lazy', decoding: 'async' },
    });
    call('setCover', image, playlist?.coverUrl || '');
    return image;
  }

  function renderPlaylists() {
    const grid = refs.playlistGrid;
    if (!grid) return;
    const list = Array.isArray(state.playlists) ? state.playlists : [];
    if (!list.length) {
      grid.replaceChildren(make('div', { className: 'empty-inline', text: TEXTS.emptyGrid }));
      return;
    }
    const fragment = doc.createDocumentFragment();
    for (const playlist of list) {
      const card = make('button', { className: 'playlist-card', attrs: { type: 'button' }, dataset: { playlistId: playlist.id } }, [
        coverImage(playlist, 'playlist-card-cover'),
        make('strong', { text: playlist.name ?? '', attrs: NO_I18N }),
        make('span', { text: pluralTracks(cardTrackCount(playlist)) }),
      ]);
      card.addEventListener('click', () => openPlaylist(playlist.id));
      fragment.append(card);
    }
    grid.replaceChildren(fragment);
  }

  const gridShown = () => state.view === 'playlists';

  async function loadPlaylists() {
    if (!signedIn()) {
      refreshCounters();
      if (gridShown()) renderPlaylists();
      return;
    }
    listSequence += 1;
    const sequence = listSequence;
    const token = state.accountToken;
    try {
      const answer = await account.listPlaylists(token);
      if (sequence !== listSequence || token !== state.accountToken) return;
      state.playlists = Array.isArray(answer?.items) ? answer.items : [];
    } catch {
      if (sequence === listSequence) toast(TEXTS.loadListFailed, 'error');
      return;
    }
    refreshCounters();
    if (gridShown()) renderPlaylists();
  }

  function renderPlaylistDetail() {
    const playlist = state.currentPlaylist;
    if (!playlist) return;
    const tracks = Array.isArray(playlist.tracks) ? playlist.tracks : [];
    refs.playlistName.textContent = playlist.name ?? '';
    refs.playlistName.setAttribute('data-no-i18n', '');
    refs.playlistSummary.textContent = pluralTracks(detailTrackCount(playlist));
    refs.playlistCover.removeAttribute('data-cover-source');
    call('setCover', refs.playlistCover, playlist.coverUrl || '');
    call('renderRows', refs.playlistTracks, tracks, TEXTS.emptyTracks);
    if (refs.playlistSmartShuffle) refs.playlistSmartShuffle.disabled = tracks.length === 0;
    call('updatePlaybackModeButtons');
  }

  const loadingText = (text) => refs.playlistTracks?.replaceChildren(make('div', { className: 'empty-inline', text }));

  async function openPlaylist(id) {
    openSequence += 1;
    const sequence = openSequence;
    if (!signedIn()) {
      const found = state.playlists.find((playlist) => String(playlist.id) === String(id));
      if (!found) return;
      // The view works on the stored record itself: its changes are the list's.
      state.currentPlaylist = found;
      call('setView', 'playlist');
      return;
    }
    state.currentPlaylist = null;
    call('setView', 'playlist');
    loadingText(TEXTS.loading);
    const token = state.accountToken;
    try {
      const answer = await account.getPlaylist(token, id);
      if (sequence !== openSequence || token !== state.accountToken) return;
      state.currentPlaylist = { ...(answer?.playlist || {}), tracks: Array.isArray(answer?.tracks) ? answer.tracks : [] };
    } catch {
      if (sequence === openSequence) loadingText(TEXTS.loadFailed);
      return;
    }
    if (state.view === 'playlist') renderPlaylistDetail();
  }

  function releasePreview() {
    if (state.playlistPreviewUrl) {
      try {
        win.URL.revokeObjectURL(state.playlistPreviewUrl);
      } catch {
        // nothing to release
      }
      state.playlistPreviewUrl = '';
    }
  }

  function openPlaylistEditor(playlist) {
    state.editingPlaylist = playlist || null;
    refs.playlistEditorTitle.textContent = playlist ? TEXTS.editTitle : TEXTS.newTitle;
    refs.playlistNameInput.value = playlist ? String(playlist.name ?? '') : '';
    refs.playlistCoverInput.value = '';
    releasePreview();
    // The shell's file choice writes the preview directly; the cover chooser
    // must draw it again even when the address is the same as last time.
    refs.playlistCoverPreview.removeAttribute('data-cover-source');
    call('setCover', refs.playlistCoverPreview, playlist?.coverUrl || '');
    openModal(refs.playlistEditorDialog);
    win.requestAnimationFrame(() => refs.playlistNameInput.focus());
  }

  async function uploadPlaylistCover(file) {
    if (!file) return state.editingPlaylist?.coverUrl || null;
    if (!isAcceptableCover(file)) throw badCover();
    if (!signedIn()) return readFileAsDataUrl(file, win);
    const answer = await account.uploadPlaylistCover(state.accountToken, file);
    if (!answer || typeof answer.url !== 'string' || answer.url === '') throw new Error('cover_upload_failed');
    return answer.url;
  }

  function closeDialog(dialog) {
    if (dialog?.open) dialog.close();
  }

  async function savePlaylist(event) {
    event?.preventDefault?.();
    const name = cleanPlaylistName(refs.playlistNameInput.value);
    if (name === '') return;
    refs.savePlaylistButton.disabled = true;
    const editing = state.editingPlaylist;
    try {
      const file = refs.playlistCoverInput.files && refs.playlistCoverInput.files[0];
      const coverUrl = await uploadPlaylistCover(file || null);
      let saved;
      if (signedIn()) {
        const answer = editing
          ? await account.updatePlaylist(state.accountToken, editing.id, { name, coverUrl })
          : await account.createPlaylist(state.accountToken, { name, coverUrl });
        saved = answer?.playlist;
        if (!saved || saved.id === undefined || saved.id === null) throw new Error('playlist_missing');
        await loadPlaylists();
      } else if (editing) {
        saved = state.playlists.find((playlist) => playlist.id === editing.id) || editing;
        Object.assign(saved, { name, coverUrl, updatedAt: Date.now() });
        saveGuestPlaylists();
      } else {
        saved = newGuestPlaylist({ name, coverUrl, uuid: () => win.crypto.randomUUID() });
        state.playlists.unshift(saved);
        saveGuestPlaylists();
      }

      closeDialog(refs.playlistEditorDialog);
      const pending = state.pendingPlaylistTrack;
      if (pending) {
        state.pendingPlaylistTrack = null;
        await addTrackToPlaylist(saved, pending);
      } else if (editing && state.currentPlaylist && String(state.currentPlaylist.id) === String(saved.id)) {
        // A guest's open playlist is the stored record and has changed already.
        if (state.currentPlaylist !== saved) {
          state.currentPlaylist = { ...state.currentPlaylist, ...saved, tracks: state.currentPlaylist.tracks };
        }
        if (state.view === 'playlist') renderPlaylistDetail();
      }
      state.editingPlaylist = null;
      releasePreview();
      if (gridShown()) renderPlaylists();
      toast(TEXTS.saved);
    } catch (error) {
      toast(error?.code === 'bad_cover' ? COVER_REFUSED_TEXT : TEXTS.saveFailed, 'error');
    } finally {
      refs.savePlaylistButton.disabled = false;
    }
  }

  async function deleteCurrentPlaylist() {
    const playlist = state.currentPlaylist;
    if (!playlist) return;
    if (!win.confirm(confirmDeleteText(playlist.name ?? '', lang))) return;
    try {
      if (signedIn()) {
        await account.deletePlaylist(state.accountToken, playlist.id);
        await loadPlaylists();
      } else {
        state.playlists = state.playlists.filter((entry) => String(entry.id) !== String(playlist.id));
        saveGuestPlaylists();
      }
    } catch {
      toast(TEXTS.deleteFailed, 'error');
      return;
    }
    state.currentPlaylist = null;
    call('setView', 'playlists');
    toast(TEXTS.deleted);
  }

  function renderPicker() {
    const list = refs.playlistPickerList;
    const playlists = Array.isArray(state.playlists) ? state.playlists : [];
    if (!playlists.length) {
      list.replaceChildren(make('div', { className: 'empty-inline', text: TEXTS.noPlaylists }));
      return;
    }
    const fragment = doc.createDocumentFragment();
    for (const playlist of playlists) {
      const item = make('button', { className: 'playlist-picker-item', attrs: { type: 'button' }, dataset: { playlistId: playlist.id } }, [
        coverImage(playlist, 'playlist-picker-cover'),
        make('span', { className: 'picker-copy' }, [
          make('strong', { text: playlist.name ?? '', attrs: NO_I18N }),
          make('small', { text: pluralTracks(cardTrackCount(playlist)) }),
        ]),
        makeIcon('plus', doc),
      ]);
      item.addEventListener('click', () => {
        if (state.pendingPlaylistTrack) addTrackToPlaylist(playlist, state.pendingPlaylistTrack);
      });
      fragment.append(item);
    }
    list.replaceChildren(fragment);
  }

  function openPlaylistPicker(track) {
    if (!track) return;
    state.pendingPlaylistTrack = track;
    renderPicker();
    openModal(refs.playlistPickerDialog);
  }

  async function addTrackToPlaylist(playlist, track) {
    if (!playlist || !track) return;
    try {
      if (signedIn()) {
        await account.addPlaylistTrack(state.accountToken, playlist.id, track);
        playlist.trackCount = (Number(playlist.trackCount) || 0) + 1;
        await loadPlaylists();
      } else {
        const stored = state.playlists.find((entry) => entry.id === playlist.id) || playlist;
        addGuestTrack(stored, track);
        saveGuestPlaylists();
        if (state.view === 'playlist' && state.currentPlaylist === stored) renderPlaylistDetail();
      }
    } catch {
      toast(TEXTS.addFailed, 'error');
      return;
    }
    state.pendingPlaylistTrack = null;
    closeDialog(refs.playlistPickerDialog);
    if (gridShown()) renderPlaylists();
    toast(addedText(playlist.name ?? ''));
  }

  async function removeTrackFromCurrentPlaylist(track) {
    const playlist = state.currentPlaylist;
    if (!playlist || !track) return;
    try {
      if (signedIn()) {
        await account.removePlaylistTrack(state.accountToken, playlist.id, track.source, track.id);
      }
      removePlaylistTrack(playlist, track);
      if (!signedIn()) saveGuestPlaylists();
      renderPlaylistDetail();
      await loadPlaylists();
    } catch {
      toast(TEXTS.removeFailed, 'error');
      return;
    }
    toast(TEXTS.removed);
  }

  return {
    loadPlaylists,
    renderPlaylists,
    openPlaylist,
    renderPlaylistDetail,
    openPlaylistEditor,
    uploadPlaylistCover,
    savePlaylist,
    deleteCurrentPlaylist,
    openPlaylistPicker,
    addTrackToPlaylist,
    removeTrackFromCurrentPlaylist,
    saveGuestPlaylists,
    refreshCounters,
  };
}
