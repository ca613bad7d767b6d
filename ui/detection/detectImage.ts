// Detects one image in the run's mode: cloud (the whole image, or its tiles
// through two parallel workers, merged across the seams), hybrid (Cellpose
// candidates labelled by the model) or local (Cellpose alone).

import { callModel, type RetryWait } from '../providers/client';
import { LocalModelError, ProviderError, TruncatedReplyError } from '../providers/errors';
import { loadSettings } from '../project/settings';
import { pluralize } from '../shell/format';
import type { Detection, DetectionMode, Project, Usage } from '../project/types';
import { addDropStats, dropStatsIssues, emptyDropStats, normalizeLabelName, parseDetectionReply } from './replyParsing';
import { defaultTiling, mergeTileDetections, planTiles, type Tile } from '../project/tiling';
import {
  candidatesToDetections,
  classifyCandidates,
  findCellposeCandidates,
  type CellposeCandidates,
} from './hybrid';
import type { ImageDetectionResult, ImageWork, RunContext, RunContextOptions } from '../project/runContext';
import { AI_MAX_SIDE, buildDetectionRequest, collectExampleCrops, displayForAI, fitLongestSide, tileSpec, wholeImageSpec } from './requests';
import { prepareStoredImages } from './requestImages';

export const TILE_WORKERS = 2;

export const truncatedReplyText = 'La respuesta se cortó: demasiadas células para una sola imagen. Usá mosaicos más chicos.';
export const localModeNeedsLabelText = 'Para el modo local hace falta al menos una etiqueta: creala en Entrenamiento.';

export type {
  ImageDetectionResult,
  ImageWork,
  RunContext,
  RunContextOptions,
  UsageListener,
  WorkListener,
} from '../project/runContext';

function zeroUsage(): Usage {
  return { calls: 0, inputTokens: 0, outputTokens: 0 };
}

/** Adds calls and tokens of `usage` into `target`. */
export function addUsage(target: Usage, usage: Usage): void {
  target.calls += usage.calls;
  target.inputTokens += usage.inputTokens;
  target.outputTokens += usage.outputTokens;
}

/** Size after scaling to at most 1536 px on the longer side. */
export function aiImageSize(width: number, height: number): { width: number; height: number } {
  return fitLongestSide(width, height, AI_MAX_SIDE);
}

/** Pixel size of a training image, else of the first analysis image with that id. */
export function imageSize(project: Pick<Project, 'trainingImages' | 'analyses'>, imageId: string): { width: number; height: number } | undefined {
  const training = project.trainingImages.find((image) => image.id === imageId);
  if (training) return { width: training.width, height: training.height };
  for (const analysis of project.analyses) {
    const image = analysis.images.find((i) => i.id === imageId);
    if (image) return { width: image.width, height: image.height };
  }
  return undefined;
}

/** The tiles an image is sent as (one whole-image tile in local mode). */
export function tilesForImage(project: Pick<Project, 'detectionMode' | 'tiling'>, image: { width: number; height: number }): Tile[] {
  if (project.detectionMode === 'local') {
    return [{ index: 0, row: 0, col: 0, x: 0, y: 0, w: image.width, h: image.height }];
  }
  return planTiles(image.width, image.height, project.tiling ?? defaultTiling);
}

/** Gathers once per run what every image needs, example crops included. */
export async function buildRunContext(
  project: Project,
  about: string = project.prompt.about,
  rules: string = project.prompt.rules,
  mode: DetectionMode = project.detectionMode ?? 'cloud',
  options: RunContextOptions = {},
): Promise<RunContext> {
  const localLabelId = project.labels.some((label) => label.id === project.localLabelId) ? project.localLabelId : project.labels[0]?.id;
  if (mode === 'local' && !localLabelId) throw new LocalModelError(localModeNeedsLabelText);
  const settings = options.local && options.projectsDir !== undefined ? undefined : loadSettings();
  const crops = mode === 'local' ? [] : await collectExampleCrops(project, options.exampleMarkIds ?? undefined);
  return {
    project,
    provider: project.provider,
    model: project.model,
    about,
    rules,
    labels: project.labels,
    crops,
    mode,
    local: options.local ?? settings!.localModel,
    projectsDir: options.projectsDir ?? settings!.projectsDir,
    localLabelId,
    tiling: project.tiling ?? defaultTiling,
  };
}

/**
 * The issue for Cellpose fragments. It names the filter by its share of the
 * median area whichever bound left them out: the 20 px floor only matters
 * for tiny cells, and one text keeps the stored issues alike.
 */
export function fragmentIssue(found: Pick<CellposeCandidates, 'dropped'>): string | undefined {
  const d = found.dropped;
  if (d <= 0) return undefined;
  const ending = d === 1 ? 'no se contó' : 'no se contaron';
  return `Cellpose encontró ${pluralize(d, 'fragmento muy chico', 'fragmentos muy chicos')} (menos del 15 % del área mediana); ${ending}.`;
}

/** Detects one image in the context's mode. */
export async function detectImage(ctx: RunContext, imageId: string): Promise<ImageDetectionResult> {
  if (ctx.mode === 'cloud') return detectImageCloud(ctx, imageId);

  const found = await findCellposeCandidates(ctx.projectsDir, ctx.project.id, imageId, ctx.local);
  const fragments = fragmentIssue(found);
  const issues = fragments ? [fragments] : [];

  if (ctx.mode === 'local') {
    if (!ctx.localLabelId) throw new LocalModelError(localModeNeedsLabelText);
    return { detections: candidatesToDetections(found.candidates, ctx.localLabelId), usage: zeroUsage(), issues };
  }

  const size = imageSize(ctx.project, imageId);
  // Only a wait before a retry is told here: the calls follow the candidates, not the tiles.
  const work: ImageWork = { tiles: 1, tilesDone: 0 };
  const result = await classifyCandidates(
    {
      project: ctx.project,
      imageId,
      provider: ctx.provider,
      model: ctx.model,
      about: ctx.about,
      rules: ctx.rules,
      labels: ctx.labels,
      crops: ctx.crops,
      normalize: normalizeLabelName,
      tiles: size ? planTiles(size.width, size.height, ctx.tiling) : null,
      imageW: size?.width,
      imageH: size?.height,
      onUsage: (usage, info) => {
        if (work.retry) {
          delete work.retry;
          ctx.onWork?.(imageId, { ...work });
        }
        ctx.onUsage?.(usage, info);
      },
      stopped: ctx.stopped,
      onRetry: (wait) => {
        work.retry = { at: Date.now() + wait.delayMs, status: wait.status };
        ctx.onWork?.(imageId, { ...work });
      },
    },
    found.candidates,
  );
  return {
    detections: result.detections,
    usage: result.usage,
    issues: [...issues, ...result.issues],
    ignored: result.ignored,
    unanswered: result.unanswered,
  };
}

/**
 * Starts making the images that cloud detection of `imageId` will send (its
 * tiles, or the whole picture), so they are ready when their calls go out.
 * Nothing in the other modes, whose images are made otherwise.
 */
export function prepareImageRequests(ctx: Pick<RunContext, 'mode' | 'project' | 'tiling'>, imageId: string): Promise<void> {
  if (ctx.mode !== 'cloud') return Promise.resolve();
  const size = imageSize(ctx.project, imageId);
  const plan = size ? planTiles(size.width, size.height, ctx.tiling) : [];
  const specs = plan.length > 1 ? plan.map((tile) => tileSpec(tile)) : [wholeImageSpec()];
  return prepareStoredImages(ctx.project.id, imageId, specs, displayForAI(ctx.project));
}

/**
 * Cloud detection: the whole image in one call, or each tile in its own call
 * through two workers. A failed tile fails the image; the tiles' results are
 * merged in tile order, so the same replies always give the same list.
 */
export async function detectImageCloud(ctx: RunContext, imageId: string): Promise<ImageDetectionResult> {
  const size = imageSize(ctx.project, imageId);
  const plan = size ? planTiles(size.width, size.height, ctx.tiling) : [];
  const usage = zeroUsage();
  const stats = emptyDropStats();
  const work: ImageWork = { tiles: Math.max(1, plan.length), tilesDone: 0 };
  const tell = () => ctx.onWork?.(imageId, { ...work });
  // Every tile's image is started now, one after the other in the workers,
  // so each is ready by the time a tile worker sends it.
  void prepareImageRequests(ctx, imageId);
  const onRetry = (wait: RetryWait) => {
    work.retry = { at: Date.now() + wait.delayMs, status: wait.status };
    tell();
  };
  tell();

  const call = async (parts: Awaited<ReturnType<typeof buildDetectionRequest>>, sent: { width: number; height: number } | undefined) => {
    let reply;
    try {
      reply = await callModel(ctx.provider, ctx.model, parts, { onUsage: ctx.onUsage, stopped: ctx.stopped, onRetry });
    } catch (error) {
      if (error instanceof TruncatedReplyError) throw new ProviderError('BAD_RESPONSE', truncatedReplyText);
      throw error;
    }
    work.tilesDone += 1;
    delete work.retry;
    tell();
    addUsage(usage, reply.usage);
    const parsed = parseDetectionReply(reply.text, ctx.labels, sent);
    addDropStats(stats, parsed.stats);
    return parsed.detections;
  };

  if (!size || plan.length <= 1) {
    const parts = await buildDetectionRequest(ctx.project, imageId, ctx.about, ctx.rules, ctx.labels, ctx.crops);
    const detections = await call(parts, size ? aiImageSize(size.width, size.height) : undefined);
    return { detections, usage, tiles: 1, issues: dropStatsIssues(stats) };
  }

  const queue = [...plan].sort((a, b) => a.index - b.index);
  const results: ({ tile: Tile; detections: Detection[] } | undefined)[] = plan.map(() => undefined);
  let failure: { error: unknown } | undefined;

  const worker = async () => {
    while (queue.length > 0 && !failure) {
      const tile = queue.shift()!;
      try {
        const parts = await buildDetectionRequest(ctx.project, imageId, ctx.about, ctx.rules, ctx.labels, ctx.crops, {
          x: tile.x,
          y: tile.y,
          w: tile.w,
          h: tile.h,
          number: tile.index + 1,
          count: plan.length,
          imageW: size.width,
          imageH: size.height,
        });
        const detections = await call(parts, aiImageSize(tile.w, tile.h));
        results[plan.indexOf(tile)] = { tile, detections };
      } catch (error) {
        failure ??= { error };
        return;
      }
    }
  };
  await Promise.all(Array.from({ length: TILE_WORKERS }, worker));
  if (failure) throw failure.error;

  const ordered = results.filter((r): r is { tile: Tile; detections: Detection[] } => r !== undefined).sort((a, b) => a.tile.index - b.tile.index);
  return {
    detections: mergeTileDetections(ordered, size.width, size.height),
    usage,
    tiles: plan.length,
    issues: dropStatsIssues(stats),
  };
}
