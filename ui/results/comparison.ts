// The logic behind the comparison views of the results tab: the group
// comparison (metric keys, the choices that follow the data, warnings about
// weak designs, the test in words, the bar chart's geometry), the AI accuracy
// against manual reference counts (random picks, the scatter's axis, the
// confusion matrix) and the A/B comparison of two analyses (costs and the
// trace rows that mark what changed).

import { effectivePixelSize } from '../images/calibration';
import type { Analysis, AnalysisImage, DetectionMode, Label, Project } from '../project/types';
import { providerById } from '../providers/catalog';
import { analysisPrice, analysisSpent, formatUsd, type PriceOverrides } from '../project/prices';
import { MISSING, formatDateTime, formatDecimal, formatDuration, formatInt } from '../shell/format';
import {
  distinctValues,
  findReplicateField,
  groupSummaries,
  groupTests,
  guessControlIndex,
  metaFieldsOf,
  metaValue,
  metricLabel,
  type GroupControl,
  type GroupMetric,
  type GroupSummary,
  type GroupTest,
  type GroupUnitKind,
  type GroupingResult,
} from './grouping';
import { NO_LABEL_ID, niceStep, type AnalysisComparisonData, type AnalysisStats } from '../project/metrics';
import { formatP } from './statistics';
import { signedText } from './charts';

// ---------------------------------------------------------------------------
// Number formats

const LOCALE = 'es-AR';
const STAT_WHOLE = new Intl.NumberFormat(LOCALE, { maximumFractionDigits: 0 });
const STAT_ONE = new Intl.NumberFormat(LOCALE, { minimumFractionDigits: 1, maximumFractionDigits: 1 });
const STAT_SMALL = new Intl.NumberFormat(LOCALE, { minimumFractionDigits: 1, maximumFractionDigits: 2 });
const TWO = new Intl.NumberFormat(LOCALE, { minimumFractionDigits: 2, maximumFractionDigits: 2 });

/** No decimals from 100 up, exactly one from 10 up, one or two below 10; "–" when not finite. */
export function formatStat(n: number): string {
  if (!Number.isFinite(n)) return MISSING;
  const size = Math.abs(n);
  if (size >= 100) return STAT_WHOLE.format(n);
  if (size >= 10) return STAT_ONE.format(n);
  return STAT_SMALL.format(n);
}

/** Exactly two decimals; "–" when not finite. */
export function formatTwoDecimals(n: number): string {
  if (!Number.isFinite(n)) return MISSING;
  return TWO.format(n);
}

/** "+" before positive values, "−" (U+2212) before negative ones, nothing before 0; "–" when not finite. */
export function formatSigned(value: number, format: (n: number) => string = formatInt): string {
  return signedText(value, format);
}

/** A fraction as a signed percentage with one decimal ("+12,5 %", "−25,0 %"); "–" when not finite. */
export function formatSignedPercent(fraction: number): string {
  if (!Number.isFinite(fraction)) return MISSING;
  return `${formatSigned(fraction * 100, formatDecimal)} %`;
}

/** The adjusted p as `formatP` writes it, without its leading "p " ("= 0,034", "< 0,001"). */
export function pairPText(p: number): string {
  return formatP(p).replace(/^p /, '');
}

// ---------------------------------------------------------------------------
// Group comparison

/** "total", "label:<id>", "pct:<id>", "density:" (all cells) or "density:<id>". */
export function parseMetricKey(key: string): GroupMetric | null {
  if (key === 'total') return { kind: 'total' };
  const colon = key.indexOf(':');
  if (colon < 0) return null;
  const kind = key.slice(0, colon);
  const labelId = key.slice(colon + 1);
  if (kind === 'density') return labelId ? { kind: 'density', labelId } : { kind: 'density' };
  if ((kind === 'label' || kind === 'pct') && labelId) return { kind, labelId };
  return null;
}

export function metricKeyOf(metric: GroupMetric): string {
  if (metric.kind === 'total') return 'total';
  return `${metric.kind}:${metric.labelId ?? ''}`;
}

export interface MetricOption {
  key: string;
  caption: string;
}

/** The metric selector's entries; densities only when some image is calibrated. */
export function metricOptions(labels: readonly Label[], calibrated: boolean): MetricOption[] {
  const options: MetricOption[] = [{ key: 'total', caption: 'Total de células' }];
  for (const l of labels) options.push({ key: `label:${l.id}`, caption: `Células «${l.name}»` });
  for (const l of labels) options.push({ key: `pct:${l.id}`, caption: `% «${l.name}»` });
  if (calibrated) {
    options.push({ key: 'density:', caption: 'Densidad (cél/mm²)' });
    for (const l of labels) options.push({ key: `density:${l.id}`, caption: `Densidad «${l.name}»` });
  }
  return options;
}

/** What the user picked in the section; none of it is stored. */
export interface GroupViewChoice {
  field: string | null;
  crossField: string | null;
  metricKey: string;
  unit: GroupUnitKind;
  /** The chosen reference group's key, or none. */
  reference: string | null;
  /** "Todos contra todos" (only offered with three groups or more). */
  allPairs: boolean;
  errorBars: 'sd' | 'sem';
}

export const INITIAL_GROUP_CHOICE: GroupViewChoice = Object.freeze({
  field: null,
  crossField: null,
  metricKey: 'total',
  unit: 'image',
  reference: null,
  allPairs: false,
  errorBars: 'sd',
}) as GroupViewChoice;

/** Everything the section shows, resolved from the statistics, the project and the user's choice. */
export interface GroupView {
  /** Fields with at least one value among the done images. */
  fields: string[];
  field: string | null;
  /** The replicate field of all fields, usable or not. */
  repField: string | null;
  repUsable: boolean;
  calibrated: boolean;
  labels: Label[];
  metric: GroupMetric;
  metricKey: string;
  unit: GroupUnitKind;
  grouping: GroupingResult;
  control: GroupControl;
  test: GroupTest;
  crossField: string | null;
}

export function resolveGroupView(
  stats: Pick<AnalysisStats, 'rows' | 'labels'>,
  project: Pick<Project, 'metaFields' | 'pixelSizeUm'>,
  choice: GroupViewChoice,
): GroupView {
  const images = stats.rows.map((r) => r.image);
  const all = metaFieldsOf(project);
  const fields = all.filter((f) => images.some((image) => metaValue(image, f) !== ''));
  const replicate = findReplicateField(all);
  const repUsable = replicate !== null && distinctValues(images, replicate).length >= 2;
  const calibrated = images.some((image) => effectivePixelSize(image, project) !== undefined);
  const labels = stats.labels.filter((l) => l.id !== NO_LABEL_ID);

  const field =
    choice.field !== null && fields.includes(choice.field)
      ? choice.field
      : (fields.find((f) => f !== replicate && distinctValues(images, f).length >= 2) ?? fields[0] ?? null);

  const offered = metricOptions(labels, calibrated).map((o) => o.key);
  const metricKey = offered.includes(choice.metricKey) ? choice.metricKey : 'total';
  const metric = parseMetricKey(metricKey) ?? { kind: 'total' };
  const unit: GroupUnitKind = choice.unit === 'replicate' && repUsable ? 'replicate' : 'image';

  const grouping: GroupingResult =
    field === null
      ? { groups: [], missing: null }
      : groupSummaries(stats, project, { field, metric, unit, repField: replicate });
  const keys = grouping.groups.map((g) => g.key);
  let control: GroupControl;
  if (choice.allPairs && keys.length >= 3) control = 'all';
  else if (choice.reference !== null && keys.includes(choice.reference)) control = keys.indexOf(choice.reference);
  else control = guessControlIndex(keys);

  const crossField = choice.crossField !== null && choice.crossField !== field && fields.includes(choice.crossField) ? choice.crossField : null;

  return {
    fields,
    field,
    repField: replicate,
    repUsable,
    calibrated,
    labels,
    metric,
    metricKey,
    unit,
    grouping,
    control,
    test: groupTests(grouping.groups, control),
    crossField,
  };
}

/** Whether the metric counts cells (whole numbers per image). */
export function isCountMetric(metric: GroupMetric): boolean {
  return metric.kind === 'total' || metric.kind === 'label';
}

/** "réplicas" or "imágenes". */
export function unitPlural(unit: GroupUnitKind): string {
  return unit === 'replicate' ? 'réplicas' : 'imágenes';
}

/** The section's detail: the metric's caption and the unit. */
export function groupDetail(view: Pick<GroupView, 'metric' | 'labels' | 'unit'>): string {
  return `${metricLabel(view.metric, view.labels)} · unidad: ${view.unit === 'replicate' ? 'réplica' : 'imagen'}`;
}

/** The warnings about the design, in the order they are shown. */
export function groupWarnings(view: Pick<GroupView, 'field' | 'grouping' | 'unit' | 'repUsable' | 'metric'>): string[] {
  const { groups, missing } = view.grouping;
  const field = view.field ?? '';
  const out: string[] = [];
  if (groups.length < 2) out.push(`Hace falta al menos dos valores distintos de «${field}» para comparar.`);
  if (groups.some((g) => g.n < 3)) {
    out.push(
      `Hay grupos con menos de 3 ${unitPlural(view.unit)}: las pruebas tienen muy poca potencia y el desvío es poco confiable.`,
    );
  }
  if (groups.length >= 2) {
    const sizes = groups.map((g) => g.n);
    const smallest = Math.min(...sizes.filter((n) => n > 0));
    if (Number.isFinite(smallest) && Math.max(...sizes) >= 1.5 * smallest) {
      out.push('Los grupos tienen tamaños muy distintos; Welch lo tolera, pero conviene equilibrar.');
    }
  }
  if (view.unit === 'image' && view.repUsable) {
    out.push(
      'Cada imagen se cuenta como un dato independiente, pero hay réplicas cargadas. Si varias fotos vienen del mismo pocillo o preparado, usá la unidad «Réplica» para no inflar la significancia (pseudorreplicación).',
    );
  }
  if (groups.some((g) => g.n >= 3 && g.n <= 7)) {
    out.push('Con pocos datos por grupo no se puede comprobar la normalidad; interpretá los p con cautela.');
  }
  if (missing) {
    // Only images that would have had a value count; "0 imágenes" would wrongly
    // say that nothing was left out.
    const images = missing.units.reduce((sum, u) => sum + u.images.length, 0);
    if (images > 0) out.push(
        images === 1
          ? `1 imagen sin «${field}» queda fuera de la comparación.`
          : `${formatInt(images)} imágenes sin «${field}» quedan fuera de la comparación.`,
      );
  }
  if (view.metric.kind === 'density') {
    const skipped = groups.reduce((sum, g) => sum + g.skipped, 0);
    if (skipped === 1) out.push('1 imagen sin calibrar no tiene densidad y queda fuera.');
    else if (skipped > 0) out.push(`${formatInt(skipped)} imágenes sin calibrar no tienen densidad y quedan fuera.`);
  }
  return out;
}

/** The test in words: a bold headline and a muted detail line. */
export interface TestWords {
  headline: string;
  detail?: string;
}

export function describeGroupTest(
  test: GroupTest,
  groups: readonly Pick<GroupSummary, 'key' | 'mean'>[],
  control: GroupControl,
  unit: GroupUnitKind,
  metricUnitText: string,
): TestWords {
  if (test.kind === 'none') {
    return { headline: `Para hacer una prueba hacen falta al menos 2 grupos con 2 o más ${unitPlural(unit)} cada uno.` };
  }
  if (test.kind === 't') {
    const [comparedIndex, referenceIndex] = control === 0 ? [1, 0] : [0, 1];
    const compared = groups[comparedIndex];
    const reference = groups[referenceIndex];
    const { p, diff, t, df, d } = test.welch;
    const headline =
      (p < 0.05
        ? `La diferencia entre ${compared.key} y ${reference.key} es significativa`
        : `No hay diferencia significativa entre ${compared.key} y ${reference.key}`) + ` (${formatP(p)})`;
    let detail = `${compared.key} − ${reference.key} = ${formatStat(diff)} ${metricUnitText}`;
    if (reference.mean !== 0 && Number.isFinite(reference.mean)) {
      detail += ` (${formatSigned((diff / Math.abs(reference.mean)) * 100, formatDecimal)} %)`;
    }
    detail += ` · t de Welch: t(${formatTwoDecimals(df)}) = ${formatTwoDecimals(t)} · d de Cohen = ${formatTwoDecimals(d)}`;
    return { headline, detail };
  }
  const { p, f, df1, df2, eta2 } = test.anova;
  return {
    headline:
      (p < 0.05 ? 'Hay diferencias significativas entre los grupos' : 'No hay diferencias significativas entre los grupos') +
      ` (${formatP(p)})`,
    detail: `ANOVA de un factor: F(${formatInt(df1)}, ${formatInt(df2)}) = ${formatTwoDecimals(f)} · η² = ${formatTwoDecimals(eta2)}`,
  };
}

/** "Control", or "ninguno…" cut to 13 characters and "…" when longer than 14. */
export function shortKey(key: string): string {
  return key.length > 14 ? `${key.slice(0, 13)}…` : key;
}

/** Width of one character of a group chart's 11 px labels, on the wide side. */
export const GROUP_KEY_CHAR_PX = 6.4;

/**
 * A group's key under its slot of `slotPx`: whole when it fits, else broken
 * at a blank into two lines, the second cut with "…" when it is still too
 * long; a key without a blank to break at is cut on one line.
 */
export function groupKeyLines(key: string, slotPx: number): string[] {
  const max = Math.max(6, Math.floor((slotPx - 6) / GROUP_KEY_CHAR_PX));
  const cut = (text: string) => (text.length > max ? `${text.slice(0, max - 1).trimEnd()}…` : text);
  if (key.length <= max) return [key];
  const space = key.lastIndexOf(' ', max);
  if (space <= 0) return [cut(key)];
  return [key.slice(0, space), cut(key.slice(space + 1).trimStart())];
}

export const GROUP_CHART = Object.freeze({ height: 240, left: 46, right: 12, top: 12, bottom: 42, minWidth: 280 });

export interface GroupChartAxis {
  step: number;
  top: number;
  ticks: number[];
}

/**
 * The value axis over every unit value and every mean plus its error. Cell
 * counts step by at least 1, and an axis with nothing above 0 runs to 1:
 * otherwise the tick labels would all read "0,0".
 */
export function groupChartAxis(
  groups: readonly Pick<GroupSummary, 'values' | 'mean' | 'sd' | 'sem'>[],
  bars: 'sd' | 'sem',
  counts = false,
): GroupChartAxis {
  let largest = 0;
  for (const g of groups) {
    for (const v of g.values) if (Number.isFinite(v)) largest = Math.max(largest, v);
    if (Number.isFinite(g.mean)) {
      const error = bars === 'sd' ? g.sd : g.sem;
      largest = Math.max(largest, g.mean + (Number.isFinite(error) ? error : 0));
    }
  }
  if (!(largest > 1e-9)) largest = 1;
  const step = counts ? Math.max(1, niceStep(largest, 4)) : niceStep(largest, 4);
  const top = Math.ceil(largest / step - 1e-9) * step;
  const ticks: number[] = [];
  for (let i = 0; i * step <= top * (1 + 1e-12); i++) ticks.push(i * step);
  return { step, top, ticks };
}

/** Sideways shift of the i-th point of a group: fixed and repeatable. */
export function pointJitter(i: number, barWidth: number): number {
  return (((i * 7919) % 13) / 12 - 0.5) * barWidth * 0.7;
}

// ---------------------------------------------------------------------------
// AI accuracy

/** IoU thresholds offered. */
export const IOU_CHOICES: readonly number[] = Object.freeze([0.1, 0.3, 0.5]);

/** "0,3". */
export function formatIou(iou: number): string {
  return String(iou).replace('.', ',');
}

/** Done images without a complete reference count: the ones a new validation can pick. */
export function referenceCandidates(analysis: Pick<Analysis, 'images'>): AnalysisImage[] {
  return analysis.images.filter((image) => image.status === 'done' && image.reference?.complete !== true);
}

/** The first k of a uniform (Fisher–Yates) shuffle of the items. */
export function pickAtRandom<T>(items: readonly T[], k: number, random: () => number = Math.random): T[] {
  const copy = [...items];
  for (let i = copy.length - 1; i > 0; i--) {
    const j = Math.floor(random() * (i + 1));
    [copy[i], copy[j]] = [copy[j], copy[i]];
  }
  return copy.slice(0, Math.max(0, k));
}

/** The smallest of 1, 2, 5 and 10 times a power of ten that is not below x. */
export function niceTick(x: number): number {
  if (!(x > 0) || !Number.isFinite(x)) return 1;
  const magnitude = 10 ** Math.floor(Math.log10(x));
  for (const m of [1, 2, 5, 10]) if (m * magnitude >= x * (1 - 1e-12)) return m * magnitude;
  return 10 * magnitude;
}

export const SCATTER = Object.freeze({ width: 320, height: 230, left: 38, plot: 272, base: 200, rise: 190 });

export interface ScatterAxis {
  step: number;
  top: number;
  ticks: number[];
}

/**
 * The count axis of the manual-against-AI scatter. Counts are whole numbers,
 * so the step is at least 1: a step of 0.5 would print "0", "1", "1".
 */
export function scatterAxis(points: readonly { manual: number; ai: number }[]): ScatterAxis {
  let m = 1;
  for (const p of points) m = Math.max(m, p.manual, p.ai);
  const step = Math.max(1, niceTick(m / 4));
  const top = Math.ceil(m / step) * step;
  const ticks: number[] = [];
  for (let v = 0; v <= top; v += step) ticks.push(v);
  return { step, top, ticks };
}

export function scatterX(value: number, top: number): number {
  return SCATTER.left + (value / top) * SCATTER.plot;
}

export function scatterY(value: number, top: number): number {
  return SCATTER.base - (value / top) * SCATTER.rise;
}

export interface ConfusionLayout {
  rows: Label[];
  cols: Label[];
  max: number;
  count: (row: string, col: string) => number;
}

/**
 * Rows: labels that were the user's label of a matched pair; columns: labels
 * the AI gave in any row; both in the accuracy's label order. None when
 * nothing was matched.
 */
export function confusionLayout(labels: readonly Label[], confusion: Readonly<Record<string, Readonly<Record<string, number>>>>): ConfusionLayout | null {
  const count = (row: string, col: string): number => confusion[row]?.[col] ?? 0;
  const rowIds = new Set<string>();
  const colIds = new Set<string>();
  let max = 1;
  for (const [row, cells] of Object.entries(confusion)) {
    for (const [col, n] of Object.entries(cells)) {
      if (!(n > 0)) continue;
      rowIds.add(row);
      colIds.add(col);
      max = Math.max(max, n);
    }
  }
  const rows = labels.filter((l) => rowIds.has(l.id));
  const cols = labels.filter((l) => colIds.has(l.id));
  if (rows.length === 0) return null;
  return { rows, cols, max, count };
}

/** Share in per cent of the colour mixed into a confusion cell's background. */
export function confusionShade(count: number, max: number, diagonal: boolean): number {
  return Math.round(diagonal ? 12 + (30 * count) / max : 8 + (25 * count) / max);
}

/** "1 imagen empezada" or "<n> imágenes empezadas". */
export function startedText(n: number): string {
  return n === 1 ? '1 imagen empezada' : `${formatInt(n)} imágenes empezadas`;
}

// ---------------------------------------------------------------------------
// A/B comparison

export const MODE_SHORT_TEXTS: Readonly<Record<DetectionMode, string>> = Object.freeze({
  cloud: 'IA en la nube',
  hybrid: 'Híbrido',
  local: 'Local (Cellpose)',
});

/**
 * What the analysis spent as its spending cap counts it: recorded call by
 * call, else its usage at its own price, else at the current price of its
 * model with the user's prices.
 */
export function analysisCost(analysis: Pick<Analysis, 'usage' | 'price' | 'model' | 'spentUsd'>, overrides: PriceOverrides | undefined): number | undefined {
  return analysisSpent(analysis, analysisPrice(analysis, undefined, overrides));
}

export interface TraceRow {
  caption: string;
  a: string;
  b: string;
  differs: boolean;
}

function costText(cost: number | undefined, done: number): string {
  if (cost === undefined) return MISSING;
  return `${formatUsd(cost)} · ${formatUsd(cost / Math.max(1, done))}/img`;
}

/** The rows of the "Trazabilidad" table of two analyses. */
export function comparisonTraceRows(data: AnalysisComparisonData, overrides: PriceOverrides | undefined): TraceRow[] {
  const { a, b, traceDiff } = data;
  const row = (caption: string, read: (an: Analysis, st: AnalysisStats) => string, differs: boolean): TraceRow => ({
    caption,
    a: read(a.analysis, a),
    b: read(b.analysis, b),
    differs,
  });
  const costA = analysisCost(a.analysis, overrides);
  const costB = analysisCost(b.analysis, overrides);
  const costsDiffer =
    costA !== undefined &&
    costB !== undefined &&
    Math.abs(costA / Math.max(1, a.doneCount) - costB / Math.max(1, b.doneCount)) > 1e-6;
  return [
    row('Proveedor', (an) => (an.provider ? (providerById(an.provider)?.name ?? an.provider) : MISSING), traceDiff.provider),
    row('Modelo', (an) => an.model || MISSING, traceDiff.model),
    row('Modo de detección', (an) => MODE_SHORT_TEXTS[an.mode ?? 'cloud'] ?? MISSING, traceDiff.mode),
    row('Versión del prompt', (an) => an.promptVersionName || MISSING, traceDiff.prompt),
    row('Ejemplos de entrenamiento', (an) => (an.exampleCount === undefined ? MISSING : formatInt(an.exampleCount)), traceDiff.examples),
    row('Fecha', (an) => (an.startedAt === undefined ? MISSING : formatDateTime(an.startedAt)), false),
    row('Imágenes analizadas', (_an, st) => formatInt(st.doneCount), a.doneCount !== b.doneCount),
    row('Duración', (an) => formatDuration(an.durationMs ?? 0), false),
    row(
      'Tokens (entrada / salida)',
      (an) => `${formatInt(an.usage?.inputTokens ?? 0)} / ${formatInt(an.usage?.outputTokens ?? 0)}`,
      false,
    ),
    {
      caption: 'Costo (total · por imagen)',
      a: costText(costA, a.doneCount),
      b: costText(costB, b.doneCount),
      differs: costsDiffer,
    },
  ];
}
