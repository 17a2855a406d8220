// The page frame: views, toast, shortcuts, carousel and the bindings of the
// frame's own buttons. Everything that fills a view comes from the module that
// owns it, through the registry (see core/registry.js).
import { pageRegistry } from '../core/registry.js';
import { createViewController } from './views.js';
import { createRadioView } from './radio.js';
import { createToast } from './toast.js';
import { bindShortcuts } from './keyboard.js';
import { createHeroCarousel } from './carousel.js';
import { createPartnerStoreOpener } from './partner.js';
import { bindDialogClosing, openModal } from './dialogs.js';
import { handleCoverChoice } from './cover-file.js';
import { makeIcon, setButtonIcon } from './icons.js';
import { pluralTracks, pluralPlaylists, formatTime } from './text.js';
import { updateRange } from './range.js';

export { pageRegistry, pluralTracks, pluralPlaylists, formatTime, makeIcon, setButtonIcon, updateRange };

const FALLBACK_COVER = 'assets/nuvramusic-icon.png';

// host: { desktop, delegated } from the page's host flags; lang: the page
// language; assetUrl: the page-file address builder.
export function createPageFrame({
  refs,
  state,
  host = {},
  lang = 'ru',
  assetUrl = (path) => path,
  registry = pageRegistry,
  doc = document,
  win = window,
}) {
  const { setView, renderCurrentView } = createViewController({ state, refs, registry, doc });
  const renderRadio = createRadioView({ refs, state, registry, doc });
  const showToast = createToast({
    element: refs.toast,
    timers: win,
    localize: (text) => (registry.has('localizeUiText') ? registry.call('localizeUiText', text) : text),
  });
  const openPartnerStore = createPartnerStoreOpener({
    sendParentPlayback: (action, fields) => registry.call('sendParentPlayback', action, fields) === true,
    openWindow: (url, target, features) => win.open(url, target, features),
  });
  const carousel = createHeroCarousel({
    root: refs.heroCarousel,
    doc,
    win,
    desktop: Boolean(host.desktop),
    lang,
    currentView: () => state.view,
    assetUrl,
    openPartnerStore,
  });

  registry.registerView('radio', {
    render: renderRadio,
    enter: () => {
      if (!state.recommendations.length) registry.call('loadRecommendations');
    },
  });
  registry.registerView('playlists', {
    enter: () => {
      if (state.accountToken) registry.call('loadPlaylists');
    },
  });

  const sidebar = () => doc.querySelector('.sidebar');

  function showEditedCover() {
    const cover = state.editingPlaylist?.coverUrl || '';
    if (registry.has('setCover')) registry.call('setCover', refs.playlistCoverPreview, cover);
    else refs.playlistCoverPreview.src = assetUrl(FALLBACK_COVER);
  }

  // Step "event bindings" of the start-up order.
  function bindControls() {
    doc.addEventListener('click', (event) => {
      const control = event.target instanceof Element ? event.target.closest('[data-view]') : null;
      if (!control) return;
      event.preventDefault();
      setView(control.dataset.view);
    });
    refs.mobileMenu.addEventListener('click', () => sidebar()?.classList.toggle('open'));
    bindShortcuts({ doc, refs, setView, closeDrawer: () => sidebar()?.classList.remove('open') });

    refs.historyMore.addEventListener('click', () => registry.call('loadMoreHistory'));
    refs.createPlaylistButton.addEventListener('click', () => registry.call('openPlaylistEditor', null));
    refs.playlistBack.addEventListener('click', () => setView('playlists'));
    refs.editPlaylistButton.addEventListener('click', () => {
      if (state.currentPlaylist) registry.call('openPlaylistEditor', state.currentPlaylist);
    });
    refs.deletePlaylistButton.addEventListener('click', () => registry.call('deleteCurrentPlaylist'));
    refs.playlistEditorForm.addEventListener('submit', (event) => {
      // Never let the browser submit the form itself: that would reload the page.
      event.preventDefault();
      registry.call('savePlaylist', event);
    });
    refs.playlistCoverInput.addEventListener('change', () => handleCoverChoice({
      input: refs.playlistCoverInput,
      preview: refs.playlistCoverPreview,
      state,
      showToast,
      showCover: showEditedCover,
      urls: win.URL,
    }));
    refs.pickerCreatePlaylist.addEventListener('click', () => {
      if (refs.playlistPickerDialog.open) refs.playlistPickerDialog.close();
      registry.call('openPlaylistEditor', null);
    });
    bindDialogClosing({ doc, refs, state });
    refs.deviceButton.addEventListener('click', () => {
      registry.call('renderDeviceControl');
      openModal(refs.deviceDialog);
    });
  }

  const frame = {
    setView,
    renderCurrentView,
    renderRadio,
    showToast,
    pluralTracks,
    pluralPlaylists,
    formatTime,
    makeIcon: (name) => makeIcon(name, doc),
    setButtonIcon,
    updateRange,
    showHeroSlide: carousel.showHeroSlide,
    scheduleHeroCarousel: carousel.scheduleHeroCarousel,
    stopHeroCarousel: carousel.stopHeroCarousel,
    bindHeroCarousel: carousel.bindHeroCarousel,
    openPartnerStore,
    bindControls,
  };
  const { bindControls: _unused, ...operations } = frame;
  registry.provide(operations);
  return frame;
}
