// Where the modules that fill the page meet the page frame. A view registers what
// showing it means (`render`, `enter`, `leave`); a module that owns one of the
// page's operations provides it by name. A view nobody registered shows its
// empty state and an operation nobody provided does nothing, so a page started
// with only some of its modules (as in tests) still runs.
//
// Views: registerView('home' | 'favorites' | 'history' | 'playlists' | 'playlist', { render })
// ('radio' is the frame's own; search and artist are never re-rendered).
// Operations: the names listed in core/operations.js, and no others.
import { isPageOperation } from './operations.js';

function knownOperation(name) {
  if (!isPageOperation(name)) throw new Error(`unknown page operation: ${name}`);
  return name;
}

export function createPageRegistry() {
  const views = new Map();
  const operations = new Map();

  return {
    registerView(name, hooks) {
      views.set(name, { ...(views.get(name) || {}), ...hooks });
    },
    viewHooks(name) {
      return views.get(name) || {};
    },
    provide(functions) {
      for (const [name, fn] of Object.entries(functions)) {
        if (typeof fn === 'function') operations.set(knownOperation(name), fn);
      }
    },
    has(name) {
      return operations.has(knownOperation(name));
    },
    call(name, ...args) {
      const fn = operations.get(knownOperation(name));
      return fn ? fn(...args) : undefined;
    },
  };
}

export const pageRegistry = createPageRegistry();
