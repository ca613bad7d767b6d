// The detection engine a run uses is a script of its own (`runnerEngine`).
// It is fetched and evaluated while the page is idle, once a batch that can
// be run is on screen, so that neither the analyze dialog's opening nor a
// run's first moments include that work. A load that fails is asked again
// by the next call (a run that needs the engine reports the failure).

import { whenIdle } from '../shell/whenIdle';

let asked = false;

/** Loads the engine's script at the page's next idle moment, once a page. */
export function preloadRunnerEngine(): void {
  if (asked) return;
  asked = true;
  whenIdle(() => {
    import('./runnerEngine').catch(() => {
      asked = false;
    });
  });
}
