// The stand-in's answers to the page's service API. Each handler returns a
// reply {status, headers, body} (an object body is sent as JSON), or a reply
// with `stream` for answers written over time (server-sent events).
import { randomUUID } from 'node:crypto';
import {
  TRACKS,
  PAGED_ARTIST,
  PAGED_TRACKS,
  ALBUMS,
  ALBUM_TRACKS,
  COLLECTIONS,
  DISCOVERY_POOL,
  DEFAULT_USER,
  DEFAULT_TOKEN,
  PSN_ACCOUNT,
  NINTENDO_ACCOUNT,
} from './fixtures.mjs';
import { wavBuffer } from './wav.mjs';
import { pngForText } from './png.mjs';

export const PROVIDERS = ['hitmos', 'zaycev', 'downloadmusicvk'];
const ARTIST_PAGE = 20;

const json = (body, status = 200, headers = {}) => ({ status, headers, body });
const empty = (status = 204) => ({ status, headers: {}, body: Buffer.alloc(0) });
const error = (status, code) => json({ error: code }, status);

const fold = (value) =>
  String(value ?? '')
    .normalize('NFKD')
    .replace(/\p{M}/gu, '')
    .toLowerCase()
    .replace(/[^\p{L}\p{N}]+/gu, ' ')
    .trim();
const identity = (artist) => fold(String(artist ?? '').split(/\s(?:featuring|feat\.?|ft\.?|vs\.?)\s/i)[0]).replace(/ /g, '');
const songKey = (t) => `${fold(t?.artist)}::${fold(t?.title)}`;

function storedForm(t = {}) {
  const orNull = (v) => (v === undefined || v === null || v === '' ? null : v);
  const seconds = Number(t.durationSeconds);
  return {
    id: String(t.id ?? ''),
    source: String(t.source ?? ''),
    title: String(t.title ?? ''),
    artist: String(t.artist ?? ''),
    coverUrl: orNull(t.coverUrl),
    duration: orNull(t.duration),
    durationSeconds: Number.isFinite(seconds) && seconds !== 0 ? seconds : null,
    album: orNull(t.album),
    sourceUrl: orNull(t.sourceUrl),
    streamUrl: orNull(t.streamUrl),
    catalogQuery: orNull(t.catalogQuery),
  };
}

export function createService({ origin, steamReturnUrl, streams = {}, coverSize = 64 }) {
  const users = new Map([[DEFAULT_USER.id, { ...DEFAULT_USER }]]);
  const tokens = new Map([[DEFAULT_TOKEN, DEFAULT_USER.id]]);
  const profiles = new Map();
  const playlists = new Map();
  const uploads = new Map();
  const qrSessions = new Map();
  let playlistCounter = 0;
  const audioCache = new Map();

  const profile = (userId) => {
    if (!profiles.has(userId)) profiles.set(userId, { favorites: [], history: [], preferences: [], queries: [], historyTotal: 0 });
    return profiles.get(userId);
  };
  const userPlaylists = (userId) => {
    if (!playlists.has(userId)) playlists.set(userId, []);
    return playlists.get(userId);
  };

  function issueToken(user = DEFAULT_USER) {
    const record = { ...DEFAULT_USER, ...user };
    users.set(record.id, record);
    const token = `tok-${randomUUID()}`;
    tokens.set(token, record.id);
    return token;
  }

  function userForToken(token) {
    const id = tokens.get(token);
    return id ? users.get(id) ?? null : null;
  }

  function bearerUser(req) {
    const match = /^Bearer (.+)$/.exec(req.headers.authorization ?? '');
    return match ? userForToken(match[1]) : null;
  }

  const summary = (p) => ({ id: p.id, name: p.name, coverUrl: p.coverUrl, trackCount: p.tracks.length, createdAt: p.createdAt, updatedAt: p.updatedAt });

  function search(q, { limit = 20, sources = PROVIDERS, failSources = [] } = {}) {
    const words = fold(q).split(' ').filter(Boolean);
    const hits = words.length
      ? TRACKS.filter((t) => {
          const hay = fold(`${t.artist} ${t.title}`);
          return words.every((w) => hay.includes(w));
        })
      : [];
    const perSource = {};
    let items = [];
    for (const source of PROVIDERS) {
      if (!sources.includes(source)) continue;
      const failed = failSources.includes(source);
      const found = failed ? [] : hits.filter((t) => t.source === source);
      perSource[source] = { ok: !failed, count: found.length };
      items = items.concat(found);
    }
    return { items: items.slice(0, limit), sources: perSource };
  }

  // Streams longer than their catalogue entry says, by "source/id".
  const streamSeconds = new Map();

  function audioFor(source, id) {
    const key = `${source}/${id}`;
    if (Object.hasOwn(streams, key)) return streams[key];
    if (!audioCache.has(key)) {
      const known = [...TRACKS, ...PAGED_TRACKS].find((t) => t.source === source && t.id === id);
      let h = 0;
      for (const ch of key) h = (h * 31 + ch.codePointAt(0)) % 400;
      audioCache.set(key, wavBuffer({ seconds: streamSeconds.get(key) ?? known?.durationSeconds ?? 4, frequency: 220 + h }));
    }
    return audioCache.get(key);
  }

  function streamReply(req, source, id) {
    if (!PROVIDERS.includes(source) || !id) return error(404, 'not_found');
    const audio = audioFor(source, id);
    const headers = { 'content-type': 'audio/wav', 'accept-ranges': 'bytes', 'cache-control': 'no-store' };
    const range = req.headers.range;
    if (!range) return { status: 200, headers, body: audio };
    const match = /^bytes=(\d*)-(\d*)$/.exec(range.trim());
    let start;
    let end;
    if (match && match[1] !== '') {
      start = Number(match[1]);
      end = match[2] !== '' ? Math.min(Number(match[2]), audio.length - 1) : audio.length - 1;
    } else if (match && match[2] !== '') {
      start = Math.max(0, audio.length - Number(match[2]));
      end = audio.length - 1;
    }
    if (start === undefined || start >= audio.length || start > end) {
      return { status: 416, headers: { ...headers, 'content-range': `bytes */${audio.length}` }, body: Buffer.alloc(0) };
    }
    return {
      status: 206,
      headers: { ...headers, 'content-range': `bytes ${start}-${end}/${audio.length}` },
      body: audio.subarray(start, end + 1),
    };
  }

  function discoveryGroups(body) {
    const excludeArtists = new Set((Array.isArray(body?.excludeArtists) ? body.excludeArtists : []).map(String));
    const excludeTracks = new Set((Array.isArray(body?.excludeTracks) ? body.excludeTracks : []).map(String));
    const genres = (Array.isArray(body?.genres) ? body.genres : []).map(fold);
    const ordered = [...DISCOVERY_POOL].sort((a, b) => Number(genres.includes(fold(b.genre))) - Number(genres.includes(fold(a.genre))));
    return ordered
      .map((group) => ({
        ...group,
        items: group.items.filter((t) => !excludeArtists.has(identity(t.artist)) && !excludeTracks.has(songKey(t))),
      }))
      .filter((group) => group.items.length > 0);
  }

  // Multipart upload: the part named "file", as sent by a FormData body.
  function fileFromMultipart(req) {
    const boundary = /boundary=(?:"([^"]+)"|([^;]+))/i.exec(req.headers['content-type'] ?? '');
    if (!boundary) return null;
    const marker = Buffer.from(`--${boundary[1] ?? boundary[2]}`);
    const body = req.body;
    let at = body.indexOf(marker);
    while (at >= 0) {
      const next = body.indexOf(marker, at + marker.length);
      if (next < 0) break;
      const part = body.subarray(at + marker.length + 2, next - 2);
      const split = part.indexOf('\r\n\r\n');
      const head = part.subarray(0, split).toString('utf8');
      if (/name="file"/i.test(head)) {
        const type = /content-type:\s*([^\r\n]+)/i.exec(head)?.[1] ?? 'application/octet-stream';
        return { type, data: part.subarray(split + 4) };
      }
      at = next;
    }
    return null;
  }

  const withUser = (handler) => (req, params) => {
    const user = bearerUser(req);
    if (!user) return error(401, 'unauthorized');
    return handler(req, params, user);
  };

  const routes = [
    // ---- sign-in
    ['GET', 'api/me', withUser((req, p, user) => json(user))],
    ['DELETE', 'api/me', withUser((req, p, user) => {
      users.delete(user.id);
      for (const [token, id] of tokens) if (id === user.id) tokens.delete(token);
      profiles.delete(user.id);
      playlists.delete(user.id);
      return empty();
    })],
    ['POST', 'api/auth/qr/start', () => {
      const code = randomUUID().slice(0, 8);
      const poll = randomUUID();
      qrSessions.set(code, { poll, status: 'pending', token: null });
      const svg = `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 8 8"><rect width="8" height="8" fill="#fff"/><rect x="1" y="1" width="3" height="3"/><text x="0" y="8" font-size="1">${code}</text></svg>`;
      return json({ code, poll, qr_svg: svg, expires_at: new Date(Date.now() + 120000).toISOString() });
    }],
    ['GET', 'api/auth/qr/status', (req) => {
      const session = qrSessions.get(req.query.get('code') ?? '');
      if (!session || session.poll !== req.query.get('poll')) return json({ status: 'not_found' });
      if (session.token) {
        qrSessions.delete(req.query.get('code'));
        return json({ token: session.token });
      }
      return json({ status: session.status });
    }],
    ['POST', 'auth/psn', (req) => {
      const body = req.json() ?? {};
      if (body.online_id !== PSN_ACCOUNT.online_id) return error(400, 'bad_psn_id');
      if (body.pin !== PSN_ACCOUNT.pin) return error(401, 'bad_pin');
      return json({ token: issueToken({ id: 'u-psn', username: 'tester', avatar: null }) });
    }],
    ['POST', 'auth/nintendo', (req) => {
      const body = req.json() ?? {};
      if (body.friend_code !== NINTENDO_ACCOUNT.friend_code) return error(400, 'bad_nintendo_code');
      if (body.name !== NINTENDO_ACCOUNT.name) return error(400, 'bad_nintendo_name');
      if (body.pin !== NINTENDO_ACCOUNT.pin) return error(401, 'bad_pin');
      return json({ token: issueToken({ id: 'u-switch', username: 'Tester', avatar: null }) });
    }],
    ['GET', 'auth/steam', (req) => {
      const target = new URL(steamReturnUrl || `${origin}/`);
      const outcome = req.query.get('return') === 'music' ? `token=${encodeURIComponent(issueToken())}` : 'error=auth_failed';
      target.hash = outcome;
      return { status: 302, headers: { location: target.href }, body: Buffer.alloc(0) };
    }],

    // ---- library and profile
    ['GET', 'api/nuvramusic/state', withUser((req, p, user) => {
      const pr = profile(user.id);
      return json({
        state: { favorites: pr.favorites, history: pr.history, preferences: pr.preferences, queries: pr.queries },
        historyTotal: Math.max(pr.historyTotal, pr.history.length),
        userId: user.id,
      });
    })],
    ['PUT', 'api/nuvramusic/state', withUser((req, p, user) => {
      const body = req.json();
      const state = body?.state;
      if (!state || typeof state !== 'object') return error(400, 'bad_state');
      const pr = profile(user.id);
      for (const key of ['favorites', 'history', 'preferences', 'queries']) {
        if (Array.isArray(state[key])) pr[key] = state[key];
      }
      return empty(); // status only, no body
    })],
    ['POST', 'api/nuvramusic/history', withUser((req, p, user) => {
      const track = req.json()?.track;
      if (!track || typeof track !== 'object') return error(400, 'bad_track');
      const pr = profile(user.id);
      const key = songKey(track);
      const old = pr.history.find((t) => songKey(t) === key);
      const record = { ...storedForm(track), playCount: (Number(old?.playCount) || 0) + 1, lastPlayed: Date.now() };
      pr.history = [record, ...pr.history.filter((t) => songKey(t) !== key)];
      pr.historyTotal = Math.max(pr.historyTotal, pr.history.length);
      return json({ history: record });
    })],
    ['GET', 'api/nuvramusic/history', withUser((req, p, user) => {
      const pr = profile(user.id);
      const limit = Math.max(0, Number(req.query.get('limit')) || 100);
      const offset = Math.max(0, Number(req.query.get('offset')) || 0);
      return json({ items: pr.history.slice(offset, offset + limit), total: Math.max(pr.historyTotal, pr.history.length) });
    })],
    ['GET', 'api/nuvramusic/playlists', withUser((req, p, user) => json({ items: userPlaylists(user.id).map(summary) }))],
    ['POST', 'api/nuvramusic/playlists', withUser((req, p, user) => {
      const body = req.json() ?? {};
      const name = String(body.name ?? '').trim();
      if (!name) return error(400, 'bad_name');
      const now = Date.now();
      playlistCounter += 1;
      const created = { id: `pl-${playlistCounter}`, name, coverUrl: body.coverUrl ?? null, tracks: [], createdAt: now, updatedAt: now };
      userPlaylists(user.id).unshift(created);
      return json({ playlist: summary(created) });
    })],
    ['GET', 'api/nuvramusic/playlists/:id', withUser((req, { id }, user) => {
      const found = userPlaylists(user.id).find((pl) => pl.id === id);
      return found ? json({ playlist: summary(found), tracks: found.tracks }) : error(404, 'not_found');
    })],
    ['PUT', 'api/nuvramusic/playlists/:id', withUser((req, { id }, user) => {
      const found = userPlaylists(user.id).find((pl) => pl.id === id);
      if (!found) return error(404, 'not_found');
      const body = req.json() ?? {};
      const name = String(body.name ?? '').trim();
      if (!name) return error(400, 'bad_name');
      Object.assign(found, { name, coverUrl: body.coverUrl ?? null, updatedAt: Date.now() });
      return json({ playlist: summary(found) });
    })],
    ['DELETE', 'api/nuvramusic/playlists/:id', withUser((req, { id }, user) => {
      const list = userPlaylists(user.id);
      const index = list.findIndex((pl) => pl.id === id);
      if (index < 0) return error(404, 'not_found');
      list.splice(index, 1);
      return json({ ok: true });
    })],
    ['POST', 'api/nuvramusic/playlists/:id/tracks', withUser((req, { id }, user) => {
      const found = userPlaylists(user.id).find((pl) => pl.id === id);
      if (!found) return error(404, 'not_found');
      const track = req.json()?.track;
      if (!track || typeof track !== 'object') return error(400, 'bad_track');
      found.tracks.push(storedForm(track));
      found.updatedAt = Date.now();
      return json({ ok: true });
    })],
    ['DELETE', 'api/nuvramusic/playlists/:id/tracks/:source/:trackId', withUser((req, { id, source, trackId }, user) => {
      const found = userPlaylists(user.id).find((pl) => pl.id === id);
      if (!found) return error(404, 'not_found');
      found.tracks = found.tracks.filter((t) => !(t.source === source && t.id === trackId));
      found.updatedAt = Date.now();
      return json({ ok: true });
    })],
    ['POST', 'api/nuvramusic/playlist-cover', withUser((req) => {
      const file = fileFromMultipart(req);
      if (!file || !/^image\//.test(file.type)) return error(400, 'bad_cover');
      const name = `${randomUUID()}`;
      uploads.set(name, file);
      return json({ url: `${origin}/api/uploads/${name}` });
    })],
    ['GET', 'api/uploads/:name', (req, { name }) => {
      const file = uploads.get(name);
      return file ? { status: 200, headers: { 'content-type': file.type }, body: file.data } : error(404, 'not_found');
    }],

    // ---- search and catalogue
    ['GET', 'api/search', (req) => {
      const sources = req.query.get('sources') ? req.query.get('sources').split(',') : PROVIDERS;
      const limit = Number(req.query.get('limit')) || 20;
      return json(search(req.query.get('q'), { limit, sources, failSources: req.fault?.failSources ?? [] }));
    }],
    ['GET', 'api/search/stream', (req) => {
      const limit = Number(req.query.get('limit')) || 30;
      const failSources = req.fault?.failSources ?? [];
      const eventDelayMs = req.fault?.eventDelayMs ?? 0;
      const closeAfterEvents = req.fault?.closeAfterEvents;
      return {
        status: 200,
        headers: { 'content-type': 'text/event-stream; charset=utf-8', 'cache-control': 'no-store' },
        async stream(write) {
          let sent = 0;
          for (const source of PROVIDERS) {
            if (closeAfterEvents !== undefined && sent >= closeAfterEvents) return 'close';
            if (eventDelayMs) await new Promise((r) => setTimeout(r, eventDelayMs));
            const { items, sources } = search(req.query.get('q'), { limit, sources: [source], failSources });
            write(`event: provider\ndata: ${JSON.stringify({ source, ok: sources[source].ok, items })}\n\n`);
            sent += 1;
          }
          if (closeAfterEvents !== undefined && sent >= closeAfterEvents) return 'close';
          write('event: done\ndata: {}\n\n');
          return 'end';
        },
      };
    }],
    ['GET', 'api/catalog/collection', (req) => {
      const q = fold(req.query.get('q'));
      const found = COLLECTIONS.find((c) => q && (q.includes(c.match) || c.match.includes(q)));
      return json(found ? { collection: found.collection } : {});
    }],
    ['GET', 'api/catalog/artist', (req) => {
      const q = fold(req.query.get('q'));
      const offset = Math.max(0, Number(req.query.get('offset')) || 0);
      if (q && fold(PAGED_ARTIST).includes(q)) {
        const page = PAGED_TRACKS.slice(offset, offset + ARTIST_PAGE);
        const next = offset + ARTIST_PAGE < PAGED_TRACKS.length ? offset + ARTIST_PAGE : null;
        return json({
          artist: { name: PAGED_ARTIST },
          albums: offset === 0 ? ALBUMS.filter((a) => a.artist === PAGED_ARTIST).map(({ artist, ...a }) => a) : [],
          tracks: page,
          total: PAGED_TRACKS.length,
          nextOffset: next,
        });
      }
      const tracks = TRACKS.filter((t) => q && fold(t.artist) === q);
      if (!tracks.length) return error(404, 'not_found');
      return json({
        artist: { name: tracks[0].artist },
        albums: ALBUMS.filter((a) => fold(a.artist) === q).map(({ artist, ...a }) => a),
        tracks,
        total: tracks.length,
        nextOffset: null,
      });
    }],
    ['GET', 'api/catalog/album/:id', (req, { id }) => {
      const tracks = ALBUM_TRACKS[id];
      return tracks ? json({ tracks }) : error(404, 'not_found');
    }],
    ['POST', 'api/discovery', (req) => json({ groups: discoveryGroups(req.json()) })],
    ['GET', 'api/artwork', (req) => {
      const artist = fold(req.query.get('artist'));
      const title = fold(req.query.get('title'));
      const found = TRACKS.find((t) => t.coverUrl && fold(t.artist) === artist && fold(t.title) === title);
      return json({ coverUrl: found ? found.coverUrl : '' });
    }],
    ['GET', 'api/cover', (req) => {
      // Serves a fixture picture for the address; the address itself is never fetched.
      const url = req.query.get('url') ?? '';
      if (!/^https:\/\//i.test(url)) return error(400, 'bad_url');
      return { status: 200, headers: { 'content-type': 'image/png', 'cache-control': 'no-store' }, body: pngForText(url, coverSize) };
    }],
    ['POST', 'api/warm', (req) => {
      const tracks = req.json()?.tracks;
      return json({ ok: true, queued: Array.isArray(tracks) ? tracks.length : 0 }, 202);
    }],
    ['GET', 'api/stream/:source/:id', (req, { source, id }) => streamReply(req, source, id)],
    ['HEAD', 'api/stream/:source/:id', (req, { source, id }) => streamReply(req, source, id)],
    // Cover hosts pointed at the stand-in get pictures too.
    ['GET', 'covers/:name', (req, { name }) => ({ status: 200, headers: { 'content-type': 'image/png' }, body: pngForText(name, coverSize) })],
  ].map(([method, pattern, handler]) => ({ method, segments: pattern.split('/'), handler }));

  function match(method, path) {
    const parts = path.split('/');
    for (const route of routes) {
      if (route.method !== method || route.segments.length !== parts.length) continue;
      const params = {};
      let ok = true;
      for (let i = 0; i < parts.length && ok; i += 1) {
        const seg = route.segments[i];
        if (seg.startsWith(':')) {
          try {
            params[seg.slice(1)] = decodeURIComponent(parts[i]);
          } catch {
            ok = false;
          }
          if (parts[i] === '') ok = false;
        } else if (seg !== parts[i]) ok = false;
      }
      if (ok) return { handler: route.handler, params };
    }
    return null;
  }

  return {
    match,
    isApiPath: (path) => path.startsWith('api/') || path.startsWith('auth/'),
    // Test controls.
    issueToken,
    userForToken,
    defaultToken: DEFAULT_TOKEN,
    defaultUser: { ...DEFAULT_USER },
    profile,
    setProfile(userId, values) {
      Object.assign(profile(userId), values);
    },
    // A track's stream lasts this many seconds from now on (null: as listed).
    // The web engine buffers a few seconds of a stream before it starts, so a
    // stream that is to break while playing must be longer than the fixtures.
    setStreamSeconds(source, id, seconds) {
      const key = `${source}/${id}`;
      if (seconds === null) streamSeconds.delete(key);
      else streamSeconds.set(key, seconds);
      audioCache.delete(key);
    },
    playlists: userPlaylists,
    users,
    qr: {
      sessions: qrSessions,
      // The phone confirmed: the next poll answers "approved".
      approve(code) {
        const s = qrSessions.get(code);
        if (s) s.status = 'approved';
      },
      // The sign-in finished: the next poll answers the token.
      complete(code, user) {
        const s = qrSessions.get(code);
        if (s) s.token = issueToken(user);
        return s?.token ?? null;
      },
      setStatus(code, status) {
        const s = qrSessions.get(code);
        if (s) s.status = status;
      },
    },
  };
}
