// The batch runner: works through the pending images of one analysis with
// one or two image workers, freezes what the results depend on at the
// analysis's first start, writes every image's result into the project the
// moment it is done, watches the spending cap and always ends in a definite
// state with a reason the batch panel can show. The store, the detection
// engine and the prices come in through `RunnerHost`, so the runner is
// tested with stand-ins.

import type { ProviderId } from '../providers/catalog';
import { CallStoppedError, ProviderError, ProviderTimeoutError, toProviderError } from '../providers/errors';
import { analysisSpent, spentAfterCall, usdToMicros } from './prices';
import { countTrainingMarks } from './model';
import type { Analysis, AnalysisImage, DetectionMode, LocalModelSettings, Price, Project, RunConfig, TilingSettings, Usage } from './types';
import type { ImageDetectionResult, ImageWork, RunContext, RunContextOptions } from './runContext';
import { mapAnalysis, mapImage } from './recordsCore';

export interface RunnerState {
  /** The analysis of the current or last run (kept when the run ends). */
  analysisId: string | null;
  active: boolean;
  pauseRequested: boolean;
  cancelRequested: boolean;
  /** Why the last run stopped. */
  error?: { code: string; message: string };
  /** Image id → how far its detection has got, for the images in progress. */
  work?: Record<string, ImageWork>;
}

export const initialRunnerState: RunnerState = { analysisId: null, active: false, pauseRequested: false, cancelRequested: false };

export interface RunOptions {
  retryErrors?: boolean;
  retryImageId?: string;
}

/**
 * Images of the queue whose request images are made while the current ones
 * are sent: enough to keep the request-image workers busy, few enough that
 * the images waiting (a few megabytes of JPEG a picture) stay small.
 */
export const PREPARE_AHEAD = 2;

/** Images detected side by side: cloud mode, and hybrid and local mode. */
export const cloudWorkers = 2;
export const localWorkers = 1;

export const runStoppingCodes: readonly string[] = ['NO_KEY', 'INVALID_KEY', 'OFFLINE', 'RATE_LIMIT', 'MODEL_NOT_FOUND'];

export const stopReasonTexts: Partial<Record<string, string>> = {
  RATE_LIMIT:
    'El proveedor sigue limitando las peticiones después de varios reintentos (o se agotó la cuota diaria). Esperá unos minutos y reanudá.',
  MODEL_NOT_FOUND: 'El modelo elegido ya no existe y no se encontró uno equivalente. Elegí otro en Configuración → Probar conexión.',
};

export const timeoutText =
  'La IA tardó demasiado en responder y se cortó la espera. Reintentá esta imagen; si tiene muchas células, usá mosaicos más chicos.';

export const noVersionText = 'Sin versión guardada';

export function costCapText(formattedCap: string): string {
  return `Se alcanzó el tope de gasto de ${formattedCap}. Subí el tope para seguir.`;
}

/** The detection engine and the prices, as the runner uses them. */
export interface RunnerEngine {
  buildRunContext(project: Project, about: string, rules: string, mode: DetectionMode, options: RunContextOptions): Promise<RunContext>;
  detectImage(ctx: RunContext, imageId: string): Promise<ImageDetectionResult>;
  /** Starts making the request images of an image that comes next, while the current ones are sent. */
  prepareImage?(ctx: RunContext, imageId: string): unknown;
  /** Lets go of what the run made ahead and did not use. */
  endRun?(): void;
  chooseExampleMarkIds(project: Project): string[];
  defaultTiling: TilingSettings;
  priceForModel(model: string | undefined, overrides?: Record<string, Price>): Price | undefined;
  costFromUsage(usage: Usage, price: Price | undefined): number | undefined;
  formatUsd(amount: number | undefined): string;
}

/**
 * The usage of a reply that arrived after its project was closed: paid for,
 * but with no open project to hold it. The store keeps it until that
 * project is open again and then adds it to the analysis.
 */
export interface LateUsage {
  /** The projects folder the run's project lives in. */
  root: string;
  projectId: string;
  analysisId: string;
  usage: Usage;
  /** US$ at the price of the model that answered, when known. */
  costUsd?: number;
  /** The answering model's name (its version, else its id). */
  model: string;
}

/** What the runner needs from the application store. */
export interface RunnerHost {
  project(): Project | null;
  updateProject(fn: (project: Project) => Project): void;
  runner(): RunnerState;
  setRunner(patch: Partial<RunnerState>): void;
  settings(): { prices: Record<string, Price>; localModel: LocalModelSettings; projectsDir: string };
  saveNow(): Promise<void>;
  toast(text: string, kind: 'info' | 'ok' | 'error'): void;
  testKey(provider: ProviderId): unknown;
  /** True while images are being imported into that analysis. */
  importInFlight(analysisId: string): boolean;
  engine(): Promise<RunnerEngine>;
  now(): number;
  /** Keeps the usage of a reply that came after its project was closed. */
  recordLateUsage(late: LateUsage): void;
  /**
   * Runs `fn` soon (at a frame, a few times a second): the run's writes
   * made until then reach the store as one update. Without it every write
   * goes at once.
   */
  defer?(fn: () => void): void;
}

export const importInFlightText = 'Esperá a que terminen de importarse las imágenes para analizar el lote';

/** True for the provider client's time-out, the TIMEOUT code, or a message that speaks of one. */
export function isTimeout(error: unknown): boolean {
  if (error instanceof ProviderTimeoutError) return true;
  if (error instanceof ProviderError && error.code === 'TIMEOUT') return true;
  const message = error instanceof Error ? error.message : String(error);
  return /tiempo de espera|deadline|\btimed? ?out/i.test(message);
}

function isLocalModelError(error: unknown): error is Error {
  return error instanceof Error && error.name === 'LocalModelError';
}

/** A failure as a coded provider error: a plain error counts as PROVIDER_ERROR, a backend text keeps its code. */
function asProviderError(error: unknown): ProviderError {
  if (error instanceof ProviderError) return error;
  if (error instanceof Error) return new ProviderError('PROVIDER_ERROR', error.message);
  return toProviderError(error);
}

/** The name of the saved prompt version the prompt builds on. */
export function currentPromptVersionName(project: Project): string {
  const id = project.prompt.baseVersionId;
  return project.prompt.versions.find((v) => v.id === id)?.name ?? noVersionText;
}

export function buildRunConfig(
  project: Project,
  localModel: LocalModelSettings,
  engine: Pick<RunnerEngine, 'chooseExampleMarkIds' | 'defaultTiling'>,
): RunConfig {
  const mode = project.detectionMode ?? 'cloud';
  const config: RunConfig = { tiling: project.tiling ?? engine.defaultTiling };
  if (project.display?.applyToAI) config.display = project.display;
  if (mode !== 'cloud') config.local = localModel;
  if (mode !== 'local') config.exampleMarkIds = engine.chooseExampleMarkIds(project);
  if (project.provider === 'gemini' && mode !== 'local') config.temperature = 0;
  return config;
}

/** Prompt texts of the run: the frozen ones where the snapshot holds them. */
function promptTexts(project: Project, analysis: Analysis): { about: string; rules: string } {
  let about = project.prompt.about;
  let rules = project.prompt.rules;
  if (analysis.promptSnapshot !== undefined) {
    try {
      const frozen = JSON.parse(analysis.promptSnapshot) as unknown;
      if (frozen && typeof frozen === 'object') {
        const f = frozen as Record<string, unknown>;
        if (typeof f.about === 'string') about = f.about;
        if (typeof f.rules === 'string') rules = f.rules;
      }
    } catch {
      // An unreadable snapshot is ignored.
    }
  }
  return { about, rules };
}

interface StopReason {
  code: string;
  message: string;
}

type EndStatus = 'done' | 'paused' | 'cancelled';

/** A failure outside an image's own error routing, as the reason the run stopped. */
function failureStop(err: unknown): StopReason {
  return { code: 'PROVIDER_ERROR', message: err instanceof Error ? err.message : String(err) };
}

/**
 * The run's writes to its analysis (image transitions, usage after every
 * call). They wait for the host's next turn (a frame, a few times a
 * second) and reach the store together, so a screen showing the analysis
 * renders a few times a second, not once a tile. Every read of the
 * analysis by the run applies what waits first.
 */
interface RunWrites {
  update(fn: (analysis: Analysis) => Analysis): void;
  updateImage(imageId: string, fn: (image: AnalysisImage) => AnalysisImage): void;
  /** The run's analysis with every waiting write applied; undefined once its project is closed. */
  current(): Analysis | undefined;
  flush(): void;
}

function runWrites(host: RunnerHost, projectId: string, analysisId: string, projectOpen: () => boolean): RunWrites {
  let waiting: ((analysis: Analysis) => Analysis)[] = [];
  let flushAsked = false;
  const flush = () => {
    flushAsked = false;
    if (waiting.length === 0) return;
    const fns = waiting;
    waiting = [];
    host.updateProject((p) => (p.id === projectId ? mapAnalysis(p, analysisId, (a) => fns.reduce((acc, fn) => fn(acc), a)) : p));
  };
  const update = (fn: (analysis: Analysis) => Analysis) => {
    waiting.push(fn);
    if (!host.defer) flush();
    else if (!flushAsked) {
      flushAsked = true;
      host.defer(flush);
    }
  };
  return {
    update,
    updateImage: (imageId, fn) => update((a) => mapImage(a, imageId, fn)),
    current() {
      flush();
      return projectOpen() ? host.project()?.analyses.find((a) => a.id === analysisId) : undefined;
    },
    flush,
  };
}

/**
 * How far each image in progress has got, shown by the batch panel: handed
 * to the store at most once a turn of the host, and no more once the run
 * has ended.
 */
interface RunProgress {
  set(imageId: string, work: ImageWork): void;
  forget(imageId: string): void;
  end(): void;
}

function runProgress(host: RunnerHost, projectOpen: () => boolean): RunProgress {
  const work: Record<string, ImageWork> = {};
  let asked = false;
  let ended = false;
  const publish = () => {
    asked = false;
    if (ended || !projectOpen() || !host.runner().active) return;
    host.setRunner({ work: { ...work } });
  };
  const changed = () => {
    if (!host.defer) publish();
    else if (!asked) {
      asked = true;
      host.defer(publish);
    }
  };
  return {
    set(imageId, progress) {
      work[imageId] = progress;
      changed();
    },
    forget(imageId) {
      if (!(imageId in work)) return;
      delete work[imageId];
      changed();
    },
    end() {
      ended = true;
    },
  };
}

/** One run as its steps share it: the host, the analysis, its writes and progress, and why it stopped. */
interface Run {
  host: RunnerHost;
  analysisId: string;
  projectId: string;
  root: string;
  t0: number;
  options: RunOptions;
  /** True while the run's project is the open one. */
  projectOpen(): boolean;
  writes: RunWrites;
  progress: RunProgress;
  /** The first reason given is kept. */
  setStop(reason: StopReason): void;
  stop(): StopReason | undefined;
}

/**
 * Marks the run as started when it may start: not while another runs, nor
 * for a missing or locked analysis, nor while images are imported into it.
 * Test and set with no await between: a second start is a no-op.
 */
function claimRun(host: RunnerHost, analysisId: string, options: RunOptions): Run | undefined {
  if (host.runner().active) return undefined;
  const startProject = host.project();
  const startAnalysis = startProject?.analyses.find((a) => a.id === analysisId);
  if (!startProject || !startAnalysis || startAnalysis.locked) return undefined;
  if (host.importInFlight(analysisId)) {
    host.toast(importInFlightText, 'error');
    return undefined;
  }
  host.setRunner({ analysisId, active: true, pauseRequested: false, cancelRequested: false, error: undefined, work: {} });

  const projectId = startProject.id;
  const root = host.settings().projectsDir;
  const projectOpen = () => host.project()?.id === projectId && host.settings().projectsDir === root;
  let stop: StopReason | undefined;
  return {
    host,
    analysisId,
    projectId,
    root,
    t0: host.now(),
    options,
    projectOpen,
    writes: runWrites(host, projectId, analysisId, projectOpen),
    progress: runProgress(host, projectOpen),
    setStop(reason) {
      if (!stop) stop = reason;
    },
    stop: () => stop,
  };
}

/**
 * Runs the pending images of one analysis of the open project; resolves
 * when the run has ended, or at once when it cannot start. Every write is
 * tied to the run's project: once it is closed (or another takes its
 * place), the writes change nothing, no further model call starts (tiles of
 * an image in progress included), and the usage of replies still in flight
 * goes to the host's late-usage record.
 */
export async function runAnalysis(host: RunnerHost, analysisId: string, options: RunOptions = {}): Promise<void> {
  const run = claimRun(host, analysisId, options);
  if (!run) return;
  let loaded: RunnerEngine | undefined;
  try {
    loaded = await loadEngine(run);
    if (!loaded || !run.projectOpen()) return;
    await runPendingImages(run, loaded);
  } catch (err) {
    run.setStop(failureStop(err));
  } finally {
    run.progress.end();
    run.writes.flush();
    try {
      loaded?.endRun?.();
    } catch (err) {
      console.error(err);
    }
    await endRun(host, { projectId: run.projectId, analysisId, t0: run.t0, stop: run.stop() });
  }
}

/** The detection engine, or undefined with the run stopped when it cannot be loaded. */
async function loadEngine(run: Run): Promise<RunnerEngine | undefined> {
  try {
    return await run.host.engine();
  } catch (err) {
    run.setStop(failureStop(err));
    return undefined;
  }
}

/**
 * The analysis as a run starts it: running, with what the results depend on
 * frozen at its first start (the snapshot), and the failed images asked
 * for put back to pending.
 */
function startedAnalysis(
  a: Analysis,
  project: Project,
  settings: ReturnType<RunnerHost['settings']>,
  engine: RunnerEngine,
  options: RunOptions,
  t0: number,
): Analysis {
  let next: Analysis = { ...a, status: 'running' };
  if (a.startedAt === undefined) {
    const mode = project.detectionMode ?? 'cloud';
    next = {
      ...next,
      provider: project.provider,
      model: project.model,
      promptVersionName: currentPromptVersionName(project),
      promptSnapshot: JSON.stringify({ about: project.prompt.about, rules: project.prompt.rules }),
      labelsSnapshot: project.labels,
      exampleCount: countTrainingMarks(project),
      mode,
      startedAt: t0,
      usage: { calls: 0, inputTokens: 0, outputTokens: 0 },
      runConfig: buildRunConfig(project, settings.localModel, engine),
    };
    const price = engine.priceForModel(project.model, settings.prices);
    if (price) next.price = price;
    else delete next.price;
  }
  next.images = a.images.map((image) => {
    if (image.status !== 'error' || !(options.retryErrors || image.id === options.retryImageId)) return image;
    const { error: _e, issues: _i, ...rest } = image;
    return { ...rest, status: 'pending' };
  });
  return next;
}

/**
 * What the run spends, each call priced with the model that answered it
 * and recorded on the analysis (`analysisSpent`, which every view shows
 * too), and the stop when the cap is reached.
 */
interface RunSpending {
  modelPrice: Price | undefined;
  priceOf(model: string): Price | undefined;
  /** The stop when `current` (the run's analysis as it stands, by default) has reached the cap. */
  capStop(current?: Analysis): StopReason | undefined;
}

function runSpending(run: Run, engine: RunnerEngine, analysis: Analysis, project: Project, overrides: Record<string, Price>): RunSpending {
  const mode = analysis.mode ?? 'cloud';
  const modelPrice = engine.priceForModel(analysis.model ?? project.model, overrides);
  const frozenPrice = analysis.price ?? modelPrice;
  const cap = analysis.costCapUsd;
  return {
    modelPrice,
    priceOf: (model) => (model === analysis.model ? frozenPrice : (engine.priceForModel(model, overrides) ?? frozenPrice)),
    capStop(current = run.writes.current()) {
      const spent = current ? analysisSpent(current, modelPrice) : undefined;
      if (!cap || mode === 'local' || spent === undefined) return undefined;
      return usdToMicros(spent) >= usdToMicros(cap) ? { code: 'COST_CAP', message: costCapText(engine.formatUsd(cap)) } : undefined;
    },
  };
}

/** Starts the analysis and works through its pending images with the mode's image workers. */
async function runPendingImages(run: Run, engine: RunnerEngine): Promise<void> {
  const { host } = run;
  const settings = host.settings();
  const project = host.project() as Project;
  const start = (a: Analysis) => startedAnalysis(a, project, settings, engine, run.options, run.t0);
  // The started analysis is worked out here and reaches the store with the
  // run's next writes (at a frame): the click that started the run is
  // painted before the screens showing the analysis render it again.
  const analysis = start(run.writes.current() as Analysis);
  run.writes.update(start);
  const mode = analysis.mode ?? 'cloud';
  const queue = analysis.images.filter((i) => i.status === 'pending').map((i) => i.id);
  const spending = runSpending(run, engine, analysis, project, settings.prices);

  if (queue.length === 0) return;
  const capped = spending.capStop(analysis);
  if (capped) {
    run.setStop(capped);
    return;
  }

  const ctx = await buildContext(run, engine, project, analysis, settings, mode);
  if (!ctx) return;
  const hooked = withRunHooks(run, engine, ctx, spending, settings.prices);
  const checkCap = () => {
    const reason = spending.capStop();
    if (reason && queue.length > 0) run.setStop(reason);
  };

  // A worker that fails outside the image's own error routing stops the
  // run; its image goes back to pending when the run ends.
  const guarded = () => imageWorker(run, engine, hooked, queue, checkCap).catch((err: unknown) => run.setStop(failureStop(err)));
  await Promise.all(Array.from({ length: mode === 'cloud' ? cloudWorkers : localWorkers }, guarded));
}

/**
 * What every image of the run needs, gathered once with the settings frozen
 * at the first start (prompt, labels, tiling, display, example marks, the
 * local model); undefined with the run stopped when it cannot be gathered.
 */
async function buildContext(
  run: Run,
  engine: RunnerEngine,
  project: Project,
  analysis: Analysis,
  settings: ReturnType<RunnerHost['settings']>,
  mode: DetectionMode,
): Promise<RunContext | undefined> {
  const { about, rules } = promptTexts(project, analysis);
  const config = analysis.runConfig;
  const contextOptions: RunContextOptions = { projectsDir: settings.projectsDir };
  if (config) {
    contextOptions.exampleMarkIds = config.exampleMarkIds;
    if (config.local) contextOptions.local = { ...settings.localModel, model: config.local.model, diameter: config.local.diameter };
  }
  if (!contextOptions.local) contextOptions.local = settings.localModel;
  const contextProject: Project = {
    ...project,
    provider: analysis.provider ?? project.provider,
    model: analysis.model ?? project.model,
    labels: analysis.labelsSnapshot ?? project.labels,
  };
  if (config) {
    contextProject.tiling = config.tiling;
    if (config.display) contextProject.display = config.display;
    else delete contextProject.display;
  }

  try {
    return await engine.buildRunContext(contextProject, about, rules, mode, contextOptions);
  } catch (err) {
    const message = err instanceof Error ? err.message : String(err);
    run.setStop(isLocalModelError(err) ? { code: 'LOCAL_MODEL', message: `Modelo local: ${message}` } : { code: 'PROVIDER_ERROR', message });
    return undefined;
  }
}

/**
 * The context with the run's hooks: no call once the project is closed,
 * progress to the batch panel, and every call's usage to the analysis (or,
 * the project closed, to the late-usage record).
 */
function withRunHooks(run: Run, engine: RunnerEngine, ctx: RunContext, spending: RunSpending, overrides: Record<string, Price>): RunContext {
  const { host, root, projectId, analysisId } = run;
  return {
    ...ctx,
    stopped: () => !run.projectOpen(),
    onWork: (imageId, progress) => run.progress.set(imageId, progress),
    onUsage: (usage, info) => {
      const answering = info.version ?? info.model;
      const cost = engine.costFromUsage(usage, spending.priceOf(info.model));
      if (!run.projectOpen()) {
        const late: LateUsage = { root, projectId, analysisId, usage: { ...usage }, model: answering };
        if (cost !== undefined) late.costUsd = cost;
        host.recordLateUsage(late);
        return;
      }
      run.writes.update((a) => {
        const next = withCallUsage(a, usage, cost, answering, spending.modelPrice);
        if (a.model && info.model !== a.model) {
          const price = engine.priceForModel(info.model, overrides);
          if (price) next.price = price;
        }
        return next;
      });
    },
  };
}

/** One image worker: takes the queue's next image until it is empty or the run is asked to stop. */
async function imageWorker(run: Run, engine: RunnerEngine, ctx: RunContext, queue: string[], checkCap: () => void): Promise<void> {
  while (queue.length > 0) {
    const runner = run.host.runner();
    if (runner.pauseRequested || runner.cancelRequested || run.stop()) return;
    // No paid call for a project that is no longer open, nor for a vanished analysis.
    if (!run.writes.current()) return;
    const imageId = queue.shift() as string;
    if (!run.writes.current()?.images.some((i) => i.id === imageId && i.status === 'pending')) continue;
    // The next images' request images are made while this one's are sent.
    for (const next of queue.slice(0, PREPARE_AHEAD)) void engine.prepareImage?.(ctx, next);
    if ((await detectOneImage(run, engine, ctx, imageId, checkCap)) === 'stop') return;
  }
}

/** Detects one image and writes its outcome; 'stop' when this worker must take no further image. */
async function detectOneImage(
  run: Run,
  engine: RunnerEngine,
  ctx: RunContext,
  imageId: string,
  checkCap: () => void,
): Promise<'next' | 'stop'> {
  const { host, writes } = run;
  writes.updateImage(imageId, (image) => {
    const { error: _e, issues: _i, ...rest } = image;
    return { ...rest, status: 'running' };
  });
  const started = host.now();
  try {
    const result = await engine.detectImage(ctx, imageId).finally(() => run.progress.forget(imageId));
    writes.updateImage(imageId, (image) => {
      const next: AnalysisImage = { ...image, status: 'done', detections: result.detections, durationMs: host.now() - started };
      if (result.issues.length > 0) next.issues = result.issues;
      return next;
    });
    checkCap();
    return 'next';
  } catch (err) {
    const outcome = imageFailure(run, imageId, err, started);
    if (outcome === 'next') checkCap();
    return outcome;
  }
}

/**
 * Routes the failure of one image: a stopped call or a run-stopping error
 * puts the image back to pending and stops the worker (the run, for the
 * latter); any other failure marks the image failed and the run goes on.
 */
function imageFailure(run: Run, imageId: string, err: unknown, started: number): 'next' | 'stop' {
  const { host, writes } = run;
  const backToPending = () => writes.updateImage(imageId, (image) => ({ ...image, status: 'pending' }));
  if (err instanceof CallStoppedError) {
    backToPending();
    return 'stop';
  }
  if (isLocalModelError(err)) {
    run.setStop({ code: 'LOCAL_MODEL', message: `Modelo local: ${err.message}` });
    backToPending();
    return 'stop';
  }
  const error = asProviderError(err);
  if (!isTimeout(error) && runStoppingCodes.includes(error.code)) {
    const lead = stopReasonTexts[error.code];
    run.setStop({ code: error.code, message: lead ? `${lead} (${error.message})` : error.message });
    backToPending();
    return 'stop';
  }
  const message = isTimeout(error) ? timeoutText : error.message;
  writes.updateImage(imageId, (image) => ({ ...image, status: 'error', error: message, durationMs: host.now() - started }));
  return 'next';
}

/**
 * The analysis after one model call: the call's usage added, its cost added
 * to what was spent (`spentAfterCall`), the answering model noted.
 */
export function withCallUsage(
  analysis: Analysis,
  usage: Usage,
  cost: number | undefined,
  answering: string,
  modelPrice: Price | undefined,
): Analysis {
  const next: Analysis = { ...analysis };
  const used = analysis.modelsUsed ?? [];
  if (!used.includes(answering)) next.modelsUsed = [...used, answering];
  const spent = spentAfterCall(analysis, cost, modelPrice);
  if (spent === undefined) delete next.spentUsd;
  else next.spentUsd = spent;
  const sum = analysis.usage ?? { calls: 0, inputTokens: 0, outputTokens: 0 };
  next.usage = {
    calls: sum.calls + usage.calls,
    inputTokens: sum.inputTokens + usage.inputTokens,
    outputTokens: sum.outputTokens + usage.outputTokens,
  };
  return next;
}

/**
 * Adds the late usage recorded for a project into its analyses (an
 * analysis that no longer exists drops its part). `modelPrice` gives the
 * price of an analysis's own model, as the runner would.
 */
export function withLateUsage(project: Project, late: readonly LateUsage[], modelPrice: (analysis: Analysis) => Price | undefined): Project {
  const mine = late.filter((l) => l.projectId === project.id);
  if (mine.length === 0) return project;
  let changed = false;
  const analyses = project.analyses.map((analysis) => {
    let next = analysis;
    for (const l of mine) {
      if (l.analysisId !== analysis.id) continue;
      next = withCallUsage(next, l.usage, l.costUsd, l.model, modelPrice(analysis));
      changed = true;
    }
    return next;
  });
  return changed ? { ...project, analyses } : project;
}

/**
 * The one end step of every run: the status follows from what is left.
 * With no image pending the run is "done", whatever was asked while the
 * last images were in flight, and a cap reached then is no reason to stop.
 */
async function endRun(
  host: RunnerHost,
  run: { projectId: string; analysisId: string; t0: number; stop: StopReason | undefined },
): Promise<void> {
  let status: EndStatus = 'done';
  let error: StopReason | undefined;
  try {
    const project = host.project();
    const analysis = project?.id === run.projectId ? project.analyses.find((a) => a.id === run.analysisId) : undefined;
    const left = analysis ? analysis.images.filter((i) => i.status === 'pending' || i.status === 'running').length : 0;
    const runner = host.runner();
    if (left > 0) {
      if (run.stop) {
        status = 'paused';
        error = run.stop;
      } else if (runner.cancelRequested) status = 'cancelled';
      else status = 'paused';
    }
    if (analysis) {
      const now = host.now();
      host.updateProject((p) =>
        p.id !== run.projectId
          ? p
          : mapAnalysis(p, run.analysisId, (a) => {
              const next: Analysis = {
                ...a,
                status,
                durationMs: (a.durationMs ?? 0) + (now - run.t0),
                images: a.images.map((i) => (i.status === 'running' ? { ...i, status: 'pending' } : i)),
              };
              if (status === 'done' || status === 'cancelled') next.finishedAt = now;
              return next;
            }),
      );
    } else if (run.stop) {
      error = run.stop;
    }
  } finally {
    host.setRunner({ active: false, pauseRequested: false, cancelRequested: false, error, work: {} });
  }
  try {
    await host.saveNow();
  } catch (err) {
    console.error(err);
  }
  if (error) {
    host.toast(error.message, 'error');
    const open = host.project();
    if (error.code === 'INVALID_KEY' && open) void host.testKey(open.provider);
  }
}
