// `cmake --install` of the real build into a private prefix: the executable,
// the desktop entry named after the application id, the icon at every size
// of the executable's icon group, and AppStream metainfo, checked by the
// desktop's own validators; and the icon renderer's refusals.
import { test } from './limits.mjs';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { access, constants, mkdtemp, readdir, readFile, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { IDENTIFIER, buildDir } from './harness.mjs';

const execFileP = promisify(execFile);
const SIZES = [16, 24, 32, 48, 64, 256];

// Width, height and colour type from a PNG's header chunk.
function pngHeader(bytes) {
  assert.equal(bytes.subarray(0, 8).toString('latin1'), '\x89PNG\r\n\x1a\n', 'a PNG signature');
  assert.equal(bytes.subarray(12, 16).toString('latin1'), 'IHDR');
  return { width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20), colourType: bytes[25] };
}

// The keys of the [Desktop Entry] group.
function desktopEntry(text) {
  const lines = text.split('\n');
  assert.equal(lines[0], '[Desktop Entry]');
  const keys = {};
  for (const line of lines.slice(1)) {
    if (line.startsWith('[')) break;
    const eq = line.indexOf('=');
    if (eq > 0) keys[line.slice(0, eq)] = line.slice(eq + 1);
  }
  return keys;
}

// The one argument of a quoted Exec value, undone as a launcher reads it:
// string escapes first, then the quoting's backslashes, then %%.
function execArgument(value) {
  const unescaped = value.replace(/\\(.)/g, (_, c) => ({ s: ' ', n: '\n', t: '\t', r: '\r' })[c] ?? c);
  const m = /^"((?:[^"\\]|\\.)*)"$/.exec(unescaped);
  assert.ok(m, `Exec is one quoted argument: ${value}`);
  return m[1].replace(/\\(.)/g, '$1').replace(/%%/g, '%');
}

// A prefix with characters that the entry's Exec line must quote, and a
// relative one, which names a folder of the one the install runs in.
const prefixes = [
  { name: 'quoted characters', prefix: 'my $HOME "apps" 100%', absolute: true },
  { name: 'relative', prefix: path.join('relative', 'prefix'), absolute: false },
];

for (const { name, prefix: given, absolute } of prefixes) test(`the install (${name} prefix) puts the executable, a valid desktop entry, the icons and valid metainfo in place`, { timeout: 120000 }, async () => {
  const dir = await mkdtemp(path.join(os.tmpdir(), 'nuvra-install-'));
  const prefix = path.join(dir, given);
  try {
    await execFileP('cmake', ['--install', buildDir(), '--prefix', absolute ? prefix : given], { cwd: dir });

    const exe = path.join(prefix, 'bin', 'nuvra-music');
    await access(exe, constants.X_OK);
    assert.deepEqual(await readdir(path.join(prefix, 'bin')), ['nuvra-music'], 'only the shipped client');

    const entryFile = path.join(prefix, 'share', 'applications', `${IDENTIFIER}.desktop`);
    await execFileP('desktop-file-validate', [entryFile]);
    const entry = desktopEntry(await readFile(entryFile, 'utf8'));
    assert.equal(entry.Type, 'Application');
    assert.equal(entry.Name, 'NUVRA Music');
    assert.equal(entry.Icon, IDENTIFIER);
    assert.equal(entry.StartupWMClass, IDENTIFIER);
    assert.deepEqual(entry.Categories.split(';').filter(Boolean), ['AudioVideo', 'Audio', 'Player']);
    assert.equal(execArgument(entry.Exec), exe);
    assert.equal(entry.TryExec, exe);

    for (const size of SIZES) {
      const icon = path.join(prefix, 'share', 'icons', 'hicolor', `${size}x${size}`, 'apps', `${IDENTIFIER}.png`);
      assert.deepEqual(pngHeader(await readFile(icon)), { width: size, height: size, colourType: 6 }, `${size} px icon`);
    }
    const sizesInstalled = (await readdir(path.join(prefix, 'share', 'icons', 'hicolor'))).sort();
    assert.deepEqual(sizesInstalled, SIZES.map((s) => `${s}x${s}`).sort());

    const metainfo = path.join(prefix, 'share', 'metainfo', `${IDENTIFIER}.metainfo.xml`);
    const { stdout } = await execFileP('appstreamcli', ['validate', '--no-net', '--pedantic', metainfo]);
    assert.match(stdout, /Validation was successful/);
    const xml = await readFile(metainfo, 'utf8');
    assert.match(xml, new RegExp(`<id>${IDENTIFIER.replace(/\./g, '\\.')}</id>`));
    assert.match(xml, /<name>NUVRA Music<\/name>/);
    assert.match(xml, /<developer_name>kelmora<\/developer_name>/);
    assert.match(xml, /<release version="1\.0\.5" date="\d{4}-\d\d-\d\d"\/>/);
    assert.match(xml, new RegExp(`<launchable type="desktop-id">${IDENTIFIER.replace(/\./g, '\\.')}\\.desktop</launchable>`));
  } finally {
    await rm(dir, { recursive: true, force: true });
  }
});

test('the icon renderer refuses a source it cannot use and leaves no icon behind', { timeout: 60000 }, async () => {
  const dir = await mkdtemp(path.join(os.tmpdir(), 'nuvra-icons-'));
  const renderer = path.join(buildDir(), 'tools', 'render_icons');
  try {
    const wide = path.join(dir, 'wide.png');
    await execFileP('convert', ['-size', '40x20', 'xc:#ff8000', wide]);
    const cut = path.join(dir, 'cut.png');
    const { stdout: whole } = await execFileP('convert', ['-size', '32x32', 'xc:#ff8000', 'png:-'], { encoding: 'buffer' });
    await writeFile(cut, whole.subarray(0, whole.length - 20));
    const cases = [
      { name: 'not square', source: wide, sizes: ['16'], error: /40 x 20 pixels; an application icon must be square/ },
      { name: 'cut short', source: cut, sizes: ['16'], error: /cannot read/ },
      { name: 'missing', source: path.join(dir, 'none.png'), sizes: ['16'], error: /cannot read/ },
      { name: 'bad size', source: wide, sizes: ['16px'], error: /not an icon size: 16px/ },
    ];
    for (const c of cases) {
      const out = path.join(dir, `out-${c.name.replace(/ /g, '-')}`);
      await assert.rejects(execFileP(renderer, [c.source, out, 'app', ...c.sizes]), (e) => {
        assert.equal(e.code, 1, c.name);
        assert.match(e.stderr, c.error, c.name);
        return true;
      });
      await assert.rejects(access(path.join(out, '16x16', 'apps', 'app.png')), `${c.name}: no icon written`);
    }
  } finally {
    await rm(dir, { recursive: true, force: true });
  }
});
