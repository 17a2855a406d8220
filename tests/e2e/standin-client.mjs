// The real test client (build/nuvra-music-test) under Xvfb, pointed at a
// stand-in service (tests/standin/) on 127.0.0.1 that this helper starts too.
//
//   import { startStandinClient } from './standin-client.mjs';
//
//   const sc = await startStandinClient({ signedIn: true });
//   sc.standin      // startStandin()'s result: origin, port, caFile, log, service, setFault, ...
//   sc.client       // launchClient()'s result: evalJs, evalBody, invoke, windowState, screenshot, ...
//   sc.folders      // the client's HOME/XDG folders (folders.audioCache, folders.dataFolder, ...)
//   sc.apiRoot      // "https://127.0.0.1:<port>/": the bridge's apiRoot, hence the page's APP_ROOT
//   sc.streamUrl('hitmos', 'h1')   // the stand-in's stream address of a fixture track
//   sc.streamRequests()            // the stand-in's log entries of stream requests
//   await sc.close()               // the client (with its X server and bus), the stand-in, the folders
//
// Options (all optional):
//   signedIn   true: the client starts with the stand-in's test token in
//              "session.txt", so the bridge's savedToken is "standin-token"
//              (the user "Тестер"); a string: that token instead.
//   standin    options for startStandin ({ faults, uiDir, port, ... }); the
//              stand-in always runs over HTTPS with a CA made for this run.
//   client     options for launchClient ({ env, args, home, keepHome }).
//   waitForPage  false to skip waiting for the page to load (default true).
//
// The client trusts the stand-in both in libcurl (the test CA: stream
// downloads, update checks) and in the web view (the stand-in's certificate
// for 127.0.0.1), and takes 127.0.0.1 as service host and community host, so
// the audio cache admits the stand-in's streams.
//
// Port: by default the stand-in listens on a free port, so tests can run side
// by side. Everything the page reaches through APP_ROOT follows the port, the
// cross-device socket included: the test page opens it on the origin of the
// service root the client was started with (the stand-in's).
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import path from 'node:path';
import https from 'node:https';
import { buildDir, launchClient, makeHome, removeHome } from './harness.mjs';
import { startStandin } from '../standin/server.mjs';

export const STANDIN_HOST = '127.0.0.1';

// The settings the test client's page was built with (apiRoot, communityOrigin, coverHosts).
export async function testPageSettings() {
  try {
    return JSON.parse(await readFile(path.join(buildDir(), 'tools', 'test-settings.json'), 'utf8'));
  } catch {
    return null;
  }
}

// The test client's environment for a running stand-in.
export function standinClientEnv(standin) {
  const tlsDir = path.dirname(standin.caFile);
  return {
    NUVRA_TEST_API_ROOT: `${standin.origin}/`,
    NUVRA_TEST_CA_FILE: standin.caFile,
    NUVRA_TEST_COMMUNITY_HOST: STANDIN_HOST,
    NUVRA_TEST_TRUST_CERT: path.join(tlsDir, 'leaf.pem'),
    NUVRA_TEST_TRUST_HOSTS: STANDIN_HOST,
  };
}

// GET from the stand-in over its own trust, outside the client: the bytes a
// stream request would bring.
export function fetchFromStandin(standin, urlPath, headers = {}) {
  return new Promise((resolve, reject) => {
    readFile(standin.caFile).then((ca) => {
      const req = https.get(new URL(urlPath, `${standin.origin}/`), { ca, headers }, (res) => {
        const chunks = [];
        res.on('data', (c) => chunks.push(c));
        res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
        res.on('error', reject);
      });
      req.on('error', reject);
    }, reject);
  });
}

export async function startStandinClient({ signedIn = false, standin: standinOptions = {}, client: clientOptions = {}, waitForPage = true } = {}) {
  const standin = await startStandin({ ...standinOptions, https: true, host: STANDIN_HOST });
  const ownHome = !clientOptions.home;
  let folders = clientOptions.home ?? null;
  let client = null;
  const close = async () => {
    await client?.kill().catch(() => {});
    await standin.close().catch(() => {});
    if (ownHome && folders && !clientOptions.keepHome) await removeHome(folders);
  };
  try {
    folders ??= await makeHome();
    if (signedIn) {
      const token = typeof signedIn === 'string' ? signedIn : standin.service.defaultToken;
      await mkdir(folders.dataFolder, { recursive: true });
      await writeFile(path.join(folders.dataFolder, 'session.txt'), token, { mode: 0o600 });
    }
    client = await launchClient({
      ...clientOptions,
      home: folders,
      env: { ...standinClientEnv(standin), ...(clientOptions.env ?? {}) },
    });
    if (waitForPage) await client.waitForPage();
  } catch (e) {
    await close();
    throw e;
  }
  return {
    standin,
    client,
    folders,
    apiRoot: `${standin.origin}/`,
    pageSettings: await testPageSettings(),
    streamUrl: (source, id) => `${standin.origin}/api/stream/${encodeURIComponent(source)}/${encodeURIComponent(id)}`,
    streamRequests: () => standin.log.filter((e) => e.kind === 'http' && e.path.startsWith('api/stream/')),
    close,
  };
}
