// The filled share of a range input is drawn by the style sheet from --range.

export function rangePercent(ratio) {
  const value = Number(ratio);
  const clamped = Number.isFinite(value) ? Math.min(1, Math.max(0, value)) : 0;
  return `${clamped * 100}%`;
}

export function updateRange(input, ratio) {
  if (!input) return;
  const percent = rangePercent(ratio);
  // An unchanged fill is not written again: each write restyles the slider.
  if (typeof input.style.getPropertyValue === 'function' && input.style.getPropertyValue('--range') === percent) return;
  input.style.setProperty('--range', percent);
}
