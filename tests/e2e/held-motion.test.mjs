// What drawing costs in the real window: without a GPU (this X server's GL
// is Mesa's software rasteriser) the web view paints without accelerated
// compositing; the page's endless animations run while the window shows
// them and are held while it is minimised or closed to the tray (the engine
// keeps styling and drawing animated frames otherwise).
import { test } from './limits.mjs';
import assert from 'node:assert/strict';
import { startKnownTrayHost } from './tray-host.mjs';
import { launchClient, waitFor } from './harness.mjs';

// The play state of the hero's frequency bars and of the player bar's playing bars.
const motion = (client) => client.evalBody(`
  const playState = (selector) => getComputedStyle(document.querySelector(selector)).animationPlayState;
  const slide = document.querySelector('.hero-slide[data-hero-slide="0"]');
  return {
    visibility: document.visibilityState,
    heroShown: slide.classList.contains('active') && !slide.classList.contains('at-rest'),
    hero: playState('.hero-slide[data-hero-slide="0"] .bars i'),
    player: playState('.playing-bars i'),
  };`);

test('with GL only in software the web view never composites with acceleration', async () => {
  const client = await launchClient();
  try {
    await client.waitForPage();
    assert.equal((await client.windowState()).hardwareAcceleration, 'never');
  } finally {
    await client.kill();
  }
});

test('the hero and player bars run while the window shows them and are held while it is minimised or in the tray', async () => {
  const client = await launchClient();
  let tray;
  try {
    await client.waitForPage();
    // Without a tray host, closing would end the program.
    tray = await startKnownTrayHost(client);
    const wid = (await client.xdotool('search', '--name', '^NUVRA Music$')).split('\n')[0];
    const shown = { timeout: 60000, message: 'running bars in the shown window' };
    // The carousel moves on every few seconds and comes back to the first
    // slide only after all the others: its dot brings it back at once. The
    // hero's bars run while their slide shows.
    await waitFor(async () => {
      await client.evalBody(`
        if (!document.querySelector('.hero-slide[data-hero-slide="0"]').classList.contains('active')) document.querySelector('[data-hero-dot="0"]').click();
        return true;`);
      const m = await motion(client);
      return m.visibility === 'visible' && m.heroShown && m.hero === 'running' && m.player === 'running' ? m : null;
    }, shown);

    const held = async (how) => {
      const m = await waitFor(async () => {
        const now = await motion(client);
        return now.hero === 'paused' && now.player === 'paused' ? now : null;
      }, { timeout: 60000, message: `held bars while ${how}` }).catch(async (e) => {
        throw new Error(`${e.message}; now ${JSON.stringify(await motion(client))}`);
      });
      assert.equal(m.visibility, 'hidden', how);
    };

    const cases = [
      ['minimised', () => client.xdotool('windowminimize', wid)],
      ['closed to the tray', () => client.requestClose()],
    ];
    for (const [how, act] of cases) {
      await act();
      await waitFor(async () => {
        const s = await client.windowState();
        return !s.visible || s.minimized;
      }, { message: `the window ${how}` });
      await held(how);
      await client.showWindow();
      await waitFor(async () => {
        const m = await motion(client);
        return m.visibility === 'visible' && m.player === 'running' && (!m.heroShown || m.hero === 'running') ? m : null;
      }, { ...shown, message: `running bars again after being ${how}` });
    }
  } finally {
    await tray?.stop();
    await client.kill();
  }
});
