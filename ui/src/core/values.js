// Coercions for values that come from outside (service answers, storage,
// hosts, other devices), where any field may be missing or of another type.

export const text = (value) => (value === undefined || value === null ? '' : String(value));

export const list = (value) => (Array.isArray(value) ? value : []);

export const isRecord = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

export const isEmpty = (value) => value === undefined || value === null || value === '';

export const orNull = (value) => (isEmpty(value) ? null : value);

// A percentage from 0 to 100; anything that is not a number counts as 0.
export const clampPercent = (value) => Math.min(100, Math.max(0, Number(value) || 0));
