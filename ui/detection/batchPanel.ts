// What the analyses screen shows for a batch, worked out from the records
// alone: the name of a new analysis, the run controls each state offers,
// the status filters of the grid, the progress, stop and finish lines, and
// which analysis the screen selects.

import { importFailureLead } from '../images/importNotice';
import { makeId } from '../project/model';
import type { Analysis, AnalysisImage, AnalysisImageStatus, Detection } from '../project/types';
import { formatInt, pluralize } from '../shell/format';
import type { IconName } from '../shell/components/icons';
import { addImagesRefusal, analysisStatusTexts, countImageStatuses, liveDetections, type StatusText } from './analysisRecords';
import type { RunnerState } from '../project/batchRunner';
import type { ImageWork } from './detectImage';
import { ISSUES_STATUS, imagesWithIssues } from './imageIssues';

export const UNNAMED_ANALYSIS = 'Análisis sin nombre';
export const OTHER_RUNNING_TITLE = 'Hay otro análisis en curso';
export const NO_PENDING_TITLE = 'Agregá imágenes al lote';

/** A new draft named "Análisis {k}" with the first k from the count + 1 that no analysis uses. */
export function newAnalysis(existing: readonly Pick<Analysis, 'name'>[], now: number = Date.now()): Analysis {
  const names = new Set(existing.map((a) => a.name));
  let k = existing.length + 1;
  while (names.has(`Análisis ${k}`)) k += 1;
  return { id: makeId('a_'), name: `Análisis ${k}`, createdAt: now, status: 'draft', images: [] };
}

/** The name to store when the field is left: a blank one becomes the placeholder name. */
export function nameOnLeave(text: string): string {
  return text.trim() === '' ? UNNAMED_ANALYSIS : text;
}

export type StatusFilter = 'all' | AnalysisImageStatus;

export const imageStatusFilters: readonly { key: StatusFilter; label: string }[] = [
  { key: 'all', label: 'Todas' },
  { key: 'pending', label: 'Pendiente' },
  { key: 'running', label: 'Analizando' },
  { key: 'done', label: 'Listo' },
  { key: 'error', label: 'Con error' },
];

/** The filter buttons with their counts; empty ones other than "Todas" only while selected. */
export function statusFilterButtons(
  images: readonly Pick<AnalysisImage, 'status'>[],
  selected: StatusFilter,
): { key: StatusFilter; label: string; count: number }[] {
  const counts = countImageStatuses({ images: images as AnalysisImage[] });
  return imageStatusFilters
    .map((f) => ({ ...f, count: f.key === 'all' ? images.length : counts[f.key] }))
    .filter((f) => f.key === 'all' || f.count > 0 || f.key === selected);
}

export function filterImages<T extends Pick<AnalysisImage, 'status'>>(images: readonly T[], filter: StatusFilter): T[] {
  return filter === 'all' ? [...images] : images.filter((i) => i.status === filter);
}

export type BatchView = 'grid' | 'plate' | 'data';

export const batchViews: readonly { key: BatchView; label: string; title: string }[] = [
  { key: 'grid', label: 'Cuadrícula', title: 'Miniaturas' },
  { key: 'plate', label: 'Placa', title: 'Placa multipocillo' },
  { key: 'data', label: 'Datos', title: 'Datos de cada imagen: condición, réplica, tiempo…' },
];

/** The focus's view (by key or caption), else the plate when the analysis has one, else the grid. */
export function initialBatchView(focusView: unknown, analysis: Pick<Analysis, 'plate'>): BatchView {
  const named = batchViews.find((v) => v.key === focusView || v.label === focusView);
  if (named) return named.key;
  return analysis.plate ? 'plate' : 'grid';
}

/** The run state of the panel's analysis. */
export interface RunContext {
  /** The store's active run is this analysis. */
  isRunning: boolean;
  /** The store's active run is another analysis. */
  otherRunning: boolean;
  pauseRequested: boolean;
}

export function runContext(runner: RunnerState, analysisId: string): RunContext {
  const isRunning = runner.active && runner.analysisId === analysisId;
  return { isRunning, otherRunning: runner.active && !isRunning, pauseRequested: isRunning && runner.pauseRequested };
}

export type RunAction = 'pause' | 'cancel' | 'retryErrors' | 'analyze' | 'resume' | 'results';

export interface RunControl {
  action: RunAction;
  label: string;
  icon: IconName;
  variant: 'primary' | 'danger' | 'ghost' | 'plain';
  disabled: boolean;
  title?: string;
}

/** The run controls of an analysis in its state, in order; none for a locked analysis. */
export function runControls(analysis: Pick<Analysis, 'status' | 'images' | 'locked'>, ctx: RunContext): RunControl[] {
  if (analysis.locked) return [];
  if (ctx.isRunning) {
    return [
      { action: 'pause', label: 'Pausar', icon: 'pause', variant: 'plain', disabled: ctx.pauseRequested },
      { action: 'cancel', label: 'Cancelar', icon: 'stop', variant: 'danger', disabled: false },
    ];
  }
  const counts = countImageStatuses(analysis);
  const blocked = ctx.otherRunning ? { disabled: true, title: OTHER_RUNNING_TITLE } : { disabled: false };
  const controls: RunControl[] = [];
  if (counts.error > 0 && analysis.status !== 'draft') {
    controls.push({ action: 'retryErrors', label: 'Reintentar con error', icon: 'refresh', variant: 'plain', ...blocked });
  }
  if (analysis.status === 'draft') {
    const label = counts.pending > 0 ? `Analizar ${formatInt(counts.pending)}` : 'Analizar';
    const control: RunControl = { action: 'analyze', label, icon: 'play', variant: 'primary', ...blocked };
    if (!ctx.otherRunning && counts.pending === 0) Object.assign(control, { disabled: true, title: NO_PENDING_TITLE });
    controls.push(control);
  } else if (counts.pending > 0) {
    const label = analysis.status === 'cancelled' ? 'Analizar pendientes' : 'Reanudar';
    controls.push({ action: 'resume', label, icon: 'play', variant: 'primary', ...blocked });
  }
  if (analysis.status !== 'done' && analysis.status !== 'draft' && counts.done > 0) {
    controls.push({ action: 'results', label: 'Ver resultados', icon: 'results', variant: 'ghost', ...blocked });
  }
  return controls;
}

/** A detection that is deleted, added by hand, or relabelled away from the AI's label. */
export function isCorrection(d: Pick<Detection, 'deleted' | 'source' | 'aiLabelId' | 'labelId'>): boolean {
  return d.deleted === true || d.source === 'manual' || (d.aiLabelId !== undefined && d.aiLabelId !== d.labelId);
}

export function countCorrections(image: Pick<AnalysisImage, 'detections'>): number {
  return image.detections.filter(isCorrection).length;
}

/** A card opens its image once the image was analysed, with or without success. */
export function canOpenImage(image: Pick<AnalysisImage, 'status'>): boolean {
  return image.status === 'done' || image.status === 'error';
}

/** Whether images may be added now (and removed, for those neither running nor done). */
export function canAddImages(analysis: Analysis, isRunning: boolean): boolean {
  return addImagesRefusal(analysis, isRunning) === null;
}

export function isRemovable(image: Pick<AnalysisImage, 'status'>, addable: boolean): boolean {
  return addable && image.status !== 'running' && image.status !== 'done';
}

/** Done + error over all images, 0..1. */
export function progressShare(analysis: Pick<Analysis, 'images'>, work?: Readonly<Record<string, ImageWork>>): number {
  const counts = countImageStatuses(analysis);
  if (analysis.images.length === 0) return 0;
  // An image in progress counts for the share of its tiles already answered.
  let partial = 0;
  for (const image of analysis.images) {
    const w = image.status === 'running' ? work?.[image.id] : undefined;
    if (w && w.tiles > 0) partial += Math.min(w.tilesDone, w.tiles) / w.tiles;
  }
  return Math.min(1, (counts.done + counts.error + partial) / analysis.images.length);
}

/** The work of this analysis's images in progress, in image order. */
function runningWork(analysis: Pick<Analysis, 'images'>, work: Readonly<Record<string, ImageWork>> | undefined): ImageWork[] {
  if (!work) return [];
  const out: ImageWork[] = [];
  for (const image of analysis.images) {
    const w = image.status === 'running' ? work[image.id] : undefined;
    if (w) out.push(w);
  }
  return out;
}

/** Tiles answered of the images in progress that go in tiles ("Mosaicos: 4 de 13"), or null. */
export function tileProgressText(analysis: Pick<Analysis, 'images'>, work: Readonly<Record<string, ImageWork>> | undefined): string | null {
  const tiled = runningWork(analysis, work).filter((w) => w.tiles > 1);
  if (tiled.length === 0) return null;
  const done = tiled.reduce((sum, w) => sum + Math.min(w.tilesDone, w.tiles), 0);
  const total = tiled.reduce((sum, w) => sum + w.tiles, 0);
  const whose = tiled.length === 1 ? 'Mosaicos de la imagen en curso' : `Mosaicos de las ${formatInt(tiled.length)} imágenes en curso`;
  return `${whose}: ${formatInt(done)} de ${formatInt(total)}`;
}

/** Seconds left until `at`, at least 1 (a retry that is due still reads "en 1 s" until its answer). */
function secondsUntil(at: number, now: number): number {
  return Math.max(1, Math.ceil((at - now) / 1000));
}

/** Why a call of the run waits and when it tries again, or null when none waits. */
export function retryWaitText(analysis: Pick<Analysis, 'images'>, work: Readonly<Record<string, ImageWork>> | undefined, now: number): string | null {
  let next: { at: number; status: number } | undefined;
  for (const w of runningWork(analysis, work)) {
    if (w.retry && (!next || w.retry.at < next.at)) next = w.retry;
  }
  if (!next) return null;
  const why = next.status === 429 ? 'El proveedor limitó los pedidos' : 'El proveedor está saturado';
  return `${why}: se reintenta en ${formatInt(secondsUntil(next.at, now))} s`;
}

/** The short line of a running image's card: its tiles, or that it waits to try again. */
export function cardWorkText(work: ImageWork | undefined): string | null {
  if (!work) return null;
  if (work.retry) return 'Esperando para reintentar';
  if (work.tiles > 1) return `${formatInt(Math.min(work.tilesDone, work.tiles))}/${formatInt(work.tiles)} mosaicos`;
  return null;
}

/** Whether the progress block shows: this analysis runs, or is paused, and has images. */
export function showsProgress(analysis: Pick<Analysis, 'status' | 'images'>, isRunning: boolean): boolean {
  return (isRunning || analysis.status === 'paused') && analysis.images.length > 0;
}

/** The right-hand note of the progress line, or null. */
export function progressNote(analysis: Pick<Analysis, 'status' | 'images'>, runner: RunnerState, isRunning: boolean): string | null {
  if (isRunning && runner.pauseRequested) return 'Pausando al terminar las imágenes en curso…';
  if (isRunning && runner.cancelRequested) return 'Cancelando…';
  if (analysis.status === 'paused' && !isRunning) {
    return `Pausado · ${pluralize(countImageStatuses(analysis).pending, 'imagen pendiente', 'imágenes pendientes')}`;
  }
  return null;
}

/** The time the run took: the stored duration plus, while running, the time since it was seen starting. */
export function elapsedMs(durationMs: number | undefined, runningSince: number | null, now: number): number {
  return (durationMs ?? 0) + (runningSince === null ? 0 : Math.max(0, now - runningSince));
}

export interface StopBanner {
  icon: IconName;
  message: string;
  action: 'raiseCap' | 'reviewKey' | null;
}

const KEY_CODES = new Set(['INVALID_KEY', 'NO_KEY', 'MODEL_NOT_FOUND']);

/** Why this analysis's last run stopped, while the runner still names it and is idle. */
export function stopBanner(runner: RunnerState, analysisId: string): StopBanner | null {
  if (runner.analysisId !== analysisId || runner.active || !runner.error) return null;
  const { code, message } = runner.error;
  return {
    icon: code === 'OFFLINE' ? 'wifiOff' : 'error',
    message,
    action: code === 'COST_CAP' ? 'raiseCap' : KEY_CODES.has(code) ? 'reviewKey' : null,
  };
}

/** The counts of the finish line: live detections of done images, done and error images. */
export function finishCounts(analysis: Pick<Analysis, 'images'>): { cells: number; done: number; errors: number } {
  let cells = 0;
  let done = 0;
  let errors = 0;
  for (const image of analysis.images) {
    if (image.status === 'done') {
      done += 1;
      cells += liveDetections(image).length;
    } else if (image.status === 'error') errors += 1;
  }
  return { cells, done, errors };
}

/** The images of an analysis that failed: how many, and the reason of the first in batch order. */
export interface ImageFailures {
  count: number;
  firstReason: string | undefined;
  /** No image came out done: every image that ran failed. */
  all: boolean;
}

export function imageFailures(analysis: Pick<Analysis, 'images'>): ImageFailures {
  let count = 0;
  let done = 0;
  let firstReason: string | undefined;
  for (const image of analysis.images) {
    if (image.status === 'done') done += 1;
    else if (image.status === 'error') {
      count += 1;
      const reason = image.error?.trim();
      if (firstReason === undefined && reason) firstReason = reason;
    }
  }
  return { count, firstReason, all: count > 0 && done === 0 };
}

/** "Con error" in the danger colour for a finished analysis in which every image failed. */
export const allFailedStatus: StatusText = { text: 'Con error', color: 'danger' };

/** "Con avisos" in the warning colour for a finished analysis whose detection left something out. */
export const withIssuesStatus: StatusText = { text: ISSUES_STATUS, color: 'warn' };

/**
 * The status an analysis is shown with: its own, except a finished one in
 * which every image failed, or whose detection left something out of an image.
 */
export function shownStatus(analysis: Pick<Analysis, 'status' | 'images'>): StatusText {
  if (analysis.status === 'done' && imageFailures(analysis).all) return allFailedStatus;
  if (analysis.status === 'done' && imagesWithIssues(analysis.images).count > 0) return withIssuesStatus;
  return analysisStatusTexts[analysis.status];
}

/** The line that names the first failure: "Primer error: {reason}". */
export function firstErrorText(failures: ImageFailures): string | null {
  return failures.firstReason ? `Primer error: ${failures.firstReason}` : null;
}

/**
 * The finish banner's kind: "info" when nothing failed and nothing was left
 * out, "warn" when some images failed or left detections out, "danger" when
 * every image failed; and its bold lead.
 */
export function finishBanner(analysis: Pick<Analysis, 'images'>): { kind: 'info' | 'warn' | 'danger'; icon: IconName; lead: string } {
  const failures = imageFailures(analysis);
  if (failures.all) return { kind: 'danger', icon: 'error', lead: 'Ninguna imagen se pudo analizar:' };
  if (failures.count > 0 || imagesWithIssues(analysis.images).count > 0) return { kind: 'warn', icon: 'warning', lead: 'Análisis terminado:' };
  return { kind: 'info', icon: 'check', lead: 'Análisis terminado:' };
}

export function cancelBody(doneImages: number): string {
  return `Se detiene después de las imágenes en curso. Los resultados ya obtenidos (${pluralize(doneImages, 'imagen', 'imágenes')}) se conservan; las pendientes no se analizan.`;
}

/** The toast after an import with failures: the count and the first failure. */
export function importFailureText(errors: readonly string[]): string {
  return `${importFailureLead(errors.length, 'imagen', 'imágenes')}: ${errors[0]}${errors.length > 1 ? '…' : ''}`;
}

/** The running analysis while a run is active, else the newest by creation, else none. */
export function defaultAnalysisId(
  analyses: readonly Pick<Analysis, 'id' | 'createdAt'>[],
  runner: Pick<RunnerState, 'active' | 'analysisId'>,
): string | null {
  if (runner.active && runner.analysisId && analyses.some((a) => a.id === runner.analysisId)) return runner.analysisId;
  let newest: Pick<Analysis, 'id' | 'createdAt'> | null = null;
  for (const a of analyses) if (!newest || a.createdAt > newest.createdAt) newest = a;
  return newest?.id ?? null;
}
