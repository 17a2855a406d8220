// What the real client decides while a navigation is only requested, before
// anything is sent: mail and telephone addresses reach the system only from
// the user's gesture, and a request with a body (a form POST) for a host the
// window may not show is stopped in any frame, never sent and never handed
// to the browser without its body. A stand-in server records every request
// the refused host receives; a recording script is the system's program for
// web, mail and telephone addresses.
import { test, before, after, TEST_LIMIT } from './limits.mjs';
import assert from 'node:assert/strict';
import http from 'node:http';
import https from 'node:https';
import { rm } from 'node:fs/promises';
import path from 'node:path';
import { installUrlRecorder, launchClient, makeHome, waitFor } from './harness.mjs';
import { makeTestCertificates } from '../standin/tls.mjs';

const APP_PAGE = 'nuvramusic://localhost/index.html';

// Every request a server receives, body included.
function recordingServer(answer) {
  const seen = [];
  const handler = (req, res) => {
    let body = '';
    req.on('data', (d) => { body += d; });
    req.on('end', () => {
      seen.push({ method: req.method, url: req.url, body });
      answer(req, res);
    });
  };
  return { seen, handler };
}

function listen(server) {
  return new Promise((r) => server.listen(0, '127.0.0.1', () => r(server.address().port)));
}

const page = (res, html) => {
  res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
  res.end(`<!doctype html><body>${html}</body>`);
};

let tls;
let client;
let recorder;
let refused; // plain http: a host the window may not show
let service; // the service host over https: admitted
let frames; // the foreign site whose frames the tests put into the page
const servers = [];

before(async () => {
  tls = makeTestCertificates();
  refused = recordingServer((req, res) => page(res, 'refused host'));
  service = recordingServer((req, res) => {
    // A POST that the service host sends on to the refused host keeps its
    // body (307): the redirected request is a request with a body too.
    if (req.url.startsWith('/redirect')) {
      res.writeHead(307, { location: `http://127.0.0.1:${refused.port}/redirected-post` });
      res.end();
      return;
    }
    page(res, 'service');
  });
  frames = recordingServer((req, res) => {
    const u = new URL(req.url, 'http://x');
    if (u.pathname === '/gestureless') {
      // Everything a script of a foreign frame can do to reach the mail and
      // telephone programs without a click.
      page(res, `<script>
        for (const href of ['tel:+15550001', 'mailto:frame-link@example.org']) {
          const a = document.createElement('a');
          a.href = href;
          document.body.appendChild(a);
          a.click();
        }
        window.open('tel:+15550002');
        try { top.location.href = 'mailto:frame-top@example.org'; } catch (e) {}
        parent.postMessage('done', '*');
        location.href = 'tel:+15550003';
      </script>`);
      return;
    }
    if (u.pathname === '/post') {
      // A form that sends itself as soon as the frame has loaded.
      const action = u.searchParams.get('action');
      const target = u.searchParams.get('target');
      page(res, `<form method="post" action="${action}" target="${target}">
        <input name="secret" value="frame-form-body"></form>
        <script>parent.postMessage('submitting', '*'); document.forms[0].submit();</script>`);
      return;
    }
    page(res, 'frame');
  });
  refused.server = http.createServer(refused.handler);
  service.server = https.createServer({ cert: tls.cert, key: tls.key }, service.handler);
  frames.server = http.createServer(frames.handler);
  for (const s of [refused, service, frames]) {
    s.port = await listen(s.server);
    servers.push(s.server);
  }

  const home = await makeHome();
  recorder = await installUrlRecorder(home);
  client = await launchClient({
    home,
    env: {
      NUVRA_TEST_API_ROOT: `https://localhost:${service.port}/`,
      NUVRA_TEST_TRUST_CERT: path.join(tls.dir, 'leaf.pem'),
      NUVRA_TEST_TRUST_HOSTS: 'localhost',
    },
  });
  await client.waitForPage();
});

after(async () => {
  await client?.kill();
  for (const s of servers) s.close();
  if (tls) await rm(tls.dir, { recursive: true, force: true });
  if (client) await rm(client.folders.dir, { recursive: true, force: true });
});

// Puts a frame of the foreign site into the app page and waits for its first
// message (its script has run by then); a frame that never speaks ends at
// the test's limit.
async function addFrame(src) {
  return client.evalBody(`
    const f = document.createElement('iframe');
    const said = new Promise((resolve) => {
      window.addEventListener('message', (e) => { if (e.source === f.contentWindow) resolve(e.data); });
    });
    f.src = ${JSON.stringify(src)};
    document.body.appendChild(f);
    return await said;`, { timeout: TEST_LIMIT });
}

// The program that the user's own click starts still starts: once it has,
// anything asked for earlier would have arrived as well.
async function clickedMailLink(address) {
  await client.evalBody(`
    const a = document.createElement('a');
    a.href = ${JSON.stringify(address)};
    document.body.appendChild(a);
    a.click();
    a.remove();`);
  // Whatever the frames asked the system to open before the click was handed over before it.
  await waitFor(async () => (await recorder.urls()).includes(address), { message: `the opener to get ${address}` });
}

test("a foreign frame's mail and telephone addresses without a click never reach the system", async () => {
  const before = (await recorder.urls()).length;
  assert.equal(await addFrame(`http://127.0.0.1:${frames.port}/gestureless`), 'done');
  await clickedMailLink('mailto:clicked@example.org');
  assert.deepEqual((await recorder.urls()).slice(before), ['mailto:clicked@example.org']);
  assert.equal(await client.evalJs('location.href'), APP_PAGE);
});

test('a form POST for a refused host never reaches it, from a frame or the page', async () => {
  const before = (await recorder.urls()).length;
  const refusedAction = `http://127.0.0.1:${refused.port}/submit`;
  const pageForm = (action, target) => client.evalBody(`
    const form = document.createElement('form');
    form.method = 'post';
    form.action = ${JSON.stringify(action)};
    form.target = ${JSON.stringify(target)};
    const input = document.createElement('input');
    input.name = 'secret';
    input.value = 'page-form-body';
    form.appendChild(input);
    document.body.appendChild(form);
    form.submit();
    form.remove();`);
  // The page's own form, in the main frame and into a new window.
  await pageForm(`${refusedAction}?from=page`, '_self');
  await pageForm(`${refusedAction}?from=page-blank`, '_blank');
  // A cross-origin frame posting into itself, into the main frame and into
  // a new window.
  const said = [];
  for (const target of ['_self', '_top', '_blank']) {
    const action = `${refusedAction}?from=frame-${target}`;
    said.push(await addFrame(`http://127.0.0.1:${frames.port}/post?target=${target}&action=${encodeURIComponent(action)}`));
  }
  // A frame's POST to the admitted service host goes through: the engine
  // had time to send the earlier ones.
  const admitted = `https://localhost:${service.port}/form`;
  const src = `http://127.0.0.1:${frames.port}/post?target=_self&action=${encodeURIComponent(admitted)}`;
  assert.equal(await addFrame(src), 'submitting');
  await waitFor(() => service.seen.some((r) => r.method === 'POST' && r.url === '/form'), { message: 'the admitted POST' });
  assert.equal(service.seen.find((r) => r.url === '/form').body, 'secret=frame-form-body');
  // A POST that the service host redirects, body and all, to the refused host.
  await pageForm(`https://localhost:${service.port}/redirect`, '_self');
  await waitFor(() => service.seen.some((r) => r.url === '/redirect'), { message: 'the POST that is redirected' });
  // The main frame's load of it has ended: stopped at the redirect, or, had
  // the redirected request gone out, only after the refused host's answer.
  // Nothing of it is left to send.
  await waitFor(async () => !(await client.windowState()).loading, { message: 'the redirected load to end' });

  assert.deepEqual(refused.seen, []);
  assert.deepEqual((await recorder.urls()).slice(before), []);
  assert.equal(await client.evalJs('location.href'), APP_PAGE);
  // Each frame did send its form.
  assert.deepEqual(said, ['submitting', 'submitting', 'submitting']);
});

test('a refused page without a body is still requested once and handed to the browser', async () => {
  const before = (await recorder.urls()).length;
  const requested = refused.seen.length;
  const address = `http://127.0.0.1:${refused.port}/page?q=1`;
  await client.evalBody(`location.href = ${JSON.stringify(address)};`);
  await waitFor(async () => (await recorder.urls()).length > before, { message: 'the browser' });
  assert.deepEqual((await recorder.urls()).slice(before), [address]);
  assert.deepEqual(refused.seen.slice(requested).map((r) => `${r.method} ${r.url}`), ['GET /page?q=1']);
  assert.equal(await client.evalJs('location.href'), APP_PAGE);
});

test('schemes a page makes up leave nothing behind in the shell', async () => {
  // Every scheme the navigation hooks read stays out of the process's
  // table of interned strings, which is never freed.
  const schemes = Array.from({ length: 40 }, (_, i) => `nuvra-made-up-${process.pid}-${i}`);
  const interned = async (s) => (await client.request({ op: 'interned', string: s })).value;
  for (const s of schemes) assert.equal(await interned(s), false, s);
  await client.evalBody(`
    const schemes = ${JSON.stringify(schemes)};
    schemes.forEach((s, i) => {
      const url = (i % 2 ? s.toUpperCase() : s) + ':x';
      if (i % 3 === 0) {
        window.open(url);
      } else if (i % 3 === 1) {
        const a = document.createElement('a');
        a.href = url;
        document.body.appendChild(a);
        a.click();
        a.remove();
      } else {
        location.href = url;
      }
    });`);
  await clickedMailLink('mailto:after-schemes@example.org');
  for (const s of schemes) assert.equal(await interned(s), false, s);
  assert.equal(await interned('GtkWindow'), true, 'the check sees what is interned');
  assert.equal(await client.evalJs('location.href'), APP_PAGE);
});
