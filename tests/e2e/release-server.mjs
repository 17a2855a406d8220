// A release server for the updater's end-to-end tests: HTTPS on 127.0.0.1
// with a throw-away CA, answering for the production host names (the client
// reaches it through its connect-to routes, so every address keeps its
// production form "https://<host>/...").
//
//   const server = await startReleaseServer({ hosts: ['music.example', 'www.maker.example'] });
//   server.manifest = { version: '1.0.6', setupUrl, sha256 };   // null answers 404
//   server.files.set('/downloads/setup.exe', bytes);            // served with Content-Length
//   launchClient({ env: server.clientEnv() });
//   server.requests                                             // every request, in order
import https from 'node:https';
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { rm } from 'node:fs/promises';
import path from 'node:path';
import { makeTestCertificates } from '../standin/tls.mjs';

export const MANIFEST_PATH = '/downloads/nuvra-music-windows-update.json';

// A leaf for the given host names, signed by the stand-in test CA.
function makeReleaseCertificates(hosts) {
  const ca = makeTestCertificates();
  const run = (args) => execFileSync('openssl', args, { cwd: ca.dir, stdio: ['ignore', 'ignore', 'pipe'] });
  run(['req', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-keyout', 'release.key',
    '-out', 'release.csr', '-subj', `/CN=${hosts[0]}`]);
  writeFileSync(
    path.join(ca.dir, 'release.ext'),
    [
      `subjectAltName=${hosts.map((h) => `DNS:${h}`).join(',')}`,
      'basicConstraints=critical,CA:FALSE',
      'keyUsage=critical,digitalSignature,keyEncipherment',
      'extendedKeyUsage=serverAuth',
      '',
    ].join('\n'),
  );
  run(['x509', '-req', '-in', 'release.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial',
    '-out', 'release.pem', '-days', '3', '-extfile', 'release.ext']);
  return {
    dir: ca.dir,
    caFile: ca.caFile,
    cert: readFileSync(path.join(ca.dir, 'release.pem')),
    key: readFileSync(path.join(ca.dir, 'release.key')),
  };
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// hosts: the names the server answers for (the first is the certificate's CN).
// pieceSize / pieceDelayMs: files go out in pieces with a pause between, so a
// download is seen in progress.
export async function startReleaseServer({ hosts, pieceSize = 256 * 1024, pieceDelayMs = 40 }) {
  const tls = makeReleaseCertificates(hosts);
  const state = {
    manifest: null,
    files: new Map(),
    requests: [],
  };

  const server = https.createServer({ cert: tls.cert, key: tls.key }, async (req, res) => {
    const url = new URL(req.url, 'https://release.invalid');
    state.requests.push({
      method: req.method,
      host: req.headers.host,
      path: url.pathname,
      query: Object.fromEntries(url.searchParams),
      search: url.search,
      userAgent: req.headers['user-agent'],
      time: Date.now(),
    });
    if (req.method === 'GET' && url.pathname === MANIFEST_PATH && state.manifest !== null) {
      const body = typeof state.manifest === 'string' ? state.manifest : JSON.stringify(state.manifest);
      res.writeHead(200, { 'content-type': 'application/json', 'cache-control': 'no-store' });
      res.end(body);
      return;
    }
    const file = req.method === 'GET' ? state.files.get(url.pathname) : undefined;
    if (!file) {
      res.writeHead(404, { 'content-type': 'text/plain' });
      res.end('not found');
      return;
    }
    res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': file.length });
    for (let at = 0; at < file.length && !res.destroyed; at += pieceSize) {
      if (at > 0) await sleep(pieceDelayMs);
      res.write(file.subarray(at, at + pieceSize));
    }
    res.end();
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();

  return {
    port,
    caFile: tls.caFile,
    get manifest() {
      return state.manifest;
    },
    // An object (sent as JSON), a raw text, or null for 404.
    set manifest(value) {
      state.manifest = value;
    },
    files: state.files,
    requests: state.requests,
    manifestRequests: () => state.requests.filter((r) => r.path === MANIFEST_PATH),
    // Every name routed to this server on the standard https port.
    connectTo: () => hosts.map((h) => `${h}:443:127.0.0.1:${port}`).join(','),
    // The test client's settings that send its update traffic here.
    clientEnv() {
      return { NUVRA_TEST_CA_FILE: tls.caFile, NUVRA_TEST_CONNECT_TO: this.connectTo() };
    },
    async close() {
      server.closeAllConnections?.();
      await new Promise((resolve) => server.close(resolve));
      await rm(tls.dir, { recursive: true, force: true });
    },
  };
}
