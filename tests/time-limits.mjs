// node:test's test and hooks, each bounded by a time limit of its own. A
// limit on a whole file (the runner's --test-timeout) punishes a file for
// the sum of its tests on a slow machine, and Debian's Node 18 has no such
// option at all; a limit per test fails only the test that hangs.
//
//   const { test, before, after } = bounded(60000);
//   test('name', async () => {});                  // limited to 60 s
//   test('name', { timeout: 5000 }, async () => {}); // its own limit wins
import * as node from 'node:test';

export function bounded(limit) {
  const withLimit = (options) => ({ timeout: limit, ...options });
  const test = (name, options, fn) => {
    if (typeof options === 'function') return node.test(name, withLimit({}), options);
    return node.test(name, withLimit(options), fn);
  };
  const hook = (register) => (fn, options) => register(fn, withLimit(options));
  return {
    test,
    before: hook(node.before),
    after: hook(node.after),
    beforeEach: hook(node.beforeEach),
    afterEach: hook(node.afterEach),
  };
}
