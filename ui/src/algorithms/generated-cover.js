// Drawn covers for tracks without a real picture. The Android host draws its
// notification art by the same rules, so every constant and every number
// format here is part of the picture's identity.

const SIZE = 512;

const PALETTES = [
  ['#e8c547', '#3a2e08'],
  ['#3fd0c0', '#08302c'],
  ['#e5503f', '#3a0f0a'],
  ['#9a6bff', '#1d1244'],
  ['#5be37a', '#0c3317'],
  ['#f2a63a', '#3a2200'],
];

const MEMO_LIMIT = 600;
const memo = new Map();

// 32-bit FNV-1a over Unicode code points (not UTF-8 bytes, not UTF-16 units).
export function fnv1a(text) {
  let h = 0x811c9dc5;
  for (const ch of text) {
    h = (h ^ ch.codePointAt(0)) >>> 0;
    h = Math.imul(h, 0x01000193) >>> 0;
  }
  return h >>> 0;
}

// A lone surrogate cannot be percent-encoded; it stands for a broken
// character, so it is drawn as the replacement character instead.
function wellFormed(text) {
  return text.replace(/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g, '\uFFFD');
}

function firstCodePoint(text) {
  for (const ch of text) return ch;
  return '';
}

function escapeXml(text) {
  return text
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}

const n1 = (value) => value.toFixed(1);

function drawCover(hash, artist, title) {
  const [accent, tint] = PALETTES[hash % 6];
  const gx = SIZE * (0.25 + (((hash >>> 8) & 255) / 255) * 0.5);
  const gy = SIZE * (0.15 + (((hash >>> 16) & 255) / 255) * 0.3);
  const step = (SIZE * 0.76) / 9;
  const width = step * 0.62;
  let bars = '';
  for (let i = 0; i < 9; i += 1) {
    const k = (hash >>> (3 * i)) & 7;
    const height = SIZE * (0.1 + (k / 7) * 0.36);
    const x = SIZE * 0.12 + i * step;
    const y = SIZE * 0.9 - height;
    bars += `<rect x="${n1(x)}" y="${n1(y)}" width="${n1(width)}" height="${n1(height)}" rx="${n1(width / 2)}"/>`;
  }
  const initials = escapeXml(
    wellFormed(firstCodePoint(artist.trim()) + firstCodePoint(title.trim())).toUpperCase(),
  );
  return (
    `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 512 512" width="512" height="512">` +
    `<defs>` +
    `<linearGradient id="b" x1="0" y1="0" x2="1" y2="1">` +
    `<stop offset="0" stop-color="#0b0b0b"/><stop offset="1" stop-color="${tint}"/>` +
    `</linearGradient>` +
    `<radialGradient id="g" gradientUnits="userSpaceOnUse" cx="${n1(gx)}" cy="${n1(gy)}" r="${n1(SIZE * 0.62)}">` +
    `<stop offset="0" stop-color="${accent}" stop-opacity=".47"/><stop offset="1" stop-color="${accent}" stop-opacity="0"/>` +
    `</radialGradient>` +
    `</defs>` +
    `<rect width="512" height="512" fill="url(#b)"/>` +
    `<rect width="512" height="512" fill="url(#g)"/>` +
    `<g fill="${accent}" fill-opacity=".86">${bars}</g>` +
    `<text x="${n1(SIZE * 0.09)}" y="${n1(SIZE * 0.31)}" font-family="Arial,Helvetica,sans-serif" font-weight="700" font-size="${n1(SIZE * 0.3)}" fill="${accent}" fill-opacity=".94">${initials}</text>` +
    `</svg>`
  );
}

export function generatedCoverUrl(title, artist) {
  const artistText = artist == null ? '' : String(artist);
  const titleText = title == null ? '' : String(title);
  const name = `${artistText}|${titleText}`;
  const hit = memo.get(name);
  if (hit !== undefined) return hit;
  const svg = drawCover(fnv1a(name), artistText, titleText);
  const url = `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}`;
  if (memo.size > MEMO_LIMIT) memo.delete(memo.keys().next().value);
  memo.set(name, url);
  return url;
}

// Test hook: which names the memo holds, oldest first.
export function generatedCoverMemoKeys() {
  return [...memo.keys()];
}
