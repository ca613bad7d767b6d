// Multi-well plates: wells read from file names, the plate format proposed
// for a batch, counts gathered per well, and the metric a plate map is
// coloured by. Well ids are canonical: the row letter and the column padded
// to two digits (A01, P24).

import { appendAudit, liveDetections, recordsHost, updateAnalysis } from '../detection/analysisRecords';
import type { Analysis, AnalysisImage, Label } from '../project/types';
import { MISSING, formatInt, formatPercent, pluralize } from '../shell/format';

export type PlateFormat = 96 | 384;

export const plateFormats: Record<PlateFormat, { rows: number; cols: number }> = {
  96: { rows: 8, cols: 12 },
  384: { rows: 16, cols: 24 },
};

export const PLATE_FORMAT_LIST: readonly PlateFormat[] = [96, 384];

export const plateRowLetters = 'ABCDEFGHIJKLMNOP';

const MAX_ROWS = 16;
const MAX_COLS = 24;

export interface WellPosition {
  /** 0 = A. */
  row: number;
  /** From 1. */
  col: number;
}

export type PlateMetric = { kind: 'total' } | { kind: 'count'; labelId: string } | { kind: 'pct'; labelId: string };

export interface WellAggregate {
  well: string;
  /** The analysis's images with this well, in analysis order. */
  images: AnalysisImage[];
  done: number;
  errors: number;
  /** Live detections of the done images. */
  total: number;
  /** Label id → count over the same detections. */
  byLabel: Record<string, number>;
}

export function wellName(row: number, col: number): string {
  return `${plateRowLetters[row]}${String(col).padStart(2, '0')}`;
}

function validPosition(row: number, col: number): boolean {
  return Number.isInteger(row) && Number.isInteger(col) && row >= 0 && row < MAX_ROWS && col >= 1 && col <= MAX_COLS;
}

/** One letter A–P and one or two digits (column 1–24), after trimming and upper-casing. */
export function parseWell(text: string): WellPosition | null {
  const m = /^([A-P])(\d{1,2})$/.exec(text.trim().toUpperCase());
  if (!m) return null;
  const row = plateRowLetters.indexOf(m[1]);
  const col = Number(m[2]);
  return validPosition(row, col) ? { row, col } : null;
}

/** What the user typed as a well ("b-7", "c 12", "A001") as a canonical id, or null. */
export function normalizeWellInput(text: string): string | null {
  const m = /^\s*([A-Pa-p])\s*[-_ ]?\s*0*(\d{1,2})\s*$/.exec(text);
  if (!m) return null;
  const pos = parseWell(`${m[1]}${m[2]}`);
  return pos ? wellName(pos.row, pos.col) : null;
}

/** The name without its last "." and what follows it. */
function withoutLastExtension(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot < 0 ? name : name.slice(0, dot);
}

type WellPattern = { re: RegExp; row: (m: RegExpExecArray) => number; col: (m: RegExpExecArray) => number };

const letterRow = (m: RegExpExecArray) => plateRowLetters.indexOf(m[1].toUpperCase());
const secondNumber = (m: RegExpExecArray) => Number(m[2]);

// Tried in order; the first that matches decides, even when its well is off
// every plate (r00c05 is no well, not a chance for a later pattern).
const WELL_PATTERNS: readonly WellPattern[] = [
  // r02c05, r02c05f03: row and column numbers, the row counted from 1.
  { re: /(?:^|[^A-Za-z0-9])[rR](\d{1,2})[cC](\d{1,2})(?!\d)/, row: (m) => Number(m[1]) - 1, col: secondNumber },
  // Well C3, well_c-03.
  { re: /well\s*[_-]?\s*([a-p])\s*[_-]?\s*0*(\d{1,2})(?!\d)/i, row: letterRow, col: secondNumber },
  // C-3, C - 03.
  { re: /(?:^|[^A-Za-z0-9])([A-P])\s*-\s*0*(\d{1,2})(?!\d)/, row: letterRow, col: secondNumber },
  // C03 or B7 as a token of its own.
  { re: /(?:^|[^A-Za-z0-9])([A-P])0*(\d{1,2})(?![A-Za-z0-9])/, row: letterRow, col: secondNumber },
];

/** The well a file name carries, or null. */
export function wellFromFileName(name: string): string | null {
  const stem = withoutLastExtension(name);
  for (const pattern of WELL_PATTERNS) {
    const m = pattern.re.exec(stem);
    if (!m) continue;
    const row = pattern.row(m);
    const col = pattern.col(m);
    return validPosition(row, col) ? wellName(row, col) : null;
  }
  return null;
}

/** 384 when any well lies below row H or beyond column 12, else 96. */
export function guessPlateFormat(wells: readonly string[]): PlateFormat {
  for (const well of wells) {
    const pos = parseWell(well);
    if (pos && (pos.row >= 8 || pos.col > 12)) return 384;
  }
  return 96;
}

export function wellFitsPlate(well: string, format: PlateFormat): boolean {
  const pos = parseWell(well);
  if (!pos) return false;
  const size = plateFormats[format];
  return pos.row < size.rows && pos.col <= size.cols;
}

/**
 * Fills the well of every image that has none from its file name, and
 * proposes a plate when at least half of the images have a well.
 */
export function guessPlateLayout<T extends Pick<AnalysisImage, 'name' | 'well'>>(
  images: readonly T[],
): { images: T[]; format: PlateFormat | null } {
  const filled = images.map((image) => {
    if (image.well) return image;
    const well = wellFromFileName(image.name);
    return well ? { ...image, well } : image;
  });
  const wells = filled.map((i) => i.well).filter((w): w is string => !!w);
  const format = filled.length > 0 && wells.length * 2 >= filled.length ? guessPlateFormat(wells) : null;
  return { images: filled, format };
}

/**
 * The analysis after an import: wells filled from file names, and the
 * proposed plate stored only when the analysis has none yet.
 */
export function withGuessedPlate(analysis: Analysis): Analysis {
  const { images, format } = guessPlateLayout(analysis.images);
  const changed = images.some((image, i) => image !== analysis.images[i]);
  const plate = analysis.plate ?? (format !== null ? { format } : undefined);
  if (!changed && plate === analysis.plate) return analysis;
  return plate ? { ...analysis, images, plate } : { ...analysis, images };
}

/**
 * Per-well image lists and statuses of the images that have a well; each
 * analysed image's cells are added by `addCells`.
 */
function aggregateBy(
  images: readonly AnalysisImage[],
  addCells: (agg: WellAggregate, image: AnalysisImage) => void,
): Map<string, WellAggregate> {
  const wells = new Map<string, WellAggregate>();
  for (const image of images) {
    if (!image.well) continue;
    let agg = wells.get(image.well);
    if (!agg) {
      agg = { well: image.well, images: [], done: 0, errors: 0, total: 0, byLabel: {} };
      wells.set(image.well, agg);
    }
    agg.images.push(image);
    if (image.status === 'error') agg.errors += 1;
    if (image.status !== 'done') continue;
    agg.done += 1;
    addCells(agg, image);
  }
  return wells;
}

/** Per-well counts of the images that have a well. */
export function aggregateWells(images: readonly AnalysisImage[]): Map<string, WellAggregate> {
  return aggregateBy(images, (agg, image) => {
    for (const d of liveDetections(image)) {
      agg.total += 1;
      agg.byLabel[d.labelId] = (agg.byLabel[d.labelId] ?? 0) + 1;
    }
  });
}

/**
 * The same per-well counts from the statistics' rows, which have counted
 * every image's live cells already: no cell is walked again. Cells whose
 * label is not on the statistics' list are counted under that list's
 * "Sin etiqueta", as the rows count them.
 */
export function aggregateWellsOfRows(
  images: readonly AnalysisImage[],
  rows: readonly { image: AnalysisImage; counts: Record<string, number>; total: number }[],
): Map<string, WellAggregate> {
  const rowOf = new Map(rows.map((row) => [row.image, row]));
  return aggregateBy(images, (agg, image) => {
    const row = rowOf.get(image);
    if (!row) return;
    agg.total += row.total;
    for (const id in row.counts) {
      const n = row.counts[id];
      if (n > 0) agg.byLabel[id] = (agg.byLabel[id] ?? 0) + n;
    }
  });
}

/** The metric of one well; null without images analysed (or, for a share, without cells). */
export function wellMetricValue(agg: WellAggregate | undefined, metric: PlateMetric): number | null {
  if (!agg || agg.done === 0) return null;
  if (metric.kind === 'total') return agg.total;
  const count = agg.byLabel[metric.labelId] ?? 0;
  if (metric.kind === 'count') return count;
  return agg.total === 0 ? null : count / agg.total;
}

function labelName(labels: readonly Label[], id: string): string {
  return labels.find((l) => l.id === id)?.name ?? '?';
}

export function plateMetricLabel(metric: PlateMetric, labels: readonly Label[]): string {
  if (metric.kind === 'total') return 'Total de células';
  const name = labelName(labels, metric.labelId);
  return metric.kind === 'count' ? `Células «${name}»` : `% «${name}»`;
}

export const ACCENT_COLOR = 'var(--accent)';

export function plateMetricColor(metric: PlateMetric, labels: readonly Label[]): string {
  if (metric.kind === 'total') return ACCENT_COLOR;
  return labels.find((l) => l.id === metric.labelId)?.color ?? ACCENT_COLOR;
}

export function formatMetricValue(metric: PlateMetric, value: number | null): string {
  if (value === null || !Number.isFinite(value)) return MISSING;
  return metric.kind === 'pct' ? formatPercent(value) : formatInt(value);
}

/** The short number written inside a large well cell. */
export function cellValueText(metric: PlateMetric, value: number): string {
  const shown = metric.kind === 'pct' ? Math.round(value * 100) : Math.round(value);
  return shown > 999 ? '999+' : String(shown);
}

/** The smallest and largest value among the wells that have one; null when none has. */
export function metricRange(values: Iterable<number | null>): { min: number; max: number } | null {
  let min = Infinity;
  let max = -Infinity;
  for (const v of values) {
    if (v === null) continue;
    if (v < min) min = v;
    if (v > max) max = v;
  }
  return min <= max ? { min, max } : null;
}

/** The lines of a well's tooltip. */
export function wellTooltipLines(
  well: string,
  agg: WellAggregate | undefined,
  metric: PlateMetric,
  labels: readonly Label[],
): string[] {
  if (!agg || agg.images.length === 0) return [`${well} · sin imágenes`];
  const lines = [
    `${well} · ${pluralize(agg.images.length, 'imagen', 'imágenes')}`,
    `${plateMetricLabel(metric, labels)}: ${formatMetricValue(metric, wellMetricValue(agg, metric))}`,
  ];
  if (agg.done > 0) {
    lines.push(`Total: ${pluralize(agg.total, 'célula', 'células')}`);
    for (const label of labels) {
      const n = agg.byLabel[label.id] ?? 0;
      if (n > 0) lines.push(`${label.name}: ${formatInt(n)}`);
    }
  } else {
    lines.push('Sin analizar');
  }
  if (agg.errors > 0) lines.push(pluralize(agg.errors, 'imagen con error', 'imágenes con error'));
  return lines;
}

/** Records one well change of an image in the analysis audit ("—" for no well). */
export function auditWellChange(analysisId: string, imageId: string, oldWell: string | undefined, newWell: string | undefined): void {
  appendAudit(analysisId, [{ action: 'well', imageId, from: oldWell || '—', to: newWell || '—' }]);
}

/**
 * Sets (or, with none, removes) an image's well and records the change.
 * Nothing happens on a locked or missing analysis, or when the well stays
 * the same.
 */
export function setImageWell(analysisId: string, imageId: string, well: string | undefined): void {
  const analysis = recordsHost()
    .project()
    ?.analyses.find((a) => a.id === analysisId);
  const image = analysis?.images.find((i) => i.id === imageId);
  if (!analysis || analysis.locked || !image) return;
  const old = image.well || undefined;
  if (old === (well || undefined)) return;
  updateAnalysis(analysisId, (a) => ({
    ...a,
    images: a.images.map((i) => {
      if (i.id !== imageId) return i;
      const next = { ...i };
      if (well) next.well = well;
      else delete next.well;
      return next;
    }),
  }));
  auditWellChange(analysisId, imageId, old, well);
}

/** Sets the plate format of an analysis (not on a locked one). */
export function setPlateFormat(analysisId: string, format: PlateFormat): void {
  updateAnalysis(analysisId, (a) => (a.locked || a.plate?.format === format ? a : { ...a, plate: { format } }));
}

/** Why a typed well can't be assigned on this plate, or the canonical well. */
export function checkWellInput(text: string, format: PlateFormat): { well: string } | { error: string } {
  const well = normalizeWellInput(text);
  if (!well) return { error: 'Pocillo inválido' };
  if (!wellFitsPlate(well, format)) return { error: misfitWellText(well, format) };
  return { well };
}

export function misfitWellText(well: string, format: PlateFormat): string {
  return `${well} no existe en una placa de ${format}`;
}
