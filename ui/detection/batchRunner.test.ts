import { describe, expect, it, vi } from 'vitest';
import { CallStoppedError, ProviderError, ProviderTimeoutError } from '../providers/errors';
import { newProject } from '../project/model';
import type { Analysis, AnalysisImage, Detection, Price, Project, Usage } from '../project/types';
import {
  buildRunConfig,
  currentPromptVersionName,
  importInFlightText,
  initialRunnerState,
  isTimeout,
  runAnalysis,
  timeoutText,
  withLateUsage,
  type LateUsage,
  type RunnerEngine,
  type RunnerHost,
  type RunnerState,
} from '../project/batchRunner';
import type { ImageDetectionResult, RunContext } from './detectImage';
import { spentCost } from './analyzeSetup';

class LocalModelError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'LocalModelError';
  }
}

const PRICES: Record<string, Price> = { 'model-a': { input: 1, output: 0 }, 'model-b': { input: 10, output: 0 } };

const img = (id: string, extra: Partial<AnalysisImage> = {}): AnalysisImage => ({
  id,
  name: `${id}.png`,
  width: 100,
  height: 100,
  status: 'pending',
  detections: [],
  ...extra,
});

const det = (id: string): Detection => ({ id, shape: 'ellipse', x: 0, y: 0, w: 0.1, h: 0.1, labelId: 'l_1', source: 'ai' });

function makeProject(images: AnalysisImage[], extra: Partial<Analysis> = {}, projectExtra: Partial<Project> = {}): Project {
  const base = newProject({ name: 'P', description: '', provider: 'openai', model: 'model-a' }, 1);
  return {
    ...base,
    id: 'p_1',
    labels: [{ id: 'l_1', name: 'Neurona', description: '', color: '#000000' }],
    prompt: { about: 'sobre', rules: 'reglas', versions: [{ id: 'v_1', name: 'Versión 1', createdAt: 1, about: '', rules: '' }], baseVersionId: 'v_1' },
    analyses: [{ id: 'a_1', name: 'Análisis 1', createdAt: 1, status: 'draft', images, ...extra }],
    ...projectExtra,
  };
}

interface Call {
  imageId: string;
  ctx: RunContext;
  resolve(result: ImageDetectionResult): void;
  reject(error: unknown): void;
}

/** A store, an engine and a clock, all in memory; detection calls wait until the test releases them. */
function harness(project: Project) {
  const state = {
    project: project as Project | null,
    runner: { ...initialRunnerState } as RunnerState,
    settings: {
      prices: {} as Record<string, Price>,
      localModel: { python: 'python3', model: 'cyto3', diameter: 0, useGpu: false },
      projectsDir: '/r',
    },
    time: 1000,
    saves: 0,
    toasts: [] as string[],
    tested: [] as string[],
    imports: 0,
    late: [] as LateUsage[],
    failUpdate: undefined as ((p: Project, next: Project) => boolean) | undefined,
  };
  const calls: Call[] = [];
  let inFlight = 0;
  let maxInFlight = 0;
  const engine: RunnerEngine = {
    buildRunContext: vi.fn(async (p, about, rules, mode, options) => ({
      project: p,
      provider: p.provider,
      model: p.model,
      about,
      rules,
      labels: p.labels,
      crops: [],
      mode,
      local: options.local!,
      projectsDir: options.projectsDir ?? '',
      tiling: p.tiling!,
    })),
    detectImage: vi.fn(
      (ctx: RunContext, imageId: string) =>
        new Promise<ImageDetectionResult>((resolve, reject) => {
          inFlight += 1;
          maxInFlight = Math.max(maxInFlight, inFlight);
          const done = () => (inFlight -= 1);
          calls.push({
            imageId,
            ctx,
            resolve: (r) => {
              done();
              resolve(r);
            },
            reject: (e) => {
              done();
              reject(e);
            },
          });
        }),
    ),
    chooseExampleMarkIds: () => ['m_1'],
    defaultTiling: { mode: 'auto', tileSize: 1536, overlap: 0.15 },
    priceForModel: (model, overrides = {}) => (model ? (overrides[model] ?? PRICES[model]) : undefined),
    costFromUsage: (usage, price) => (price ? (usage.inputTokens * price.input + usage.outputTokens * price.output) / 1e6 : undefined),
    formatUsd: (n) => `US$ ${n!.toFixed(2).replace('.', ',')}`,
  };
  const host: RunnerHost = {
    project: () => state.project,
    updateProject(fn) {
      if (!state.project) return;
      const next = fn(state.project);
      if (state.failUpdate?.(state.project, next)) throw new Error('falla inesperada');
      state.project = next;
    },
    runner: () => state.runner,
    setRunner: (patch) => {
      state.runner = { ...state.runner, ...patch };
    },
    settings: () => state.settings,
    saveNow: async () => {
      state.saves += 1;
    },
    toast: (text) => state.toasts.push(text),
    testKey: (provider) => state.tested.push(provider),
    importInFlight: () => state.imports > 0,
    engine: async () => engine,
    now: () => state.time,
    recordLateUsage: (late) => state.late.push(late),
  };
  const analysis = () => state.project!.analyses[0];
  const image = (id: string) => analysis().images.find((i) => i.id === id)!;
  const statuses = () => analysis().images.map((i) => i.status);
  /** Lets every settled promise run on. */
  const settle = () => new Promise((r) => setTimeout(r, 0));
  const call = (imageId: string) => {
    const found = calls.find((c) => c.imageId === imageId);
    if (!found) throw new Error(`no se pidió ${imageId}`);
    return found;
  };
  /** Answers an image, reporting `usage` through the run's usage callback first. */
  const answer = (imageId: string, detections: Detection[] = [det(`d_${imageId}`)], usage?: Usage, model = 'model-a') => {
    const c = call(imageId);
    if (usage) c.ctx.onUsage?.(usage, { model, version: `${model}-001` });
    c.resolve({ detections, usage: usage ?? { calls: 1, inputTokens: 0, outputTokens: 0 }, issues: [] });
  };
  const started = () => calls.map((c) => c.imageId);
  return { state, host, engine, analysis, image, statuses, settle, call, answer, started, maxInFlight: () => maxInFlight };
}

const ids = (n: number) => Array.from({ length: n }, (_, k) => img(`img_${k + 1}`));
const usd = (micros: number): Usage => ({ calls: 1, inputTokens: micros, outputTokens: 0 });

describe('starting', () => {
  it('two starts in the same moment make one run', async () => {
    const h = harness(makeProject(ids(1)));
    const first = runAnalysis(h.host, 'a_1');
    const second = runAnalysis(h.host, 'a_1');
    await second;
    await h.settle();
    expect(h.engine.buildRunContext).toHaveBeenCalledTimes(1);
    h.answer('img_1');
    await first;
    expect(h.engine.detectImage).toHaveBeenCalledTimes(1);
    expect(h.state.runner).toMatchObject({ active: false, analysisId: 'a_1' });
  });

  it('ends "done" at once without pending images, and saves', async () => {
    const h = harness(makeProject([img('img_1', { status: 'done' })], { status: 'paused', startedAt: 5 }));
    h.state.time = 1000;
    await runAnalysis(h.host, 'a_1');
    expect(h.analysis()).toMatchObject({ status: 'done', finishedAt: 1000 });
    expect(h.engine.detectImage).not.toHaveBeenCalled();
    expect(h.state.saves).toBe(1);
    expect(h.state.runner.active).toBe(false);
  });

  it('does not start while images are being imported into the batch', async () => {
    const h = harness(makeProject(ids(2)));
    h.state.imports = 1;
    await runAnalysis(h.host, 'a_1');
    expect(h.state.runner.active).toBe(false);
    expect(h.analysis().status).toBe('draft');
    expect(h.state.toasts).toEqual([importInFlightText]);
  });

  it('does not run a locked analysis, a missing one, or without an open project', async () => {
    const h = harness(makeProject(ids(1), { locked: { at: 1, by: 'x' } }));
    await runAnalysis(h.host, 'a_1');
    await runAnalysis(h.host, 'a_x');
    h.state.project = null;
    await runAnalysis(h.host, 'a_1');
    expect(h.state.runner).toEqual(initialRunnerState);
  });
});

describe('snapshot', () => {
  it('freezes provider, model, prompt, labels, examples, mode, price and run settings at the first start only', async () => {
    const project = makeProject(ids(2), {}, { detectionMode: 'hybrid' });
    project.trainingImages = [{ id: 'img_t', name: 't', width: 1, height: 1, addedAt: 1, marks: [{ id: 'm_1', shape: 'rect', x: 0, y: 0, w: 1, h: 1, labelId: 'l_1' }] }];
    const h = harness(project);
    h.state.settings.prices = { 'model-a': { input: 2, output: 3 } };
    h.state.settings.localModel = { python: 'py-viejo', model: 'nuclei', diameter: 30, useGpu: false };
    h.state.time = 7000;
    const run = runAnalysis(h.host, 'a_1');
    await h.settle();
    expect(h.analysis()).toMatchObject({
      status: 'running',
      provider: 'openai',
      model: 'model-a',
      promptVersionName: 'Versión 1',
      promptSnapshot: JSON.stringify({ about: 'sobre', rules: 'reglas' }),
      labelsSnapshot: project.labels,
      exampleCount: 1,
      mode: 'hybrid',
      price: { input: 2, output: 3 },
      startedAt: 7000,
      usage: { calls: 0, inputTokens: 0, outputTokens: 0 },
      runConfig: { tiling: { mode: 'auto', tileSize: 1536, overlap: 0.15 }, local: h.state.settings.localModel, exampleMarkIds: ['m_1'] },
    });
    h.state.runner = { ...h.state.runner, pauseRequested: true };
    h.answer('img_1');
    await run;
    expect(h.analysis().status).toBe('paused');

    // The user changes everything; a resumed run still sends what was frozen,
    // except the interpreter command and the GPU choice, which follow the settings.
    h.state.project = {
      ...h.state.project!,
      provider: 'gemini',
      model: 'model-b',
      labels: [{ id: 'l_2', name: 'Glía', description: '', color: '#111111' }],
      prompt: { ...h.state.project!.prompt, about: 'otro', rules: 'otras' },
      detectionMode: 'cloud',
    };
    h.state.settings.localModel = { python: 'py-nuevo', model: 'cyto3', diameter: 0, useGpu: true };
    const resumed = runAnalysis(h.host, 'a_1');
    await h.settle();
    const [p, about, rules, mode, options] = vi.mocked(h.engine.buildRunContext).mock.calls[1];
    expect([p.provider, p.model, p.labels.map((l) => l.id), about, rules, mode]).toEqual(['openai', 'model-a', ['l_1'], 'sobre', 'reglas', 'hybrid']);
    expect(options).toMatchObject({ exampleMarkIds: ['m_1'], local: { python: 'py-nuevo', model: 'nuclei', diameter: 30, useGpu: true } });
    expect(h.analysis().startedAt).toBe(7000);
    h.answer('img_2');
    await resumed;
    expect(h.analysis().status).toBe('done');
  });

  it('builds the run configuration by mode and provider', () => {
    const engine = { chooseExampleMarkIds: () => ['m_9'], defaultTiling: { mode: 'auto' as const, tileSize: 1536, overlap: 0.15 } };
    const local = { python: 'p', model: 'cyto3', diameter: 0, useGpu: false };
    const display = { channels: [], lut: null, invert: false, applyToAI: true };
    const p = makeProject([], {}, { provider: 'gemini', display });
    expect(buildRunConfig(p, local, engine)).toEqual({ tiling: engine.defaultTiling, display, exampleMarkIds: ['m_9'], temperature: 0 });
    expect(buildRunConfig({ ...p, detectionMode: 'local', display: { ...display, applyToAI: false } }, local, engine)).toEqual({
      tiling: engine.defaultTiling,
      local,
    });
    expect(buildRunConfig({ ...p, provider: 'openai', detectionMode: 'hybrid' }, local, engine)).toMatchObject({ local, exampleMarkIds: ['m_9'] });
    expect(currentPromptVersionName({ ...p, prompt: { ...p.prompt, baseVersionId: 'v_x' } })).toBe('Sin versión guardada');
  });
});

describe('workers', () => {
  it.each([
    ['cloud', 2, undefined],
    ['hybrid', 1, 'hybrid' as const],
    ['local', 1, 'local' as const],
  ])('%s mode detects at most %i images at once, and writes results in finish order', async (_name, workers, detectionMode) => {
    const h = harness(makeProject(ids(5), {}, { detectionMode }));
    const run = runAnalysis(h.host, 'a_1');
    await h.settle();
    expect(h.started()).toEqual(['img_1', 'img_2'].slice(0, workers));
    if (workers === 2) {
      h.answer('img_2');
      await h.settle();
      expect(h.image('img_2').status).toBe('done');
      expect(h.image('img_1').status).toBe('running');
      expect(h.started()).toEqual(['img_1', 'img_2', 'img_3']);
    }
    while (h.started().length < 5 || h.statuses().includes('running')) {
      for (const id of h.started()) if (h.image(id).status === 'running') h.answer(id);
      await h.settle();
    }
    await run;
    expect(h.maxInFlight()).toBe(workers);
    expect(h.statuses()).toEqual(['done', 'done', 'done', 'done', 'done']);
    expect(h.image('img_3').detections).toEqual([det('d_img_3')]);
    expect(h.analysis().status).toBe('done');
  });

  it('keeps the work of the images in progress on the runner, and forgets it as each image ends', async () => {
    const h = harness(makeProject(ids(3)));
    const run = runAnalysis(h.host, 'a_1');
    await h.settle();
    h.call('img_1').ctx.onWork?.('img_1', { tiles: 12, tilesDone: 5 });
    h.call('img_2').ctx.onWork?.('img_2', { tiles: 1, tilesDone: 0, retry: { at: 9_000, status: 429 } });
    expect(h.state.runner.work).toEqual({ img_1: { tiles: 12, tilesDone: 5 }, img_2: { tiles: 1, tilesDone: 0, retry: { at: 9_000, status: 429 } } });
    h.answer('img_1');
    h.call('img_2').reject(new Error('falla'));
    await h.settle();
    expect(h.state.runner.work).toEqual({});
    h.answer('img_3');
    await run;
    expect(h.state.runner.work).toEqual({});
  });

  it('times out one image as an error and goes on; other failures mark the image and go on', async () => {
    const h = harness(makeProject(ids(4)));
    const run = runAnalysis(h.host, 'a_1');
    await h.settle();
    h.state.time = 1300;
    h.call('img_1').reject(new ProviderTimeoutError());
    h.call('img_2').reject(new ProviderError('BAD_RESPONSE', 'La respuesta no se pudo leer'));
    await h.settle();
    h.call('img_3').reject(new Error('No se pudo leer la imagen'));
    h.answer('img_4');
    await run;
    expect(h.image('img_1')).toMatchObject({ status: 'error', error: timeoutText, durationMs: 300 });
    expect(h.image('img_2')).toMatchObject({ status: 'error', error: 'La respuesta no se pudo leer' });
    expect(h.image('img_3')).toMatchObject({ status: 'error', error: 'No se pudo leer la imagen' });
    expect(h.analysis().status).toBe('done');
    expect(h.state.toasts).toEqual([]);
  });

  it.each([
    ['TIMEOUT code', new ProviderError('TIMEOUT', 'x'), true],
    ['deadline', new Error('Deadline exceeded'), true],
    ['timed out', 'request timed out', true],
    ['time out', new Error('Time out'), true],
    ['tiempo de espera', new Error('Se agotó el Tiempo de espera'), true],
    ['other', new ProviderError('PROVIDER_DOWN', 'caído'), false],
    ['timeline', new Error('timeline'), false],
  ])('isTimeout: %s', (_name, error, expected) => {
    expect(isTimeout(error)).toBe(expected);
  });
});

describe('stopping', () => {
  it('a stopping code puts the image back, lets the other finish, pauses with the message and toast', async () => {
    const h = harness(makeProject(ids(5)));
    const run = runAnalysis(h.host, 'a_1');
    await h.settle();
    h.call('img_1').reject(new ProviderError('RATE_LIMIT', 'Demasiadas peticiones'));
    await h.settle();
    expect(h.started()).toEqual(['img_1', 'img_2']);
    h.answer('img_2');
    await run;
    const message =
      'El proveedor sigue limitando las peticiones después de varios reintentos (o se agotó la cuota diaria). Esperá unos minutos y reanudá. (Demasiadas peticiones)';
    expect(h.statuses()).toEqual(['pending', 'done', 'pending', 'pending', 'pending']);
    expect(h.analysis().status).toBe('paused');
    expect(h.analysis().finishedAt).toBeUndefined();
    expect(h.state.runner).toMatchObject({ active: false, analysisId: 'a_1', error: { code: 'RATE_LIMIT', message } });
    expect(h.state.toasts).toEqual([message]);
  });

  it('the first stop reason wins; a rejected key refreshes the key status', async () => {
    const h = harness(makeProject(ids(3)));
    const run = runAnalysis(h.host, 'a_1');
    await h.settle();
    h.call('img_2').reject('INVALID_KEY: La clave no es válida');
    await h.settle();
    h.call('img_1').reject(new ProviderError('OFFLINE', 'Sin conexión'));
    await run;
    expect(h.state.runner.error).toEqual({ code: 'INVALID_KEY', message: 'La clave no es válida' });
    expect(h.state.tested).toEqual(['openai']);
    expect(h.statuses()).toEqual(['pending', 'pending', 'pending']);
  });

  it.each([
    ['while detecting', 'detect'],
    ['while building the run context', 'context'],
  ])('a local-model failure %s pauses with LOCAL_MODEL', async (_name, where) => {
    const h = harness(makeProject(ids(2), {}, { detectionMode: 'local' }));
    if (where === 'context') vi.mocked(h.engine.buildRunContext).mockRejectedValueOnce(new LocalModelError('No se pudo ejecutar Python'));
    const run = runAnalysis(h.host, 'a_1');
    await h.settle();
    if (where === 'detect') h.call('img_1').reject(new LocalModelError('No se pudo ejecutar Python'));
    await run;
    expect(h.state.runner.error).toEqual({ code: 'LOCAL_MODEL', message: 'Modelo local: No se pudo ejecutar Python' });
    expect(h.statuses()).toEqual(['pending', 'pending']);
    expect(h.analysis().status).toBe('paused');
  });

  it('any other failure of the run context pauses with PROVIDER_ERROR', async () => {
    const h = harness(makeProject(ids(1)));
    vi.mocked(h.engine.buildRunContext).mockRejectedValueOnce(new Error('No se pudo leer un ejemplo'));
    await runAnalysis(h.host, 'a_1');
    expect(h.state.runner.error).toEqual({ code: 'PROVIDER_ERROR', message: 'No se pudo leer un ejemplo' });
  });

  it('a failure inside a worker still ends the run, with its image back to pending', async () => {
    const h = harness(makeProject(ids(3)));
    // Marking the second image "running" throws: outside any image's error routing.
    h.state.failUpdate = (p, next) => next.analyses[0].images[1].status === 'running' && p.analyses[0].images[1].status === 'pending';
    const run = runAnalysis(h.host, 'a_1');
    await h.settle();
    h.state.failUpdate = undefined;
    expect(h.started()).toEqual(['img_1']);
    h.answer('img_1');
    await run;
    expect(h.state.runner).toMatchObject({ active: false, error: { code: 'PROVIDER_ERROR', message: 'falla inesperada' } });
    expect(h.statuses()).toEqual(['done', 'pending', 'pending']);
    expect(h.analysis().status).toBe('paused');
    expect(h.state.saves).toBe(1);
  });
});

describe('pause and cancel', () => {
  it.each([
    ['pause', 'pauseRequested', 'paused'],
    ['cancel', 'cancelRequested', 'cancelled'],
  ] as const)('%s is looked at between images: the ones in flight finish and are written', async (_name, flag, status) => {
    const h = harness(makeProject(ids(5)));
    const run = runAnalysis(h.host, 'a_1');
    await h.settle();
    h.state.runner = { ...h.state.runner, [flag]: true };
    h.state.time = 4000;
    h.answer('img_2');
    h.answer('img_1');
    await run;
    expect(h.started()).toEqual(['img_1', 'img_2']);
    expect(h.statuses()).toEqual(['done', 'done', 'pending', 'pending', 'pending']);
    expect(h.analysis()).toMatchObject({ status, durationMs: 3000 });
    expect(h.analysis().finishedAt).toBe(status === 'cancelled' ? 4000 : undefined);
    expect(h.state.runner).toMatchObject({ active: false, pauseRequested: false, cancelRequested: false });
    expect(h.state.toasts).toEqual([]);
  });

  it('a run whose last images finish after cancel or pause was pressed ends "done"', async () => {
    for (const flag of ['pauseRequested', 'cancelRequested'] as const) {
      const h = harness(makeProject(ids(2)));
      const run = runAnalysis(h.host, 'a_1');
      await h.settle();
      h.state.runner = { ...h.state.runner, [flag]: true };
      h.answer('img_1');
      h.answer('img_2');
      await run;
      expect(h.analysis().status).toBe('done');
      expect(h.analysis().finishedAt).toBe(1000);
    }
  });
});

describe('spending cap', () => {
  it('stops taking images once the cap is reached; the image in flight finishes', async () => {
    const h = harness(makeProject(ids(10), { costCapUsd: 0.1 }));
    const run = runAnalysis(h.host, 'a_1');
    await h.settle();
    h.answer('img_1', undefined, usd(30_000));
    await h.settle();
    h.answer('img_2', undefined, usd(30_000));
    await h.settle();
    expect(h.started()).toEqual(['img_1', 'img_2', 'img_3', 'img_4']);
    h.answer('img_3', undefined, usd(40_000)); // 0.10 reached
    await h.settle();
    expect(h.started()).toHaveLength(4);
    h.answer('img_4', undefined, usd(1_000));
    await run;
    expect(h.statuses().filter((s) => s === 'done')).toHaveLength(4);
    expect(h.analysis().status).toBe('paused');
    expect(h.analysis().usage).toEqual({ calls: 4, inputTokens: 101_000, outputTokens: 0 });
    expect(h.state.runner.error).toEqual({ code: 'COST_CAP', message: 'Se alcanzó el tope de gasto de US$ 0,10. Subí el tope para seguir.' });
  });

  it('a cap reached by the last image ends "done" without a message', async () => {
    const h = harness(makeProject(ids(2), { costCapUsd: 0.1 }));
    const run = runAnalysis(h.host, 'a_1');
    await h.settle();
    h.answer('img_1', undefined, usd(50_000));
    h.answer('img_2', undefined, usd(60_000));
    await run;
    expect(h.analysis().status).toBe('done');
    expect(h.state.runner.error).toBeUndefined();
    expect(h.state.toasts).toEqual([]);
  });

  it('a cap already reached with nothing pending ends "done" without the pause message', async () => {
    const h = harness(
      makeProject([img('img_1', { status: 'done' })], {
        status: 'paused',
        startedAt: 1,
        model: 'model-a',
        price: PRICES['model-a'],
        usage: usd(200_000),
        costCapUsd: 0.1,
      }),
    );
    await runAnalysis(h.host, 'a_1');
    expect(h.analysis().status).toBe('done');
    expect(h.state.runner.error).toBeUndefined();
    expect(h.state.toasts).toEqual([]);
  });

  it('a cap already reached with images left detects nothing and pauses', async () => {
    const h = harness(makeProject(ids(2), { status: 'paused', startedAt: 1, model: 'model-a', price: PRICES['model-a'], usage: usd(200_000), costCapUsd: 0.1 }));
    await runAnalysis(h.host, 'a_1');
    expect(h.engine.detectImage).not.toHaveBeenCalled();
    expect(h.analysis().status).toBe('paused');
    expect(h.state.runner.error?.code).toBe('COST_CAP');
  });

  it('prices each call with the model that answered it, with the user’s overrides', async () => {
    // Frozen model-a at 1 US$/M; a fallback model-b costs 10 US$/M, overridden to 4.
    const h = harness(makeProject(ids(4), { costCapUsd: 0.1 }));
    h.state.settings.prices = { 'model-b': { input: 4, output: 0 } };
    const run = runAnalysis(h.host, 'a_1');
    await h.settle();
    h.answer('img_1', undefined, usd(40_000), 'model-a'); // 0.04
    await h.settle();
    h.answer('img_2', undefined, usd(10_000), 'model-b'); // 0.04 → 0.08
    await h.settle();
    expect(h.started()).toHaveLength(4);
    expect(h.analysis().price).toEqual({ input: 4, output: 0 });
    expect(h.analysis().modelsUsed).toEqual(['model-a-001', 'model-b-001']);
    // What the panel and the raise-cap dialog show is what the cap is held to.
    expect(h.analysis().spentUsd).toBe(0.08);
    expect(spentCost(h.analysis(), 'model-a', h.state.settings.prices)).toBe(0.08);
    h.answer('img_3', undefined, usd(5_000), 'model-b'); // 0.02 → 0.10: reached
    await h.settle();
    h.answer('img_4', undefined, usd(0), 'model-b');
    await run;
    expect(h.state.runner.error?.code).toBeUndefined(); // nothing left: done
    expect(h.analysis().status).toBe('done');
    // Without the per-model pricing the whole usage at 4 US$/M would have
    // stopped the run after the second image already.
    expect(spentCost(h.analysis(), 'model-a', h.state.settings.prices)).toBe(0.1);
  });

  it('a resumed run holds the cap to what earlier runs recorded, not to the usage at one price', async () => {
    // 0.08 spent by model-a and model-b; the usage at the last price would be 0.20.
    const h = harness(
      makeProject(ids(2), { status: 'paused', startedAt: 1, model: 'model-a', price: { input: 4, output: 0 }, usage: usd(50_000), spentUsd: 0.08, costCapUsd: 0.1 }),
    );
    const run = runAnalysis(h.host, 'a_1');
    await h.settle();
    expect(h.started()).toEqual(['img_1', 'img_2']);
    h.answer('img_1', undefined, usd(5_000), 'model-b'); // 5_000 at 10 US$/M: 0.05 → 0.13
    h.answer('img_2', undefined, usd(0), 'model-b');
    await run;
    expect(h.analysis().spentUsd).toBe(0.13);
    expect(spentCost(h.analysis(), 'model-a', {})).toBe(0.13);
  });

  it('never stops for cost without a price, nor in local mode', async () => {
    for (const extra of [{ projectExtra: { model: 'sin-precio' } }, { projectExtra: { detectionMode: 'local' as const } }]) {
      const h = harness(makeProject(ids(2), { costCapUsd: 0.01 }, extra.projectExtra));
      const run = runAnalysis(h.host, 'a_1');
      await h.settle();
      h.answer('img_1', undefined, usd(900_000), h.state.project!.model);
      await h.settle();
      h.answer('img_2', undefined, usd(900_000), h.state.project!.model);
      await run;
      expect(h.statuses()).toEqual(['done', 'done']);
    }
  });
});

describe('belonging to its project', () => {
  it('sends nothing more once another project is open, and writes nothing into it', async () => {
    const h = harness(makeProject(ids(4)));
    const run = runAnalysis(h.host, 'a_1');
    await h.settle();
    const other = { ...makeProject(ids(4)), id: 'p_2' };
    h.state.project = other;
    h.answer('img_1');
    h.answer('img_2');
    await run;
    expect(h.started()).toEqual(['img_1', 'img_2']);
    expect(h.state.project).toBe(other);
    expect(h.state.runner.active).toBe(false);
  });

  it('keeps the usage of replies that arrive after the close, and adds it back when the project opens', async () => {
    const h = harness(makeProject(ids(3), { costCapUsd: 1 }));
    const run = runAnalysis(h.host, 'a_1');
    await h.settle();
    h.answer('img_1', undefined, usd(30_000), 'model-a');
    await h.settle();
    const open = h.state.project!;
    h.state.project = null;
    expect(h.call('img_2').ctx.stopped?.()).toBe(true);
    h.answer('img_2', undefined, usd(20_000), 'model-b');
    expect(h.started()).toEqual(['img_1', 'img_2', 'img_3']);
    h.call('img_3').reject(new CallStoppedError());
    await run;
    expect(h.state.late).toEqual([
      { root: '/r', projectId: 'p_1', analysisId: 'a_1', usage: usd(20_000), costUsd: 0.2, model: 'model-b-001' },
    ]);
    // Saved as it was closed; reopened, the late reply is counted.
    expect(open.analyses[0].usage).toEqual(usd(30_000));
    expect(open.analyses[0].spentUsd).toBe(0.03);
    const reopened = withLateUsage(open, h.state.late, () => PRICES['model-a']).analyses[0];
    expect(reopened.usage).toEqual({ calls: 2, inputTokens: 50_000, outputTokens: 0 });
    expect(reopened.spentUsd).toBe(0.23);
    expect(reopened.modelsUsed).toEqual(['model-a-001', 'model-b-001']);
  });

  it('a call stopped by the close puts its image back to pending and ends the worker', async () => {
    const h = harness(makeProject(ids(3)));
    const run = runAnalysis(h.host, 'a_1');
    await h.settle();
    h.call('img_1').reject(new CallStoppedError());
    await h.settle();
    expect(h.image('img_1').status).toBe('pending');
    expect(h.started()).toEqual(['img_1', 'img_2']);
    h.answer('img_2');
    await h.settle();
    h.answer('img_3');
    await run;
    expect(h.statuses()).toEqual(['pending', 'done', 'done']);
  });
});

describe('retries', () => {
  it.each([
    [{ retryImageId: 'img_2' }, ['done', 'pending', 'error']],
    [{ retryErrors: true }, ['done', 'pending', 'pending']],
    [{}, ['done', 'error', 'error']],
  ])('%o puts back only those error images', async (options, expected) => {
    const h = harness(
      makeProject([img('img_1', { status: 'done' }), img('img_2', { status: 'error', error: 'x', issues: ['y'] }), img('img_3', { status: 'error', error: 'x' })], {
        status: 'done',
        startedAt: 1,
      }),
    );
    h.state.runner = { ...h.state.runner, pauseRequested: true };
    // The pause flag is cleared by the start itself; pause again right away.
    const run = runAnalysis(h.host, 'a_1', options);
    expect(h.statuses()).toEqual(['done', 'error', 'error']);
    h.state.runner = { ...h.state.runner, pauseRequested: true };
    await run;
    expect(h.statuses()).toEqual(expected);
    expect(h.image('img_2').issues).toEqual(expected[1] === 'pending' ? undefined : ['y']);
  });
});

describe('grouped writes and images made ahead', () => {
  it("leaves the started analysis to the host's next turn, and gathers the context meanwhile", async () => {
    const h = harness(makeProject(ids(2)));
    const frames: (() => void)[] = [];
    h.host.defer = (fn) => frames.push(fn);
    const build = h.engine.buildRunContext;
    let gathered = () => {};
    h.engine.buildRunContext = vi.fn(
      (...args: Parameters<RunnerEngine['buildRunContext']>) => new Promise<RunContext>((resolve) => (gathered = () => resolve(build(...args)))),
    );
    const run = runAnalysis(h.host, 'a_1');
    await h.settle();
    // The start's own task writes the run's state alone; the context is asked for with the settings it freezes.
    expect(h.state.runner.active).toBe(true);
    expect(h.analysis().status).toBe('draft');
    expect(h.engine.buildRunContext).toHaveBeenCalledTimes(1);
    expect(vi.mocked(h.engine.buildRunContext).mock.calls[0][4].exampleMarkIds).toEqual(['m_1']);
    for (const frame of frames.splice(0)) frame();
    expect(h.analysis()).toMatchObject({ status: 'running', startedAt: 1000, promptVersionName: 'Versión 1', runConfig: { exampleMarkIds: ['m_1'] } });
    gathered();
    await h.settle();
    h.answer('img_1');
    h.answer('img_2');
    await run;
    expect(h.statuses()).toEqual(['done', 'done']);
    expect(h.analysis().status).toBe('done');
  });

  it('hands the writes of many calls and progress reports to the store once a frame', async () => {
    const h = harness(makeProject(ids(3)));
    const frames: (() => void)[] = [];
    h.host.defer = (fn) => frames.push(fn);
    let updates = 0;
    let runnerWrites = 0;
    const updateProject = h.host.updateProject.bind(h.host);
    const setRunner = h.host.setRunner.bind(h.host);
    h.host.updateProject = (fn) => {
      updates += 1;
      updateProject(fn);
    };
    h.host.setRunner = (patch) => {
      if ('work' in patch) runnerWrites += 1;
      setRunner(patch);
    };
    const run = runAnalysis(h.host, 'a_1');
    await h.settle();
    const ctx = h.call('img_1').ctx;
    updates = 0;
    runnerWrites = 0;
    // Nine tiles answered in one frame: nine usage writes and nine progress reports.
    for (let k = 1; k <= 9; k++) {
      ctx.onUsage?.({ calls: 1, inputTokens: 10, outputTokens: 1 }, { model: 'model-a' });
      ctx.onWork?.('img_1', { tiles: 9, tilesDone: k });
    }
    expect(updates).toBe(0);
    expect(runnerWrites).toBe(0);
    for (const frame of frames.splice(0)) frame();
    expect(updates).toBe(1);
    expect(runnerWrites).toBe(1);
    expect(h.analysis().usage).toEqual({ calls: 9, inputTokens: 90, outputTokens: 9 });
    expect(h.state.runner.work).toEqual({ img_1: { tiles: 9, tilesDone: 9 } });
    // What waits when an image ends is written before the run reads the analysis again.
    ctx.onUsage?.({ calls: 1, inputTokens: 10, outputTokens: 1 }, { model: 'model-a' });
    h.answer('img_1');
    h.answer('img_2');
    await h.settle();
    h.answer('img_3');
    await run;
    expect(h.analysis().usage).toEqual({ calls: 10, inputTokens: 100, outputTokens: 10 });
    expect(h.statuses()).toEqual(['done', 'done', 'done']);
    // A frame that comes after the end changes nothing the end wrote.
    for (const frame of frames.splice(0)) frame();
    expect(h.state.runner).toMatchObject({ active: false, work: {} });
    expect(h.analysis().status).toBe('done');
  });

  it('starts the next images of the queue while the current ones are sent, and lets go at the end', async () => {
    const h = harness(makeProject(ids(6)));
    const prepared = new Set<string>();
    let ended = 0;
    h.engine.prepareImage = (_ctx, imageId) => prepared.add(imageId);
    h.engine.endRun = () => (ended += 1);
    const run = runAnalysis(h.host, 'a_1');
    await h.settle();
    expect(h.started()).toEqual(['img_1', 'img_2']);
    expect([...prepared].sort()).toEqual(['img_2', 'img_3', 'img_4']);
    h.answer('img_1');
    await h.settle();
    expect([...prepared].sort()).toEqual(['img_2', 'img_3', 'img_4', 'img_5']);
    h.answer('img_2');
    await h.settle();
    h.answer('img_3');
    await h.settle();
    h.answer('img_4');
    h.answer('img_5');
    await h.settle();
    expect(ended).toBe(0);
    h.answer('img_6');
    await run;
    expect([...prepared].sort()).toEqual(['img_2', 'img_3', 'img_4', 'img_5', 'img_6']);
    expect(ended).toBe(1);
  });
});
