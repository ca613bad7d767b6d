// The store's part for the one batch run: its state, the actions that
// start, pause and cancel it, and the count of image imports in flight per
// analysis (a run does not start while images are still being added to its
// batch). Also the seam through which the analysis records reach the store.

import type { StoreApi } from 'zustand';
import type { ProviderId } from '../providers/catalog';
import { storageService } from '../shell/services';
import {
  initialRunnerState,
  runAnalysis as runBatch,
  type RunnerEngine,
  type RunnerHost,
  type RunnerState,
  type RunOptions,
} from '../detection/batchRunner';
import type { RecordsHost } from '../detection/recordsCore';
import type { Settings } from './settings';
import { imageCacheHooks } from './storeHooks';
import type { Project } from './types';

export type { RunnerState, RunOptions } from '../detection/batchRunner';

export interface RunnerSlice {
  runner: RunnerState;
  /** Analysis id → number of image imports into it still in flight. */
  imageImports: Record<string, number>;
  setRunner(patch: Partial<RunnerState>): void;
  runAnalysis(analysisId: string, options?: RunOptions): Promise<void>;
  requestPause(): void;
  requestCancel(): void;
  /** Counts an import into the analysis for as long as `work` runs. */
  trackImageImport<T>(analysisId: string, work: () => Promise<T>): Promise<T>;
}

/** The rest of the store that the run and the records use. */
interface HostState extends RunnerSlice {
  project: Project | null;
  settings: Settings;
  user: { email?: string } | null;
  updateProject(fn: (project: Project) => Project): void;
  saveNow(): Promise<void>;
  toast(text: string, kind?: 'info' | 'ok' | 'error'): void;
  testKey(provider: ProviderId): Promise<boolean>;
}

export type EngineLoader = () => Promise<RunnerEngine>;

const loadRunnerEngine: EngineLoader = () => import('../detection/runnerEngine').then((m) => m.runnerEngine);

export function createRunnerSlice<S extends HostState>(
  set: StoreApi<S>['setState'],
  get: StoreApi<S>['getState'],
  engine: EngineLoader = loadRunnerEngine,
): RunnerSlice {
  const setSlice = (patch: (s: S) => Partial<RunnerSlice>) => set((s) => patch(s) as Partial<S>);

  const host: RunnerHost = {
    project: () => get().project,
    updateProject: (fn) => get().updateProject(fn),
    runner: () => get().runner,
    setRunner: (patch) => get().setRunner(patch),
    settings: () => get().settings,
    saveNow: () => get().saveNow(),
    toast: (text, kind) => get().toast(text, kind),
    testKey: (provider) => get().testKey(provider),
    importInFlight: (analysisId) => (get().imageImports[analysisId] ?? 0) > 0,
    engine,
    now: () => Date.now(),
  };

  return {
    runner: { ...initialRunnerState },
    imageImports: {},

    setRunner(patch) {
      setSlice((s) => ({ runner: { ...s.runner, ...patch } }));
    },

    runAnalysis(analysisId, options) {
      return runBatch(host, analysisId, options);
    },

    requestPause() {
      get().setRunner({ pauseRequested: true });
    },

    requestCancel() {
      get().setRunner({ cancelRequested: true });
    },

    async trackImageImport(analysisId, work) {
      const bump = (by: number) =>
        setSlice((s) => {
          const imports = { ...s.imageImports };
          const n = (imports[analysisId] ?? 0) + by;
          if (n > 0) imports[analysisId] = n;
          else delete imports[analysisId];
          return { imageImports: imports };
        });
      bump(1);
      try {
        return await work();
      } finally {
        bump(-1);
      }
    },
  };
}

/** The analysis records' view of a store. */
export function analysisRecordsHost<S extends HostState>(get: StoreApi<S>['getState']): RecordsHost {
  return {
    project: () => get().project,
    updateProject: (fn) => get().updateProject(fn),
    saveNow: () => get().saveNow(),
    toast: (text, kind) => get().toast(text, kind),
    userEmail: () => get().user?.email || undefined,
    projectsDir: () => get().settings.projectsDir,
    runningAnalysisId: () => (get().runner.active ? get().runner.analysisId : null),
    copyImage: (root, fromProject, fromImage, toProject, toImage) =>
      storageService.copyImage(root, fromProject, fromImage, toProject, toImage),
    async deleteImage(root, projectId, imageId) {
      imageCacheHooks.evict(projectId, imageId);
      try {
        await storageService.deleteImage(root, projectId, imageId);
      } catch {
        // A file left behind costs only disk space.
      }
    },
    now: () => Date.now(),
  };
}
