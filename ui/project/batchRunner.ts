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

/**
 * Runs the pending images of one analysis of the open project; resolves
 * when the run has ended, or at once when it cannot start. Every write is
 * tied to the run's project: once it is closed (or another takes its
 * place), the writes change nothing, no further model call starts (tiles of
 * an image in progress included), and the usage of replies still in flight
 * goes to the host's late-usage record.
 */
export async function runAnalysis(host: RunnerHost, analysisId: string, options: RunOptions = {}): Promise<void> {
  // Test and set with no await between: a second start is a no-op.
  if (host.runner().active) return;
  const startProject = host.project();
  const startAnalysis = startProject?.analyses.find((a) => a.id === analysisId);
  if (!startProject || !startAnalysis || startAnalysis.locked) return;
  if (host.importInFlight(analysisId)) {
    host.toast(importInFlightText, 'error');
    return;
  }
  host.setRunner({ analysisId, active: true, pauseRequested: false, cancelRequested: false, error: undefined, work: {} });

  const projectId = startProject.id;
  const root = host.settings().projectsDir;
  const t0 = host.now();
  let stop: StopReason | undefined;
  const setStop = (reason: StopReason) => {
    if (!stop) stop = reason;
  };
  const projectOpen = () => host.project()?.id === projectId && host.settings().projectsDir === root;
  // The run's writes (image transitions, usage after every call) wait for
  // the host's next turn (a frame, a few times a second) and reach the
  // store together, so a screen showing the analysis renders a few times a
  // second, not once a tile. Every read of the
  // analysis by the run applies what waits first.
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
  const updateImage = (imageId: string, fn: (image: AnalysisImage) => AnalysisImage) => update((a) => mapImage(a, imageId, fn));
  const currentAnalysis = () => {
    flush();
    return projectOpen() ? host.project()?.analyses.find((a) => a.id === analysisId) : undefined;
  };
  // How far each image in progress has got, shown by the batch panel: also
  // handed to the store at most once a frame.
  const work: Record<string, ImageWork> = {};
  let workAsked = false;
  let ended = false;
  const publishWork = () => {
    workAsked = false;
    if (ended || !projectOpen() || !host.runner().active) return;
    host.setRunner({ work: { ...work } });
  };
  const workChanged = () => {
    if (!host.defer) publishWork();
    else if (!workAsked) {
      workAsked = true;
      host.defer(publishWork);
    }
  };
  let loaded: RunnerEngine | undefined;

  try {
    let engine: RunnerEngine;
    try {
      engine = await host.engine();
      loaded = engine;
    } catch (err) {
      setStop({ code: 'PROVIDER_ERROR', message: err instanceof Error ? err.message : String(err) });
      return;
    }
    if (!projectOpen()) return;
    const settings = host.settings();
    const overrides = settings.prices;

    // The snapshot, once, at the first start; errors put back when retried.
    update((a) => {
      const project = host.project() as Project;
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
        const price = engine.priceForModel(project.model, overrides);
        if (price) next.price = price;
        else delete next.price;
      }
      next.images = a.images.map((image) => {
        if (image.status !== 'error' || !(options.retryErrors || image.id === options.retryImageId)) return image;
        const { error: _e, issues: _i, ...rest } = image;
        return { ...rest, status: 'pending' };
      });
      return next;
    });

    const analysis = currentAnalysis() as Analysis;
    const project = host.project() as Project;
    const mode = analysis.mode ?? 'cloud';
    const queue = analysis.images.filter((i) => i.status === 'pending').map((i) => i.id);

    // What has been spent, each call priced with the model that answered
    // it and recorded on the analysis (`analysisSpent`, which every view
    // shows too).
    const modelPrice = engine.priceForModel(analysis.model ?? project.model, overrides);
    const frozenPrice = analysis.price ?? modelPrice;
    const priceOf = (model: string): Price | undefined =>
      model === analysis.model ? frozenPrice : (engine.priceForModel(model, overrides) ?? frozenPrice);
    const cap = analysis.costCapUsd;
    const capStop = (): StopReason | undefined => {
      const current = currentAnalysis();
      const spent = current ? analysisSpent(current, modelPrice) : undefined;
      if (!cap || mode === 'local' || spent === undefined) return undefined;
      return usdToMicros(spent) >= usdToMicros(cap) ? { code: 'COST_CAP', message: costCapText(engine.formatUsd(cap)) } : undefined;
    };

    if (queue.length === 0) return;
    const capped = capStop();
    if (capped) {
      setStop(capped);
      return;
    }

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

    let ctx: RunContext;
    try {
      ctx = await engine.buildRunContext(contextProject, about, rules, mode, contextOptions);
    } catch (err) {
      const message = err instanceof Error ? err.message : String(err);
      setStop(isLocalModelError(err) ? { code: 'LOCAL_MODEL', message: `Modelo local: ${message}` } : { code: 'PROVIDER_ERROR', message });
      return;
    }
    ctx = {
      ...ctx,
      stopped: () => !projectOpen(),
      onWork: (imageId, progress) => {
        work[imageId] = progress;
        workChanged();
      },
      onUsage: (usage, info) => {
        const answering = info.version ?? info.model;
        const cost = engine.costFromUsage(usage, priceOf(info.model));
        if (!projectOpen()) {
          const late: LateUsage = { root, projectId, analysisId, usage: { ...usage }, model: answering };
          if (cost !== undefined) late.costUsd = cost;
          host.recordLateUsage(late);
          return;
        }
        update((a) => {
          const next = withCallUsage(a, usage, cost, answering, modelPrice);
          if (a.model && info.model !== a.model) {
            const price = engine.priceForModel(info.model, overrides);
            if (price) next.price = price;
          }
          return next;
        });
      },
    };

    const forgetWork = (imageId: string) => {
      if (!(imageId in work)) return;
      delete work[imageId];
      workChanged();
    };

    const checkCap = () => {
      const reason = capStop();
      if (reason && queue.length > 0) setStop(reason);
    };

    const worker = async () => {
      while (queue.length > 0) {
        const runner = host.runner();
        if (runner.pauseRequested || runner.cancelRequested || stop) return;
        // No paid call for a project that is no longer open, nor for a vanished analysis.
        if (!currentAnalysis()) return;
        const imageId = queue.shift() as string;
        if (!currentAnalysis()?.images.some((i) => i.id === imageId && i.status === 'pending')) continue;
        // The next images' request images are made while this one's are sent.
        for (const next of queue.slice(0, PREPARE_AHEAD)) void engine.prepareImage?.(ctx, next);
        updateImage(imageId, (image) => {
          const { error: _e, issues: _i, ...rest } = image;
          return { ...rest, status: 'running' };
        });
        const started = host.now();
        try {
          const result = await engine.detectImage(ctx, imageId).finally(() => forgetWork(imageId));
          updateImage(imageId, (image) => {
            const next: AnalysisImage = { ...image, status: 'done', detections: result.detections, durationMs: host.now() - started };
            if (result.issues.length > 0) next.issues = result.issues;
            return next;
          });
          checkCap();
        } catch (err) {
          if (err instanceof CallStoppedError) {
            updateImage(imageId, (image) => ({ ...image, status: 'pending' }));
            return;
          }
          if (isLocalModelError(err)) {
            setStop({ code: 'LOCAL_MODEL', message: `Modelo local: ${err.message}` });
            updateImage(imageId, (image) => ({ ...image, status: 'pending' }));
            return;
          }
          const error = asProviderError(err);
          if (!isTimeout(error) && runStoppingCodes.includes(error.code)) {
            const lead = stopReasonTexts[error.code];
            setStop({ code: error.code, message: lead ? `${lead} (${error.message})` : error.message });
            updateImage(imageId, (image) => ({ ...image, status: 'pending' }));
            return;
          }
          const message = isTimeout(error) ? timeoutText : error.message;
          updateImage(imageId, (image) => ({ ...image, status: 'error', error: message, durationMs: host.now() - started }));
          checkCap();
        }
      }
    };

    // A worker that fails outside the image's own error routing stops the
    // run; its image goes back to pending when the run ends.
    const guarded = () =>
      worker().catch((err: unknown) => setStop({ code: 'PROVIDER_ERROR', message: err instanceof Error ? err.message : String(err) }));
    await Promise.all(Array.from({ length: mode === 'cloud' ? cloudWorkers : localWorkers }, guarded));
  } catch (err) {
    setStop({ code: 'PROVIDER_ERROR', message: err instanceof Error ? err.message : String(err) });
  } finally {
    ended = true;
    flush();
    try {
      loaded?.endRun?.();
    } catch (err) {
      console.error(err);
    }
    await endRun(host, { projectId, analysisId, t0, stop });
  }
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
