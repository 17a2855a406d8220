import { test } from './limits.mjs';
import assert from 'node:assert/strict';
import { createQrSignIn, readQrStart, qrExpiry, qrImageUrl } from '../../ui/src/auth/qr.js';
import { fakeClock, flush } from './fake-page.mjs';

const response = (body, status = 200) => ({ ok: status >= 200 && status < 300, status, json: async () => body });
const SVG = '<svg xmlns="http://www.w3.org/2000/svg"><rect/></svg>';

function harness({ start, status } = {}) {
  const clock = fakeClock(1_000_000);
  const log = [];
  const view = [];
  const tokens = [];
  let codes = 0;
  const api = {
    startQrSignIn: async () => {
      codes += 1;
      log.push(['start', clock.now()]);
      return start ? start(codes) : response({ code: `c${codes}`, poll: 'p', qr_svg: SVG });
    },
    qrSignInStatus: async (code, poll) => {
      log.push(['status', clock.now(), code, poll]);
      return status ? status(code) : response({ status: 'pending' });
    },
  };
  const qr = createQrSignIn({
    api,
    timers: clock,
    now: clock.now,
    view: {
      spinner: () => view.push('spinner'),
      code: (url) => view.push(`code:${url.slice(0, 26)}`),
      status: (key) => view.push(key),
    },
    onToken: (token) => tokens.push(token),
  });
  return { clock, log, view, tokens, qr };
}

test('start answers that count', () => {
  assert.deepEqual(readQrStart({ code: 'c', poll: 'p', qr_svg: SVG, expires_at: 'x' }), { code: 'c', poll: 'p', svg: SVG, expiresAt: 'x' });
  for (const bad of [null, {}, { code: 'c', poll: 'p', qr_svg: '<div>' }, { code: '', poll: 'p', qr_svg: SVG }, { code: 'c', qr_svg: SVG }, { code: 'c', poll: 'p', qr_svg: 5 }]) {
    assert.equal(readQrStart(bad), null, JSON.stringify(bad));
  }
  assert.equal(qrExpiry('2030-01-01T00:00:00Z', 0), Date.parse('2030-01-01T00:00:00Z'));
  assert.equal(qrExpiry('soon', 5), 120005);
  assert.equal(qrExpiry(undefined, 5), 120005);
  assert.equal(qrImageUrl('<svg a="#"/>'), 'data:image/svg+xml;charset=utf-8,%3Csvg%20a%3D%22%23%22%2F%3E');
});

test('polls start 900 ms after the code and follow 1200 ms after each answer', async () => {
  const { clock, log, view, qr } = harness();
  const t0 = clock.now();
  qr.startQr();
  await flush();
  assert.deepEqual(view, ['spinner', 'qrWait', 'code:data:image/svg+xml;charset']);
  await clock.advance(900 + 1200 + 1200);
  assert.deepEqual(log.map(([kind, at, code, poll]) => [kind, at - t0, code, poll]), [
    ['start', 0, undefined, undefined],
    ['status', 900, 'c1', 'p'],
    ['status', 2100, 'c1', 'p'],
    ['status', 3300, 'c1', 'p'],
  ]);
  qr.stopQr();
  assert.deepEqual(clock.pending(), []);
});

test('answers: approved, token, an ended code, a failed poll', async () => {
  const answers = [
    response({ status: 'approved' }),
    response({}, 500),
    response({ status: 'something' }),
    response({ status: 'consumed' }),
  ];
  const { clock, log, view, tokens, qr } = harness({ status: () => answers.shift() ?? response({ token: 'tok' }) });
  qr.startQr();
  await flush();
  await clock.advance(900);
  assert.equal(view.at(-1), 'qrConfirm');
  await clock.advance(1200);
  assert.equal(view.at(-1), 'qrConfirm', 'a failed poll changes nothing');
  await clock.advance(1200);
  assert.equal(view.at(-1), 'qrWait');
  await clock.advance(1200);
  assert.equal(view.at(-1), 'qrRefresh');
  assert.deepEqual(clock.pending(), [400]);
  await clock.advance(400);
  assert.equal(log.filter(([k]) => k === 'start').length, 2);
  await clock.advance(900);
  assert.deepEqual(tokens, ['tok']);
  assert.equal(view.at(-1), 'qrDone');
  assert.deepEqual(clock.pending(), [], 'nothing runs after the token');
  assert.equal(qr.running(), false);
});

test('a code without expiry is refreshed after 120 seconds', async () => {
  const { clock, log, view, qr } = harness();
  qr.startQr();
  await flush();
  await clock.advance(120000);
  assert.equal(log.filter(([k]) => k === 'start').length, 1);
  await clock.advance(1200);
  assert.equal(view.includes('qrRefresh'), true);
  await clock.advance(400);
  assert.equal(log.filter(([k]) => k === 'start').length, 2);
  qr.stopQr();
});

test('an expiry that is not after the moment the code is shown counts as 120 seconds from then', () => {
  const now = Date.parse('2026-12-12T18:10:00Z');
  const table = [
    // [expires_at, expiry]
    ['2026-12-12T18:12:00Z', Date.parse('2026-12-12T18:12:00Z')],
    ['2026-12-12T18:02:00Z', now + 120000], // the device clock is ten minutes ahead of the service's
    ['2026-12-12T18:10:00Z', now + 120000], // expires the moment it is shown
    [120, now + 120000], // a tiny number parses as the year 120
    [0, now + 120000], // the year 2000
    ['1797101451823', now + 120000], // a number of milliseconds does not parse as a date
  ];
  for (const [expiresAt, expiry] of table) assert.equal(qrExpiry(expiresAt, now), expiry, String(expiresAt));
});

test('a code that the service says has already expired is shown, polled and refreshed after 120 seconds', async () => {
  const past = (n) => response({ code: `c${n}`, poll: 'p', qr_svg: SVG, expires_at: new Date(1_000_000 - 600000 + 120000).toISOString() });
  const { clock, log, view, qr } = harness({ start: past });
  qr.startQr();
  await flush();
  await clock.advance(900 + 1200 * 5);
  const starts = () => log.filter(([k]) => k === 'start').length;
  assert.equal(starts(), 1, 'the code is not renewed at once');
  assert.equal(log.filter(([k]) => k === 'status').length, 6);
  assert.equal(view.includes('qrRefresh'), false);
  await clock.advance(120000);
  assert.equal(starts(), 2);
  qr.stopQr();
});

test('a failed start shows the network text and retries after 5 seconds', async () => {
  const starts = [() => Promise.reject(new Error('offline')), () => response({ code: 'c', poll: 'p', qr_svg: '<html>' }), null];
  const { clock, log, view, qr } = harness({ start: (n) => (starts[n - 1] ? starts[n - 1]() : response({ code: 'ok', poll: 'p', qr_svg: SVG })) });
  qr.startQr();
  await flush();
  assert.equal(view.at(-1), 'network');
  assert.deepEqual(clock.pending(), [5000]);
  await clock.advance(5000);
  assert.equal(view.at(-1), 'network', 'an answer without an SVG is a failure too');
  await clock.advance(5000);
  assert.ok(view.at(-1).startsWith('code:'));
  assert.equal(log.filter(([k]) => k === 'start').length, 3);
  qr.stopQr();
});

test('stopping while the code loads leaves no timer and never shows the late code', async () => {
  let release;
  const { clock, view, qr } = harness({ start: () => new Promise((resolve) => { release = () => resolve(response({ code: 'c', poll: 'p', qr_svg: SVG })); }) });
  qr.startQr();
  await flush();
  qr.stopQr();
  release();
  await flush();
  assert.deepEqual(view, ['spinner', 'qrWait']);
  assert.deepEqual(clock.pending(), []);
  // A second start replaces the first: only the current run may act.
  qr.startQr();
  const first = release;
  qr.startQr();
  first();
  await flush();
  release();
  await flush();
  assert.equal(view.filter((v) => v.startsWith('code:')).length, 1);
  assert.deepEqual(clock.pending(), [900]);
  qr.stopQr();
});
