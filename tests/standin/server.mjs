// The stand-in service: a local server for the page's whole service API, the
// cross-device socket and the page's built files on one origin.
//
//   const s = await startStandin({ uiDir, https: true, faults: [['api/search', { status: 500 }]] });
//   s.origin, s.caFile, s.log.entries, s.setFault(route, fault), await s.close()
//
// A fault route is "api/search" (any method), "POST api/discovery", a prefix
// ending in "*" ("api/nuvramusic/*"), a RegExp over the path, or "ws" for the
// socket. Fault fields: delayMs, hold (a promise the answer waits for), status (+ body/json), badJson, close (drop the
// connection without an answer), closeAfterBytes (send the headers and this
// many bytes, then drop), closeDelimited (no Content-Length and no chunks:
// the body ends with the connection, closed with TLS close_notify, or dropped
// without it after closeAfterBytes), stallAfterBytes (send the headers and this
// many bytes, then send nothing more and keep the connection open),
// transferCodings (Transfer-Encoding header lines, e.g. ['gzip, chunked'] or
// ['gzip', 'chunked']: the body goes out coded with the codings named besides
// chunked, in chunks, though no client asked for them), times (how
// often it applies), and for the streamed
// search failSources, eventDelayMs, closeAfterEvents.
//
// `streams` gives tracks audio of a test's own: { 'hitmos/h1': wavBytes }.
// `coverSize` is the side of the cover pictures in pixels (64).
//
// CLI (development):
//   node tests/standin/server.mjs --ui build/ui [--port 8443] [--host 127.0.0.1] [--http] [--tls-dir dir]
// With --tls-dir the test CA is written to <dir>/ca.pem (fresh on every start).
import http from 'node:http';
import https from 'node:https';
import { readFile, stat, mkdir, rm } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { brotliCompressSync, gzipSync } from 'node:zlib';
import { createService } from './service.mjs';
import { createConnectServer } from './connect.mjs';
import { makeTestCertificates } from './tls.mjs';

export const APP_ORIGIN = 'nuvramusic://localhost';

const MIME = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json; charset=utf-8',
  '.webmanifest': 'application/manifest+json',
  '.png': 'image/png',
  '.webp': 'image/webp',
  '.svg': 'image/svg+xml',
  '.ico': 'image/x-icon',
  '.ttf': 'font/ttf',
  '.woff2': 'font/woff2',
  '.txt': 'text/plain; charset=utf-8',
};

function createLog() {
  const entries = [];
  const waiters = new Set();
  const matches = (entry, pred) => {
    if (typeof pred === 'function') return pred(entry);
    if (typeof pred === 'string') {
      const [method, route] = pred.includes(' ') ? pred.split(' ') : [null, pred];
      return entry.kind === 'http' && (!method || entry.method === method) && entry.path === route;
    }
    return false;
  };
  return {
    entries,
    push(entry) {
      entries.push(entry);
      for (const w of [...waiters]) if (matches(entry, w.pred)) w.resolve(entry);
    },
    // Requests by "api/search", "POST api/warm" or a predicate.
    filter: (pred) => entries.filter((e) => matches(e, pred)),
    clear() {
      entries.length = 0;
    },
    // A wait on the request itself: the limit only ends a wait that would
    // never end, so it is generous for a loaded machine.
    waitFor(pred, timeoutMs = 30000) {
      const found = entries.find((e) => matches(e, pred));
      if (found) return Promise.resolve(found);
      return new Promise((resolve, reject) => {
        const w = {
          pred,
          resolve: (e) => {
            clearTimeout(w.timer);
            waiters.delete(w);
            resolve(e);
          },
        };
        w.timer = setTimeout(() => {
          waiters.delete(w);
          reject(new Error(`no request matching ${String(pred)} within ${timeoutMs} ms`));
        }, timeoutMs);
        waiters.add(w);
      });
    },
  };
}

function createFaults(initial) {
  let faults = [];
  const parse = (route) => {
    if (route instanceof RegExp) return { method: null, test: (p) => route.test(p) };
    const [method, target] = String(route).includes(' ') ? String(route).split(' ') : [null, String(route)];
    const clean = target.replace(/^\/+/, '');
    if (clean.endsWith('*')) return { method, test: (p) => p.startsWith(clean.slice(0, -1)) };
    return { method, test: (p) => p === clean };
  };
  const api = {
    set(route, fault) {
      faults.unshift({ ...parse(route), fault: { ...fault }, left: fault.times ?? Infinity });
    },
    clear() {
      faults = [];
    },
    take(method, requestPath) {
      const found = faults.find((f) => f.left > 0 && (!f.method || f.method === method) && f.test(requestPath));
      if (!found) return null;
      found.left -= 1;
      return found.fault;
    },
  };
  const list = Array.isArray(initial) ? initial : Object.entries(initial || {});
  for (const [route, fault] of list) api.set(route, fault);
  return api;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function readBody(req) {
  const chunks = [];
  for await (const chunk of req) chunks.push(chunk);
  return Buffer.concat(chunks);
}

function corsHeaders(reqOrigin, allowed) {
  if (!reqOrigin || !allowed.has(reqOrigin)) return {};
  return {
    'access-control-allow-origin': reqOrigin,
    vary: 'Origin',
    'access-control-allow-methods': 'GET, HEAD, POST, PUT, DELETE, OPTIONS',
    'access-control-allow-headers': 'authorization, content-type, range',
    'access-control-expose-headers': 'content-range, accept-ranges, content-length',
    'access-control-max-age': '600',
  };
}

async function staticReply(uiDir, requestPath) {
  if (!uiDir) return null;
  const root = path.resolve(uiDir);
  let decoded;
  try {
    decoded = decodeURIComponent(requestPath);
  } catch {
    return null;
  }
  const file = path.resolve(root, decoded === '' ? 'index.html' : decoded);
  if (file !== root && !file.startsWith(root + path.sep)) return null;
  try {
    const info = await stat(file);
    const target = info.isDirectory() ? path.join(file, 'index.html') : file;
    const body = await readFile(target);
    return {
      status: 200,
      headers: { 'content-type': MIME[path.extname(target)] ?? 'application/octet-stream', 'cache-control': 'no-store' },
      body,
    };
  } catch {
    return null;
  }
}

export async function startStandin({
  uiDir = null,
  https: useHttps = true,
  faults = [],
  port = 0,
  host = '127.0.0.1',
  appOrigins = [APP_ORIGIN],
  steamReturnUrl = null,
  tlsDir = null,
  streams = {},
  coverSize = 64,
} = {}) {
  const log = createLog();
  const faultTable = createFaults(faults);
  if (tlsDir) await mkdir(tlsDir, { recursive: true });
  const tls = useHttps ? makeTestCertificates(tlsDir ?? undefined) : null;
  const ctx = { origin: '' };
  let service = null;
  const allowedOrigins = new Set(appOrigins);

  async function handle(req, res) {
    const url = new URL(req.url, 'http://standin.invalid');
    // The community host's copies carry "/music" before "/api/".
    const pathname = url.pathname.replace(/^\/music(?=\/api\/)/, '');
    const requestPath = pathname.replace(/^\/+/, '');
    const body = req.method === 'GET' || req.method === 'HEAD' ? Buffer.alloc(0) : await readBody(req);
    const entry = {
      kind: 'http',
      time: Date.now(),
      method: req.method,
      path: requestPath,
      query: Object.fromEntries(url.searchParams),
      search: url.search,
      headers: { ...req.headers },
      body: body.length ? body.toString('utf8') : '',
      status: null,
    };
    let parsedJson;
    entry.json = () => {
      if (parsedJson === undefined) {
        try {
          parsedJson = body.length ? JSON.parse(body.toString('utf8')) : null;
        } catch {
          parsedJson = null;
        }
      }
      return parsedJson;
    };
    log.push(entry);
    // 'cut' when the connection closed before the whole answer was sent:
    // the client gave the request up, or a fault dropped it.
    res.on('close', () => {
      entry.ended = res.writableFinished ? 'finished' : 'cut';
    });

    const cors = corsHeaders(req.headers.origin, allowedOrigins);
    if (req.method === 'OPTIONS') {
      entry.status = 204;
      res.writeHead(204, cors);
      res.end();
      return;
    }

    const fault = faultTable.take(req.method, requestPath);
    if (fault?.delayMs) await sleep(fault.delayMs);
    if (fault?.hold) await fault.hold;
    if (fault?.close) {
      entry.status = 'closed';
      req.socket.destroy();
      return;
    }

    let reply;
    if (fault?.status) {
      reply = { status: fault.status, headers: fault.headers ?? {}, body: fault.json ?? fault.body ?? { error: 'fault' } };
    } else {
      const matched = service.match(req.method, requestPath);
      if (matched) {
        const request = { method: req.method, headers: req.headers, query: url.searchParams, body, json: entry.json, fault };
        reply = await matched.handler(request, matched.params);
      } else if ((req.method === 'GET' || req.method === 'HEAD') && !service.isApiPath(requestPath)) {
        reply = await staticReply(uiDir, requestPath);
      }
      reply ??= { status: 404, headers: {}, body: { error: 'not_found' } };
    }
    if (fault?.badJson) reply = { status: reply.status, headers: {}, body: Buffer.from('{"items": [oops') };

    let payload = reply.body;
    const headers = { ...cors, ...reply.headers };
    if (payload !== undefined && !Buffer.isBuffer(payload) && typeof payload !== 'string') {
      payload = Buffer.from(JSON.stringify(payload));
      headers['content-type'] ??= 'application/json; charset=utf-8';
    } else if (typeof payload === 'string') {
      payload = Buffer.from(payload);
      headers['content-type'] ??= 'text/plain; charset=utf-8';
    } else if (fault?.badJson) {
      headers['content-type'] = 'application/json; charset=utf-8';
    }
    entry.status = reply.status;

    if (reply.stream) {
      res.writeHead(reply.status, headers);
      const outcome = await reply.stream((chunk) => res.write(chunk));
      if (outcome === 'close') {
        // Let what was written reach the client, then cut the connection.
        await new Promise((resolve) => res.write('', resolve));
        setTimeout(() => req.socket.destroy(), 20);
      } else res.end();
      return;
    }

    if (fault?.closeDelimited) {
      res.useChunkedEncodingByDefault = false;
      res.shouldKeepAlive = false;
      res.writeHead(reply.status, headers);
      if (fault.closeAfterBytes !== undefined) {
        // destroy() closes the TCP connection without the TLS close_notify that end() sends.
        res.write(payload.subarray(0, fault.closeAfterBytes), () => setTimeout(() => req.socket.destroy(), 20));
        entry.status = `${reply.status}+dropped`;
      } else res.end(payload);
      return;
    }

    if (fault?.transferCodings) {
      const named = fault.transferCodings.join(',').split(',').map((c) => c.trim().toLowerCase());
      let coded = payload ?? Buffer.alloc(0);
      for (const coding of named.filter((c) => c && c !== 'chunked')) {
        coded = coding === 'br' ? brotliCompressSync(coded) : gzipSync(coded);
      }
      // An array goes out as one header line per value; node frames the body in
      // chunks since one of them names chunked.
      res.writeHead(reply.status, { ...headers, 'transfer-encoding': fault.transferCodings });
      res.end(coded);
      return;
    }

    headers['content-length'] = String(payload?.length ?? 0);
    res.writeHead(reply.status, headers);
    if (req.method === 'HEAD') {
      res.end();
      return;
    }
    if (fault?.stallAfterBytes !== undefined) {
      res.write(payload.subarray(0, fault.stallAfterBytes));
      entry.status = `${reply.status}+stalled`;
      return;
    }
    if (fault?.closeAfterBytes !== undefined) {
      res.write(payload.subarray(0, fault.closeAfterBytes), () => setTimeout(() => req.socket.destroy(), 20));
      entry.status = `${reply.status}+closed`;
      return;
    }
    res.end(payload);
  }

  const onRequest = (req, res) => {
    handle(req, res).catch((err) => {
      if (!res.headersSent) {
        res.writeHead(500, { 'content-type': 'text/plain' });
        res.end(String(err?.stack ?? err));
      } else res.destroy();
    });
  };
  const server = tls ? https.createServer({ cert: tls.cert, key: tls.key }, onRequest) : http.createServer(onRequest);

  const connect = createConnectServer({
    log,
    userForToken: (token) => service.userForToken(token),
    faultFor: (method, route) => faultTable.take(method, route),
  });
  server.on('upgrade', (req, socket, head) => {
    const { pathname } = new URL(req.url, 'http://standin.invalid');
    if (pathname === '/ws' || pathname === '/music/ws') connect.upgrade(req, socket, head);
    else socket.destroy();
  });

  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, resolve);
  });
  const actualPort = server.address().port;
  const hostPart = host.includes(':') ? `[${host}]` : host;
  ctx.origin = `${tls ? 'https' : 'http'}://${hostPart}:${actualPort}`;
  allowedOrigins.add(ctx.origin);
  service = createService({ origin: ctx.origin, steamReturnUrl, streams, coverSize });

  return {
    origin: ctx.origin,
    port: actualPort,
    caFile: tls?.caFile ?? null,
    spkiHash: tls?.spkiHash ?? null,
    wsUrl: `${tls ? 'wss' : 'ws'}://${hostPart}:${actualPort}/ws`,
    log,
    service,
    connect,
    setFault: (route, fault) => faultTable.set(route, fault),
    clearFaults: () => faultTable.clear(),
    async close() {
      connect.close();
      server.closeAllConnections?.();
      await new Promise((resolve) => server.close(() => resolve()));
      // A CA made in a temporary folder goes with the server; a named folder stays.
      if (tls && !tlsDir) await rm(tls.dir, { recursive: true, force: true });
    },
  };
}

function parseCli(argv) {
  const args = { uiDir: null, port: 8443, https: true, host: '127.0.0.1', tlsDir: null };
  for (let i = 0; i < argv.length; i += 1) {
    const a = argv[i];
    if (a === '--ui') args.uiDir = path.resolve(argv[++i]);
    else if (a === '--port') args.port = Number(argv[++i]);
    else if (a === '--host') args.host = argv[++i];
    else if (a === '--http') args.https = false;
    else if (a === '--tls-dir') args.tlsDir = path.resolve(argv[++i]);
    else throw new Error(`unknown argument ${a}`);
  }
  return args;
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const args = parseCli(process.argv.slice(2));
  const standin = await startStandin(args);
  console.log(`stand-in service at ${standin.origin}`);
  if (standin.caFile) console.log(`test CA: ${standin.caFile}`);
  console.log(`signed-in test token: ${standin.service.defaultToken}`);
  const stop = async () => {
    await standin.close();
    process.exit(0);
  };
  process.on('SIGINT', stop);
  process.on('SIGTERM', stop);
}
