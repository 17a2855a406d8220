// The command channel of the real executable: who may send commands, what a
// refusal looks like, and the system opener behind links.
import { test, before, after, TEST_LIMIT } from './limits.mjs';
import assert from 'node:assert/strict';
import http from 'node:http';
import { launchClient, makeHome, removeHome, installUrlRecorder, waitFor, windowsAtMark } from './harness.mjs';

let client;
let recorder;
let foreign;
let foreignOrigin;
let home;

// A page that sends one command straight to the channel (no page API in
// sub-frames) and reports what it got to the parent.
const PROBE = (command) => `<!doctype html><script>
fetch('ipc://localhost/${command}', { method: 'POST', body: '{}' })
  .then(async (r) => parent.postMessage({ status: r.status, text: await r.text(), origin: String(location.origin) }, '*'),
        (e) => parent.postMessage({ failed: String(e) }, '*'));
</script>`;

before(async () => {
  foreign = http.createServer((req, res) => {
    res.writeHead(200, { 'content-type': 'text/html' });
    res.end(PROBE('get_session_token'));
  });
  await new Promise((r) => foreign.listen(0, '127.0.0.1', r));
  foreignOrigin = `http://127.0.0.1:${foreign.address().port}`;
  home = await makeHome();
  recorder = await installUrlRecorder(home);
  client = await launchClient({ home });
  await client.waitForPage();
});

after(async () => {
  await client?.kill();
  foreign?.close();
  if (home) await removeHome(home);
});

// Loads a frame and waits for its report; a frame that never reports ends
// at the test's limit.
async function frameReport({ src, srcdoc, sandbox }) {
  return client.evalBody(`
    const f = document.createElement('iframe');
    ${sandbox !== undefined ? `f.setAttribute('sandbox', ${JSON.stringify(sandbox)});` : ''}
    const got = new Promise((resolve) => {
      const on = (e) => { if (e.source === f.contentWindow) { window.removeEventListener('message', on); resolve(e.data); } };
      window.addEventListener('message', on);
    });
    ${srcdoc !== undefined ? `f.srcdoc = ${JSON.stringify(srcdoc)};` : `f.src = ${JSON.stringify(src)};`}
    document.body.appendChild(f);
    const r = await got;
    f.remove();
    return r;`, { timeout: TEST_LIMIT });
}

test('the embedded page reaches the dispatcher and gets JSON answers', async () => {
  const r = await client.invoke('get_session_token');
  assert.deepEqual(r, { ok: true, value: '' });
  assert.equal(await client.evalJs('typeof window.NUVRAMusicDesktop'), 'object');
});

test('names outside the tables are refused with the ACL text, and the channel stays usable', async () => {
  for (const name of ['no_such_command', 'Get_session_token', 'get_session_token ', 'opener.open_path']) {
    assert.deepEqual(await client.invoke(name), { ok: false, error: `Command ${name} not allowed by ACL` });
  }
  assert.deepEqual(await client.invoke('get_session_token'), { ok: true, value: '' });
});

test('frames of other origins are refused, whatever they send', async () => {
  const cases = [
    ['sandboxed srcdoc frame', { srcdoc: PROBE('get_session_token'), sandbox: 'allow-scripts' }, 'null'],
    ['data: frame', { src: 'data:text/html,' + encodeURIComponent(PROBE('get_session_token')) }, 'null'],
    ['frame of another origin', { src: null }, null],
  ];
  for (const [name, frame, origin] of cases) {
    if (frame.src === null) frame.src = foreignOrigin + '/';
    const r = await frameReport(frame);
    assert.equal(r.status, 403, `${name}: ${JSON.stringify(r)}`);
    assert.equal(r.text, 'Command get_session_token not allowed by ACL', name);
    if (origin) assert.equal(r.origin, origin, name);
  }
  // A same-origin frame is the page itself.
  const same = await frameReport({ srcdoc: PROBE('get_session_token') });
  assert.equal(same.status, 200, JSON.stringify(same));
  assert.equal(same.text, '""');
  assert.deepEqual(await client.invoke('get_session_token'), { ok: true, value: '' });
});

test('a command can not borrow an origin by saying so', async () => {
  const r = await client.evalBody(`
    const res = await fetch('ipc://localhost/get_session_token', { method: 'GET' });
    return { status: res.status, text: await res.text() };`);
  assert.equal(r.status, 403);
  const spoof = await frameReport({
    srcdoc: `<!doctype html><script>
      fetch('ipc://localhost/get_session_token', { method: 'POST', body: '{}', headers: { Origin: 'nuvramusic://localhost' } })
        .then(async (r) => parent.postMessage({ status: r.status, text: await r.text() }, '*'),
              (e) => parent.postMessage({ failed: String(e) }, '*'));</script>`,
    sandbox: 'allow-scripts',
  });
  assert.equal(spoof.status, 403, JSON.stringify(spoof));
});

test('links to the outside go to the system opener; only web, mail and phone addresses', async () => {
  await client.evalBody(`
    for (const [href, target] of [['https://example.invalid/blank', '_blank'], ['mailto:someone@example.invalid', '_blank']]) {
      const a = document.createElement('a');
      a.href = href; a.target = target; a.textContent = 'x';
      document.body.appendChild(a);
      a.click();
      a.remove();
    }`);
  await waitFor(async () => (await recorder.urls()).length >= 2, { message: 'the opener to be called' });
  assert.deepEqual((await recorder.urls()).sort(), ['https://example.invalid/blank', 'mailto:someone@example.invalid']);
  assert.equal(await client.evalJs('location.href'), 'nuvramusic://localhost/index.html');

  for (const url of ['file:///etc/passwd', 'javascript:alert(1)', 'nuvramusic://localhost/index.html']) {
    const r = await client.invoke('opener.open_url', { url });
    assert.equal(r.ok, false, url);
  }
  assert.equal((await recorder.urls()).length, 2);
});

test('the main window never leaves the admitted sites and never opens a second window', async () => {
  const before = (await recorder.urls()).length;
  await client.evalJs(`(window.open('https://elsewhere.invalid/popup'), 1)`);
  await client.evalJs(`(location.href = 'https://elsewhere.invalid/nav', 1)`);
  await waitFor(async () => (await recorder.urls()).length >= before + 2, { message: 'both addresses to go outside' });
  const urls = (await recorder.urls()).slice(before).sort();
  assert.deepEqual(urls, ['https://elsewhere.invalid/nav', 'https://elsewhere.invalid/popup']);
  assert.equal(await client.evalJs('location.href'), 'nuvramusic://localhost/index.html');
  assert.equal((await windowsAtMark(client)).length, 1, 'the main window alone');
});

test('task commands answer from the runtime; main-thread commands answer their errors', async () => {
  const status = await client.invoke('cache_status');
  assert.equal(status.ok, true, JSON.stringify(status));
  assert.deepEqual(Object.keys(status.value).sort(), ['bytes', 'directory', 'entries', 'maxBytes']);
  assert.equal(status.value.entries, 0);
  assert.match(status.value.directory, /com\.kelmora\.nuvramusic\.desktop\/audio-cache$/);
  // Several at once: every one gets its own answer.
  const many = await client.evalBody(`
    const api = window.__NUVRA_SHELL__;
    const rs = await Promise.all([1, 2, 3, 4, 5, 6].map(() => api.invoke('cache_status')));
    return rs.map((r) => r.entries);`);
  assert.deepEqual(many, [0, 0, 0, 0, 0, 0]);
  assert.deepEqual(await client.invoke('launch_downloaded_update'), { ok: false, error: 'downloaded_update_missing' });
  assert.equal(client.proc.exitCode, null);
});
