import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const bridge = vi.hoisted(() => ({ invoke: vi.fn() }));
vi.mock('../shell/bridge', () => ({
  shellPresent: () => true,
  invoke: bridge.invoke,
  listen: vi.fn(async () => () => undefined),
  dialog: {},
}));

import type { RunnerEngine } from './batchRunner';
import type { ImageDetectionResult, RunContext } from './runContext';
import { createAppStore, type AppStore } from './appStore';
import { newProject } from './model';
import { LATE_USAGE_KEY, RUN_WRITES_EVERY_MS, analysisRecordsHost, pacedFrames } from './runnerSlice';
import { runnerHooks, setRunnerHooks } from './storeHooks';
import type { AnalysisImage, Project } from './types';

let writes: Project[];
let answers: Map<string, (r: ImageDetectionResult) => void>;
let contexts: Map<string, RunContext>;

const img = (id: string): AnalysisImage => ({ id, name: id, width: 10, height: 10, status: 'pending', detections: [] });

function project(): Project {
  return {
    ...newProject({ name: 'P', description: '', provider: 'openai', model: 'gpt-5' }, 1),
    id: 'p_1',
    analyses: [{ id: 'a_1', name: 'Análisis 1', createdAt: 1, status: 'draft', images: [img('img_1'), img('img_2'), img('img_3')] }],
  };
}

const engine: RunnerEngine = {
  buildRunContext: async (p, about, rules, mode, options) =>
    ({ project: p, provider: p.provider, model: p.model, about, rules, labels: p.labels, crops: [], mode, local: options.local!, projectsDir: '/root', tiling: p.tiling! }) as RunContext,
  detectImage: (ctx, imageId) => {
    contexts.set(imageId, ctx);
    return new Promise((resolve) => answers.set(imageId, resolve));
  },
  chooseExampleMarkIds: () => [],
  defaultTiling: { mode: 'auto', tileSize: 1536, overlap: 0.15 },
  priceForModel: () => undefined,
  costFromUsage: () => undefined,
  formatUsd: () => '–',
};

async function openStore(): Promise<AppStore> {
  const store = createAppStore({ runnerEngine: async () => engine });
  await store.getState().openProject('p_1');
  expect(store.getState().project?.id).toBe('p_1');
  return store;
}

const settle = () => vi.advanceTimersByTimeAsync(0);
const answer = async (id: string) => {
  answers.get(id)!({ detections: [], usage: { calls: 1, inputTokens: 1, outputTokens: 1 }, issues: [] });
  await settle();
};

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  localStorage.setItem('pelmo.settings', JSON.stringify({ projectsDir: '/root' }));
  writes = [];
  answers = new Map();
  contexts = new Map();
  bridge.invoke.mockReset();
  bridge.invoke.mockImplementation(async (name: string, args: Record<string, unknown> = {}) => {
    if (name === 'read_project') return structuredClone(project());
    if (name === 'write_project') {
      writes.push(args.data as Project);
      return null;
    }
    if (name === 'write_context' || name === 'list_projects') return name === 'list_projects' ? [] : null;
    throw `sin respuesta para ${name}`;
  });
});

afterEach(() => {
  vi.useRealTimers();
});

describe('the run in the store', () => {
  it('writes results into the open project, saves during the run by the run timer and once at the end', async () => {
    const store = await openStore();
    const run = store.getState().runAnalysis('a_1');
    await settle();
    expect(store.getState().runner).toMatchObject({ active: true, analysisId: 'a_1' });
    store.getState().requestPause();
    expect(store.getState().runner.pauseRequested).toBe(true);
    await answer('img_1');
    expect(store.getState().project!.analyses[0].images[0].status).toBe('done');
    expect(store.getState().save.status).toBe('dirty');
    await vi.advanceTimersByTimeAsync(15000);
    expect(writes).toHaveLength(1);
    await answer('img_2');
    await run;
    expect(store.getState().runner).toMatchObject({ active: false, pauseRequested: false, analysisId: 'a_1' });
    expect(writes).toHaveLength(2);
    expect(writes[1].analyses[0]).toMatchObject({ status: 'paused' });
    expect(writes[1].analyses[0].images.map((i) => i.status)).toEqual(['done', 'done', 'pending']);
  });

  it('hands the usage and progress of many calls to the screens together, a few times a second', async () => {
    const store = await openStore();
    const run = store.getState().runAnalysis('a_1');
    await settle();
    const ctx = contexts.get('img_1')!;
    let changes = 0;
    const stop = store.subscribe((state, previous) => {
      if (state.project !== previous.project || state.runner !== previous.runner) changes += 1;
    });
    for (let k = 1; k <= 9; k++) {
      ctx.onUsage?.({ calls: 1, inputTokens: 10, outputTokens: 1 }, { model: 'gpt-5' });
      ctx.onWork?.('img_1', { tiles: 9, tilesDone: k });
    }
    expect(changes).toBe(0);
    await vi.advanceTimersByTimeAsync(100);
    expect(changes).toBeGreaterThanOrEqual(1);
    expect(changes).toBeLessThanOrEqual(2);
    expect(store.getState().project!.analyses[0].usage).toEqual({ calls: 9, inputTokens: 90, outputTokens: 9 });
    expect(store.getState().runner.work).toEqual({ img_1: { tiles: 9, tilesDone: 9 } });
    // More replies soon after: they wait for the pace, then go together.
    changes = 0;
    for (let k = 0; k < 5; k++) {
      ctx.onUsage?.({ calls: 1, inputTokens: 10, outputTokens: 1 }, { model: 'gpt-5' });
      await vi.advanceTimersByTimeAsync(20);
    }
    expect(changes).toBe(0);
    await vi.advanceTimersByTimeAsync(RUN_WRITES_EVERY_MS + 100);
    expect(changes).toBe(1);
    expect(store.getState().project!.analyses[0].usage).toEqual({ calls: 14, inputTokens: 140, outputTokens: 14 });
    stop();
    store.getState().requestCancel();
    await answer('img_1');
    await answer('img_2');
    await run;
  });

  it('refuses creating a project while a run is active, so the run’s project stays open', async () => {
    const store = await openStore();
    const run = store.getState().runAnalysis('a_1');
    await settle();
    await expect(store.getState().createProject({ name: 'Otro', description: '', provider: 'gemini', model: 'g' })).rejects.toBe(
      'Hay un análisis en curso: pausalo antes de crear otro proyecto',
    );
    expect(store.getState().project!.id).toBe('p_1');
    store.getState().requestCancel();
    await answer('img_1');
    await answer('img_2');
    await run;
    expect(store.getState().project!.analyses[0].status).toBe('cancelled');
  });

  it('does not start while images are imported into the batch, and does once the import ends', async () => {
    const store = await openStore();
    let finish!: () => void;
    const importing = store.getState().trackImageImport('a_1', () => new Promise<void>((r) => (finish = r)));
    expect(store.getState().imageImports).toEqual({ a_1: 1 });
    await store.getState().runAnalysis('a_1');
    expect(store.getState().runner.active).toBe(false);
    expect(store.getState().toasts.at(-1)!.text).toBe('Esperá a que terminen de importarse las imágenes para analizar el lote');
    finish();
    await importing;
    expect(store.getState().imageImports).toEqual({});
    void store.getState().runAnalysis('a_1');
    await settle();
    expect(store.getState().runner.active).toBe(true);
  });
});

describe('the pace of a run\'s writes', () => {
  it('runs what was handed to it together, in one turn, then waits its pace before the next', async () => {
    const defer = pacedFrames(250);
    const order: string[] = [];
    defer(() => {
      order.push('writes');
      queueMicrotask(() => order.push('a render'));
    });
    defer(() => order.push('progress'));
    expect(order).toEqual([]);
    await vi.advanceTimersByTimeAsync(100);
    // Both ran before anything queued by the first: the screens render once.
    expect(order).toEqual(['writes', 'progress', 'a render']);
    order.length = 0;
    defer(() => order.push('next'));
    await vi.advanceTimersByTimeAsync(120);
    expect(order).toEqual([]);
    await vi.advanceTimersByTimeAsync(250);
    expect(order).toEqual(['next']);
  });
});

describe('replies that arrive after their project was closed', () => {
  it('are kept across a reload and counted into the analysis when the project opens again', async () => {
    const store = await openStore();
    const run = store.getState().runAnalysis('a_1');
    await settle();
    store.getState().setSettings({ projectsDir: '/otra' });
    expect(store.getState().project).toBeNull();
    // Nothing more may be sent for the closed project.
    expect(contexts.get('img_1')!.stopped!()).toBe(true);
    contexts.get('img_1')!.onUsage!({ calls: 1, inputTokens: 900, outputTokens: 40 }, { model: 'gpt-5', version: 'gpt-5-0807' });
    await answer('img_1');
    await answer('img_2');
    await run;
    expect(JSON.parse(localStorage.getItem(LATE_USAGE_KEY)!)).toEqual([
      { root: '/root', projectId: 'p_1', analysisId: 'a_1', usage: { calls: 1, inputTokens: 900, outputTokens: 40 }, model: 'gpt-5-0807' },
    ]);

    // A new page (the program restarted) reads the record back.
    const next = createAppStore({ runnerEngine: async () => engine });
    next.getState().setSettings({ projectsDir: '/root' });
    const before = writes.length;
    await next.getState().openProject('p_1');
    await settle();
    const analysis = next.getState().project!.analyses[0];
    expect(analysis.usage).toEqual({ calls: 1, inputTokens: 900, outputTokens: 40 });
    expect(analysis.modelsUsed).toEqual(['gpt-5-0807']);
    expect(writes.slice(before).at(-1)!.analyses[0].usage).toEqual({ calls: 1, inputTokens: 900, outputTokens: 40 });
    expect(localStorage.getItem(LATE_USAGE_KEY)).toBeNull();
  });
});

describe('the detection engine the store runs', () => {
  it('is the one plugged in through the runner seam', async () => {
    const plugged = runnerHooks.loadEngine;
    setRunnerHooks({ loadEngine: async () => engine });
    try {
      const store = createAppStore();
      await store.getState().openProject('p_1');
      const run = store.getState().runAnalysis('a_1');
      await settle();
      expect(contexts.has('img_1')).toBe(true);
      store.getState().requestCancel();
      for (const id of [...answers.keys()]) await answer(id);
      await run;
      expect(store.getState().project!.analyses[0].images[0].status).toBe('done');
    } finally {
      setRunnerHooks({ loadEngine: plugged });
    }
  });

  it('without one plugged in, a run stops at once and says why', async () => {
    vi.resetModules();
    const fresh = await import('./storeHooks');
    await expect(fresh.runnerHooks.loadEngine()).rejects.toThrow(fresh.NO_ENGINE_TEXT);
    const { createAppStore: freshStore } = await import('./appStore');
    const store = freshStore();
    await store.getState().openProject('p_1');
    await store.getState().runAnalysis('a_1');
    expect(store.getState().runner).toMatchObject({ active: false, error: { message: fresh.NO_ENGINE_TEXT } });
    expect(contexts.size).toBe(0);
  });
});

describe('the records through the store', () => {
  it('names the signed-in user and writes the project at once', async () => {
    const store = await openStore();
    store.setState({ user: { email: 'ana@lab.ar', name: 'Ana', method: 'password' } });
    const host = analysisRecordsHost(store.getState);
    const by = host.userEmail()!;
    host.updateProject((p) => ({ ...p, analyses: p.analyses.map((a) => ({ ...a, locked: { at: host.now(), by } })) }));
    await host.saveNow();
    expect(writes).toHaveLength(1);
    expect(writes[0].analyses[0].locked).toMatchObject({ by: 'ana@lab.ar' });
  });
});
