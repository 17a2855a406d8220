// The test runner's functions for this suite, each test and hook with a
// limit of its own (180000 ms): a page test that hangs fails by itself on a
// slow machine, without holding its file or the run.
import { bounded } from '../time-limits.mjs';

export const { test, before, after, beforeEach, afterEach } = bounded(180000);
