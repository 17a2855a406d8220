import { test } from './limits.mjs';
import assert from 'node:assert/strict';
import {
  fnv1a,
  generatedCoverUrl,
  generatedCoverMemoKeys,
} from '../../ui/src/algorithms/generated-cover.js';

const svgOf = (url) => decodeURIComponent(url.slice('data:image/svg+xml;charset=utf-8,'.length));

test('FNV-1a matches the reference vectors and hashes code points', () => {
  const table = [
    ['', 0x811c9dc5],
    ['a', 0xe40c292c],
    ['foobar', 0xbf9cf968],
  ];
  for (const [text, want] of table) assert.equal(fnv1a(text), want, JSON.stringify(text));
  // A Cyrillic letter contributes its code point, not its two UTF-8 bytes.
  const bytes = [...new TextEncoder().encode('я')];
  let byteHash = 0x811c9dc5;
  for (const b of bytes) byteHash = Math.imul((byteHash ^ b) >>> 0, 0x01000193) >>> 0;
  assert.notEqual(fnv1a('я'), byteHash);
  assert.equal(fnv1a('я'), Math.imul((0x811c9dc5 ^ 0x44f) >>> 0, 0x01000193) >>> 0);
  // Outside the basic plane: one code point, not two surrogates.
  assert.equal(fnv1a('😀'), Math.imul((0x811c9dc5 ^ 0x1f600) >>> 0, 0x01000193) >>> 0);
});

test('a drawn cover is deterministic and matches the golden picture', () => {
  const url = generatedCoverUrl('Кукла', 'Ёлка');
  assert.equal(generatedCoverUrl('Кукла', 'Ёлка'), url);
  assert.ok(url.startsWith('data:image/svg+xml;charset=utf-8,'));
  const svg = svgOf(url);
  const h = fnv1a('Ёлка|Кукла');
  const palettes = ['#e8c547', '#3fd0c0', '#e5503f', '#9a6bff', '#5be37a', '#f2a63a'];
  const accent = palettes[h % 6];
  assert.match(svg, /^<svg xmlns="http:\/\/www\.w3\.org\/2000\/svg" viewBox="0 0 512 512" width="512" height="512">/);
  assert.ok(svg.includes(`<g fill="${accent}" fill-opacity=".86">`));
  assert.ok(svg.includes('r="317.4"'));
  assert.ok(svg.includes('<text x="46.1" y="158.7"'));
  assert.ok(svg.includes('font-size="153.6"'));
  assert.ok(svg.endsWith('>ЁК</text></svg>'));
  assert.equal((svg.match(/<rect x=/g) || []).length, 9);
  assert.ok(!/\s</.test(svg), 'no white space between elements');
  // Every computed number carries exactly one decimal.
  for (const m of svg.matchAll(/ (?:x|y|width|height|rx|cx|cy|r)="([^"]+)"/g)) {
    if (['0', '1', '512'].includes(m[1])) continue;
    assert.match(m[1], /^\d+\.\d$/);
  }
  // Golden: the first bar of this name, recomputed from the rules.
  const k0 = h & 7;
  const height = 512 * (0.1 + (k0 / 7) * 0.36);
  assert.ok(svg.includes(`<rect x="61.4" y="${(512 * 0.9 - height).toFixed(1)}" width="26.8" height="${height.toFixed(1)}" rx="13.4"/>`));
});

test('case changes the picture but not the initials; escaping and empty names', () => {
  assert.notEqual(generatedCoverUrl('song', 'band'), generatedCoverUrl('Song', 'Band'));
  assert.ok(svgOf(generatedCoverUrl('song', 'band')).endsWith('>BS</text></svg>'));
  assert.ok(svgOf(generatedCoverUrl('<x', '&y')).endsWith('>&amp;&lt;</text></svg>'));
  assert.ok(svgOf(generatedCoverUrl("'q", '"p')).endsWith('>&quot;&#39;</text></svg>'));
  const empty = svgOf(generatedCoverUrl('', ''));
  assert.ok(empty.endsWith('fill-opacity=".94"></text></svg>'));
  assert.ok(svgOf(generatedCoverUrl(undefined, null)).endsWith('></text></svg>'));
});

test('a lone surrogate as an initial is replaced, not thrown', () => {
  const url = generatedCoverUrl('\uD83Dtail', 'x');
  assert.ok(svgOf(url).endsWith('>X\uFFFD</text></svg>'));
});

test('the 602nd distinct name drops the first one drawn, even if just used', () => {
  const first = 'memo-first';
  generatedCoverUrl('t', first);
  const baseline = generatedCoverMemoKeys().length;
  for (let i = 0; generatedCoverMemoKeys().length < 601; i += 1) generatedCoverUrl('t', `fill-${i}`);
  assert.ok(baseline <= 601);
  // Oldest names are the ones drawn by earlier tests, then ours.
  while (generatedCoverMemoKeys()[0] !== `${first}|t`) generatedCoverUrl('t', `push-${Math.random()}`);
  generatedCoverUrl('t', first); // a hit does not refresh its age
  assert.equal(generatedCoverMemoKeys().length, 601);
  generatedCoverUrl('t', 'the-602nd');
  assert.equal(generatedCoverMemoKeys().length, 601);
  assert.ok(!generatedCoverMemoKeys().includes(`${first}|t`));
});
