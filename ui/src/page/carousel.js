// The home carousel: one slide of our own and three partner promotions.
import { createCarouselClock, carouselMayRun, swipeStep, wrapSlideIndex } from './carousel-clock.js';
import { bindMotionHold } from './motion.js';

// Pictures of the promotional slides, by slide index. Page-made values only
// reach the style property.
export const PROMO_IMAGES = Object.freeze({
  1: 'assets/promos/promo-mix.webp',
  2: 'assets/promos/promo-radio.webp',
  3: 'assets/promos/promo-new.webp',
});

export function createHeroCarousel({
  root,
  doc = document,
  win = window,
  timers = win,
  desktop = false,
  lang = 'ru',
  currentView,
  assetUrl = (path) => path,
  openPartnerStore = () => {},
}) {
  const slides = root ? Array.from(root.querySelectorAll('[data-hero-slide]')) : [];
  const dots = root ? Array.from(root.querySelectorAll('[data-hero-dot]')) : [];
  let index = 0;
  let bound = false;

  const reducedMotion = () => {
    try {
      return Boolean(win.matchMedia && win.matchMedia('(prefers-reduced-motion: reduce)').matches);
    } catch {
      return false;
    }
  };

  const clock = createCarouselClock({
    timers,
    mayRun: () => carouselMayRun({ hasCarousel: Boolean(root), desktop, reducedMotion: reducedMotion() }),
    holding: () => doc.hidden === true || currentView() !== 'home',
    advance: () => showHeroSlide(index + 1),
  });

  function showHeroSlide(target, restart = true) {
    if (!root || !slides.length) return;
    index = wrapSlideIndex(target, slides.length);
    slides.forEach((slide, i) => {
      const on = i === index;
      slide.classList.toggle('active', on);
      slide.setAttribute('aria-hidden', on ? 'false' : 'true');
      slide.inert = !on;
    });
    dots.forEach((dot) => {
      const on = Number(dot.dataset.heroDot) === index;
      dot.classList.toggle('active', on);
      dot.setAttribute('aria-current', on ? 'true' : 'false');
    });
    if (restart) clock.schedule();
  }

  function bindHeroCarousel() {
    if (bound) return;
    bound = true;
    bindMotionHold({ doc, win, hero: root });
    if (!root) return;
    for (const slide of slides) {
      const picture = PROMO_IMAGES[slide.dataset.heroSlide];
      if (picture) slide.style.setProperty('--hero-image', `url(${JSON.stringify(assetUrl(picture))})`);
    }
    root.querySelector('[data-hero-prev]')?.addEventListener('click', () => showHeroSlide(index - 1));
    root.querySelector('[data-hero-next]')?.addEventListener('click', () => showHeroSlide(index + 1));
    for (const dot of dots) {
      const number = Number(dot.dataset.heroDot) + 1;
      dot.setAttribute('aria-label', `${lang === 'en' ? 'Promotion' : 'Промо'} ${number}`);
      dot.addEventListener('click', () => showHeroSlide(Number(dot.dataset.heroDot)));
    }
    for (const button of root.querySelectorAll('[data-partner-store]')) {
      button.addEventListener('click', () => openPartnerStore());
    }
    root.addEventListener('pointerenter', () => clock.stop());
    root.addEventListener('pointerleave', () => clock.schedule());
    root.addEventListener('focusin', () => clock.stop());
    root.addEventListener('focusout', (event) => {
      const next = event.relatedTarget;
      if (!next || !root.contains(next)) clock.schedule();
    });
    let touchStartX = null;
    root.addEventListener('touchstart', (event) => {
      touchStartX = event.changedTouches[0]?.clientX ?? null;
    }, { passive: true });
    root.addEventListener('touchend', (event) => {
      if (touchStartX === null) return;
      const step = swipeStep(touchStartX, event.changedTouches[0]?.clientX);
      touchStartX = null;
      if (step) showHeroSlide(index + step);
    }, { passive: true });
    doc.addEventListener('visibilitychange', () => {
      if (doc.hidden) clock.stop();
      else clock.schedule();
    });
    showHeroSlide(0);
  }

  return {
    showHeroSlide,
    scheduleHeroCarousel: clock.schedule,
    stopHeroCarousel: clock.stop,
    bindHeroCarousel,
    currentSlide: () => index,
  };
}
