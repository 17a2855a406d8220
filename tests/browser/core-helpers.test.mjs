// The shared page helpers in a real browser: text-only DOM building and the
// account requests, run against the stand-in on the page's own origin.
import { test, before, after } from './limits.mjs';
import assert from 'node:assert/strict';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';
import { startHarness } from './harness.mjs';

const core = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../ui/src/core');
let h;
let bundle;

before(async () => {
  h = await startHarness();
  const result = await build({
    stdin: {
      contents: ['dom', 'env', 'api'].map((m) => `export * as ${m} from ${JSON.stringify(path.join(core, `${m}.js`))};`).join('\n'),
      resolveDir: core,
    },
    bundle: true,
    format: 'iife',
    globalName: '__core',
    write: false,
    logLevel: 'silent',
  });
  bundle = result.outputFiles[0].text;
});
after(() => h?.close());

async function pageWithCore(options = {}) {
  const page = await h.openPage(options);
  await page.addScriptTag({ content: bundle });
  await page.evaluate(() => window.__core.env.initEnvironment(window, new URL('js/app.js', location.href).href));
  return page;
}

test('outside data enters the document as text only', async () => {
  const page = await pageWithCore();
  const result = await page.evaluate(() => {
    const { el, setText } = window.__core.dom;
    const hostile = '<img src=x onerror="window.__pwned=1">';
    const card = el('div', { className: 'card', text: hostile, dataset: { trackId: 'hitmos:1' } }, [hostile, null, 5]);
    document.body.append(card);
    const title = setText(el('span'), undefined);
    const links = {};
    for (const href of ['javascript:alert(1)', ' JAVASCRIPT:alert(1)', 'data:text/html,<b>', 'https://music.example/a', 'api/cover?url=x', 'data:image/png;base64,AAAA', 'vbscript:x']) {
      links[href] = el('a', { attrs: { href } }).getAttribute('href');
    }
    let handlerRefused = false;
    try {
      el('div', { attrs: { OnClick: 'x' } });
    } catch {
      handlerRefused = true;
    }
    return {
      images: card.querySelectorAll('img').length,
      text: card.textContent,
      dataset: card.dataset.trackId,
      empty: title.textContent,
      links,
      handlerRefused,
    };
  });
  await new Promise((r) => setTimeout(r, 100));
  assert.equal(result.images, 0);
  assert.equal(result.text, '<img src=x onerror="window.__pwned=1"><img src=x onerror="window.__pwned=1">5');
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.equal(result.dataset, 'hitmos:1');
  assert.equal(result.empty, '');
  assert.equal(result.handlerRefused, true);
  assert.deepEqual(result.links, {
    'javascript:alert(1)': null,
    ' JAVASCRIPT:alert(1)': null,
    'data:text/html,<b>': null,
    'https://music.example/a': 'https://music.example/a',
    'api/cover?url=x': 'api/cover?url=x',
    'data:image/png;base64,AAAA': 'data:image/png;base64,AAAA',
    'vbscript:x': null,
  });
  await page.context().close();
});

test('account requests from the page: cover upload, empty answers, refused paths', async () => {
  const token = h.standin.service.issueToken({ id: 'u-browser', username: 'b' });
  const page = await pageWithCore();
  h.standin.log.clear();
  const result = await page.evaluate(async (t) => {
    const { api } = window.__core;
    const png = new Blob([new Uint8Array([0x89, 0x50, 0x4e, 0x47])], { type: 'image/png' });
    const cover = await api.uploadPlaylistCover(t, png);
    const saved = await api.putProfileState(t, { favorites: [], history: [], preferences: [], queries: ['q'] });
    let refused = '';
    try {
      await api.accountRequest(t, '../../me', { method: 'DELETE' });
    } catch (err) {
      refused = err.message;
    }
    let leaked = '';
    try {
      await api.bearerHeaders('https://elsewhere.example/api/me', t);
    } catch (err) {
      leaked = err.message;
    }
    return { cover, saved, refused, leaked };
  }, token);
  assert.match(result.cover.url, /\/api\/uploads\//);
  assert.equal(result.saved, null);
  assert.match(result.refused, /refused/);
  assert.match(result.leaked, /only sent to the service/);
  const upload = h.standin.log.filter('POST api/nuvramusic/playlist-cover')[0];
  assert.match(upload.headers['content-type'], /^multipart\/form-data; boundary=/);
  assert.equal(h.standin.log.filter((e) => e.path === 'api/me').length, 0);
  assert.ok(h.standin.service.userForToken(token), 'the account still exists');
  await page.context().close();
});

test('a stream from the stand-in plays in the page', async () => {
  const page = await h.openPage();
  const played = await page.evaluate(async () => {
    const audio = new Audio('api/stream/hitmos/h1?title=x&artist=y');
    await audio.play();
    // The first sound can take long on a loaded machine: the element's own
    // position reports tell when it has moved.
    await new Promise((resolve) => {
      const onReport = () => {
        if (audio.currentTime <= 0) return;
        audio.removeEventListener('timeupdate', onReport);
        resolve();
      };
      audio.addEventListener('timeupdate', onReport);
      onReport();
    });
    return { time: audio.currentTime, duration: audio.duration };
  });
  assert.ok(played.time > 0, `played ${played.time}`);
  assert.ok(Math.abs(played.duration - 6) < 0.1, `duration ${played.duration}`);
  assert.ok(h.standin.log.filter((e) => e.path === 'api/stream/hitmos/h1').length >= 1);
  await page.context().close();
});
