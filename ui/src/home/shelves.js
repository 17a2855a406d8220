// The home shelves as data: which tracks and collections each shelf holds,
// built from the library and the discovery answer. No document, no network.
import { logicalTrackKey, uniqueQueue } from '../core/tracks.js';
import { list } from '../core/values.js';

export const SHELF_LIMIT = 12;
export const SEED_LIMIT = 8;
export const FLOW_LIMIT = 60;
export const STATION_LIMIT = 4;
export const WARM_LIMIT = 12;
export const COVER_STEP_LIMIT = 4;
export const RADAR_LIMIT = 12;
export const RADAR_ARTISTS = 6;
export const RADAR_META_ARTISTS = 4;
export const SHELF_PREVIEW = 6;

export const TEXTS = Object.freeze({
  titleKnown: 'Только для тебя',
  titleNew: 'Начни с этого',
  basedOn: 'На основе: ',
  nothingFound: 'Музыка пока не найдена',
  radarPlaceholder: 'Новые находки по всему музыкальному профилю',
  similarTitle: 'Похожее по твоему вкусу',
  mixPrefix: 'Микс ',
  mixSubtitle: ' · под твой вкус',
  stationPrefix: 'Радио ',
  stationSubtitle: 'Похожие стили · новые исполнители без остановки',
  flowTitle: 'NUVRA Flow',
  flowSubtitle: 'Бесконечная подборка любимого и нового',
  familiarSeed: 'Любимое',
});

export const hasLibrary = (history, favorites) => list(history).length > 0 || list(favorites).length > 0;

// The shelf label: the seeds only label the shelf, they are sent nowhere.
export function recommendationLabel(seeds, history, favorites) {
  return {
    title: hasLibrary(history, favorites) ? TEXTS.titleKnown : TEXTS.titleNew,
    meta: `${TEXTS.basedOn}${list(seeds).join(' · ')}`,
  };
}

export function familiarGroup(favorites, history) {
  return { seed: TEXTS.familiarSeed, kind: 'familiar', items: uniqueQueue([...list(favorites), ...list(history)]) };
}

export function flowTracks(sections, groups) {
  return uniqueQueue([
    ...list(sections?.forYou),
    ...list(sections?.discovery),
    ...list(sections?.similar),
    ...list(groups).flatMap((group) => list(group?.items)),
  ]).slice(0, FLOW_LIMIT);
}

export function mixCollections(mixes, pluralTracks) {
  return list(mixes).map((mix) => ({
    title: mix.title || `${TEXTS.mixPrefix}${mix.seed}`,
    subtitle: `${pluralTracks(list(mix.tracks).length)}${TEXTS.mixSubtitle}`,
    tracks: list(mix.tracks),
    genres: list(mix.genres),
    endless: true,
  }));
}

export function stationCollections(mixes, flow) {
  const stations = list(mixes).slice(0, STATION_LIMIT).map((mix) => ({
    title: `${TEXTS.stationPrefix}${mix.seed}`,
    subtitle: TEXTS.stationSubtitle,
    tracks: list(mix.tracks),
    genres: list(mix.genres),
    endless: true,
  }));
  if (list(flow).length) {
    stations.unshift({ title: TEXTS.flowTitle, subtitle: TEXTS.flowSubtitle, tracks: list(flow), endless: true });
  }
  return stations;
}

// The first distinct songs of a list, empty entries skipped.
export const warmTargets = (tracks) => uniqueQueue(tracks).slice(0, WARM_LIMIT);

// What the service can pre-fetch: provider copies, never catalogue entries.
export function warmPayload(targets) {
  return list(targets)
    .filter((t) => t.source && t.id && t.source !== 'catalog')
    .map((t) => ({ source: t.source, id: t.id, title: t.title, artist: t.artist }));
}

const collator = new Intl.Collator();

// The album whose release date sorts last (year-month-day texts: the newest).
export function newestAlbum(albums) {
  let newest = null;
  for (const album of list(albums)) {
    if (!album || !album.firstReleaseDate) continue;
    if (!newest || collator.compare(String(album.firstReleaseDate), String(newest.firstReleaseDate)) > 0) newest = album;
  }
  return newest;
}

// In turns: the first track of every release, then the second of each, ...
export function interleaveReleases(releases, limit = RADAR_LIMIT) {
  const out = [];
  const taken = new Set();
  for (let turn = 0; out.length < limit; turn += 1) {
    let any = false;
    for (const release of list(releases)) {
      const track = list(release?.tracks)[turn];
      if (!track) continue;
      any = true;
      const key = logicalTrackKey(track);
      if (taken.has(key)) continue;
      taken.add(key);
      out.push(track);
      if (out.length >= limit) break;
    }
    if (!any) break;
  }
  return out;
}

export function radarMeta(releases) {
  const artists = list(releases).map((release) => release.artist);
  const shown = artists.slice(0, RADAR_META_ARTISTS).join(' · ');
  const more = artists.length - RADAR_META_ARTISTS;
  return more > 0 ? `${shown} · +${more}` : shown;
}

// Continue listening: songs played more than once or loved; recently played: the rest.
export function continueShelves(history, isFavorite) {
  const entries = list(history).filter(Boolean);
  const continueTracks = entries
    .filter((t) => Number(t.playCount) > 1 || isFavorite(t))
    .slice(0, SHELF_PREVIEW);
  const continueKeys = new Set(continueTracks.map(logicalTrackKey));
  const recentTracks = entries.filter((t) => !continueKeys.has(logicalTrackKey(t))).slice(0, SHELF_PREVIEW);
  return { continueTracks, recentTracks };
}
