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
