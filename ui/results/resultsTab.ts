// What the results tab shows besides the charts: which analyses it offers
// and in what order, the picker's detail line, the banner of an unfinished
// run, the per-image table's sorting and window, the audit log's filter and
// pages, the run trace with its cost line, and the per-well and
// counting-chamber rows.

import { auditActionTexts } from '../detection/analysisRecords';
import type { Analysis, AuditEntry, Price } from '../project/types';
import { providerById } from '../providers/catalog';
import { analysisSpent, formatUsd, priceForModel, type PriceOverrides } from '../project/prices';
import { formatDateTime, formatDuration, formatInt, MISSING, meanOf, pluralize, sampleSdOf } from '../shell/format';
import { hasDoneImages, type AnalysisStats, type StatsRow } from '../project/metrics';
import { plateRowLetters, type WellAggregate } from './plate';

// ---- Analyses offered ---------------------------------------------------------

const startOf = (a: Pick<Analysis, 'startedAt' | 'createdAt'>): number => a.startedAt ?? a.createdAt;

/** Analyses with at least one done image, newest start (else creation) first. */
export function offeredAnalyses(analyses: readonly Analysis[]): Analysis[] {
  return analyses.filter(hasDoneImages).sort((a, b) => startOf(b) - startOf(a));
}

/** The offered analysis with `id`, else the first offered; none when nothing is offered. */
export function resolveSelection(offered: readonly Analysis[], id: string | null | undefined): Analysis | undefined {
  return offered.find((a) => a.id === id) ?? offered[0];
}

/** B: the chosen one when offered and not A, else the first offered other than A. */
export function resolveCompared(offered: readonly Analysis[], aId: string | undefined, bId: string | null | undefined): Analysis | undefined {
  const chosen = offered.find((a) => a.id === bId);
  if (chosen && chosen.id !== aId) return chosen;
  return offered.find((a) => a.id !== aId);
}

/** "05 mar 14:20 · 12 imágenes · gemini-3.8-flash". */
export function pickerDetail(analysis: Analysis): string {
  const done = analysis.images.filter((i) => i.status === 'done').length;
  const parts = [formatDateTime(startOf(analysis)), pluralize(done, 'imagen', 'imágenes')];
  if (analysis.model) parts.push(analysis.model);
  return parts.join(' · ');
}

/** The warning of a paused or cancelled run with images left; none otherwise. */
export function unfinishedBannerText(status: Analysis['status'], pendingCount: number): string | null {
  if ((status !== 'paused' && status !== 'cancelled') || pendingCount <= 0) return null;
  const word = status === 'paused' ? 'pausado' : 'cancelado';
  const left = pendingCount === 1 ? `${formatInt(1)} imagen quedó` : `${formatInt(pendingCount)} imágenes quedaron`;
  return `Análisis ${word}: ${left} sin analizar y no se cuentan acá.`;
}

/** Columns of the KPI grid: the two fixed cards and one per label, at most six. */
export function kpiColumns(labelCount: number): number {
  return Math.min(6, 2 + labelCount);
}

/** Below this many rows the per-image chart is drawn; from it on, the histogram. */
export const STACKED_CHART_MAX_ROWS = 15;

// ---- Per-image table sorting --------------------------------------------------

/** The image-name column's key; other keys are label ids and "total". */
export const NAME_COLUMN = 'name';
export const TOTAL_COLUMN = 'total';

export type SortState = { key: string; dir: 'asc' | 'desc' } | null;

/**
 * A header click: a new column sorts ascending for names and descending for
 * counts; an ascending column turns descending; a descending one goes back
 * to the statistics' row order.
 */
export function nextSort(state: SortState, key: string): SortState {
  if (!state || state.key !== key) return { key, dir: key === NAME_COLUMN ? 'asc' : 'desc' };
  if (state.dir === 'asc') return { key, dir: 'desc' };
  return null;
}

const nameCollator = new Intl.Collator('es', { numeric: true, sensitivity: 'base' });

/** The rows in the order of a sort state (a stable sort; none keeps the given order). */
export function sortRows(rows: readonly StatsRow[], state: SortState): StatsRow[] {
  if (!state) return [...rows];
  const sign = state.dir === 'asc' ? 1 : -1;
  const value = (row: StatsRow): number => (state.key === TOTAL_COLUMN ? row.total : (row.counts[state.key] ?? 0));
  const compare =
    state.key === NAME_COLUMN
      ? (a: StatsRow, b: StatsRow) => nameCollator.compare(a.image.name, b.image.name)
      : (a: StatsRow, b: StatsRow) => value(a) - value(b);
  return rows
    .map((row, index) => ({ row, index }))
    .sort((x, y) => sign * compare(x.row, y.row) || x.index - y.index)
    .map((x) => x.row);
}

// ---- Per-image table window -----------------------------------------------------

/** Height of a body row of the per-image table, fixed by its style sheet when the table is windowed. */
export const TABLE_ROW_HEIGHT = 33;
/** Height of the table's scrolling box. */
export const TABLE_VIEW_HEIGHT = 440;
/** From this many rows on, only the rows in and near the view are drawn. */
export const TABLE_WINDOW_FROM = 80;
const TABLE_OVERSCAN = 12;

export interface TableWindow {
  /** First row drawn. */
  first: number;
  /** One past the last row drawn. */
  last: number;
  /** Heights of the empty rows standing for the rows not drawn above and below. */
  before: number;
  after: number;
}

/**
 * The rows of the per-image table to draw at a scroll offset: every row of a
 * short table; of a long one, the rows in view and a margin either side, so
 * a table of thousands of images costs the page no more than a few dozen rows.
 */
export function tableWindow(rowCount: number, scrollTop: number): TableWindow {
  if (rowCount < TABLE_WINDOW_FROM) return { first: 0, last: rowCount, before: 0, after: 0 };
  const top = Math.max(0, Math.floor(scrollTop / TABLE_ROW_HEIGHT));
  const first = Math.min(Math.max(0, top - TABLE_OVERSCAN), Math.max(0, rowCount - 1));
  const last = Math.min(rowCount, top + Math.ceil(TABLE_VIEW_HEIGHT / TABLE_ROW_HEIGHT) + TABLE_OVERSCAN);
  return { first, last, before: first * TABLE_ROW_HEIGHT, after: (rowCount - last) * TABLE_ROW_HEIGHT };
}

// ---- Audit log ------------------------------------------------------------------

export const auditPageSize = 200;

/** The text of an audit action, or its key when it has none. */
export function auditActionText(action: string): string {
  return Object.hasOwn(auditActionTexts, action) ? auditActionTexts[action as keyof typeof auditActionTexts] : action;
}

export interface AuditView {
  /** Actions that occur, in order of first occurrence. */
  actions: string[];
  /** The entries to show, newest first. */
  shown: AuditEntry[];
  /** Entries of the filter beyond the limit. */
  remaining: number;
}

/** Newest first, filtered by action ("" for all), at most `limit` entries. */
export function auditView(audit: readonly AuditEntry[] | undefined, filter: string, limit: number): AuditView {
  const entries = audit ?? [];
  const actions: string[] = [];
  const seen = new Set<string>();
  for (const e of entries) {
    if (!seen.has(e.action)) {
      seen.add(e.action);
      actions.push(e.action);
    }
  }
  const matching: AuditEntry[] = [];
  for (let i = entries.length - 1; i >= 0; i--) if (!filter || entries[i].action === filter) matching.push(entries[i]);
  return { actions, shown: matching.slice(0, limit), remaining: Math.max(0, matching.length - limit) };
}

/** The button under a cut audit log: "Ver 200 más", or fewer when fewer are left. */
export function moreEntriesText(remaining: number): string {
  return `Ver ${formatInt(Math.min(auditPageSize, remaining))} más`;
}

/** "Bloqueado por ana@lab.ar el 05 mar 14:20". */
export function lockedText(locked: { at: number; by: string }): string {
  return `Bloqueado por ${locked.by} el ${formatDateTime(locked.at)}`;
}

// ---- Trace ----------------------------------------------------------------------

/**
 * The cost line: what the analysis spent as its spending cap counts it (the
 * amount its runs recorded call by call, else its usage at its own price,
 * else at the model's current one with the user's prices); cost per done
 * image, the cap, and whether the price is today's rather than the run's.
 */
export function traceCostText(analysis: Analysis, doneCount: number, prices: PriceOverrides | undefined): string {
  const own: Price | undefined = analysis.price;
  const usage = analysis.usage ?? { calls: 0, inputTokens: 0, outputTokens: 0 };
  const cost = analysisSpent({ ...analysis, usage }, priceForModel(analysis.model, prices));
  if (cost === undefined) return 'Precio desconocido · cargalo en Configuración';
  let text = formatUsd(cost);
  if (doneCount > 0) text += ` · ${formatUsd(cost / doneCount)} por imagen`;
  if (analysis.costCapUsd !== undefined) text += ` · tope ${formatUsd(analysis.costCapUsd)}`;
  if (!own && !hasRecordedSpent(analysis)) text += ' · precio actual del modelo';
  return text;
}

/** Whether the analysis's runs recorded what they spent call by call. */
function hasRecordedSpent(analysis: Pick<Analysis, 'spentUsd'>): boolean {
  return typeof analysis.spentUsd === 'number' && Number.isFinite(analysis.spentUsd) && analysis.spentUsd >= 0;
}

export type TraceRow = [caption: string, value: string];

/** The rows before the run settings: provider, model, prompt version, examples. */
export function traceHeadRows(stats: Pick<AnalysisStats, 'trace'>): TraceRow[] {
  const { trace } = stats;
  return [
    ['Proveedor', (trace.provider && providerById(trace.provider)?.name) || MISSING],
    ['Modelo', trace.model || MISSING],
    ['Versión del prompt', trace.promptVersionName || MISSING],
    ['Ejemplos de entrenamiento', trace.exampleCount !== undefined ? formatInt(trace.exampleCount) : MISSING],
  ];
}

/** The rows after the run settings: date, duration, state, calls, tokens and cost. */
export function traceTailRows(stats: AnalysisStats, prices: PriceOverrides | undefined): TraceRow[] {
  const { trace, analysis } = stats;
  return [
    ['Fecha', trace.startedAt !== undefined ? formatDateTime(trace.startedAt) : MISSING],
    ['Duración', formatDuration(trace.durationMs ?? 0)],
    ['Estado', analysis.locked ? lockedText(analysis.locked) : 'Abierto (admite correcciones)'],
    ['Llamadas al modelo', formatInt(trace.usage?.calls ?? 0)],
    ['Tokens de entrada', formatInt(trace.usage?.inputTokens ?? 0)],
    ['Tokens de salida', formatInt(trace.usage?.outputTokens ?? 0)],
    ['Costo', traceCostText(analysis, stats.doneCount, prices)],
  ];
}

// ---- Wells and counting chamber -----------------------------------------------

/** Wells that hold images, by row letter and then column. */
export function sortedWells(aggregates: ReadonlyMap<string, WellAggregate>): WellAggregate[] {
  const key = (well: string) => plateRowLetters.indexOf(well[0]) * 100 + Number(well.slice(1));
  return [...aggregates.values()].filter((a) => a.images.length > 0).sort((a, b) => key(a.well) - key(b.well));
}

/** The "Imágenes" cell of a well: done images, and " / all" when not every image is done. */
export function wellImagesText(agg: WellAggregate): string {
  return agg.done === agg.images.length ? formatInt(agg.done) : `${formatInt(agg.done)} / ${formatInt(agg.images.length)}`;
}

/** Mean and sample SD over the finite values only. */
export function finiteSummary(values: readonly number[]): { mean: number; sd: number } {
  const finite = values.filter((v) => Number.isFinite(v));
  return { mean: meanOf(finite), sd: sampleSdOf(finite) };
}
