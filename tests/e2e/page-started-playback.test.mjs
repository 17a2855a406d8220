// Plays that the page starts by itself, with no click, in the real test
// client under Xvfb against the stand-in: a play started by a script keeps
// playing (the web engine's default would pause it a moment after it became
// audible); a hand-off from another device plays on in the window at its
// position; a stream that the server cuts before playback starts reaches the
// recovery and plays another copy of the song. And a start the engine pauses
// by itself: a song clicked, still loading when the window is minimised,
// plays while the window stays minimised. And the songs that follow one
// another while it is minimised: shown again, the window shows the one playing.
import { test, before, after } from './limits.mjs';
import assert from 'node:assert/strict';
import { playerFacts, searchArtist, minimiseWindow, showWindow } from './page-audio.mjs';
import { readFile } from 'node:fs/promises';
import WebSocket from 'ws';
import { waitFor } from './harness.mjs';
import { startStandinClient } from './standin-client.mjs';
import { DEFAULT_USER } from '../standin/fixtures.mjs';

const BLOOD = { id: 'hitmos:h1', title: 'Группа крови', artist: 'Кино', seconds: 6 };
const STAR = { id: 'hitmos:h2', title: 'Звезда по имени Солнце', artist: 'Кино', seconds: 5 };
const PHONE = 'phone-e2e-0001';

let sc;
let client;

before(async () => {
  sc = await startStandinClient({ signedIn: true });
  client = sc.client;
});

after(async () => {
  await sc?.close();
});

// The page's own audio element, as the listener meets it.
const player = () => playerFacts(client, '{ state: [audio.networkState, audio.readyState] }');

// The community copy of a stand-in stream, as another device sends it.
const wireTrack = (track) => {
  const [source, id] = track.id.split(':');
  return { trackId: track.id, title: track.title, artist: track.artist, url: `${sc.standin.origin}/music/api/stream/${source}/${id}`, durationSeconds: track.seconds };
};

test('a play that a script starts without a gesture is still playing seconds later', async () => {
  const url = `${sc.standin.origin}/api/stream/hitmos/h1`;
  const starts = {
    'with sound at once': 'audio.play()',
    // as the player starts: silent, then faded in
    'silent, then audible': '(audio.volume = 0, audio.play().then(() => { audio.volume = 0.5; }))',
  };
  for (const [name, start] of Object.entries(starts)) {
    // The control channel's evaluation counts as a gesture, and so does a
    // timer of up to a second that it sets and an element made meanwhile:
    // the element is made and played from a later timer.
    await client.evalBody(`
      window.__scriptPlay = { audio: null, failed: null };
      setTimeout(() => {
        const audio = new Audio(${JSON.stringify(url)});
        window.__scriptPlay.audio = audio;
        ${start}.catch((e) => { window.__scriptPlay.failed = e.name; });
      }, 1500);
      return true;`);
    // Once it is audible, the engine's default policy would pause it within a moment.
    const heard = await waitFor(() => client.evalBody(`
      const { audio, failed } = window.__scriptPlay;
      if (!audio) return null;
      const facts = { failed, paused: audio.paused, time: audio.currentTime };
      return failed || (audio.paused && audio.currentTime > 0) || audio.currentTime >= 3 ? facts : null;`), {
      timeout: 20000, message: `the script's play (${name}) to run 3 s`,
    });
    assert.deepEqual({ failed: heard.failed, paused: heard.paused }, { failed: null, paused: false }, `${name}: ${JSON.stringify(heard)}`);
    await client.evalBody('window.__scriptPlay.audio.pause(); return true;');
  }
});

test('a hand-off from another device plays on in the window, at its position', async () => {
  const userId = DEFAULT_USER.id;
  // The window's page said hello on the stand-in's socket.
  const desktop = await waitFor(() => sc.standin.connect.devices(userId).find((d) => d.type === 'windows'), {
    timeout: 20000, message: 'the window\'s device on the socket',
  });
  const phone = new WebSocket(sc.standin.wsUrl, { ca: await readFile(sc.standin.caFile) });
  await new Promise((resolve, reject) => {
    phone.once('open', resolve);
    phone.once('error', reject);
  });
  try {
    const send = (message) => phone.send(JSON.stringify(message));
    const authorised = new Promise((resolve) => phone.on('message', (data) => {
      if (JSON.parse(String(data)).type === 'auth_ok') resolve();
    }));
    send({ type: 'auth', token: sc.standin.service.defaultToken });
    await authorised;
    send({ type: 'music:hello', deviceId: PHONE, deviceName: 'Телефон', deviceType: 'android', canPlay: true });
    // The phone plays the song at 1.5 s, then moves playback to the window.
    const track = wireTrack(STAR);
    send({
      type: 'music:state', deviceId: PHONE, claim: true,
      state: { active: true, isPlaying: true, currentMs: 1500, durationMs: STAR.seconds * 1000, ...track, index: 0, queue: [track], volume: 60, shuffle: false, repeat: 'off' },
    });
    await waitFor(() => sc.standin.connect.activeDevice(userId) === PHONE, { message: 'the phone to be active' });
    await client.evalBody(`
      const audio = document.getElementById('audio');
      window.__seeks = [];
      audio.addEventListener('seeked', () => window.__seeks.push(audio.currentTime));
      return true;`);
    send({ type: 'music:transfer', deviceId: PHONE, targetDeviceId: desktop.id, autoplay: true });

    await waitFor(async () => {
      const p = await player();
      return p.title === STAR.title && !p.paused && p.time > 0 ? p : null;
    }, { timeout: 20000, message: 'the hand-off to start in the window' });
    // The restore moved the new track to the phone's position.
    await waitFor(() => client.evalJs('window.__seeks.length ? window.__seeks : null'), { message: 'the jump to the position' });
    // It plays on by itself, past the point where a gesture-less play is stopped.
    const later = await waitFor(async () => {
      const p = await player();
      return p.paused || p.time >= 3.5 ? p : null;
    }, { timeout: 20000, message: 'the hand-off to play on' });
    assert.equal(later.paused, false, `still playing: ${JSON.stringify(later)}`);
    // Where the jump landed is read from what the element played since, not
    // from its clock at the 'seeked' event, which a busy machine reads late.
    const played = await client.evalJs(`(() => { const r = document.getElementById('audio').played;
      return Array.from({ length: r.length }, (_, i) => [r.start(i), r.end(i)]); })()`);
    assert.ok(played.some(([start, end]) => Math.abs(start - 1.5) < 0.2 && end >= start + 0.3),
      `played on from 1.5 s: ${JSON.stringify(played)}`);
    assert.equal(later.playing, true);
    assert.equal(later.title, STAR.title);
    // The window claimed playback for itself.
    await waitFor(() => sc.standin.connect.activeDevice(userId) === desktop.id, { message: 'the window to be active' });
    await client.evalBody(`document.getElementById('audio').pause(); return true;`);
  } finally {
    phone.close();
  }
});

test('a stream cut before playback starts reaches the recovery, which plays another copy', async () => {
  const userId = DEFAULT_USER.id;
  await waitFor(() => sc.standin.connect.devices(userId).some((d) => d.type === 'windows'), {
    timeout: 20000, message: 'the window\'s device on the socket',
  });
  // Cut after the first fifth of a second of sound. (A second round would not
  // see the cut: the shell has the other copy stored for this song by then.)
  {
    const cutAfter = 3200;
    // Every request for this copy ends early; the other copy is whole.
    sc.standin.setFault('api/stream/hitmos/h1', { closeAfterBytes: cutAfter });
    try {
      const asked = sc.streamRequests().filter((e) => e.path === 'api/stream/hitmos/h1').length;
      sc.standin.connect.send(userId, { type: 'music:load', state: { queue: [wireTrack(BLOOD)], index: 0, currentMs: 0, isPlaying: true } });
      let last = null;
      const recovered = await waitFor(async () => {
        last = await player();
        return last.src.includes('/api/stream/zaycev/z1') && !last.paused && last.time > 0.3 ? last : null;
      }, { timeout: 40000, message: `the other copy to play (cut after ${cutAfter} bytes)` }).catch((e) => {
        throw new Error(`${e.message}: ${JSON.stringify(last)}`);
      });
      assert.equal(recovered.title, BLOOD.title);
      assert.equal(recovered.playing, true);
      assert.ok(sc.streamRequests().filter((e) => e.path === 'api/stream/hitmos/h1').length > asked, 'the cut copy was asked for first');
      await client.evalBody(`document.getElementById('audio').pause(); return true;`);
    } finally {
      sc.standin.clearFaults();
    }
  }
});

test('a start still silent when the window is minimised plays on while the window stays minimised', async () => {
  // A song no other test here plays, so the shell has no copy of it: the
  // page's stream answers late, and the start is still loading, unheard,
  // when the window goes.
  const SONG = { id: 'hitmos:h4', title: 'Выхода нет', artist: 'Сплин' };
  sc.standin.setFault('api/stream/hitmos/h4', { delayMs: 3000 });
  const row = `document.querySelector('#searchResults .track-row[data-track-id=${JSON.stringify(SONG.id)}] .row-play')`;
  try {
    await searchArtist(client, SONG.artist);
    await client.evalBody(`${row}.click(); return true;`);
    await waitFor(() => client.evalBody(`
      const audio = document.getElementById('audio');
      return !audio.paused && audio.readyState < 3 && document.getElementById('playerTitle').textContent === ${JSON.stringify(SONG.title)};`), {
      message: 'the start asked for and still loading',
    });
    await minimiseWindow(client);
    let last = null;
    await waitFor(async () => {
      last = await playerFacts(client, '{ hidden: document.hidden }');
      return !last.paused && last.time > 1 ? last : null;
    }, { timeout: 30000, message: 'the song to play while minimised' }).catch((e) => {
      throw new Error(`${e.message}: ${JSON.stringify(last)}`);
    });
    assert.equal(last.hidden, true, 'it played before the window came back');
    await showWindow(client);
    const shown = await playerFacts(client);
    assert.equal(shown.title, SONG.title);
    assert.equal(shown.playing, true, 'the bar shows it playing');
  } finally {
    sc.standin.clearFaults();
    await showWindow(client).catch(() => {});
    await client.evalBody(`document.getElementById('audio').pause(); return true;`).catch(() => {});
  }
});

test('songs that follow one another while the window is minimised: shown again, it shows the one playing', async () => {
  // The artist's first song, with others after it in the queue.
  const row = `document.querySelector('#searchResults .track-row .row-play')`;
  try {
    await searchArtist(client, BLOOD.artist);
    await client.evalBody(`${row}.click(); return true;`);
    const first = await waitFor(() => client.evalBody(`
      const audio = document.getElementById('audio');
      const title = navigator.mediaSession.metadata?.title;
      return !audio.paused && audio.currentTime > 0.2 && title ? title : null;`), {
      timeout: 20000, message: 'the first song playing',
    });
    await minimiseWindow(client);
    // The songs are seconds long: the queue moves on by itself while hidden.
    // The media session names the song playing, whatever the window shows.
    let last = null;
    const hiddenPlay = await waitFor(async () => {
      last = await playerFacts(client, '{ hidden: document.hidden, session: navigator.mediaSession.metadata?.title }');
      return last.hidden && !last.paused && last.time > 0.2 && last.session && last.session !== first ? last : null;
    }, { timeout: 30000, message: 'the next song playing while minimised' }).catch((e) => {
      throw new Error(`${e.message}: ${JSON.stringify(last)}`);
    });
    await showWindow(client);
    const shown = await client.evalBody(`
      const titleOf = (node) => node.querySelector('.card-title, .row-copy strong')?.textContent ?? '';
      return {
        session: navigator.mediaSession.metadata?.title,
        bar: document.getElementById('playerTitle').textContent,
        playing: document.getElementById('player').classList.contains('is-playing'),
        marked: [...document.querySelectorAll('#searchResults .track-row.playing')].map(titleOf),
        shelves: [...document.querySelectorAll('#continueGrid .track-card, #recentGrid .track-card')].map(titleOf),
      };`);
    // The song may have moved on again since: the bar follows the session.
    assert.equal(shown.bar, shown.session, JSON.stringify(shown));
    assert.equal(shown.playing, true, 'the bar shows it playing');
    assert.deepEqual(shown.marked, [shown.session], 'only the song playing is marked in the results');
    assert.ok(shown.shelves.includes(hiddenPlay.session), `the shelves hold ${hiddenPlay.session}: ${JSON.stringify(shown.shelves)}`);
  } finally {
    await showWindow(client).catch(() => {});
    await client.evalBody(`document.getElementById('audio').pause(); return true;`).catch(() => {});
  }
});
