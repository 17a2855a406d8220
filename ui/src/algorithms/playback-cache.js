// Small in-memory caches of the player: resolved copies, cover lookups and
// pre-loading media elements. Insertion order of a Map is the recency order.

function bound(value) {
  const n = Number(value);
  return n > 0 ? n : 1;
}

const wallClock = () => Date.now();

export class ExpiringLruCache {
  constructor({ maxEntries, ttlMs, now } = {}) {
    this.maxEntries = bound(maxEntries);
    this.ttlMs = bound(ttlMs);
    this.now = typeof now === 'function' ? now : wallClock;
    this.entries = new Map();
  }

  get(key) {
    const entry = this.entries.get(key);
    if (!entry) return undefined;
    if (entry.expiresAt <= this.now()) {
      this.entries.delete(key);
      return undefined;
    }
    this.entries.delete(key);
    this.entries.set(key, entry);
    return entry.value;
  }

  set(key, value) {
    this.entries.delete(key);
    this.entries.set(key, { value, expiresAt: this.now() + this.ttlMs });
    while (this.entries.size > this.maxEntries) {
      this.entries.delete(this.entries.keys().next().value);
    }
    return value;
  }
}

function release(element) {
  try {
    element.pause();
  } catch {
    /* each step on its own */
  }
  try {
    element.removeAttribute('src');
  } catch {
    /* each step on its own */
  }
  try {
    element.load();
  } catch {
    /* each step on its own */
  }
}

export class MediaPreloadCache {
  constructor({ maxEntries, ttlMs, createAudio, now } = {}) {
    this.maxEntries = bound(maxEntries);
    this.ttlMs = bound(ttlMs);
    this.createAudio = typeof createAudio === 'function' ? createAudio : () => new Audio();
    this.now = typeof now === 'function' ? now : wallClock;
    this.entries = new Map();
  }

  warm(url, { metadataOnly = false } = {}) {
    const key = url == null ? '' : String(url);
    if (key === '') return null;
    const now = this.now();
    const existing = this.entries.get(key);
    if (existing) {
      this.entries.delete(key);
      if (existing.expiresAt > now) {
        existing.expiresAt = now + this.ttlMs;
        this.entries.set(key, existing);
        return existing.element;
      }
      release(existing.element);
    }
    const element = this.createAudio();
    element.preload = metadataOnly ? 'metadata' : 'auto';
    element.muted = true;
    element.src = key;
    try {
      element.load();
    } catch {
      /* a refused load only costs the warm-up */
    }
    this.entries.set(key, { element, expiresAt: now + this.ttlMs });
    for (const [k, entry] of [...this.entries]) {
      if (entry.expiresAt <= now) {
        this.entries.delete(k);
        release(entry.element);
      }
    }
    while (this.entries.size > this.maxEntries) {
      const [oldestKey, oldest] = this.entries.entries().next().value;
      this.entries.delete(oldestKey);
      release(oldest.element);
    }
    return element;
  }

  // Lets go of every warmed element and its stream.
  clear() {
    for (const entry of this.entries.values()) release(entry.element);
    this.entries.clear();
  }
}

export function queueWindowIndices(length, currentIndex, { wrap = false } = {}) {
  const size = Math.max(0, Math.floor(Number(length)) || 0);
  if (size === 0) return [];
  let current = Number(currentIndex);
  if (Number.isNaN(current)) current = 0;
  current = Math.min(size - 1, Math.max(0, Math.floor(current)));
  const list = [current];
  let previous = current - 1;
  let next = current + 1;
  if (wrap && size > 1) {
    previous = (current - 1 + size) % size;
    next = (current + 1) % size;
  }
  for (const index of [previous, next]) {
    if (index >= 0 && index < size && !list.includes(index)) list.push(index);
  }
  return list;
}
