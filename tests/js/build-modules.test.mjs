// The built page: the application module imports the standalone modules by
// their own release tags, and every bundle names a module by one specifier,
// so that the page loads each module once.
import { test, before, after } from './limits.mjs';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdtemp, readFile, readdir, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
let built;

before(async () => {
  built = await mkdtemp(path.join(tmpdir(), 'nuvra-modules-'));
  await promisify(execFile)(process.execPath, [path.join(repoRoot, 'tools', 'build-ui.mjs'), '--out', built], { cwd: repoRoot });
});
after(() => rm(built, { recursive: true, force: true }));

const specifiers = (source) => new Set([...source.matchAll(/(?:from|import)\s*"(\.\/[^"]+)"/g)].map((m) => m[1]));

test('the application module imports the standalone modules by their own tags', async () => {
  const app = await readFile(path.join(built, 'js', 'app.js'), 'utf8');
  assert.deepEqual([...specifiers(app)].sort(), [
    './cover-hydration.js?v=20261101-covers-02',
    './generated-cover.js?v=20261030-gc-01',
    './playback-cache.js',
    './player-url.js?v=20261101-sync-02',
    './recommendations.js?v=20260927-discovery-01',
    './search-ranking.js?v=20261101-search-relevance-15',
  ]);
});

test('every bundle names a standalone module as the application module does', async () => {
  const app = specifiers(await readFile(path.join(built, 'js', 'app.js'), 'utf8'));
  for (const file of await readdir(path.join(built, 'js'))) {
    for (const specifier of specifiers(await readFile(path.join(built, 'js', file), 'utf8'))) {
      assert.ok(app.has(specifier), `${file} imports ${specifier}`);
    }
  }
});
