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

const FEATURE_WORDS = [' feat ', ' ft ', ' featuring '];

function primaryArtist(normalizedArtist) {
  const padded = ` ${normalizedArtist} `;
  let cut = padded.length;
  for (const word of FEATURE_WORDS) {
    const at = padded.indexOf(word);
    if (at !== -1 && at < cut) cut = at;
  }
  return padded.slice(0, cut).trim();
}

export function selectCoverCandidate(track, candidates) {
  if (!track || !Array.isArray(candidates)) return null;
  const title = normalize(track.title);
  const artist = normalize(track.artist);
  const primary = primaryArtist(artist);
  const usable = candidates.filter(
    (item) => item && String(item.coverUrl ?? '') !== '' && normalize(item.title) === title,
  );
  const exact = usable.find((item) => normalize(item.artist) === artist);
  if (exact) return exact;
  if (primary === '') return null;
  return (
    usable.find((item) => {
      const candidateArtist = normalize(item.artist);
      return candidateArtist.includes(primary) || artist.includes(primaryArtist(candidateArtist));
    }) ?? null
  );
}
