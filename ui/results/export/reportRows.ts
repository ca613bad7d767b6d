// The tables every report file is built from: the per-image counts, the
// per-label summary, the run configuration and the trace of an analysis, as
// lists of cells (a number, a text or empty). CSV, workbook and PDF writers
// turn the same rows into their own format; the results tab shows the run
// configuration rows too.

import { sizeDensityStats, type SizeDensityStats } from '../../images/calibration';
import type { Analysis, Price, Project, Usage } from '../../project/types';
import { providerById } from '../../providers/catalog';
import { analysisSpent, priceForModel, type PriceOverrides } from '../../project/prices';
import { formatDateTime, formatDuration } from '../../shell/format';
import { defaultMetaFields, metaFieldsOf, metaValue } from '../grouping';
import type { AnalysisStats } from '../../project/metrics';

/** One cell of a report table: a number, a text or empty (null). */
export type Cell = number | string | null;
export type Row = Cell[];

/** Written wherever a trace text is missing. */
export const MISSING_TEXT = '-';

export interface ReportOptions {
  /** The user's price overrides (settings `prices`). */
  prices?: PriceOverrides;
  /** The moment of the export; now when absent. */
  now?: number;
}

/**
 * `value` rounded to `decimals` places, halves upward; null (an empty cell)
 * when it is not finite. The scaled value is read to 12 significant digits
 * first so that 0.25 × 100 style float noise does not decide a half.
 */
export function roundCell(value: number | undefined | null, decimals: number): number | null {
  if (typeof value !== 'number' || !Number.isFinite(value)) return null;
  const factor = 10 ** decimals;
  const rounded = Math.round(Number((value * factor).toPrecision(12))) / factor;
  return Object.is(rounded, -0) ? 0 : rounded;
}

const r1 = (v: number | undefined) => roundCell(v, 1);
const r3 = (v: number | undefined) => roundCell(v, 3);
const r4 = (v: number | undefined) => roundCell(v, 4);

/** The size and density summary of the analysis, only when some done image is calibrated. */
export function sizeStatsIfCalibrated(
  statistics: Pick<AnalysisStats, 'analysis' | 'labels'>,
  project: Pick<Project, 'pixelSizeUm'> | undefined,
): SizeDensityStats | undefined {
  if (!project) return undefined;
  const sizes = sizeDensityStats(statistics.analysis.images, statistics.labels, project);
  return sizes.calibrated > 0 ? sizes : undefined;
}

export interface PerImageTable {
  /** Header, one row per done image, then "Total", "Promedio" and "Desvío". */
  rows: Row[];
  /** Columns between "Imagen" and the first label ("Pocillo" and the data fields). */
  dataColumns: number;
  /** Whether the three calibration columns close each row. */
  calibrated: boolean;
}

/** Rows that close the per-image table. */
export const PER_IMAGE_FOOTER_ROWS = 3;

// A data value that reads as one number and nothing else: an optional minus,
// digits, and a decimal point or comma with digits. Leading zeros ("007"),
// more digits than a double keeps exactly, and one separator followed by
// exactly three digits after a whole part other than 0 ("1.000", "2,500":
// a thousands separator or a decimal one) stay text.
const DATA_NUMBER = /^(-?)(\d+)(?:[.,](\d+))?$/;
const MAX_EXACT_DIGITS = 15;

/**
 * A per-image data value (as stored, always text) as a report cell: the
 * number it plainly is, else the text; empty for an empty value. Values
 * typed in the table and values imported from a spreadsheet are stored
 * alike, so this one rule decides for both.
 */
export function dataValueCell(value: string): Cell {
  const text = value.trim();
  if (text === '') return null;
  const m = DATA_NUMBER.exec(text);
  if (!m) return text;
  const [, sign, whole, fraction] = m;
  if (whole.length > 1 && whole.startsWith('0')) return text;
  if (whole.length + (fraction?.length ?? 0) > MAX_EXACT_DIGITS) return text;
  if (fraction !== undefined && fraction.length === 3 && whole !== '0') return text;
  const number = Number(`${sign}${whole}${fraction !== undefined ? `.${fraction}` : ''}`);
  return Object.is(number, -0) ? 0 : number;
}

export interface PerImageOptions {
  /** How a data field's value becomes a cell; its text by default. */
  dataCell?: (value: string) => Cell;
}

/**
 * The per-image table. With a project its data fields and calibration
 * columns come from it; without one the fields are the default list and no
 * calibration columns are added.
 */
export function perImageTable(statistics: AnalysisStats, project?: Project, options: PerImageOptions = {}): PerImageTable {
  const dataCell = options.dataCell ?? ((value: string) => value || null);
  const images = statistics.rows.map((r) => r.image);
  const hasWell = images.some((image) => typeof image.well === 'string' && image.well.trim() !== '');
  const fields = (project ? metaFieldsOf(project) : [...defaultMetaFields]).filter((field) =>
    images.some((image) => metaValue(image, field) !== ''),
  );
  const sizes = sizeStatsIfCalibrated(statistics, project);
  const dataColumns = (hasWell ? 1 : 0) + fields.length;
  const blanks = (n: number): Row => new Array<Cell>(n).fill(null);
  const sizeByImage = new Map((sizes?.images ?? []).map((record) => [record.image.id, record]));

  const header: Row = [
    'Imagen',
    ...(hasWell ? ['Pocillo'] : []),
    ...fields,
    ...statistics.labels.map((l) => l.name),
    'Total',
    ...(sizes ? ['µm/px', 'Densidad (cél/mm²)', 'Diámetro medio (µm)'] : []),
  ];
  const body: Row[] = statistics.rows.map((row) => {
    const cells: Row = [row.image.name];
    if (hasWell) cells.push(row.image.well?.trim() || null);
    for (const field of fields) cells.push(dataCell(metaValue(row.image, field)));
    for (const label of statistics.labels) cells.push(row.counts[label.id] ?? 0);
    cells.push(row.total);
    if (sizes) {
      const record = sizeByImage.get(row.image.id);
      cells.push(r3(record?.um), r1(record?.densityTotal), r1(record?.meanDiameterUm));
    }
    return cells;
  });
  const closing = (caption: string, perLabel: (i: number) => Cell, total: Cell, calibration: Row): Row => [
    caption,
    ...blanks(dataColumns),
    ...statistics.byLabel.map((_, i) => perLabel(i)),
    total,
    ...(sizes ? calibration : []),
  ];
  const footer: Row[] = [
    closing('Total', (i) => statistics.byLabel[i].total, statistics.total, blanks(3)),
    closing('Promedio', (i) => r1(statistics.byLabel[i].mean), r1(statistics.totalMean), [null, r1(sizes?.density.mean), r1(sizes?.diameter.mean)]),
    closing('Desvío', (i) => r1(statistics.byLabel[i].sd), r1(statistics.totalSd), [null, r1(sizes?.density.sd), r1(sizes?.diameter.sd)]),
  ];
  return { rows: [header, ...body, ...footer], dataColumns, calibrated: sizes !== undefined };
}

/** The per-image table as rows (header first). */
export function perImageRows(statistics: AnalysisStats, project?: Project): Row[] {
  return perImageTable(statistics, project).rows;
}

/** Counts, shares, means, deviations and correction rate per label, and a total row. */
export function perLabelRows(statistics: AnalysisStats): Row[] {
  const rateOf = (labelId: string) => statistics.quality.byLabel.find((q) => q.label.id === labelId)?.rate;
  const rows: Row[] = [['Etiqueta', 'Células', '% del total', 'Promedio por imagen', 'Desvío', '% corregidas a mano']];
  for (const s of statistics.byLabel) {
    const rate = rateOf(s.label.id);
    rows.push([s.label.name, s.total, r1(s.pct * 100), r1(s.mean), r1(s.sd), r1(rate === undefined ? NaN : rate * 100)]);
  }
  rows.push([
    'Total',
    statistics.total,
    statistics.total === 0 ? 0 : 100,
    r1(statistics.totalMean),
    r1(statistics.totalSd),
    r1(statistics.quality.rate * 100),
  ]);
  return rows;
}

/** The price the report charges the analysis at: its own, else the current price of its model. */
export function reportPrice(statistics: Pick<AnalysisStats, 'analysis' | 'trace'>, prices: PriceOverrides | undefined): Price | undefined {
  return statistics.analysis.price ?? priceForModel(statistics.trace.model ?? statistics.analysis.model, prices);
}

/**
 * What the report says the analysis spent: the amount its runs recorded call
 * by call (each call at the price of the model that answered it, as the
 * spending cap counts it), else its usage at `reportPrice`.
 */
export function reportSpent(statistics: Pick<AnalysisStats, 'analysis' | 'trace'>, prices: PriceOverrides | undefined): number | undefined {
  const usage = statistics.trace.usage ?? { calls: 0, inputTokens: 0, outputTokens: 0 };
  return analysisSpent({ spentUsd: statistics.analysis.spentUsd, usage, price: reportPrice(statistics, prices) }, undefined);
}

export const exportModeTexts: Readonly<Record<'cloud' | 'hybrid' | 'local', string>> = {
  cloud: 'IA en la nube',
  hybrid: 'Híbrido: Cellpose detecta, la IA clasifica',
  local: 'Local: solo Cellpose',
};

/** The frozen prompt texts of an analysis, or null when its snapshot is missing or not such an object. */
export function readPromptSnapshot(snapshot: string | undefined): { about: string; rules: string } | null {
  if (typeof snapshot !== 'string') return null;
  let parsed: unknown;
  try {
    parsed = JSON.parse(snapshot);
  } catch {
    return null;
  }
  if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) return null;
  const { about, rules } = parsed as { about?: unknown; rules?: unknown };
  if (typeof about !== 'string' && typeof rules !== 'string') return null;
  return { about: typeof about === 'string' ? about : '', rules: typeof rules === 'string' ? rules : '' };
}

// A number inside a sentence, with the decimal comma of the rest of the texts.
function numberText(value: number): string {
  return String(value).replace('.', ',');
}

function verifiedVersion(verified: unknown): string | undefined {
  return typeof verified === 'string' && verified.trim() !== '' ? verified.trim() : undefined;
}

/** Caption and value pairs describing how the analysis ran. */
export function runConfigRows(analysis: Analysis): [string, string][] {
  const mode = analysis.mode ?? 'cloud';
  const rows: [string, string][] = [['Modo de detección', exportModeTexts[mode] ?? exportModeTexts.cloud]];
  if (analysis.modelsUsed && analysis.modelsUsed.length > 0) rows.push(['Modelos que respondieron', analysis.modelsUsed.join(', ')]);
  const config = analysis.runConfig;
  if (config && mode !== 'local') {
    const tiling = config.tiling;
    rows.push([
      'Mosaicos',
      tiling.mode === 'off'
        ? 'No'
        : `${tiling.mode === 'auto' ? 'Automático' : 'Siempre'}, ${tiling.tileSize} px, superposición ${Math.round(tiling.overlap * 100)} %`,
    ]);
    rows.push(['Ajustes de imagen enviados a la IA', config.display ? 'Sí (brillo, contraste o canales aplicados)' : 'No (imagen original)']);
  }
  if (config?.local && mode !== 'cloud') {
    const local = config.local;
    const version = verifiedVersion(local.verified);
    const diameter = Number.isFinite(local.diameter) && local.diameter > 0 ? numberText(local.diameter) : 'automático';
    rows.push(['Cellpose', `${local.model}${version ? ` (versión ${version})` : ''}, diámetro ${diameter}`]);
  }
  if (typeof config?.temperature === 'number' && Number.isFinite(config.temperature)) {
    rows.push(['Temperatura', numberText(config.temperature)]);
  }
  const prompt = readPromptSnapshot(analysis.promptSnapshot);
  if (prompt && mode !== 'local') {
    rows.push(['Prompt: de qué se trata', prompt.about.trim() === '' ? MISSING_TEXT : prompt.about]);
    rows.push(['Prompt: lógica y reglas', prompt.rules.trim() === '' ? MISSING_TEXT : prompt.rules]);
  }
  return rows;
}

const textOr = (value: string | undefined | null): string => (typeof value === 'string' && value.trim() !== '' ? value : MISSING_TEXT);
// The shared formatters write "–" for a missing value; trace rows use "-".
const dateText = (t: number | undefined): string => (typeof t === 'number' && Number.isFinite(t) ? formatDateTime(t) : MISSING_TEXT);
const durationText = (ms: number | undefined): string => {
  const text = typeof ms === 'number' ? formatDuration(ms) : '';
  return text === '' || text === '–' ? MISSING_TEXT : text;
};

const NO_USAGE: Usage = { calls: 0, inputTokens: 0, outputTokens: 0 };

/** Caption and value pairs of the run's trace: who ran what, how, when and at what cost. */
export function traceRows(project: Pick<Project, 'name'>, statistics: AnalysisStats, options: ReportOptions = {}): [string, Cell][] {
  const { analysis, trace } = statistics;
  const usage = trace.usage ?? NO_USAGE;
  const price = reportPrice(statistics, options.prices);
  const cost = reportSpent(statistics, options.prices);
  const provider = trace.provider ? (providerById(trace.provider)?.name ?? trace.provider) : undefined;
  const rows: [string, Cell][] = [
    ['Proyecto', textOr(project.name)],
    ['Análisis', textOr(analysis.name)],
    ['Proveedor', textOr(provider)],
    ['Modelo', textOr(trace.model)],
    ['Versión del prompt', textOr(trace.promptVersionName)],
    ['Ejemplos de entrenamiento', typeof trace.exampleCount === 'number' && Number.isFinite(trace.exampleCount) ? trace.exampleCount : MISSING_TEXT],
    ...runConfigRows(analysis),
    ['Fecha', dateText(trace.startedAt)],
    ['Duración', durationText(trace.durationMs)],
    ['Llamadas al modelo', usage.calls ?? 0],
    ['Tokens de entrada', usage.inputTokens ?? 0],
    ['Tokens de salida', usage.outputTokens ?? 0],
    ['Costo estimado (USD)', cost !== undefined ? (r4(cost) ?? MISSING_TEXT) : price ? MISSING_TEXT : 'Precio desconocido'],
  ];
  if (typeof analysis.costCapUsd === 'number') rows.push(['Tope de gasto (USD)', r4(analysis.costCapUsd) ?? MISSING_TEXT]);
  rows.push(
    ['Imágenes analizadas', statistics.doneCount],
    ['Imágenes con error', statistics.errorCount],
    ['Exportado', dateText(options.now ?? Date.now())],
  );
  return rows;
}
