// The stand-in's catalogue: a small, fixed set of artists, tracks, albums,
// collections and discovery groups. Stream and cover addresses follow the
// service's forms: streams under "/api/stream/<source>/<id>", covers on the
// search providers' cover hosts (fetched only through the cover proxy).

export const COVER_HOSTS = { hitmos: 'cdn.hitmos.me', zaycev: 'st.zaycev.net' };

function track(source, id, artist, title, seconds, extra = {}) {
  const coverHost = source === 'zaycev' ? COVER_HOSTS.zaycev : COVER_HOSTS.hitmos;
  return {
    id: String(id),
    source,
    title,
    artist,
    coverUrl: source === 'downloadmusicvk' ? null : `https://${coverHost}/covers/${source}-${id}.png`,
    duration: `0:${String(seconds).padStart(2, '0')}`,
    durationSeconds: seconds,
    album: null,
    sourceUrl: null,
    streamUrl: `/api/stream/${source}/${encodeURIComponent(id)}`,
    catalogQuery: null,
    ...extra,
  };
}

function catalogEntry(id, artist, title, seconds, extra = {}) {
  return {
    id: String(id),
    source: 'catalog',
    title,
    artist,
    coverUrl: `https://${COVER_HOSTS.hitmos}/covers/catalog-${id}.png`,
    duration: `0:${String(seconds).padStart(2, '0')}`,
    durationSeconds: seconds,
    album: null,
    sourceUrl: null,
    streamUrl: null,
    catalogQuery: `${artist} ${title}`,
    ...extra,
  };
}

export const TRACKS = [
  track('hitmos', 'h1', 'Кино', 'Группа крови', 6),
  track('zaycev', 'z1', 'Кино', 'Группа крови', 6),
  track('hitmos', 'h2', 'Кино', 'Звезда по имени Солнце', 5),
  track('zaycev', 'z2', 'Кино', 'Кукушка', 5),
  track('hitmos', 'h3', 'Земфира', 'Искала', 4),
  track('downloadmusicvk', 'v1', 'Земфира', 'Хочешь?', 4),
  track('hitmos', 'h4', 'Сплин', 'Выхода нет', 5),
  track('zaycev', 'z3', 'Ёлка', 'Прованс', 4),
  track('downloadmusicvk', 'v2', 'Би-2', 'Полковнику никто не пишет', 6),
  track('hitmos', 'h5', 'Daft Punk', 'One More Time', 5),
  track('zaycev', 'z4', 'Daft Punk feat. Pharrell Williams', 'Get Lucky', 6),
  track('hitmos', 'h6', 'Nirvana', 'Smells Like Teen Spirit', 5),
  track('downloadmusicvk', 'v3', 'Queen', 'Bohemian Rhapsody', 6),
  track('hitmos', 'h7', 'Queen', "Don't Stop Me Now", 4),
  track('zaycev', 'z5', 'Мумий Тролль', 'Владивосток 2000', 4),
  track('hitmos', 'h8', 'Ночные Снайперы', '31-я весна', 5),
  track('hitmos', 'id:with:colons', 'Аквариум', 'Город золотой', 5),
];

// An artist with enough tracks for several catalogue pages.
export const PAGED_ARTIST = 'Долгий Артист';
export const PAGED_TRACKS = Array.from({ length: 45 }, (_, i) =>
  catalogEntry(`long-${i + 1}`, PAGED_ARTIST, `Песня ${i + 1}`, 4),
);

export const ALBUMS = [
  { id: 'alb-kino-1', artist: 'Кино', title: 'Группа крови', coverUrl: `https://${COVER_HOSTS.hitmos}/covers/alb-kino-1.png`, firstReleaseDate: '1988-01-05', primaryType: 'Album' },
  { id: 'alb-kino-2', artist: 'Кино', title: 'Звезда по имени Солнце', coverUrl: `https://${COVER_HOSTS.hitmos}/covers/alb-kino-2.png`, firstReleaseDate: '1989-06-01', primaryType: 'Album' },
  { id: 'alb-zemfira-1', artist: 'Земфира', title: 'Земфира', coverUrl: null, firstReleaseDate: '1999-05-10', primaryType: 'Album' },
  { id: 'alb/slash id', artist: PAGED_ARTIST, title: 'Сборник', coverUrl: null, firstReleaseDate: '2026-11-01', primaryType: 'Compilation' },
];

export const ALBUM_TRACKS = {
  'alb-kino-1': [catalogEntry('kino-a1', 'Кино', 'Группа крови', 6), catalogEntry('kino-a2', 'Кино', 'Закрой за мной дверь', 5)],
  'alb-kino-2': [catalogEntry('kino-b1', 'Кино', 'Звезда по имени Солнце', 5), catalogEntry('kino-b2', 'Кино', 'Кукушка', 5)],
  'alb-zemfira-1': [catalogEntry('zem-a1', 'Земфира', 'Искала', 4)],
  'alb/slash id': PAGED_TRACKS.slice(0, 3),
};

export const COLLECTIONS = [
  {
    match: 'хиты 90 х',
    collection: {
      title: 'Хиты 90-х',
      subtitle: 'Подборка',
      tracks: [catalogEntry('c90-1', 'Мумий Тролль', 'Утекай', 4), catalogEntry('c90-2', 'Сплин', 'Орбит без сахара', 4)],
    },
  },
];

// Discovery candidates: artists the default library does not know.
export const DISCOVERY_POOL = [
  { seed: 'инди', kind: 'discovery', genre: 'инди', mood: '', items: [
    catalogEntry('d-1', 'Пошлая Молли', 'Контры', 4, { recommendationGenre: 'инди' }),
    catalogEntry('d-2', 'Буерак', 'Пропаганда', 4, { recommendationGenre: 'инди' }),
    catalogEntry('d-3', 'Сироткин', 'Выше домов', 4, { recommendationGenre: 'инди' }),
    catalogEntry('d-4', 'Молчат Дома', 'Судно', 4, { recommendationGenre: 'инди' }),
  ] },
  { seed: 'электроника', kind: 'discovery', genre: 'электроника', mood: 'energy', items: [
    catalogEntry('d-5', 'Justice', 'D.A.N.C.E.', 4, { recommendationGenre: 'электроника' }),
    catalogEntry('d-6', 'Moderat', 'A New Error', 4, { recommendationGenre: 'электроника' }),
    catalogEntry('d-7', 'Kavinsky', 'Nightcall', 4, { recommendationGenre: 'электроника' }),
  ] },
  { seed: 'рок', kind: 'discovery', genre: 'рок', mood: '', items: [
    catalogEntry('d-8', 'Arctic Monkeys', 'Do I Wanna Know?', 4, { recommendationGenre: 'рок' }),
    catalogEntry('d-9', 'The Strokes', 'Reptilia', 4, { recommendationGenre: 'рок' }),
  ] },
];

export const DEFAULT_USER = { id: 'u-standin', username: 'Тестер', avatar: null };
export const DEFAULT_TOKEN = 'standin-token';
export const PSN_ACCOUNT = { online_id: 'tester', pin: '1234' };
export const NINTENDO_ACCOUNT = { friend_code: 'SW-1234-5678-9012', name: 'Tester', pin: '1234' };

export function streamTracks() {
  return [...TRACKS];
}

export function allSearchable() {
  return [...TRACKS, ...PAGED_TRACKS];
}
