// The stand-in service itself: the pieces browser tests and the development
// command rely on.
import { test, before, after } from './limits.mjs';
import assert from 'node:assert/strict';
import https from 'node:https';
import net from 'node:net';
import { readFileSync, mkdtempSync, writeFileSync, mkdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import WebSocket from 'ws';
import { startStandin, APP_ORIGIN } from '../standin/server.mjs';

let plain;
let secure;
const uiDir = mkdtempSync(path.join(tmpdir(), 'standin-ui-'));

before(async () => {
  mkdirSync(path.join(uiDir, 'js'));
  writeFileSync(path.join(uiDir, 'index.html'), '<!doctype html><title>ui</title>');
  writeFileSync(path.join(uiDir, 'js', 'app.js'), 'export {};');
  writeFileSync(path.join(tmpdir(), 'standin-secret.txt'), 'secret');
  plain = await startStandin({ https: false, uiDir });
  secure = await startStandin({ https: true, uiDir });
});
after(async () => {
  await plain.close();
  await secure.close();
  rmSync(uiDir, { recursive: true, force: true });
  rmSync(path.join(tmpdir(), 'standin-secret.txt'), { force: true });
});

function httpsGet(url, ca) {
  return new Promise((resolve, reject) => {
    https
      .get(url, { ca }, (res) => {
        const chunks = [];
        res.on('data', (c) => chunks.push(c));
        res.on('end', () => resolve({ status: res.statusCode, body: Buffer.concat(chunks).toString() }));
      })
      .on('error', reject);
  });
}

// Raw request, to send paths that fetch would normalise.
function rawGet(origin, rawPath) {
  const { hostname, port } = new URL(origin);
  return new Promise((resolve, reject) => {
    const socket = net.connect(Number(port), hostname, () => {
      socket.write(`GET ${rawPath} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n`);
    });
    let data = '';
    socket.on('data', (c) => (data += c));
    socket.on('end', () => resolve(data));
    socket.on('error', reject);
  });
}

test('HTTPS is trusted through the test CA only', async () => {
  const ca = readFileSync(secure.caFile);
  const ok = await httpsGet(`${secure.origin}/api/search?q=queen`, ca);
  assert.equal(ok.status, 200);
  assert.ok(JSON.parse(ok.body).items.length > 0);
  await assert.rejects(httpsGet(`${secure.origin}/`, undefined), /self-signed|unable to verify|certificate/i);
  const viaLocalhost = await httpsGet(`https://localhost:${secure.port}/`, ca);
  assert.equal(viaLocalhost.status, 200);
});

test('streams answer ranges with 206 and refuse bad ones with 416', async () => {
  const whole = await fetch(`${plain.origin}/api/stream/hitmos/h1?title=x&artist=y`);
  const bytes = Buffer.from(await whole.arrayBuffer());
  assert.equal(whole.headers.get('content-type'), 'audio/wav');
  assert.equal(bytes.subarray(0, 4).toString(), 'RIFF');
  const cases = [
    ['bytes=0-43', 206, `bytes 0-43/${bytes.length}`, 44],
    [`bytes=${bytes.length - 10}-`, 206, `bytes ${bytes.length - 10}-${bytes.length - 1}/${bytes.length}`, 10],
    ['bytes=-4', 206, `bytes ${bytes.length - 4}-${bytes.length - 1}/${bytes.length}`, 4],
    [`bytes=${bytes.length}-`, 416, `bytes */${bytes.length}`, 0],
  ];
  for (const [range, status, contentRange, length] of cases) {
    const res = await fetch(`${plain.origin}/api/stream/hitmos/h1`, { headers: { range } });
    assert.equal(res.status, status, range);
    assert.equal(res.headers.get('content-range'), contentRange, range);
    assert.equal((await res.arrayBuffer()).byteLength, length, range);
  }
  // The community host's "/music" copy of a stream path is the same stream.
  assert.equal((await fetch(`${plain.origin}/music/api/stream/hitmos/h1`)).status, 200);
  assert.equal((await fetch(`${plain.origin}/api/stream/nosuch/h1`)).status, 404);
});

test('faults: status, bad JSON, delay count, closed connection, cut stream', async () => {
  plain.setFault('api/search', { status: 500, times: 1 });
  assert.equal((await fetch(`${plain.origin}/api/search?q=a`)).status, 500);
  assert.equal((await fetch(`${plain.origin}/api/search?q=a`)).status, 200, 'times limits the fault');
  plain.setFault('GET api/catalog/*', { badJson: true, times: 1 });
  await assert.rejects((await fetch(`${plain.origin}/api/catalog/collection?q=x`)).json(), SyntaxError);
  plain.setFault('api/artwork', { close: true, times: 1 });
  await assert.rejects(fetch(`${plain.origin}/api/artwork?artist=a&title=b`));
  plain.setFault(/^api\/stream\//, { closeAfterBytes: 100, times: 1 });
  const cut = await fetch(`${plain.origin}/api/stream/zaycev/z1`);
  await assert.rejects(cut.arrayBuffer());
  plain.setFault('api/search/stream', { failSources: ['zaycev'], closeAfterEvents: 2, times: 1 });
  let events = '';
  const reader = (await fetch(`${plain.origin}/api/search/stream?q=кино`)).body.getReader();
  await assert.rejects(async () => {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) return;
      events += Buffer.from(value).toString();
    }
  });
  assert.match(events, /"source":"zaycev","ok":false/);
  assert.equal((events.match(/event: provider/g) || []).length, 2);
  plain.clearFaults();
  const full = await (await fetch(`${plain.origin}/api/search/stream?q=кино`)).text();
  assert.match(full, /event: done/);
  assert.equal((full.match(/event: provider/g) || []).length, 3);
  assert.doesNotMatch(events, /event: done/);
});

test('requests are logged; CORS answers the app scheme only', async () => {
  plain.log.clear();
  const res = await fetch(`${plain.origin}/api/warm`, {
    method: 'POST',
    headers: { origin: APP_ORIGIN, 'content-type': 'application/json' },
    body: JSON.stringify({ tracks: [{ id: '1' }] }),
  });
  assert.equal(res.headers.get('access-control-allow-origin'), APP_ORIGIN);
  const entry = await plain.log.waitFor('POST api/warm');
  assert.deepEqual(entry.json(), { tracks: [{ id: '1' }] });
  const foreign = await fetch(`${plain.origin}/api/search?q=a`, { headers: { origin: 'https://evil.example' } });
  assert.equal(foreign.headers.get('access-control-allow-origin'), null);
  const preflight = await fetch(`${plain.origin}/api/me`, { method: 'OPTIONS', headers: { origin: APP_ORIGIN } });
  assert.equal(preflight.status, 204);
  assert.match(preflight.headers.get('access-control-allow-headers'), /authorization/);
});

test('the cover proxy serves pictures without fetching the address', async () => {
  plain.log.clear();
  const res = await fetch(`${plain.origin}/api/cover?url=${encodeURIComponent('https://127.0.0.1:1/never.png')}`);
  assert.equal(res.status, 200);
  assert.equal(res.headers.get('content-type'), 'image/png');
  assert.equal((await fetch(`${plain.origin}/api/cover?url=${encodeURIComponent('http://x/y.png')}`)).status, 400);
});

test('static files: the page at "/", nothing outside the folder', async () => {
  assert.match(await (await fetch(`${plain.origin}/`)).text(), /<title>ui/);
  assert.equal((await fetch(`${plain.origin}/js/app.js?v=1`)).headers.get('content-type'), 'text/javascript; charset=utf-8');
  for (const raw of ['/../standin-secret.txt', '/%2e%2e/standin-secret.txt', '/js/..%2f..%2fstandin-secret.txt']) {
    const answer = await rawGet(plain.origin, raw);
    assert.match(answer, /^HTTP\/1\.1 404/, raw);
  }
});

test('Steam sign-in returns to the page with a token in the fragment', async () => {
  const res = await fetch(`${plain.origin}/auth/steam?return=music`, { redirect: 'manual' });
  assert.equal(res.status, 302);
  const target = new URL(res.headers.get('location'));
  assert.equal(target.origin, plain.origin);
  const token = new URLSearchParams(target.hash.slice(1)).get('token');
  assert.ok(plain.service.userForToken(token));
});

test('artist pages follow offsets to the end', async () => {
  let offset = 0;
  let seen = 0;
  for (let pages = 0; offset !== null && pages < 10; pages += 1) {
    const query = offset ? `&offset=${offset}` : '';
    const page = await (await fetch(`${plain.origin}/api/catalog/artist?q=${encodeURIComponent('Долгий Артист')}${query}`)).json();
    seen += page.tracks.length;
    offset = page.nextOffset;
  }
  assert.equal(seen, 45);
});

test('cover upload takes the multipart field "file"', async () => {
  const form = new FormData();
  form.append('file', new Blob([Buffer.from('89504e47', 'hex')], { type: 'image/png' }), 'c.png');
  const res = await fetch(`${plain.origin}/api/nuvramusic/playlist-cover`, {
    method: 'POST',
    headers: { authorization: `Bearer ${plain.service.defaultToken}` },
    body: form,
  });
  const { url } = await res.json();
  const image = await fetch(url);
  assert.equal(image.headers.get('content-type'), 'image/png');
  assert.equal(Buffer.from(await image.arrayBuffer()).toString('hex'), '89504e47');
});

function socket(origin) {
  const ws = new WebSocket(origin.replace(/^http/, 'ws') + '/ws');
  const inbox = [];
  const waiters = [];
  ws.on('message', (data) => {
    const msg = JSON.parse(String(data));
    inbox.push(msg);
    for (const w of [...waiters]) if (w.pred(msg)) {
      waiters.splice(waiters.indexOf(w), 1);
      w.resolve(msg);
    }
  });
  return {
    ws,
    opened: new Promise((r) => ws.once('open', r)),
    send: (m) => ws.send(JSON.stringify(m)),
    next(type) {
      const found = inbox.find((m) => m.type === type);
      if (found) {
        inbox.splice(inbox.indexOf(found), 1);
        return Promise.resolve(found);
      }
      return new Promise((resolve) => waiters.push({ pred: (m) => m.type === type && inbox.splice(inbox.indexOf(m), 1), resolve }));
    },
  };
}

test('cross-device socket: auth, hello, claim, command and transfer', async () => {
  const token = plain.service.defaultToken;
  const a = socket(plain.origin);
  const b = socket(plain.origin);
  await Promise.all([a.opened, b.opened]);
  a.send({ type: 'auth', token });
  b.send({ type: 'auth', token });
  await Promise.all([a.next('auth_ok'), b.next('auth_ok')]);
  a.send({ type: 'music:hello', deviceId: 'dev-a', deviceName: 'A', deviceType: 'windows', canPlay: true });
  await a.next('music:snapshot');
  b.send({ type: 'music:hello', deviceId: 'dev-b', deviceName: 'B', deviceType: 'web', canPlay: true });
  await b.next('music:snapshot');
  a.send({ type: 'music:state', deviceId: 'dev-a', claim: true, state: { active: true, isPlaying: true, trackId: 'hitmos:h1' } });
  let snap;
  do snap = await b.next('music:snapshot'); while (snap.activeDeviceId !== 'dev-a');
  assert.equal(snap.activeDeviceName, 'A');
  assert.equal(snap.state.trackId, 'hitmos:h1');
  assert.equal(snap.devices.length, 2);

  b.send({ type: 'music:command', deviceId: 'dev-b', command: { action: 'pause' } });
  const command = await a.next('music:command');
  assert.deepEqual(command, { type: 'music:command', requestedBy: 'dev-b', command: { action: 'pause' } });

  b.send({ type: 'music:transfer', deviceId: 'dev-b', targetDeviceId: 'dev-b', autoplay: true });
  const [load, deactivate] = await Promise.all([b.next('music:load'), a.next('music:deactivate')]);
  assert.equal(load.state.trackId, 'hitmos:h1');
  assert.equal(deactivate.activeDeviceId, 'dev-b');
  assert.equal(plain.connect.activeDevice(plain.service.defaultUser.id), 'dev-b');

  const stranger = socket(plain.origin);
  await stranger.opened;
  const closed = new Promise((r) => stranger.ws.once('close', (code) => r(code)));
  stranger.send({ type: 'auth', token: 'nope' });
  assert.equal(await closed, 4001);
  a.ws.close();
  b.ws.close();
});
