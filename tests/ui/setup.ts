import '@testing-library/jest-dom/vitest';
import 'fake-indexeddb/auto';
import { configure } from '@testing-library/dom';
// The store's batch runner drives the real detection engine, as in the program.
import '../../ui/detection/engineLoader';

// findBy… and waitFor give up after this long: a hang, not a figure. Their
// own default (one second) is passed by a sound test on a loaded machine.
configure({ asyncUtilTimeout: 15_000 });
