// Browser-test harness: Debian's chromium driven by playwright-core, the page
// built once per run into a temporary folder with tools/build-ui.mjs, and the
// stand-in service started per run serving page and API on one HTTPS origin.
//
//   const h = await startHarness();            // once per test file
//   const page = await h.openPage({ bridge: {}, path: '/?lang=en' });
//   h.standin.log.filter('api/me'); await h.screenshot(page, 'name'); await h.close();
import { chromium } from 'playwright-core';
import { execFile } from 'node:child_process';
import { mkdtemp, mkdir, writeFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { startStandin } from '../standin/server.mjs';

const run = promisify(execFile);
const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');

export const CHROMIUM = '/usr/bin/chromium';
// The browser keeps its default autoplay policy: plays that the page starts
// without a click (hand-offs, remote commands, restores) are tested as users
// meet them, and against the desktop's own engine in tests/e2e.
export const CHROMIUM_FLAGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  // A fast sideways finger drag would otherwise count as the browser's own
  // swipe-back gesture and leave the page under test.
  '--disable-features=OverscrollHistoryNavigation',
];

export const artifactsDir = () => path.resolve(repoRoot, process.env.NUVRA_TEST_ARTIFACTS || 'test-artifacts');

// Builds the page with its service, community and cover settings aimed at the stand-in.
export async function buildUi(outDir, origin, extraSettings = {}) {
  const settingsFile = path.join(path.dirname(outDir), 'ui-settings.json');
  const settings = { apiRoot: `${origin}/`, communityOrigin: origin, ...extraSettings };
  await writeFile(settingsFile, JSON.stringify(settings));
  await run(process.execPath, [path.join(repoRoot, 'tools', 'build-ui.mjs'), '--out', outDir, '--settings', settingsFile], {
    cwd: repoRoot,
  });
  return settings;
}

// The desktop bridge as the shell's initialisation script defines it, with
// every call recorded in window.__nuvraBridgeCalls.
function fakeBridgeScript({ apiRoot, savedToken = '' }) {
  return `(() => {
    const calls = [];
    Object.defineProperty(window, '__nuvraBridgeCalls', { value: calls });
    const record = (name, args) => { try { calls.push({ name, args: JSON.parse(JSON.stringify(args)) }); } catch { calls.push({ name, args: [] }); } };
    window.NUVRAMusicDesktop = Object.freeze({
      version: '1.0.5',
      apiRoot: ${JSON.stringify(apiRoot)},
      savedToken: ${JSON.stringify(savedToken)},
      async setSessionToken(token) { record('setSessionToken', [token]); return null; },
      async resolveStream(track) { record('resolveStream', [track]); return String((track && track.url) || ''); },
      async warmTrack(track) { record('warmTrack', [track]); return null; },
      async cacheStatus() { record('cacheStatus', []); return { entries: 0, bytes: 0, maxBytes: 12884901888, directory: '' }; },
      checkForUpdates() { record('checkForUpdates', []); },
      installUpdate() { record('installUpdate', []); },
    });
    window.dispatchEvent(new Event('nuvra-music-desktop-ready'));
  })();`;
}

// The Android host's bridge object, recording its calls in window.__nuvraNativeCalls.
function fakeNativeScript({ handlesMusicConnect = false, deviceId = 'android-device-1', state = null }) {
  return `(() => {
    const calls = [];
    Object.defineProperty(window, '__nuvraNativeCalls', { value: calls });
    const record = (name, args) => calls.push({ name, args });
    window.NUVRAMusicNative = {
      send(text) { record('send', [text]); return true; },
      getState() { record('getState', []); return ${JSON.stringify(state === null ? '' : JSON.stringify(state))}; },
      setSession(token) { record('setSession', [token]); },
      clearSession() { record('clearSession', []); },
      handlesMusicConnect() { record('handlesMusicConnect', []); return ${JSON.stringify(handlesMusicConnect)}; },
      getMusicConnectDeviceId() { record('getMusicConnectDeviceId', []); return ${JSON.stringify(deviceId)}; },
    };
  })();`;
}

// Every toast the page shows, from its first script on, goes to
// window.__nuvraToasts as { text, type }. A toast stays 3.2 s: a test that
// looks for it only after the step that shows it has returned can miss it on
// a slow machine, so tests read this record instead (nextToast, waitForToast).
const TOAST_RECORDER = `(() => {
  const shown = [];
  Object.defineProperty(window, '__nuvraToasts', { value: shown });
  window.__nuvraToastsTaken = 0;
  // A toast sets its text (a new text node) and then its class in one task.
  new MutationObserver((records) => {
    const toast = document.getElementById('toast');
    if (!toast || !records.some((r) => r.type === 'childList' && r.target === toast)) return;
    shown.push({ text: toast.textContent, type: toast.className.replace(/\\btoast\\b|\\bvisible\\b/g, '').trim() });
  }).observe(document, { childList: true, subtree: true });
})();`;

// The next toast after the last one a test took: { text, type } ('' or 'error').
export async function nextToast(page, { timeout = 30000 } = {}) {
  const handle = await page.waitForFunction(() => {
    const toast = window.__nuvraToasts[window.__nuvraToastsTaken];
    if (!toast) return null;
    window.__nuvraToastsTaken += 1;
    return toast;
  }, null, { timeout });
  return handle.jsonValue();
}

// Waits for a toast with this text (a string or a RegExp's source and flags)
// among those after the last one taken; the ones before it are passed over.
export async function waitForToast(page, expected, { timeout = 30000 } = {}) {
  const match = expected instanceof RegExp ? { source: expected.source, flags: expected.flags } : { text: expected };
  const wait = page.waitForFunction((m) => {
    const all = window.__nuvraToasts;
    for (let i = window.__nuvraToastsTaken; i < all.length; i += 1) {
      if (m.text !== undefined ? all[i].text === m.text : new RegExp(m.source, m.flags).test(all[i].text)) {
        window.__nuvraToastsTaken = i + 1;
        return all[i];
      }
    }
    return null;
  }, match, { timeout });
  try {
    return await (await wait).jsonValue();
  } catch (e) {
    const shown = await page.evaluate(() => window.__nuvraToasts).catch(() => '(page gone)');
    throw new Error(`no toast ${expected} (${e.message.split('\n')[0]}); shown: ${JSON.stringify(shown)}`);
  }
}

// streams: audio of the test's own for stand-in tracks ({ 'hitmos/h1': wavBytes }).
export async function startHarness({ https = true, faults = [], settings = {}, streams = {} } = {}) {
  const workDir = await mkdtemp(path.join(tmpdir(), 'nuvra-browser-'));
  const uiDir = path.join(workDir, 'ui');
  const standin = await startStandin({ uiDir, https, faults, streams });
  await buildUi(uiDir, standin.origin, settings);

  const args = [...CHROMIUM_FLAGS];
  if (standin.spkiHash) args.push(`--ignore-certificate-errors-spki-list=${standin.spkiHash}`);
  // playwright gives every launch a fresh temporary --user-data-dir. The
  // browser's own temporary files (the icon it hands the desktop's media
  // controls while a page plays, which it does not always take away) go to
  // the work folder, removed with it.
  const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args, env: { ...process.env, TMPDIR: workDir } });
  const contexts = new Set();

  // clock: true (or playwright's install options) gives the page a clock
  // that runs on by itself and that a test can also move with page.clock;
  // with pauseAt (a time after the install's), it stands still there from
  // the first script on until the test moves or resumes it.
  async function openPage({ bridge = null, native = null, path: pagePath = '/', initScripts = [], storage = null, viewport, clock = null } = {}) {
    const context = await browser.newContext({ viewport: viewport ?? { width: 1320, height: 860 } });
    contexts.add(context);
    // Waits for the page's own events: the ceiling is for a loaded machine,
    // and each test's own limit is the real bound.
    context.setDefaultTimeout(90000);
    if (clock) {
      const { pauseAt, ...install } = clock === true ? {} : clock;
      await context.clock.install(install);
      if (pauseAt !== undefined) await context.clock.pauseAt(pauseAt);
    }
    if (storage) {
      await context.addInitScript((entries) => {
        if (sessionStorage.getItem('__nuvraSeeded')) return;
        sessionStorage.setItem('__nuvraSeeded', '1');
        for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
      }, storage);
    }
    await context.addInitScript(TOAST_RECORDER);
    if (bridge) await context.addInitScript(fakeBridgeScript({ apiRoot: `${standin.origin}/`, ...bridge }));
    if (native) await context.addInitScript(fakeNativeScript(native));
    for (const script of initScripts) await context.addInitScript(script);
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (err) => errors.push(err));
    page.errors = errors;
    await page.goto(new URL(pagePath, standin.origin).href, { waitUntil: 'load' });
    return page;
  }

  async function screenshot(page, name) {
    const dir = artifactsDir();
    await mkdir(dir, { recursive: true });
    const file = path.join(dir, `${name}.png`);
    await page.screenshot({ path: file, fullPage: false });
    return file;
  }

  return {
    standin,
    origin: standin.origin,
    uiDir,
    browser,
    openPage,
    screenshot,
    async close() {
      for (const context of contexts) await context.close().catch(() => {});
      await browser.close();
      await standin.close();
      await rm(workDir, { recursive: true, force: true });
    },
  };
}

// A file's tests share the stand-in's log: an earlier test's page that still
// plays, searches or looks up covers would add its requests to a later test's
// counts. Each page this opener opens closes the one it opened before.
export function pageAtATime(h) {
  let current = null;
  return async (options) => {
    await current?.context().close();
    current = null;
    current = await h.openPage(options);
    return current;
  };
}
