// Endless animations that nobody can see are held: the engine would redraw
// (and, in software, composite) every frame of them for as long as the
// player runs. The style sheet pauses them by these marks:
//   root "page-hidden"            the window is hidden, minimised or in the tray
//   carousel "hero-offscreen"     the hero is scrolled out of the content area
//   slide "at-rest"               an inactive slide whose fade-out has ended
// While they can be seen, they run as they always do.

export function bindMotionHold({ doc = document, win = window, hero = null } = {}) {
  const root = doc.documentElement;
  const markVisibility = () => root.classList.toggle('page-hidden', doc.visibilityState === 'hidden');
  doc.addEventListener('visibilitychange', markVisibility);
  markVisibility();

  if (!hero) return;
  if (typeof win.IntersectionObserver === 'function') {
    const observer = new win.IntersectionObserver((entries) => {
      for (const entry of entries) hero.classList.toggle('hero-offscreen', !entry.isIntersecting);
    });
    observer.observe(hero);
  }
  // An inactive slide is transparent once its fade-out has ended; it wakes
  // as soon as it becomes the active one again, before it fades in.
  hero.addEventListener('transitionend', (event) => {
    const slide = event.target;
    if (!slide?.matches?.('[data-hero-slide]') || slide.classList.contains('active')) return;
    slide.classList.add('at-rest');
  });
  const wake = () => {
    for (const slide of hero.querySelectorAll('[data-hero-slide].active.at-rest')) slide.classList.remove('at-rest');
  };
  if (typeof win.MutationObserver === 'function') {
    new win.MutationObserver(wake).observe(hero, { subtree: true, attributes: true, attributeFilter: ['class'] });
  }
}
