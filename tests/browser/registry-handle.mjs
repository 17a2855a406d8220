// Rebuilds the harness's application bundle with a handle on the shell
// registry and the state (window.__nuvraTest), so a test can do what parts of
// the player that are not on the page in that test would do (sign an account
// in, show a track) and look at the state the page keeps.
import { build } from 'esbuild';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');

export async function installRegistryHandle(h) {
  const defaults = JSON.parse(await readFile(path.join(repo, 'ui', 'build-settings.default.json'), 'utf8'));
  const settings = { ...defaults, ...JSON.parse(await readFile(path.join(path.dirname(h.uiDir), 'ui-settings.json'), 'utf8')) };
  await build({
    stdin: {
      contents: [
        "import { pageRegistry } from './core/registry.js';",
        "import * as stateModule from './core/state.js';",
        "import './app/main.js';",
        'window.__nuvraTest = { registry: pageRegistry, get state() { return stateModule.state; } };',
      ].join('\n'),
      resolveDir: path.join(repo, 'ui', 'src'),
      loader: 'js',
    },
    bundle: true,
    format: 'esm',
    target: ['es2022'],
    outfile: path.join(h.uiDir, 'js', 'app.js'),
    define: { __NUVRA_BUILD__: JSON.stringify(settings) },
    logLevel: 'warning',
  });
}

// Waits until the application has finished its start-up steps.
export async function appReady(page, operation = 'playTrack') {
  await page.waitForFunction((name) => window.__nuvraTest?.registry.has(name), operation);
}
