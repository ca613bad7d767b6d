// The figure workers of the desktop shell: a script of their own, served by
// the app like the page's scripts.

import type { FigureWorkerLike } from './figurePool';

/** Workers of one export: two, or three where the machine has cores to spare. */
export function figureWorkerCount(cores: number = globalThis.navigator?.hardwareConcurrency ?? 4): number {
  return cores >= 6 ? 3 : 2;
}

export function startFigureWorker(): FigureWorkerLike {
  return new Worker(new URL('./figure.worker.ts', import.meta.url), { type: 'module', name: 'figura' }) as unknown as FigureWorkerLike;
}
