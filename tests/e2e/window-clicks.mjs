// Real mouse clicks under X on the client's window: the pointer moves to a
// point of the page (page coordinates plus the window's place on the screen)
// and clicks there, so the click takes the road a person's click takes.
import { waitFor } from './harness.mjs';

// A click at a point of the page.
export async function clickPagePoint(client, { x, y }) {
  const s = await client.windowState();
  await client.xdotool('mousemove', String(Math.round(s.x + x)), String(Math.round(s.y + y)), 'click', '1');
}

// A click on the centre of the element that `locate` (an expression) finds,
// once the element is scrolled into view and nothing covers it.
export async function clickWhenClickable(client, locate, what, { timeout = 15000 } = {}) {
  const spot = await waitFor(() => client.evalBody(`
    const target = ${locate};
    if (!target) return null;
    target.scrollIntoView({ block: 'center', inline: 'center' });
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const r = target.getBoundingClientRect();
    const x = r.left + r.width / 2;
    const y = r.top + r.height / 2;
    const hit = document.elementFromPoint(x, y);
    if (!(r.width > 0 && r.height > 0 && hit && (hit === target || target.contains(hit)))) return null;
    return { x, y };`), { timeout, message: `${what} to be clickable` });
  await clickPagePoint(client, spot);
}

// A click on the "×" of the page's own title bar.
export async function clickTitleBarClose(client) {
  const centre = await client.evalJs(`(() => {
    const r = document.querySelector('[data-window="close"]').getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  })()`);
  await clickPagePoint(client, centre);
}

// A drag with the left button from `from` to `to` (screen points), in four
// steps as a hand would move, held until `where()` answers a geometry
// { x, y, width, height } that `reached` accepts, which it then answers.
// The window manager takes the pointer only once the shell has asked it to,
// which a loaded machine does late, and motion before that is lost: the
// first step is made again, a pixel apart, until the window follows.
export async function dragWindow(client, from, to, where, reached, message) {
  const x = (...argv) => client.xdotool(...argv.map(String));
  const at = (i) => [Math.round(from.x + ((to.x - from.x) * i) / 4), Math.round(from.y + ((to.y - from.y) * i) / 4)];
  const start = await where();
  await x('mousemove', Math.round(from.x), Math.round(from.y));
  await x('mousedown', 1);
  try {
    let nudge = 0;
    await waitFor(async () => {
      const [sx, sy] = at(1);
      nudge = 1 - nudge;
      await x('mousemove', sx + nudge, sy);
      const g = await where();
      return g && (g.width !== start.width || g.height !== start.height || g.x !== start.x || g.y !== start.y);
    }, { timeout: 60000, message: `the window manager to follow the drag (${message})` });
    for (let i = 2; i <= 4; i += 1) await x('mousemove', ...at(i));
    return await waitFor(async () => {
      const g = await where();
      return g && reached(g) && g;
    }, { message });
  } finally {
    await x('mouseup', 1);
  }
}

// A point of the page's title bar that drags the window, on the screen of
// a window at `win`: left of its buttons.
export async function titleBarGrip(client, win) {
  const r = await client.evalJs(`(() => {
    const r = document.querySelector('[data-window="min"]').getBoundingClientRect();
    return { x: r.left - 300, y: r.top + r.height / 2 };
  })()`);
  return { x: Math.round(win.x + r.x), y: Math.round(win.y + r.y) };
}
