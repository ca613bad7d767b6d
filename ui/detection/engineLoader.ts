// Plugs the detection engine into the store's batch runner. The entry script
// (and the tests' set-up) loads this once; the engine itself comes in a
// script of its own, fetched the first time a run starts.

import { setRunnerHooks } from '../project/storeHooks';

setRunnerHooks({ loadEngine: () => import('./runnerEngine').then((m) => m.runnerEngine) });
