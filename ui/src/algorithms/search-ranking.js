// Relevance ranking of search results: pure functions without state, served
// as a file of its own, so it imports nothing.
//
// The ranking tolerates typos, doubled letters and missing spaces, and uses
// the agreement of several copies on a track's length to push aside wrong
// versions (live cuts, remixes, mislabelled files). Lengths are counted in
// UTF-16 code units throughout, as the page's strings are.

const text = (value) => (value === undefined || value === null ? '' : String(value));
const field = (track, name) => (track && typeof track === 'object' ? track[name] : undefined);

// Whole normalised queries that also stand for a spelling of the same artist
// that differs by one letter; each variant maps to its partner.
export const queryAliasMap = Object.freeze({
  monatik: Object.freeze(['monatic']),
  monatic: Object.freeze(['monatik']),
  'джизус': Object.freeze(['джисус']),
  'джисус': Object.freeze(['джизус']),
});

const DURATION_CLUSTER_SECONDS = 12;
const PREFERRED_SOURCE = 'zaycev';

// Unlike the recommendation engine's normalize, combining marks are dropped
// rather than turned into separators: "ё" reads as "е" and "й" as "и" inside a
// word, so both spellings find each other.
export function normalizeSearch(value) {
  return text(value)
    .normalize('NFKD')
    .replace(/\p{M}+/gu, '')
    .toLocaleLowerCase('ru')
    .replace(/[^\p{L}\p{N}]+/gu, ' ')
    .trim();
}

const tokensOf = (needle) => needle.split(' ').filter(Boolean);

// Levenshtein distance that gives up early: max + 1 as soon as the answer is
// known to exceed max.
export function boundedEditDistance(left, right, max) {
  const a = text(left);
  const b = text(right);
  if (Math.abs(a.length - b.length) > max) return max + 1;
  let previous = new Array(b.length + 1);
  for (let j = 0; j <= b.length; j += 1) previous[j] = j;
  for (let i = 1; i <= a.length; i += 1) {
    const row = new Array(b.length + 1);
    row[0] = i;
    let rowMin = row[0];
    for (let j = 1; j <= b.length; j += 1) {
      const cost = a.charCodeAt(i - 1) === b.charCodeAt(j - 1) ? 0 : 1;
      row[j] = Math.min(previous[j] + 1, row[j - 1] + 1, previous[j - 1] + cost);
      if (row[j] < rowMin) rowMin = row[j];
    }
    if (rowMin > max) return max + 1;
    previous = row;
  }
  return previous[b.length];
}

// The needle itself, its aliases, then every single removal of one letter of a
// doubled pair ("bass" also reads as "bas"); reductions are not combined.
export function queryVariants(needle) {
  const variants = [];
  const add = (value) => {
    if (value && !variants.includes(value)) variants.push(value);
  };
  add(needle);
  const aliases = Object.prototype.hasOwnProperty.call(queryAliasMap, needle) ? queryAliasMap[needle] : [];
  for (const alias of aliases) add(alias);
  const words = needle.split(' ');
  words.forEach((word, index) => {
    for (let i = 1; i < word.length; i += 1) {
      if (word[i] !== word[i - 1]) continue;
      const reduced = words.slice();
      reduced[index] = word.slice(0, i) + word.slice(i + 1);
      add(reduced.join(' '));
    }
  });
  return variants;
}

const typoLimit = (needle) => (needle.length < 10 ? 1 : 2);

function typoPoints(candidate, needle, base) {
  if (!candidate) return 0;
  const limit = typoLimit(needle);
  const distance = boundedEditDistance(candidate, needle, limit);
  return distance <= limit ? base - 90 * distance : 0;
}

function compactPoints(combined, needle) {
  const a = combined.replace(/\s+/g, '');
  const b = needle.replace(/\s+/g, '');
  if (a.length < 6 || b.length < 6) return 0;
  const limit = Math.min(5, Math.max(2, Math.floor(0.25 * Math.max(a.length, b.length))));
  const distance = boundedEditDistance(a, b, limit);
  return distance <= limit ? 720 - 95 * distance : 0;
}

// Every row adds independently: an exact artist also earns its prefix,
// containment and distance-0 typo rows.
function variantScore(artist, title, combined, needle) {
  const tokens = tokensOf(needle);
  let score = 0;
  if (tokens.length) score += 120 * (tokens.filter((t) => combined.includes(t)).length / tokens.length);
  if (combined === needle) score += 1200;
  if (artist === needle) score += 1000;
  if (title === needle) score += 950;
  if (artist.startsWith(needle)) score += 620;
  if (title.startsWith(needle)) score += 580;
  if (artist.includes(needle)) score += 440;
  if (title.includes(needle)) score += 420;
  if (combined.includes(needle)) score += 360;
  score += typoPoints(artist, needle, 900);
  score += typoPoints(title, needle, 840);
  score += typoPoints(combined, needle, 780);
  score += compactPoints(combined, needle);
  if (tokens.length && tokens.every((t) => artist.includes(t))) score += 180;
  if (tokens.length && tokens.every((t) => title.includes(t))) score += 170;
  score -= Math.min(35, 0.18 * Math.max(0, combined.length - needle.length));
  return score;
}

function scoreAgainst(track, variants) {
  if (!variants.length) return 0;
  const artist = normalizeSearch(field(track, 'artist'));
  const title = normalizeSearch(field(track, 'title'));
  const combined = `${artist} ${title}`.trim();
  let best = -Infinity;
  for (const needle of variants) best = Math.max(best, variantScore(artist, title, combined, needle));
  return best;
}

export function searchScore(track, query) {
  const needle = normalizeSearch(query);
  if (!needle) return 0;
  return scoreAgainst(track, queryVariants(needle));
}

function durationOf(track) {
  const seconds = field(track, 'durationSeconds');
  return typeof seconds === 'number' && Number.isFinite(seconds) && seconds > 0 ? Math.round(seconds) : null;
}

const median = (sorted) => {
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

// Expected duration per normalised title, where most copies agree on it.
export function durationConsensus(items) {
  const byTitle = new Map();
  for (const item of Array.isArray(items) ? items : []) {
    const seconds = durationOf(item);
    if (seconds === null) continue;
    const title = normalizeSearch(field(item, 'title'));
    if (!byTitle.has(title)) byTitle.set(title, []);
    byTitle.get(title).push(seconds);
  }
  const expected = new Map();
  for (const [title, durations] of byTitle) {
    if (durations.length < 3) continue;
    let cluster = [];
    for (const center of durations) {
      const members = durations.filter((d) => Math.abs(d - center) <= DURATION_CLUSTER_SECONDS);
      if (members.length > cluster.length) cluster = members;
    }
    // A cluster of exactly half is a tie between two versions, not a consensus.
    if (cluster.length < 3 || cluster.length * 2 <= durations.length) continue;
    expected.set(title, median(cluster.slice().sort((a, b) => a - b)));
  }
  return expected;
}

export function durationPoints(track, consensus) {
  const seconds = durationOf(track);
  if (seconds === null) return 0;
  const expected = consensus.get(normalizeSearch(field(track, 'title')));
  if (expected === undefined) return 0;
  const d = Math.abs(seconds - expected);
  if (d <= 3) return 210;
  if (d <= 12) return 180 - 8 * d;
  return -Math.min(160, 40 + 2 * (d - 12));
}

export function minimumRelevance(query) {
  const count = tokensOf(normalizeSearch(query)).length;
  if (count >= 3) return 90;
  if (count === 2) return 75;
  return 55;
}

// Filters out weak matches, keeps the best copy of every song (equal totals
// go to the preferred provider) at the place its song was first accepted, and
// orders by relevance plus duration agreement.
export function rankSearchResults(items, query) {
  const list = (Array.isArray(items) ? items : []).filter((item) => item && typeof item === 'object');
  const consensus = durationConsensus(list);
  const minimum = minimumRelevance(query);
  const needle = normalizeSearch(query);
  const variants = needle ? queryVariants(needle) : [];
  const accepted = new Map();
  for (const item of list) {
    const key = `${normalizeSearch(item.artist)}::${normalizeSearch(item.title)}`;
    if (key === '::') continue;
    const relevance = scoreAgainst(item, variants);
    if (relevance < minimum) continue;
    const total = relevance + durationPoints(item, consensus);
    const stored = accepted.get(key);
    const better = !stored
      || total > stored.total
      || (total === stored.total && item.source === PREFERRED_SOURCE && stored.item.source !== PREFERRED_SOURCE);
    if (!better) continue;
    // Map.set on an existing key keeps the key's first place.
    accepted.set(key, { item, total, order: stored ? stored.order : accepted.size });
  }
  return [...accepted.values()]
    .sort((a, b) => b.total - a.total || a.order - b.order)
    .map((entry) => entry.item);
}
