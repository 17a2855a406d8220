// The player's taste engine: pure functions over the listener's library and the
// discovery groups the service returns. No state, storage or network; served as
// a file of its own, so it imports nothing.
//
// Every function treats an omitted list as empty, tolerates tracks with missing
// fields, returns new arrays and never edits what it was given.

export const DEFAULT_SEEDS = Object.freeze(['поп', 'рок', 'электроника']);

const RECENT_HISTORY_WINDOW = 80;
const DAY_MS = 24 * 60 * 60 * 1000;

const list = (value) => (Array.isArray(value) ? value : []);
const text = (value) => (value === undefined || value === null ? '' : String(value));
const field = (track, name) => (track && typeof track === 'object' ? track[name] : undefined);

// A count such as playCount: its numeric value, or `missing` when absent or not a number.
function countOr(value, missing) {
  if (value === undefined || value === null || value === '') return missing;
  const n = Number(value);
  return Number.isFinite(n) ? n : missing;
}

// Compatibility decomposition leaves combining marks behind; they are neither
// letters nor digits, so they split the word (й -> "и ").
export function normalize(value) {
  return text(value)
    .normalize('NFKD')
    .toLocaleLowerCase('ru')
    .replace(/[^\p{L}\p{N}]+/gu, ' ')
    .trim();
}

export function trackKey(track) {
  return `${normalize(field(track, 'artist'))}::${normalize(field(track, 'title'))}`;
}

const FEATURING = /\s(?:featuring|feat\.?|ft\.?|vs\.?)\s/i;

// The lead artist only: featured and versus artists are cut off, spacing is ignored.
export function artistIdentity(value) {
  const raw = text(value);
  const match = FEATURING.exec(raw);
  const lead = match ? raw.slice(0, match.index) : raw;
  return normalize(lead).replace(/ /g, '');
}

function uniqueTracks(tracks) {
  const seen = new Set();
  const out = [];
  for (const track of list(tracks)) {
    const key = trackKey(track);
    if (seen.has(key)) continue;
    seen.add(key);
    out.push(track);
  }
  return out;
}

function preferenceTerms(preferences) {
  return list(preferences).map(normalize).filter(Boolean);
}

function stableSortByScore(scored) {
  return scored
    .map((entry, order) => ({ ...entry, order }))
    .sort((a, b) => b.score - a.score || a.order - b.order);
}

export function selectDiscoveryTracks(candidates, options = {}) {
  const opts = options && typeof options === 'object' ? options : {};
  const history = list(opts.history);
  const limit = opts.limit === undefined ? 24 : Number(opts.limit);
  const maxPerArtist = opts.maxPerArtist === undefined ? 2 : Number(opts.maxPerArtist);
  const requireNewArtists = Boolean(opts.requireNewArtists);
  const excludeKeys = opts.excludeKeys instanceof Set ? opts.excludeKeys : new Set(list(opts.excludeKeys));

  const familiar = new Set([
    ...list(opts.knownArtists).map(artistIdentity),
    ...history.map((t) => artistIdentity(field(t, 'artist'))),
  ]);
  const recentKeys = new Set(history.slice(0, RECENT_HISTORY_WINDOW).map(trackKey));
  const terms = preferenceTerms(opts.preferences);

  const kept = uniqueTracks(candidates).filter((track) => {
    const identity = artistIdentity(field(track, 'artist'));
    if (!identity) return false;
    const key = trackKey(track);
    if (excludeKeys.has(key) || recentKeys.has(key)) return false;
    return !(requireNewArtists && familiar.has(identity));
  });

  const scored = kept.map((track, i) => {
    const identity = artistIdentity(field(track, 'artist'));
    const genre = text(field(track, 'recommendationGenre'));
    const haystack = normalize(`${text(field(track, 'artist'))} ${text(field(track, 'title'))} ${genre}`);
    let score = familiar.has(identity) ? 0 : 8;
    if (genre) score += 3;
    if (terms.some((term) => haystack.includes(term))) score += 2;
    score -= 0.005 * i;
    return { track, identity, score };
  });

  const remaining = stableSortByScore(scored);
  const picked = [];
  const perArtist = new Map();
  let lastIdentity = null;
  while (picked.length < limit && remaining.length > 0) {
    const index = remaining.findIndex(
      (entry) => entry.identity !== lastIdentity && (perArtist.get(entry.identity) || 0) < maxPerArtist,
    );
    // The first turn without a usable track ends the pick; what is left is dropped.
    if (index < 0) break;
    const [entry] = remaining.splice(index, 1);
    picked.push(entry.track);
    perArtist.set(entry.identity, (perArtist.get(entry.identity) || 0) + 1);
    lastIdentity = entry.identity;
  }
  return picked;
}

function takeSeeds(candidates, limit) {
  const seeds = [];
  const seen = new Set();
  for (const candidate of candidates) {
    if (seeds.length >= limit) break;
    const trimmed = text(candidate).trim();
    const key = normalize(trimmed);
    if (!key || seen.has(key)) continue;
    seen.add(key);
    seeds.push(trimmed);
  }
  return seeds;
}

export function recommendationSeeds(history, preferences, queries, maxSeeds = 3) {
  const limit = Number(maxSeeds);
  if (!(limit > 0)) return [];
  const scores = new Map();
  for (const entry of list(history)) {
    const artist = text(field(entry, 'artist')).trim();
    if (!artist) continue;
    const plays = Math.max(1, countOr(field(entry, 'playCount'), 1));
    scores.set(artist, (scores.get(artist) || 0) + plays);
  }
  const artists = stableSortByScore([...scores].map(([name, score]) => ({ name, score }))).map((e) => e.name);
  const candidates = [...artists, ...list(queries).slice().reverse(), ...list(preferences), ...DEFAULT_SEEDS];
  return takeSeeds(candidates, limit);
}

function clockValue(now) {
  if (typeof now === 'function') return Number(now());
  if (now === undefined || now === null) return Date.now();
  return Number(now);
}

// `now` is the clock (milliseconds, or a function giving them); the wall clock when omitted.
export function rankRecommendations(groups, history, preferences, limit = 14, now = undefined) {
  const nowMs = clockValue(now);
  const lastPlayed = new Map();
  for (const entry of list(history)) {
    lastPlayed.set(trackKey(entry), countOr(field(entry, 'lastPlayed'), 0));
  }
  const terms = preferenceTerms(preferences);

  const best = new Map();
  list(groups).forEach((group, g) => {
    const seed = normalize(field(group, 'seed'));
    const genre = text(field(group, 'genre'));
    const discoveryBonus = field(group, 'kind') === 'discovery' ? 6 : 0;
    list(field(group, 'items')).forEach((track, r) => {
      const haystack = normalize(`${text(field(track, 'artist'))} ${text(field(track, 'title'))} ${genre}`);
      const key = trackKey(track);
      let score = discoveryBonus + 3 / (r + 1) - 0.12 * g;
      if (seed && haystack.includes(seed)) score += 2.2;
      if (terms.some((term) => haystack.includes(term))) score += 1.5;
      const played = lastPlayed.get(key) || 0;
      if (played !== 0) score -= played > nowMs - DAY_MS ? 2.5 : 0.4;
      const held = best.get(key);
      // A map keeps the key's first appearance as its place among equal scores.
      if (!held || score > held.score) best.set(key, { track, score });
    });
  });

  const ordered = stableSortByScore([...best.values()]).map((entry) => entry.track);
  return selectDiscoveryTracks(ordered, { history, preferences, limit, maxPerArtist: 2 });
}

export function topArtists(history, favorites, limit = 6) {
  const totals = new Map();
  const add = (artist, amount) => {
    const key = normalize(artist);
    if (!key) return;
    const held = totals.get(key);
    if (held) held.score += amount;
    else totals.set(key, { name: text(artist).trim(), score: amount });
  };
  list(history).forEach((entry, i) => {
    const plays = Math.max(1, countOr(field(entry, 'playCount'), 1));
    add(field(entry, 'artist'), Math.log2(plays + 1) * 3 + Math.max(0, 2 - 0.04 * i));
  });
  for (const favorite of list(favorites)) add(field(favorite, 'artist'), 8);
  const count = Math.max(0, Number(limit) || 0);
  return stableSortByScore([...totals.values()]).slice(0, count).map((entry) => entry.name);
}

function withPlayCountAtLeast(tracks, floor) {
  return list(tracks).map((track) => ({
    ...(track && typeof track === 'object' ? track : {}),
    playCount: Math.max(floor, countOr(field(track, 'playCount'), 0)),
  }));
}

export function personalizedSeeds(history, favorites, preferences, queries, maxSeeds = 5) {
  const limit = Math.max(0, Number.isFinite(Number(maxSeeds)) ? Number(maxSeeds) : 0);
  if (limit === 0) return [];
  const chosen = list(preferences).map((p) => text(p).trim()).filter(Boolean);
  if (chosen.length === 0) {
    const affinity = [...list(history), ...withPlayCountAtLeast(favorites, 4)];
    return recommendationSeeds(affinity, preferences, queries, limit);
  }
  // Chosen genres stay in front, but leave a place for the rest once the limit allows it.
  const quota = Math.min(chosen.length, Math.max(1, limit - 1));
  const candidates = [
    ...chosen.slice(0, quota),
    ...topArtists(history, favorites, 2 * limit),
    ...list(queries).slice().reverse(),
    ...chosen.slice(quota),
    ...DEFAULT_SEEDS,
  ];
  return takeSeeds(candidates, limit);
}

export function interleaveTrackGroups(lists, limit = Infinity) {
  const groups = list(lists).filter(Array.isArray);
  const cap = limit === undefined || limit === null ? Infinity : Number(limit);
  const out = [];
  const taken = new Set();
  if (!(cap > 0)) return out;
  for (let rank = 0; ; rank += 1) {
    let anyAtRank = false;
    for (const group of groups) {
      if (rank >= group.length) continue;
      anyAtRank = true;
      const track = group[rank];
      const key = trackKey(track);
      if (taken.has(key)) continue;
      taken.add(key);
      out.push(track);
      if (out.length >= cap) return out;
    }
    if (!anyAtRank) return out;
  }
}

export function buildPersonalizedSections(groups, history, favorites, preferences, limit = 12, now = undefined) {
  const allGroups = list(groups);
  const listened = list(history).map(trackKey);
  const loved = list(favorites).map(trackKey);
  const affinity = [...list(history), ...withPlayCountAtLeast(favorites, 5)];

  const globallyRanked = rankRecommendations(allGroups, affinity, preferences, 120, now);
  const perGroup = allGroups.map((group) =>
    rankRecommendations([group], affinity, preferences, Math.max(8, limit), now),
  );
  const balanced = interleaveTrackGroups(perGroup, Math.max(3 * limit, 30));
  const ranked = uniqueTracks([...balanced, ...globallyRanked]);
  const familiar = uniqueTracks([...list(favorites), ...list(history), ...ranked]).slice(0, limit);
  const knownArtists = [...list(history), ...list(favorites)].map((t) => field(t, 'artist'));

  const discovery = selectDiscoveryTracks(ranked, {
    knownArtists,
    excludeKeys: new Set([...listened, ...loved]),
    limit,
    maxPerArtist: 1,
    requireNewArtists: true,
  });

  const discoveryGroups = allGroups.filter((group) => field(group, 'kind') === 'discovery');
  const mixes = discoveryGroups
    .map((group) => ({
      seed: field(group, 'seed'),
      genres: [field(group, 'genre') || field(group, 'seed')],
      tracks: selectDiscoveryTracks(field(group, 'items'), {
        knownArtists,
        limit: Math.max(8, limit),
        requireNewArtists: true,
      }),
    }))
    .filter((mix) => mix.tracks.length > 0)
    .slice(0, 5);

  const energyGroups = discoveryGroups.filter((group) => field(group, 'mood') === 'energy');
  const energyTracks = selectDiscoveryTracks(
    energyGroups.flatMap((group) => list(field(group, 'items'))),
    { knownArtists, limit: 30, maxPerArtist: 2, requireNewArtists: true },
  );
  if (energyTracks.length > 0) {
    const genres = [];
    for (const group of energyGroups) {
      const genre = field(group, 'genre') || field(group, 'seed');
      if (genre && !genres.includes(genre)) genres.push(genre);
    }
    mixes.unshift({ seed: 'энергии', title: 'Микс энергии', genres, tracks: energyTracks });
  }

  return {
    forYou: uniqueTracks([...familiar, ...discovery, ...ranked]).slice(0, limit),
    familiar,
    discovery,
    similar: discovery.slice(0, limit),
    mixes,
  };
}

function randomIndex(random, i) {
  let r = Number(random());
  if (Number.isNaN(r)) r = 0;
  r = Math.min(0.999999, Math.max(0, r));
  return Math.floor(r * (i + 1));
}

export function shuffledQueue(tracks, selectedTrack = undefined, random = Math.random) {
  const source = list(tracks);
  const draw = typeof random === 'function' ? random : Math.random;
  let head = null;
  let rest = source.slice();
  if (selectedTrack !== undefined && selectedTrack !== null) {
    const key = trackKey(selectedTrack);
    const index = source.findIndex((t) => trackKey(t) === key);
    if (index >= 0) {
      head = source[index];
      rest = source.filter((t) => trackKey(t) !== key);
    }
  }
  for (let i = rest.length - 1; i >= 1; i -= 1) {
    const j = randomIndex(draw, i);
    [rest[i], rest[j]] = [rest[j], rest[i]];
  }
  return head ? [head, ...rest] : rest;
}

export function buildSmartShuffleQueue(tracks, candidates, selectedTrack = undefined, options = {}) {
  const opts = options && typeof options === 'object' ? options : {};
  const hasSelected = selectedTrack !== undefined && selectedTrack !== null;
  let base = uniqueTracks(tracks);
  if (hasSelected) {
    const key = trackKey(selectedTrack);
    if (!base.some((t) => trackKey(t) === key)) base = [selectedTrack, ...base];
  }
  if (base.length === 0) return [];

  const shuffled = shuffledQueue(base, hasSelected ? selectedTrack : base[0], opts.random);
  const recommendations = selectDiscoveryTracks(candidates, {
    history: opts.history,
    preferences: opts.preferences,
    knownArtists: [...base, ...list(opts.favorites)].map((t) => field(t, 'artist')),
    excludeKeys: new Set(base.map(trackKey)),
    limit: Math.max(1, Math.ceil(shuffled.length / 3)),
    maxPerArtist: 1,
    requireNewArtists: true,
  });

  const used = new Set();
  const out = [];
  shuffled.forEach((track, p) => {
    out.push(track);
    const slot = (p + 1) % 3 === 0 || (shuffled.length < 3 && p === shuffled.length - 1);
    if (!slot || used.size >= recommendations.length) return;
    const avoid = [track, out[out.length - 2]]
      .filter((t) => t !== undefined)
      .map((t) => normalize(field(t, 'artist')));
    let index = recommendations.findIndex(
      (rec, i) => !used.has(i) && !avoid.includes(normalize(field(rec, 'artist'))),
    );
    if (index < 0) index = recommendations.findIndex((_, i) => !used.has(i));
    used.add(index);
    out.push({ ...recommendations[index], smartRecommendation: true });
  });
  return out;
}
