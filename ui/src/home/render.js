// Drawing the home shelves: track cards through the shared renderers, mix and
// station cards here. Outside data goes into the document as text only.
import { el } from '../core/dom.js';
import { makeIcon } from '../page/icons.js';
import { pluralTracks } from '../page/text.js';
import { topArtists } from '../algorithms/recommendations.js';
import { TEXTS, continueShelves } from './shelves.js';
import { list } from '../core/values.js';
import { redrawWhenShown } from '../page/hidden-redraw.js';

export const SKELETON_CARDS = 6;
export const MIX_KIND = 'МИКС';
export const STATION_KIND = 'СТАНЦИЯ';

// hooks: renderCards, safeImageUrl, isFavorite, playTrack, setPlaybackMode.
export function createHomeRenderer({ state, refs, hooks, doc = globalThis.document }) {
  const make = (tag, props, children) => el(tag, props, children, doc);

  function showSection(section, visible) {
    section?.classList.toggle('hidden', !visible);
  }

  function showRecommendationSkeleton() {
    const cards = Array.from({ length: SKELETON_CARDS }, () =>
      make('div', { className: 'skeleton-card', attrs: { 'aria-hidden': 'true' } }));
    refs.recommendationGrid.replaceChildren(...cards);
  }

  function playCollection(collection) {
    const tracks = list(collection.tracks).filter(Boolean);
    if (!tracks.length) return;
    // A looping queue would never grow: an endless collection turns repeat-all off.
    if (collection.endless && state.repeat === 'all') hooks.setPlaybackMode({ repeat: 'off' });
    Promise.resolve(hooks.playTrack(tracks[0], tracks, { discoveryGenres: list(collection.genres) })).catch(() => {});
  }

  function collectionCard(collection, kind = MIX_KIND) {
    const tracks = list(collection.tracks);
    const cover = hooks.safeImageUrl(collection.coverUrl || tracks[0]?.coverUrl || '');
    const button = make('button', { className: 'mix-card', attrs: { type: 'button' } }, [
      make('span', { className: 'mix-kicker' }, [makeIcon(kind === STATION_KIND ? 'radio' : 'spark', doc), kind]),
      // "Микс …" and "Радио …" read in the page's language; the seed inside stays.
      make('strong', { text: collection.title }),
      make('span', { text: collection.subtitle || pluralTracks(tracks.length) }),
      make('span', { className: 'mix-play', attrs: { 'aria-hidden': 'true' } }, [makeIcon('play', doc)]),
    ]);
    if (cover) button.style.setProperty('--mix-cover', `url(${JSON.stringify(String(cover))})`);
    button.addEventListener('click', () => playCollection(collection));
    return button;
  }

  function renderCollections(container, collections, kind) {
    if (!container) return;
    container.replaceChildren(...list(collections).map((collection) => collectionCard(collection, kind)));
  }

  // Every play redraws these shelves, seen or not.
  const renderContinueListening = redrawWhenShown(drawContinueListening, doc);
  function drawContinueListening() {
    const { continueTracks, recentTracks } = continueShelves(state.history, (t) => Boolean(hooks.isFavorite(t)));
    showSection(refs.continueSection, continueTracks.length > 0);
    if (continueTracks.length) hooks.renderCards(refs.continueGrid, continueTracks);
    showSection(refs.recentSection, recentTracks.length > 0);
    if (recentTracks.length) hooks.renderCards(refs.recentGrid, recentTracks);
  }

  function renderHomeShelves() {
    renderContinueListening();
    const sections = state.homeSections || {};
    const main = list(sections.forYou).length ? sections.forYou : state.recommendations;
    // While the first load runs, the placeholders stay rather than an empty note.
    if (list(main).length || !state.recommendationPromise) hooks.renderCards(refs.recommendationGrid, main);
    else showRecommendationSkeleton();

    const mixes = list(sections.mixes);
    showSection(refs.mixesSection, mixes.length > 0);
    if (mixes.length) renderCollections(refs.mixesGrid, mixes, MIX_KIND);

    const discovery = list(sections.discovery);
    showSection(refs.discoverySection, discovery.length > 0);
    if (discovery.length) hooks.renderCards(refs.discoveryGrid, discovery);

    const radar = list(sections.radar);
    showSection(refs.radarSection, radar.length > 0);
    if (radar.length) hooks.renderCards(refs.radarGrid, radar);

    const stations = list(sections.stations);
    showSection(refs.stationsSection, stations.length > 0);
    if (stations.length) renderCollections(refs.stationsGrid, stations, STATION_KIND);

    const similar = list(sections.similar);
    const showSimilar = similar.length > 0 && topArtists(state.history, state.favorites, 2).length > 0;
    showSection(refs.similarSection, showSimilar);
    if (showSimilar) {
      refs.similarTitle.textContent = TEXTS.similarTitle;
      hooks.renderCards(refs.similarGrid, similar);
    }
  }

  return { showRecommendationSkeleton, collectionCard, renderCollections, renderContinueListening, renderHomeShelves };
}
