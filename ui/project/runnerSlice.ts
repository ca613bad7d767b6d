// The store's part for the one batch run: its state, the actions that
// start, pause and cancel it, and the count of image imports in flight per
// analysis (a run does not start while images are still being added to its
// batch). Also the seam through which the analysis records reach the store,
// and the record of usage that arrived after its project was closed: kept
// in the browser storage until that project is open again, then added to
// its analysis, so the spending cap of the next run still counts it.

import type { StoreApi } from 'zustand';
import type { ProviderId } from '../providers/catalog';
import { storageService } from '../shell/services';
import { priceForModel } from './prices';
import {
  initialRunnerState,
  runAnalysis as runBatch,
  withLateUsage,
  type LateUsage,
  type RunnerEngine,
  type RunnerHost,
  type RunnerState,
  type RunOptions,
} from './batchRunner';
import type { RecordsHost } from './recordsCore';
import type { Settings } from './settings';
import { imageCacheHooks, runnerHooks } from './storeHooks';
import type { Project } from './types';

export type { RunnerState, RunOptions } from './batchRunner';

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
  /** Adds the late usage kept for the open project into its analyses and saves. */
  settleLateUsage(): void;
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

/** Where the late usage waits for its project, in the browser storage. */
export const LATE_USAGE_KEY = 'pelmo.lateUsage';

const isCount = (v: unknown): v is number => typeof v === 'number' && Number.isInteger(v) && v >= 0;

/** The late usage kept in the browser storage; entries that cannot be read are dropped. */
export function readLateUsage(): LateUsage[] {
  let raw: unknown;
  try {
    raw = JSON.parse(localStorage.getItem(LATE_USAGE_KEY) ?? '[]');
  } catch {
    return [];
  }
  if (!Array.isArray(raw)) return [];
  const out: LateUsage[] = [];
  for (const item of raw as unknown[]) {
    if (typeof item !== 'object' || item === null) continue;
    const e = item as Record<string, unknown>;
    const u = (typeof e.usage === 'object' && e.usage !== null ? e.usage : {}) as Record<string, unknown>;
    if (typeof e.root !== 'string' || typeof e.projectId !== 'string' || typeof e.analysisId !== 'string' || typeof e.model !== 'string') continue;
    if (!isCount(u.calls) || !isCount(u.inputTokens) || !isCount(u.outputTokens)) continue;
    const late: LateUsage = {
      root: e.root,
      projectId: e.projectId,
      analysisId: e.analysisId,
      model: e.model,
      usage: { calls: u.calls, inputTokens: u.inputTokens, outputTokens: u.outputTokens },
    };
    if (typeof e.costUsd === 'number' && Number.isFinite(e.costUsd) && e.costUsd >= 0) late.costUsd = e.costUsd;
    out.push(late);
  }
  return out;
}

function writeLateUsage(list: readonly LateUsage[]): void {
  try {
    if (list.length === 0) localStorage.removeItem(LATE_USAGE_KEY);
    else localStorage.setItem(LATE_USAGE_KEY, JSON.stringify(list));
  } catch (err) {
    console.error('No se pudo guardar el consumo de las respuestas tardías:', err);
  }
}

/**
 * Runs `fn` once, at the next frame, or after 100 ms when no frame comes
 * (a hidden window paints none).
 */
export function atNextFrame(fn: () => void): void {
  let done = false;
  const once = () => {
    if (done) return;
    done = true;
    clearTimeout(timer);
    fn();
  };
  const timer = setTimeout(once, 100);
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(once);
}

/** A run's writes and progress reach the store at most this often. */
export const RUN_WRITES_EVERY_MS = 250;

/**
 * A `defer` that runs the functions handed to it at a frame, all of them
 * together and at most once every `every` ms: the writes of a run's replies
 * and its progress (several a second) reach the store, and every screen that
 * shows the project, a few times a second in one turn, which the screens
 * render once, instead of once a reply.
 */
export function pacedFrames(every: number = RUN_WRITES_EVERY_MS): (fn: () => void) => void {
  let last = -Infinity;
  let waiting: (() => void)[] = [];
  const turn = () => {
    last = performance.now();
    const fns = waiting;
    waiting = [];
    for (const fn of fns) fn();
  };
  return (fn) => {
    waiting.push(fn);
    if (waiting.length > 1) return;
    const wait = last + every - performance.now();
    if (wait > 0) setTimeout(() => atNextFrame(turn), wait);
    else atNextFrame(turn);
  };
}

const loadRunnerEngine: EngineLoader = () => runnerHooks.loadEngine();

export function createRunnerSlice<S extends HostState>(
  set: StoreApi<S>['setState'],
  get: StoreApi<S>['getState'],
  engine: EngineLoader = loadRunnerEngine,
): RunnerSlice {
  const setSlice = (patch: (s: S) => Partial<RunnerSlice>) => set((s) => patch(s) as Partial<S>);
  // Kept in memory as well, so that a storage that refuses writes loses nothing while the page lives.
  let late: LateUsage[] = readLateUsage();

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
    defer: pacedFrames(),
    recordLateUsage(entry) {
      late = [...late, entry];
      writeLateUsage(late);
    },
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

    settleLateUsage() {
      const s = get();
      const project = s.project;
      if (!project) return;
      const root = s.settings.projectsDir;
      const mine = late.filter((l) => l.root === root && l.projectId === project.id);
      if (mine.length === 0) return;
      const prices = s.settings.prices;
      get().updateProject((p) =>
        p.id === project.id ? withLateUsage(p, mine, (a) => priceForModel(a.model ?? p.model, prices)) : p,
      );
      late = late.filter((l) => !mine.includes(l));
      writeLateUsage(late);
      void get().saveNow();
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
