// Bundles the ES module sources under ui/src and copies the static files and
// style sheets, producing exactly the file set that the packer embeds.
//
//   node tools/build-ui.mjs --out <dir> [--settings <file.json>]
//
// The settings file carries the deployment values the page needs at build
// time (see ui/src/build-settings.js); without it the shipped defaults apply.
import { build } from 'esbuild';
import { cp, mkdir, readFile, rm, readdir, stat } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const ui = path.join(root, 'ui');

function parseArgs(argv) {
  const args = { out: path.join(root, 'build', 'ui'), settings: null };
  for (let i = 0; i < argv.length; i += 1) {
    if (argv[i] === '--out') args.out = path.resolve(argv[++i]);
    else if (argv[i] === '--settings') args.settings = path.resolve(argv[++i]);
    else throw new Error(`unknown argument ${argv[i]}`);
  }
  return args;
}

// The algorithm modules (ui/src/algorithms) are served as files of their own,
// with the release tag each is imported by (none for an empty tag). The
// bundles that use them import them by that specifier instead of inlining
// them; one specifier per module keeps one instance of it on the page.
export const STANDALONE = Object.freeze({
  recommendations: '20260927-discovery-01',
  'search-ranking': '20261101-search-relevance-15',
  'playback-cache': '',
  'player-url': '20261101-sync-02',
  'cover-hydration': '20261101-covers-02',
  'generated-cover': '20261030-gc-01',
});

const STANDALONE_NAMES = Object.keys(STANDALONE);

function standaloneSpecifier(name) {
  const tag = STANDALONE[name];
  return tag ? `./${name}.js?v=${tag}` : `./${name}.js`;
}

// entry source (under ui/src) -> output path (under the out folder)
const ENTRIES = [
  ['app/main.js', 'js/app.js'],
  ['auth/main.js', 'js/auth.js'],
  ['nowplaying/main.js', 'js/nowplaying.js'],
  ['drawer/main.js', 'js/drawer.js'],
  ['sw-register.js', 'js/sw-register.js'],
  ['sw.js', 'sw.js'],
  ...STANDALONE_NAMES.map((name) => [`algorithms/${name}.js`, `js/${name}.js`]),
];

function standaloneExternal() {
  return {
    name: 'standalone-external',
    setup(b) {
      const pattern = new RegExp(`(^|/)algorithms/(${STANDALONE_NAMES.join('|')})\\.js$`);
      b.onResolve({ filter: pattern }, (args) => {
        if (args.kind === 'entry-point') return undefined;
        return { path: standaloneSpecifier(args.path.match(pattern)[2]), external: true };
      });
    },
  };
}

async function copyTree(from, to) {
  let entries;
  try {
    entries = await readdir(from, { withFileTypes: true });
  } catch (e) {
    if (e.code === 'ENOENT') return;
    throw e;
  }
  await mkdir(to, { recursive: true });
  for (const entry of entries) {
    const src = path.join(from, entry.name);
    const dst = path.join(to, entry.name);
    if (entry.isDirectory()) await copyTree(src, dst);
    else await cp(src, dst);
  }
}

async function main() {
  const args = parseArgs(process.argv.slice(2));
  const defaults = JSON.parse(await readFile(path.join(ui, 'build-settings.default.json'), 'utf8'));
  const settings = args.settings
    ? { ...defaults, ...JSON.parse(await readFile(args.settings, 'utf8')) }
    : defaults;

  await rm(args.out, { recursive: true, force: true });
  await copyTree(path.join(ui, 'static'), args.out);
  await copyTree(path.join(ui, 'styles'), args.out);

  for (const [src, out] of ENTRIES) {
    const isStandalone = src.startsWith('algorithms/');
    await build({
      entryPoints: [path.join(ui, 'src', src)],
      outfile: path.join(args.out, out),
      bundle: true,
      format: out === 'sw.js' || out === 'js/sw-register.js' ? 'iife' : 'esm',
      target: ['es2022'],
      charset: 'utf8',
      legalComments: 'none',
      logLevel: 'warning',
      define: { __NUVRA_BUILD__: JSON.stringify(settings) },
      plugins: isStandalone ? [] : [standaloneExternal()],
    });
  }

  // Sanity: the folder must hold files only where the asset table expects them.
  const st = await stat(path.join(args.out, 'index.html'));
  if (!st.isFile()) throw new Error('index.html missing from the build');
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
