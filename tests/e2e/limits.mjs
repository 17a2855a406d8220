// The test runner's functions for this suite, each test and hook with a
// limit of its own (300000 ms): a window test that hangs fails by itself on a
// slow machine, without holding its file or the run.
import { bounded } from '../time-limits.mjs';

export const TEST_LIMIT = 300000;

export const { test, before, after, beforeEach, afterEach } = bounded(TEST_LIMIT);
