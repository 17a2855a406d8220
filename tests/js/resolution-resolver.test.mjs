import { test } from './limits.mjs';
import assert from 'node:assert/strict';
import { createCatalogResolver, createPlainSearch, SEARCH_FAILED } from '../../ui/src/resolution/resolver.js';
import { primaryArtist, isExactHit, isCloseHit, resolutionQueries } from '../../ui/src/resolution/matching.js';
import { ExpiringLruCache } from '../../ui/src/algorithms/playback-cache.js';

const copy = (source, id, artist, title, extra = {}) => ({ source, id, artist, title, streamUrl: `/api/stream/${source}/${id}`, ...extra });
const entry = (artist, title, extra = {}) => ({ source: 'catalog', id: `c-${title}`, artist, title, streamUrl: null, ...extra });

// Timers that only move when the test says so.
function manualTimers() {
  let now = 0;
  let next = 1;
  const pending = new Map();
  return {
    setTimeout(fn, ms) {
      const id = next++;
      pending.set(id, { at: now + ms, fn });
      return id;
    },
    clearTimeout(id) {
      pending.delete(id);
    },
    advance(ms) {
      const until = now + ms;
      for (;;) {
        const due = [...pending.entries()].filter(([, t]) => t.at <= until).sort((a, b) => a[1].at - b[1].at)[0];
        if (!due) break;
        pending.delete(due[0]);
        now = due[1].at;
        due[1].fn();
      }
      now = until;
    },
    get count() {
      return pending.size;
    },
  };
}

// An event stream the test feeds by hand.
class FakeStream {
  constructor(query, limit) {
    this.query = query;
    this.limit = limit;
    this.closed = false;
    this.listeners = {};
  }
  addEventListener(name, fn) {
    (this.listeners[name] ||= []).push(fn);
  }
  emit(name, data) {
    for (const fn of this.listeners[name] || []) fn({ data: typeof data === 'string' ? data : JSON.stringify(data) });
  }
  provider(items, source = 'hitmos') {
    this.emit('provider', { source, ok: true, items });
  }
  close() {
    this.closed = true;
  }
}

function setup({ plain = async () => [], stream = true } = {}) {
  const timers = manualTimers();
  const streams = [];
  const plainCalls = [];
  const searchPlain = async (query, limit) => {
    plainCalls.push({ query, limit });
    return plain(query, limit);
  };
  const cache = new ExpiringLruCache({ maxEntries: 120, ttlMs: 20 * 60 * 1000 });
  const pending = new Map();
  const resolver = createCatalogResolver({
    searchPlain,
    openStream: stream ? (query, limit) => {
      const s = new FakeStream(query, limit);
      streams.push(s);
      return s;
    } : null,
    cache,
    pending,
    timers,
  });
  return { ...resolver, timers, streams, plainCalls, cache, pending };
}

const tick = () => new Promise((resolve) => setImmediate(resolve));

test('primary artist and hit tests', () => {
  const leads = [
    ['Daft Punk feat. Pharrell Williams', 'daft punk'],
    ['Daft Punk ft Pharrell', 'daft punk'],
    ['Artist featuring Guest', 'artist featuring guest'],
    ['feat. Someone', 'feat someone'],
    ['Someone feat', 'someone feat'],
    ['Дуэт, Гость & Другая', 'дуэт гость другая'],
    ['', ''],
  ];
  for (const [artist, lead] of leads) assert.equal(primaryArtist(artist), lead, artist);

  const track = entry('Daft Punk feat. Pharrell Williams', 'Get Lucky');
  const table = [
    // hit, exact, close
    [copy('hitmos', 1, 'Daft Punk', 'Get Lucky'), true, true],
    [copy('hitmos', 2, 'DAFT PUNK, Pharrell', 'get lucky!'), true, true],
    [copy('hitmos', 3, 'Daft Punk', 'Get Lucky (Radio Edit)'), false, true],
    [copy('hitmos', 4, 'Daft Punk', 'Lucky'), false, true],
    [copy('hitmos', 5, 'Pharrell Williams', 'Get Lucky'), false, true],
    [copy('hitmos', 6, 'Someone Else', 'Get Lucky'), false, false],
    [copy('hitmos', 7, 'Daft Punk', 'One More Time'), false, false],
  ];
  for (const [hit, exact, close] of table) {
    assert.equal(isExactHit(hit, track), exact, `exact ${hit.id}`);
    assert.equal(isCloseHit(hit, track), close, `close ${hit.id}`);
  }
  // Short titles must match whole.
  assert.equal(isCloseHit(copy('hitmos', 8, 'A', 'Go Go Go'), entry('A', 'Go')), false);
  assert.equal(isCloseHit(copy('hitmos', 9, 'A', 'Go'), entry('A', 'Go Go Go')), false);
  // Without an artist any artist passes.
  assert.equal(isExactHit(copy('hitmos', 10, 'Anyone', 'Song'), entry('', 'Song')), true);
});

test('resolution queries: own query first, further ones after, repeats dropped', () => {
  const table = [
    [entry('Кино', 'Кукушка'), ['Кино Кукушка']],
    [entry('Кино', 'Кукушка', { catalogQuery: '  кино кукушка live ' }), ['кино кукушка live']],
    [entry('Кино', 'Кукушка', { catalogQuery: 'q1', catalogQueries: ['q1', ' q2 ', '', null, 'q2', 'q3'] }), ['q1', 'q2', 'q3']],
    [entry('Кино', 'Кукушка', { catalogQuery: '   ', catalogQueries: 'not a list' }), ['Кино Кукушка']],
    [entry('', ''), []],
  ];
  for (const [track, want] of table) assert.deepEqual(resolutionQueries(track), want);
});

test('a track with its own stream resolves to itself without a request', async () => {
  const r = setup();
  const own = copy('hitmos', 'h1', 'Кино', 'Группа крови');
  assert.equal(await r.resolveCatalogTrack(own), own);
  assert.equal(r.streams.length + r.plainCalls.length, 0);
  // A catalogue entry is resolved even when it carries a stream address.
  const catalog = { ...own, source: 'catalog' };
  const pendingResult = r.resolveCatalogTrack(catalog);
  assert.equal(r.streams.length, 1);
  r.streams[0].provider([own]);
  assert.deepEqual(await pendingResult, own);
});

test('concurrent callers for one song share one search; a found copy is cached', async () => {
  const r = setup();
  const hit = copy('zaycev', 'z1', 'Кино', 'Группа крови');
  const a = r.resolveCatalogTrack(entry('Кино', 'Группа крови', { id: 'a' }));
  const b = r.resolveCatalogTrack(entry('КИНО', 'Группа крови!', { id: 'b' }));
  assert.equal(r.streams.length, 1);
  assert.equal(r.streams[0].query, 'Кино Группа крови');
  assert.equal(r.streams[0].limit, 30);
  r.streams[0].provider([hit]);
  assert.deepEqual(await a, hit);
  assert.deepEqual(await b, hit);
  assert.equal(r.streams[0].closed, true);
  assert.equal(r.pending.size, 0);
  assert.deepEqual(await r.resolveCatalogTrack(entry('Кино', 'Группа крови', { id: 'c' })), hit);
  assert.equal(r.streams.length, 1);
});

test('an exact hit from a later provider within the grace second wins over a close hit', async () => {
  const r = setup();
  const result = r.resolveCatalogTrack(entry('Кино', 'Кукушка'));
  const closeHit = copy('hitmos', 'h', 'Кино', 'Кукушка (live)');
  const exactHit = copy('zaycev', 'z', 'Кино', 'Кукушка');
  r.streams[0].provider([closeHit]);
  r.timers.advance(900);
  r.streams[0].provider([exactHit], 'zaycev');
  assert.deepEqual(await result, exactHit);
  assert.equal(r.timers.count, 0);
});

test('without a better hit the grace second settles on the best close hit by ranking', async () => {
  const r = setup();
  const result = r.resolveCatalogTrack(entry('Кино', 'Кукушка'));
  const weak = copy('hitmos', 'weak', 'Кино', 'Кукушка кукушка кукушка remix 2000 extended version');
  const better = copy('hitmos', 'better', 'Кино', 'Кукушка (live)');
  const noStream = { ...copy('hitmos', 'nostream', 'Кино', 'Кукушка'), streamUrl: '' };
  r.streams[0].provider([weak, noStream]);
  r.timers.advance(500);
  r.streams[0].provider([better], 'zaycev');
  r.timers.advance(499);
  let settled = false;
  result.then(() => {
    settled = true;
  });
  await tick();
  assert.equal(settled, false);
  r.timers.advance(1);
  assert.deepEqual(await result, better);
  // Later events change nothing.
  r.streams[0].provider([copy('zaycev', 'late', 'Кино', 'Кукушка')]);
  assert.equal(r.streams[0].closed, true);
});

test('the hard limit ends a silent stream with the best hit so far, or null', async () => {
  const r = setup();
  const silent = r.resolveCatalogTrack(entry('Кино', 'Кукушка'));
  r.timers.advance(11999);
  await tick();
  assert.equal(r.streams[0].closed, false);
  r.timers.advance(1);
  assert.equal(await silent, null);
  assert.equal(r.streams[0].closed, true);
  assert.equal(r.cache.get('кино::кукушка'), undefined, 'not finding is not remembered');
});

test('done settles on the best hit; unparseable events are ignored', async () => {
  const r = setup();
  const result = r.resolveCatalogTrack(entry('Кино', 'Кукушка'));
  r.streams[0].emit('provider', '{not json');
  r.streams[0].emit('done', '{}');
  assert.equal(await result, null);
});

test('a stream error before any hit answers with the plain search (limit 30)', async () => {
  const hit = copy('hitmos', 'h', 'Кино', 'Кукушка');
  const r = setup({ plain: async () => [copy('hitmos', 'x', 'Other', 'Other'), hit] });
  const result = r.resolveCatalogTrack(entry('Кино', 'Кукушка'));
  r.streams[0].emit('error', '');
  assert.deepEqual(await result, hit);
  assert.deepEqual(r.plainCalls, [{ query: 'Кино Кукушка', limit: 30 }]);
  assert.equal(r.streams[0].closed, true);
});

test('a stream error after hits settles on the best of them', async () => {
  const r = setup();
  const result = r.resolveCatalogTrack(entry('Кино', 'Кукушка'));
  const closeHit = copy('hitmos', 'h', 'Кино', 'Кукушка (live)');
  r.streams[0].provider([closeHit]);
  r.streams[0].emit('error', '');
  assert.deepEqual(await result, closeHit);
  assert.equal(r.plainCalls.length, 0);
});

test('further queries are tried in order, repeats once, until one finds a hit', async () => {
  const found = copy('hitmos', 'h', 'Кино', 'Кукушка');
  const r = setup({ stream: false, plain: async (q) => (q === 'second' ? [found] : []) });
  const track = entry('Кино', 'Кукушка', { catalogQuery: 'first', catalogQueries: ['first', 'second', 'third'] });
  assert.equal(await r.resolveCatalogTrack(track), found);
  assert.deepEqual(r.plainCalls.map((c) => c.query), ['first', 'second']);
});

test('plain search: exact before close, in the service order', async () => {
  const closeHit = copy('hitmos', 'c', 'Кино', 'Кукушка (live)');
  const exactHit = copy('zaycev', 'e', 'Кино', 'Кукушка');
  const r = setup({ stream: false, plain: async () => [closeHit, exactHit] });
  assert.equal(await r.resolveCatalogTrack(entry('Кино', 'Кукушка')), exactHit);
});

test('a failed search fails the resolution, skips later queries and is tried afresh next time', async () => {
  let fail = true;
  const hit = copy('hitmos', 'h', 'Кино', 'Кукушка');
  const r = setup({
    stream: false,
    plain: async () => {
      if (fail) throw new Error(SEARCH_FAILED);
      return [hit];
    },
  });
  const track = entry('Кино', 'Кукушка', { catalogQueries: ['another'] });
  await assert.rejects(r.resolveCatalogTrack(track), { message: SEARCH_FAILED });
  assert.equal(r.plainCalls.length, 1);
  assert.equal(r.pending.size, 0);
  fail = false;
  assert.equal(await r.resolveCatalogTrack(track), hit);
});

test('a featured artist does not stop hits by the lead artist alone', async () => {
  const hit = copy('zaycev', 'z4', 'Daft Punk', 'Get Lucky');
  const r = setup();
  const result = r.resolveCatalogTrack(entry('Daft Punk feat. Pharrell Williams', 'Get Lucky'));
  r.streams[0].provider([hit]);
  assert.deepEqual(await result, hit);
});

test('the plain search reads items and fails on a status outside 200-299', async () => {
  const calls = [];
  const respond = (status, body) => async (q, options) => {
    calls.push({ q, ...options });
    return { ok: status >= 200 && status <= 299, status, json: async () => body };
  };
  assert.deepEqual(await createPlainSearch(respond(200, { items: [{ id: 1 }, null, 'x'] }))('q', 30), [{ id: 1 }]);
  assert.deepEqual(await createPlainSearch(respond(200, {}))('q', 12), []);
  await assert.rejects(createPlainSearch(respond(503, {}))('q', 30), { message: SEARCH_FAILED });
  assert.deepEqual(calls.map((c) => c.limit), [30, 12, 30]);
});
