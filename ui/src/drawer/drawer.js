// The phone library drawer: at phone widths the sidebar is a panel that
// follows the finger from the left. It only moves the existing sidebar and
// toggles its class `open`, the same class the page's menu button toggles, so
// every way of opening and closing meets in one observer of that class.

export const PHONE_QUERY = '(max-width: 720px)';
export const START_SLOP_PX = 10;
export const DIRECTION_RATIO = 1.4;
export const FLICK_PX_PER_MS = 0.45;
export const SCRIM_OPACITY = 0.6;
export const SLIDE_MS = 240;
export const DRAG_SHADOW = '20px 0 70px rgba(0,0,0,.72)';
const SCROLLER_SLACK_PX = 24;

export function drawerWidth(measured, windowWidth) {
  const own = Number(measured);
  return own > 0 ? own : Math.min(300, Number(windowWidth) * 0.86);
}

// Whether a finger that has moved (dx, dy) takes the drag: "wait" below the
// start slop, "take" in the wanted direction when mostly sideways, else "drop".
export function dragDecision(dx, dy, opening) {
  if (Math.abs(dx) < START_SLOP_PX && Math.abs(dy) < START_SLOP_PX) return 'wait';
  const wanted = opening ? dx > 0 : dx < 0;
  return wanted && Math.abs(dx) >= DIRECTION_RATIO * Math.abs(dy) ? 'take' : 'drop';
}

// How far open the drawer is, 0 to 1, after moving dx from the touch's start.
export function dragProgress(dx, width, opening) {
  if (!(width > 0)) return opening ? 0 : 1;
  const p = (opening ? dx : width + dx) / width;
  return Math.min(1, Math.max(0, p));
}

// A flick decides by its direction; a slow release by how far it got.
export function releaseOpens(velocity, progress) {
  if (Math.abs(velocity) > FLICK_PX_PER_MS) return velocity > 0;
  return progress > 0.5;
}

export function velocityBetween(lastX, lastT, x, t) {
  return (x - lastX) / Math.max(1, t - lastT);
}

export function createDrawer({ win = window, doc = document } = {}) {
  const root = doc.documentElement;
  const sidebar = doc.querySelector('.sidebar');
  let scrim = null;
  let pushed = false;
  let wasOpen = false;
  let touch = null;
  let closingTimer = null;

  const isPhone = () => Boolean(win.matchMedia?.(PHONE_QUERY).matches);
  const isOpen = () => Boolean(sidebar?.classList.contains('open'));
  const sheetOpen = () => root.classList.contains('np-open');
  const setOpen = (open) => sidebar?.classList.toggle('open', open);

  // The closed sidebar is not displayed; while it slides out it must stay.
  function slideOut() {
    root.classList.add('drawer-closing');
    win.clearTimeout(closingTimer);
    closingTimer = win.setTimeout(() => root.classList.remove('drawer-closing'), SLIDE_MS);
  }

  function follow() {
    const open = isOpen();
    if (open === wasOpen) return;
    wasOpen = open;
    root.classList.toggle('drawer-open', open);
    if (open) {
      win.clearTimeout(closingTimer);
      root.classList.remove('drawer-closing');
      if (!pushed) {
        win.history.pushState({ drawer: true }, '');
        pushed = true;
      }
      return;
    }
    slideOut();
    if (pushed) {
      pushed = false;
      if (win.history.state?.drawer === true) win.history.back();
    }
  }

  // A touch that begins in something that scrolls or slides sideways belongs
  // to it, not to the drawer.
  function inSidewaysScroller(start) {
    for (let node = start; node && node !== doc.body && node !== root; node = node.parentElement) {
      if (node.id === 'mainContent') continue;
      if (node.matches('input[type="range"], #heroCarousel, dialog, .np-sheet')) return true;
      const overflow = win.getComputedStyle(node).overflowX;
      if ((overflow === 'auto' || overflow === 'scroll') && node.scrollWidth > node.clientWidth + SCROLLER_SLACK_PX) return true;
    }
    return false;
  }

  function width() {
    return drawerWidth(sidebar.offsetWidth, win.innerWidth);
  }

  function onTouchStart(event) {
    touch = null;
    if (event.touches.length !== 1 || !isPhone() || sheetOpen()) return;
    const target = event.target instanceof Element ? event.target : event.target?.parentElement;
    const opening = !isOpen();
    if (opening ? inSidewaysScroller(target) : !target?.closest('.sidebar, .drawer-scrim')) return;
    const { clientX: x, clientY: y } = event.touches[0];
    const t = event.timeStamp || Date.now();
    touch = { x, y, t, opening, dragging: false, last: x, lastT: t, velocity: 0, progress: opening ? 0 : 1, width: 0 };
  }

  function onTouchMove(event) {
    if (!touch) return;
    const point = event.touches[0];
    if (!point) return;
    const dx = point.clientX - touch.x;
    const dy = point.clientY - touch.y;
    if (!touch.dragging) {
      const decision = dragDecision(dx, dy, touch.opening);
      if (decision === 'wait') return;
      if (decision === 'drop') {
        touch = null;
        return;
      }
      touch.dragging = true;
      sidebar.style.display = 'flex';
      touch.width = width();
      sidebar.style.transition = 'none';
      scrim.style.transition = 'none';
      scrim.style.pointerEvents = 'auto';
    }
    if (event.cancelable) event.preventDefault();
    const t = event.timeStamp || Date.now();
    touch.velocity = velocityBetween(touch.last, touch.lastT, point.clientX, t);
    touch.last = point.clientX;
    touch.lastT = t;
    const p = dragProgress(dx, touch.width, touch.opening);
    touch.progress = p;
    sidebar.style.transform = `translateX(${(p - 1) * 100}%)`;
    sidebar.style.visibility = 'visible';
    sidebar.style.boxShadow = DRAG_SHADOW;
    root.style.setProperty('--drawer-progress', String(p));
    scrim.style.opacity = String(p * SCRIM_OPACITY);
  }

  function clearInline() {
    for (const name of ['display', 'transition', 'transform', 'visibility', 'box-shadow']) sidebar.style.removeProperty(name);
    for (const name of ['transition', 'opacity', 'pointer-events']) scrim.style.removeProperty(name);
    root.style.removeProperty('--drawer-progress');
  }

  function onTouchEnd() {
    const ended = touch;
    touch = null;
    if (!ended?.dragging) return;
    const open = releaseOpens(ended.velocity, ended.progress);
    // Keep the sidebar displayed while it slides back out from where the finger left it.
    if (!open) slideOut();
    clearInline();
    setOpen(open);
  }

  function install() {
    if (!sidebar) return false;
    scrim = doc.createElement('div');
    scrim.className = 'drawer-scrim';
    scrim.setAttribute('aria-hidden', 'true');
    doc.body.append(scrim);
    scrim.addEventListener('click', () => setOpen(false));

    wasOpen = isOpen();
    root.classList.toggle('drawer-open', wasOpen);
    new win.MutationObserver(follow).observe(sidebar, { attributes: true, attributeFilter: ['class'] });

    win.addEventListener('popstate', () => {
      if (isOpen() && pushed) {
        pushed = false;
        setOpen(false);
      }
    });
    win.matchMedia?.(PHONE_QUERY)?.addEventListener?.('change', (event) => {
      if (!event.matches) setOpen(false);
    });

    doc.addEventListener('touchstart', onTouchStart, { passive: true });
    // The only listener that may stop the page's scrolling, while a drag is taken.
    doc.addEventListener('touchmove', onTouchMove, { passive: false });
    doc.addEventListener('touchend', onTouchEnd, { passive: true });
    doc.addEventListener('touchcancel', onTouchEnd, { passive: true });
    return true;
  }

  return { install, isOpen, get scrim() { return scrim; } };
}
