// Streams that break, in the real test client under Xvfb against the
// stand-in: the desktop's web engine reports broken streams in its own way (an
// error, a start that never settles, or a playing element that stops moving
// without any event), so these roads are tested in the real window.
//
// A stream that always fails gets one recovery and then the failure message,
// with the player stopped and the service left alone; a stream cut or held
// while playing is noticed, played on from another copy at its position, and
// when that copy breaks too the listener is told and the player stops.
import { test, before, after, afterEach } from './limits.mjs';
import assert from 'node:assert/strict';
import { RECORD_TOASTS, playerFacts } from './page-audio.mjs';
import { waitFor } from './harness.mjs';
import { startStandinClient } from './standin-client.mjs';

const RECOVERY_FAILED = 'Не удалось обновить ссылку на трек';
const START_FAILED = 'Поток недоступен — пробую обновить ссылку';
// Stand-in fixtures (8 kHz 16-bit mono WAV: 16000 bytes a second after a
// 44-byte header). BLOOD has a second copy from another provider (the search
// shows this one of the two); the others are the only copy of their song, so
// a recovery finds that same copy again.
const BLOOD = { id: 'zaycev:z1', query: 'Кино Группа крови', title: 'Группа крови' };
const BLOOD_COPY = { id: 'hitmos:h1' };
const STAR = { id: 'hitmos:h2', query: 'Кино Звезда', title: 'Звезда по имени Солнце' };
const ONE_MORE_TIME = { id: 'hitmos:h5', query: 'Daft Punk One More Time', title: 'One More Time' };
const TEEN_SPIRIT = { id: 'hitmos:h6', query: 'Nirvana Smells', title: 'Smells Like Teen Spirit' };
const BYTES_PER_SECOND = 16000;
const WAV_HEADER = 44;

let sc;
let client;

before(async () => {
  sc = await startStandinClient();
  client = sc.client;
  // Every message the toast shows, in order, and what the audio element did.
  await client.evalBody(`
    ${RECORD_TOASTS}
    const audio = document.getElementById('audio');
    window.__positions = [];
    for (const type of ['timeupdate', 'playing']) {
      audio.addEventListener(type, () => window.__positions.push([type, audio.currentSrc, audio.currentTime]));
    }
    return true;`);
});

after(async () => {
  await sc?.close();
});

afterEach(async () => {
  sc.standin.clearFaults();
  await client.evalBody(`document.getElementById('audio').pause(); return true;`).catch(() => {});
});

const streamPath = (id) => `api/stream/${id.replace(':', '/')}`;
// The web view's own requests for a stream (the shell's downloads send no fetch metadata).
const pageRequests = (id) => sc.streamRequests().filter((e) => e.path === streamPath(id) && e.headers['sec-fetch-dest'] !== undefined);

const player = () => playerFacts(client, '{ toasts: window.__toasts.slice() }');

// Searches for the track and clicks the play button of its row; `beforeClick`
// runs once the row is there.
async function play(track, beforeClick = () => {}) {
  await client.evalBody(`
    window.__toasts.length = 0;
    window.__positions.length = 0;
    const input = document.getElementById('searchInput');
    input.value = ${JSON.stringify(track.query)};
    document.getElementById('searchForm').requestSubmit();
    return true;`);
  const row = `document.querySelector('#searchResults .track-row[data-track-id=${JSON.stringify(track.id)}] .row-play')`;
  await waitFor(() => client.evalJs(`${row} !== null`), { timeout: 20000, message: `the row of ${track.title}` });
  await beforeClick();
  await client.evalBody(`${row}.click(); return true;`);
}

// The failure as the listener meets it: the message once, the bar not playing,
// the element paused. Then the message runs its course and nothing replaces
// it: a page still recovering would keep showing messages.
async function assertStoppedWithMessage(track, ceiling) {
  let last = null;
  await waitFor(async () => {
    last = await player();
    return last.toasts.includes(RECOVERY_FAILED) && last.paused && !last.playing;
  }, { timeout: ceiling, interval: 200, message: 'the failure message with the player stopped' }).catch((e) => {
    throw new Error(`${e.message}: ${JSON.stringify(last)}`);
  });
  await waitFor(async () => {
    last = await player();
    return last.toast === '';
  }, { timeout: 15000, interval: 200, message: 'the failure message to go' }).catch((e) => {
    throw new Error(`${e.message}: ${JSON.stringify(last)}`);
  });
  assert.equal(last.title, track.title, 'the bar still names the track');
  assert.equal(last.paused, true);
  assert.equal(last.playing, false);
  assert.equal(last.toasts.filter((t) => t === RECOVERY_FAILED).length, 1, JSON.stringify(last.toasts));
  assert.equal(last.toasts.at(-1), RECOVERY_FAILED, JSON.stringify(last.toasts));
  return last;
}

test('a stream that answers 503 every time gets one recovery, then the failure message and a stopped player', async () => {
  sc.standin.setFault(streamPath(STAR.id), { status: 503 });
  await play(STAR);
  const last = await assertStoppedWithMessage(STAR, 40000);
  assert.ok(last.toasts.length <= 2, `messages: ${JSON.stringify(last.toasts)}`);
  // The first start and the recovered copy: the service is not hammered.
  const asked = pageRequests(STAR.id).length;
  assert.ok(asked >= 1 && asked <= 4, `stream requests of the page: ${asked}`);
});

// How a stream breaks while playing: cut (the connection dropped after twelve
// seconds of sound), or held (the server stops sending and keeps the
// connection open). The web engine buffers a few seconds before it starts, so
// these streams last longer than the fixtures say.
const BREAK_AT = 12;
const LONG_SECONDS = 40;
const BREAKS = [
  ['cut', { closeAfterBytes: WAV_HEADER + BREAK_AT * BYTES_PER_SECOND }],
  ['held', { stallAfterBytes: WAV_HEADER + BREAK_AT * BYTES_PER_SECOND }],
];
const lengthen = (...tracks) => {
  for (const track of tracks) sc.standin.service.setStreamSeconds(...track.id.split(':'), LONG_SECONDS);
};

for (const [how, fault] of BREAKS) {
  const lone = how === 'cut' ? ONE_MORE_TIME : TEEN_SPIRIT;
  test(`a stream ${how} while playing, whose recovered copy breaks too, ends in the failure message and a stopped player`, async () => {
    lengthen(lone);
    sc.standin.setFault(streamPath(lone.id), fault);
    await play(lone);
    // It plays, then stops moving: 8 s of that are noticed, and the recovered
    // copy (the same one) breaks in its turn.
    let seen = null;
    await waitFor(async () => (seen = await player()).time > 1, { timeout: 20000, message: `${lone.title} to play` }).catch((e) => {
      throw new Error(`${e.message}: ${JSON.stringify(seen)}`);
    });
    await assertStoppedWithMessage(lone, 90000);
  });
}

for (const [how, fault] of BREAKS) {
  test(`a stream ${how} while playing goes on from another copy at its position`, async () => {
    lengthen(BLOOD, BLOOD_COPY);
    sc.standin.setFault(streamPath(BLOOD.id), fault);
    await play(BLOOD);
    const isBroken = (src) => src.includes(`/${streamPath(BLOOD.id)}`);
    let last = null;
    const copyStart = () => client.evalJs(`window.__positions.find(([type, src]) => type === 'playing' && src && !src.includes(${JSON.stringify(`/${streamPath(BLOOD.id)}`)})) ?? null`);
    const recovered = await waitFor(async () => {
      last = await player();
      const started = await copyStart();
      return started && last.src && !isBroken(last.src) && !last.paused && last.time > started[2] + 0.3 ? last : null;
    }, { timeout: 60000, interval: 200, message: 'the other copy to play' }).catch((e) => {
      throw new Error(`${e.message}: ${JSON.stringify(last)}`);
    });
    assert.equal(recovered.title, BLOOD.title);
    assert.equal(recovered.playing, true);
    const positions = await client.evalJs('window.__positions');
    const stoppedAt = Math.max(...positions.filter(([, src]) => isBroken(src)).map(([, , t]) => t));
    assert.ok(stoppedAt > 1 && stoppedAt < BREAK_AT + 0.1, `the broken copy stopped at ${stoppedAt}`);
    const started = positions.find(([type, src]) => type === 'playing' && src && !isBroken(src));
    assert.ok(Math.abs(started[2] - stoppedAt) < 0.5, `the copy went on from ${stoppedAt}: ${JSON.stringify(started)}`);
    assert.deepEqual(recovered.toasts, [], 'a recovery that works needs no message');
  });
}

// The network goes while a track starts: its stream fails, and the recovery's
// search gets no answer (the request hangs, as one does while the network is
// away). The stand-in holds the plain search, which only the recovery uses here.
const recoveryQuery = (track) => `Кино ${track.title}`;
const recoverySearches = (track) => sc.standin.log.entries
  .filter((e) => e.kind === 'http' && e.path === 'api/search' && e.query.q === recoveryQuery(track) && e.query.limit === '12');

function holdRecoverySearch() {
  let release;
  const hold = new Promise((resolve) => {
    release = resolve;
  });
  return { fault: { hold }, release };
}

async function startWithoutNetwork(track, held) {
  const searched = recoverySearches(track).length;
  await play(track, () => {
    sc.standin.setFault(streamPath(track.id), { status: 503 });
    sc.standin.setFault('api/search', held.fault);
  });
  let last = null;
  await waitFor(async () => {
    last = await player();
    return recoverySearches(track).length === searched + 1 && last.toasts.includes(START_FAILED);
  }, { timeout: 30000, interval: 100, message: 'the failed start and the recovery\'s search' }).catch((e) => {
    throw new Error(`${e.message}: ${JSON.stringify(last)}`);
  });
}

// Plays, on the element's own events: the bar shows it and the position moves.
async function assertPlaysOn(track, what) {
  let last = null;
  await waitFor(async () => {
    last = await player();
    return last.playing && !last.paused && last.time > 0.5 && last.title === track.title;
  }, { timeout: 20000, interval: 100, message: what }).catch((e) => {
    throw new Error(`${e.message}: ${JSON.stringify(last)}`);
  });
  return last;
}

test('a recovery whose search gets no answer ends in the failure message, and play then plays', async () => {
  const held = holdRecoverySearch();
  try {
    await startWithoutNetwork(BLOOD, held);
    await assertStoppedWithMessage(BLOOD, 60000);
    // The network is back.
    sc.standin.clearFaults();
    await client.evalBody(`document.getElementById('playButton').click(); return true;`);
    await assertPlaysOn(BLOOD, 'the track to play after the play button');
  } finally {
    held.release();
  }
});

test('play pressed while a recovery waits on a search starts afresh at once, and the old search ends nothing', async () => {
  const held = holdRecoverySearch();
  try {
    const searched = recoverySearches(STAR).length;
    await startWithoutNetwork(STAR, held);
    // The network is back; the recovery's request still hangs.
    sc.standin.clearFaults();
    await client.evalBody(`document.getElementById('playButton').click(); return true;`);
    const playing = await assertPlaysOn(STAR, 'the track to play after the play button');
    const searches = recoverySearches(STAR).slice(searched);
    assert.equal(searches.length, 2, 'a fresh search for a copy');
    // The old request, answered now, changes nothing and says nothing.
    held.release();
    await waitFor(() => searches[0].ended !== undefined, { timeout: 15000, message: 'the old search to end' });
    const later = await waitFor(async () => {
      const f = await player();
      return f.time > playing.time + 1 ? f : null;
    }, { timeout: 20000, interval: 100, message: 'the track to play on' });
    assert.equal(later.playing, true);
    assert.equal(later.src, playing.src, 'the same copy plays on');
    assert.deepEqual(later.toasts, [START_FAILED], 'no failure message');
  } finally {
    held.release();
  }
});
