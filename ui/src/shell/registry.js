// Where the modules that fill the page meet the shell. A view registers what
// showing it means (`render`, `enter`, `leave`); a module that owns one of the
// page's operations provides it by name. Until a module has landed, its views
// show their empty states and its operations do nothing.

export function createShellRegistry() {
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
        if (typeof fn === 'function') operations.set(name, fn);
      }
    },
    has(name) {
      return operations.has(name);
    },
    call(name, ...args) {
      const fn = operations.get(name);
      return fn ? fn(...args) : undefined;
    },
  };
}

export const shellRegistry = createShellRegistry();
