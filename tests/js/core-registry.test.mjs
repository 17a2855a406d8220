// The page's registry holds only the operations of the page's list: a name
// missing from it (a typo, an operation renamed on one side only) fails where
// it is written instead of quietly doing nothing.
import { test } from './limits.mjs';
import assert from 'node:assert/strict';
import { readdir, readFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { createPageRegistry } from '../../ui/src/core/registry.js';
import { PAGE_OPERATIONS } from '../../ui/src/core/operations.js';
import { HOOK_DEFAULTS } from '../../ui/src/playback/hooks.js';
import { SEARCH_HOOK_DEFAULTS } from '../../ui/src/search/index.js';
import { CONTROL_HOOK_DEFAULTS } from '../../ui/src/controls/index.js';
import { QUEUE_HOOK_DEFAULTS } from '../../ui/src/queue/index.js';
import { HOME_HOOK_DEFAULTS } from '../../ui/src/home/index.js';
import { RESOLUTION_HOOK_DEFAULTS } from '../../ui/src/resolution/index.js';

const sources = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../ui/src');

test('an unknown operation is refused by every way of reaching it; a listed one works', () => {
  const registry = createPageRegistry();
  for (const [what, reach] of [
    ['provide', (r) => r.provide({ playTrak: () => 1 })],
    ['call', (r) => r.call('playTrak')],
    ['has', (r) => r.has('playTrak')],
  ]) {
    assert.throws(() => reach(registry), /unknown page operation: playTrak/, what);
  }
  assert.equal(registry.has('playTrack'), false, 'nothing provided yet');
  assert.equal(registry.call('playTrack'), undefined, 'an operation nobody provided does nothing');
  registry.provide({ playTrack: (x) => x * 2 });
  assert.equal(registry.call('playTrack', 21), 42);
  assert.throws(() => createPageRegistry().provide({ toString: () => '' }), /unknown page operation/,
    'a name inherited by every object is no operation');
});

test('every operation a hook table stands in for is listed', () => {
  for (const [table, defaults] of Object.entries({
    HOOK_DEFAULTS, SEARCH_HOOK_DEFAULTS, CONTROL_HOOK_DEFAULTS, QUEUE_HOOK_DEFAULTS, HOME_HOOK_DEFAULTS,
    RESOLUTION_HOOK_DEFAULTS,
  })) {
    const unlisted = Object.keys(defaults).filter((name) => !Object.hasOwn(PAGE_OPERATIONS, name));
    assert.deepEqual(unlisted, [], table);
  }
});

async function sourceFiles(dir) {
  const files = [];
  for (const entry of await readdir(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) files.push(...await sourceFiles(full));
    else if (entry.name.endsWith('.js')) files.push(full);
  }
  return files;
}

test('every operation the page\'s sources reach by a written name is listed', async () => {
  // registry.call('x'), registry.has('x') and the modules' local call('x') / late('x')
  const byName = /\b(?:call|has|late)\(\s*'([A-Za-z]+)'/g;
  const unlisted = [];
  let reached = 0;
  for (const file of await sourceFiles(sources)) {
    const text = await readFile(file, 'utf8');
    for (const [, name] of text.matchAll(byName)) {
      reached += 1;
      if (!Object.hasOwn(PAGE_OPERATIONS, name)) unlisted.push(`${path.relative(sources, file)}: ${name}`);
    }
  }
  assert.ok(reached > 30, `the pattern finds the written names (${reached})`);
  assert.deepEqual(unlisted, []);
});
