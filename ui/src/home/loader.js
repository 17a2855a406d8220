// Loading the home shelves: the listener's own tracks at once, then the
// discovery answer turned into the personal sections, mixes and stations, then
// the release radar. One load at a time; its number (recommendationSequence)
// drops the answers of a load that was replaced or cancelled.
import { fetchAlbum, fetchArtistPage, warmTracks } from '../core/api.js';
import { pluralTracks } from '../page/text.js';
import { buildPersonalizedSections, personalizedSeeds, topArtists } from '../algorithms/recommendations.js';
import {
  COVER_STEP_LIMIT, RADAR_ARTISTS, SEED_LIMIT, SHELF_LIMIT, TEXTS, familiarGroup, flowTracks, hasLibrary,
  interleaveReleases, mixCollections, newestAlbum, radarMeta, recommendationLabel, stationCollections, warmPayload,
  warmTargets,
} from './shelves.js';
import { uniqueQueue } from '../core/tracks.js';
import { STORAGE } from '../core/storage.js';
import { list, isEmpty } from '../core/values.js';

export const COVER_STEP_PAUSE_MS = 500;

// hooks: fetchDiscoveryGroups, hydrateTrackCover, updateTrackCoverNodes,
// runWithConcurrency, renderRadio, persistPersonalState. renderer: the home renderer.
// api: the service calls (the real ones unless a test replaces them).
export function createHomeLoader({
  state,
  refs,
  hooks,
  renderer,
  api = { fetchArtistPage, fetchAlbum, warmTracks },
  sleep = (ms) => new Promise((resolve) => globalThis.setTimeout(resolve, ms)),
}) {
  // Found covers are written into the track records themselves, which may be
  // the favourites': an account keeps them only once they are uploaded. A
  // warm-up overtaken after finding one leaves the upload to the next that
  // runs to its end (that one finds the cover already there).
  let coversUnsaved = false;

  function renderShelves() {
    renderer.renderHomeShelves();
  }

  function warmRecommendationTracks(tracks) {
    state.recommendationWarmSequence += 1;
    const number = state.recommendationWarmSequence;
    const targets = warmTargets(tracks);
    const payload = warmPayload(targets);
    if (payload.length) {
      Promise.resolve()
        .then(() => api.warmTracks(payload))
        .catch(() => {});
    }
    const current = () => number === state.recommendationWarmSequence;
    // Covers one at a time and spaced out, so the home screen never waits on them.
    return Promise.resolve(hooks.runWithConcurrency(targets.slice(0, COVER_STEP_LIMIT), 1, async (track) => {
      if (!current()) return;
      try {
        if (!track.coverUrl) {
          const found = await hooks.hydrateTrackCover(track);
          if (found && track.coverUrl) {
            coversUnsaved = true;
            if (current()) hooks.updateTrackCoverNodes(track);
          }
        }
      } catch {
        // one missing cover never holds up the others
      }
      await sleep(COVER_STEP_PAUSE_MS);
    }))
      .then(() => {
        if (!current() || !coversUnsaved) return;
        coversUnsaved = false;
        if (state.accountToken) hooks.persistPersonalState(STORAGE.favorites, state.favorites);
      })
      .catch(() => {});
  }

  function cancelRecommendations() {
    state.recommendationController?.abort();
    state.recommendationController = null;
    state.recommendationPromise = null;
    state.recommendationSequence += 1;
    state.recommendationWarmSequence += 1;
  }

  async function releaseFor(artist) {
    try {
      const page = await api.fetchArtistPage(artist);
      if (!page.ok) return null;
      const album = newestAlbum((await page.json())?.albums);
      if (!album || isEmpty(album.id)) return null;
      const answer = await api.fetchAlbum(album.id);
      if (!answer.ok) return null;
      return { artist, album, tracks: list((await answer.json())?.tracks) };
    } catch {
      return null;
    }
  }

  async function loadReleaseRadar(number) {
    const artists = topArtists(state.history, state.favorites, RADAR_ARTISTS);
    if (!artists.length) return;
    const releases = await Promise.all(artists.map(releaseFor));
    if (number !== state.recommendationSequence) return;
    const available = releases.filter((release) => release && release.tracks.length > 0);
    const radar = interleaveReleases(available);
    if (!radar.length) return;
    state.homeSections = { ...state.homeSections, radar };
    refs.radarMeta.textContent = radarMeta(available);
    if (state.view === 'home') renderShelves();
  }

  function showInstantShelves() {
    const { history, favorites, preferences } = state;
    if (!hasLibrary(history, favorites)) {
      renderer.showRecommendationSkeleton();
      return;
    }
    const familiar = familiarGroup(favorites, history);
    const sections = buildPersonalizedSections([familiar], history, favorites, preferences, SHELF_LIMIT);
    const forYou = sections.forYou.length ? sections.forYou : familiar.items.slice(0, SHELF_LIMIT);
    state.recommendations = forYou;
    state.homeSections = { ...state.homeSections, ...sections, forYou };
    renderShelves();
    warmRecommendationTracks(state.recommendations);
  }

  // settle: marks this load as no longer in flight.
  async function runLoad(number, signal, settle) {
    const { history, favorites } = state;
    const groups = await Promise.resolve()
      .then(() => hooks.fetchDiscoveryGroups([...list(favorites), ...list(history)], { signal }))
      .catch(() => []);
    if (number !== state.recommendationSequence) return false;
    // The render below is the load's last: it must show the result, not the
    // placeholders kept while a load is in flight.
    settle();
    if (list(groups).length) state.discoveryGroups = groups;
    const allGroups = [...list(state.discoveryGroups), familiarGroup(state.favorites, state.history)];
    const sections = buildPersonalizedSections(allGroups, state.history, state.favorites, state.preferences, SHELF_LIMIT);
    const flow = flowTracks(sections, allGroups);
    const mixes = mixCollections(sections.mixes, pluralTracks);
    const stations = stationCollections(sections.mixes, flow);
    state.recommendations = sections.forYou;
    state.homeSections = {
      ...state.homeSections,
      ...sections,
      mixes,
      stations,
      radar: sections.discovery.slice(0, SHELF_LIMIT),
    };
    refs.radarMeta.textContent = TEXTS.radarPlaceholder;
    renderShelves();
    warmRecommendationTracks(uniqueQueue([
      ...state.recommendations,
      ...sections.discovery,
      ...sections.similar,
      ...mixes.flatMap((mix) => mix.tracks),
    ]));
    if (state.view === 'radio') hooks.renderRadio();
    if (!state.recommendations.length) refs.recommendationMeta.textContent = TEXTS.nothingFound;
    Promise.resolve()
      .then(() => loadReleaseRadar(number))
      .catch(() => {});
    return state.recommendations.length > 0;
  }

  function loadRecommendations({ force = false, showLoading = state.recommendations.length === 0 } = {}) {
    if (state.recommendationPromise && !force) return state.recommendationPromise;
    if (force) state.recommendationController?.abort();
    const controller = new AbortController();
    state.recommendationController = controller;
    state.recommendationSequence += 1;
    const number = state.recommendationSequence;

    const seeds = personalizedSeeds(state.history, state.favorites, state.preferences, state.queries, SEED_LIMIT);
    const label = recommendationLabel(seeds, state.history, state.favorites);
    refs.recommendationTitle.textContent = label.title;
    refs.recommendationMeta.textContent = label.meta;

    let promise = null;
    const settle = () => {
      if (state.recommendationPromise === promise) state.recommendationPromise = null;
      if (state.recommendationController === controller) state.recommendationController = null;
    };
    promise = runLoad(number, controller.signal, settle).finally(settle);
    state.recommendationPromise = promise;
    if (showLoading) showInstantShelves();
    return promise;
  }

  return { loadRecommendations, cancelRecommendations, warmRecommendationTracks, loadReleaseRadar };
}
