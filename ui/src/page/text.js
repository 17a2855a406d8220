// Russian count words and the player's clock format. Pure: no DOM, so the
// node test runner imports it directly.

function pluralRu(count, one, few, many) {
  const r10 = count % 10;
  const r100 = count % 100;
  let word = many;
  if (r10 === 1 && r100 !== 11) word = one;
  else if (r10 >= 2 && r10 <= 4 && (r100 < 12 || r100 > 14)) word = few;
  return `${count} ${word}`;
}

export function pluralTracks(count) {
  return pluralRu(count, 'трек', 'трека', 'треков');
}

export function pluralPlaylists(count) {
  return pluralRu(count, 'плейлист', 'плейлиста', 'плейлистов');
}

// Minutes are neither padded nor capped: a long mix shows "75:00".
export function formatTime(seconds) {
  const value = Number(seconds);
  if (!Number.isFinite(value) || value < 0) return '0:00';
  const whole = Math.floor(value);
  const minutes = Math.floor(whole / 60);
  const rest = whole % 60;
  return `${minutes}:${String(rest).padStart(2, '0')}`;
}
