// The main window's icon as X11 carries it (_NET_WM_ICON) for the real
// executable under Xvfb: present, within the size GTK will send, and the
// application's own picture.
import { test } from './limits.mjs';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { launchClient } from './harness.mjs';

const execFileP = promisify(execFile);
const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const iconFile = path.join(root, 'icons', 'icon.png');
// GTK drops the whole property past this many CARD32s.
const X11_ICON_LIMIT = 262144;

// The images of a window's _NET_WM_ICON: [{width, height, argb: number[]}].
async function readWindowIcons(client, wid) {
  const { stdout } = await execFileP('xprop', ['-len', '4000000', '-id', wid, '-notype', '-f', '_NET_WM_ICON', '32c', ' $0+', '_NET_WM_ICON'], {
    env: { PATH: process.env.PATH, DISPLAY: client.display },
    maxBuffer: 64 * 1024 * 1024,
  });
  const match = /^_NET_WM_ICON ([\d, ]+)$/m.exec(stdout);
  assert.ok(match, `no _NET_WM_ICON on the window: ${stdout.slice(0, 200)}`);
  const cards = match[1].split(',').map((v) => Number(v.trim()));
  const icons = [];
  for (let i = 0; i < cards.length; ) {
    const [width, height] = [cards[i], cards[i + 1]];
    icons.push({ width, height, argb: cards.slice(i + 2, i + 2 + width * height) });
    i += 2 + width * height;
  }
  return { cards: cards.length, icons };
}

test('the main window carries its icon in _NET_WM_ICON within the X11 limit', async () => {
  const client = await launchClient();
  try {
    await client.waitForPage();
    const wid = (await client.xdotool('search', '--name', '^NUVRA Music$')).split('\n')[0];
    const { cards, icons } = await client.waitFor(() => readWindowIcons(client, wid), { message: '_NET_WM_ICON' });
    assert.ok(cards <= X11_ICON_LIMIT, `${cards} CARD32s`);
    assert.deepEqual(
      icons.map((i) => `${i.width}x${i.height}`),
      ['256x256', '128x128', '64x64', '48x48', '32x32', '16x16'],
    );

    // The largest image is the application's icon, scaled.
    const { stdout: want } = await execFileP('convert', [iconFile, '-resize', '256x256', '-depth', '8', 'rgba:-'], {
      encoding: 'buffer',
      maxBuffer: 16 * 1024 * 1024,
    });
    const got = icons[0].argb;
    let diff = 0;
    for (let p = 0; p < got.length; p += 1) {
      const v = got[p];
      const argb = [(v >>> 16) & 255, (v >>> 8) & 255, v & 255, v >>> 24];
      for (let c = 0; c < 4; c += 1) diff += Math.abs(argb[c] - want[p * 4 + c]);
    }
    const meanDiff = diff / (got.length * 4);
    assert.ok(meanDiff < 8, `mean channel difference ${meanDiff.toFixed(2)} from the scaled icon`);
  } finally {
    await client.kill();
  }
});
