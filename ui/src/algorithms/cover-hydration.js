// Chooses which search result may lend its cover to a track, without ever
// borrowing the picture of another song.

// The same text identity the recommendation module uses; this module is
// served on its own and imports nothing, so the rule is restated here.
function normalize(value) {
  return String(value ?? '')
    .normalize('NFKD')
    .toLocaleLowerCase('ru')
    .replace(/[^\p{L}\p{N}]+/gu, ' ')
    .trim();
}

export const COVER_FEATURE_WORDS = Object.freeze(['feat', 'ft', 'featuring']);

// The lead artist of a normalised artist text: the text before the first of
// the words that stands alone, with a space on both sides. A name that
// begins or ends with such a word ("ft island") is no cut point. The
// catalogue resolution uses the same rule with its own words.
export function leadArtist(normalizedArtist, words = COVER_FEATURE_WORDS) {
  const text = String(normalizedArtist ?? '');
  let cut = text.length;
  for (const word of words) {
    const at = text.indexOf(` ${word} `);
    if (at !== -1 && at < cut) cut = at;
  }
  return text.slice(0, cut).trim();
}

export function selectCoverCandidate(track, candidates) {
  if (!track || !Array.isArray(candidates)) return null;
  const title = normalize(track.title);
  const artist = normalize(track.artist);
  const primary = leadArtist(artist);
  const usable = candidates.filter(
    (item) => item && String(item.coverUrl ?? '') !== '' && normalize(item.title) === title,
  );
  const exact = usable.find((item) => normalize(item.artist) === artist);
  if (exact) return exact;
  if (primary === '') return null;
  return (
    usable.find((item) => {
      const candidateArtist = normalize(item.artist);
      return candidateArtist.includes(primary) || artist.includes(leadArtist(candidateArtist));
    }) ?? null
  );
}
