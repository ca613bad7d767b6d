// The results of one analysis as an XLSX workbook: summary, per-image counts,
// every detection, sizes, trace, cost, audit trail, group comparison and AI
// accuracy, each sheet only when it has something to say. Numbers are stored
// as numbers (per-image data values too, when they plainly are one) and texts
// as texts: a text that starts like a formula is never turned into one.

import { effectivePixelSize, measureDetection } from '../../images/calibration';
import { usdToMicros } from '../../project/prices';
import type { Analysis, Project } from '../../project/types';
import { computeReferenceAccuracy } from '../../project/referenceMatching';
import { defaultGroupField, groupSummaries, groupTests, metaFieldsOf, type GroupMetric } from '../grouping';
import { isLive, type AnalysisStats } from '../../project/metrics';
import {
  dataValueCell,
  perImageTable,
  perLabelRows,
  reportPrice,
  reportSpent,
  roundCell,
  sizeStatsIfCalibrated,
  traceRows,
  type Cell,
  type ReportOptions,
  type Row,
} from './reportRows';

export interface SheetSpec {
  name: string;
  rows: Row[];
  /** Column widths in characters, from the first column; later columns keep the writer's default. */
  widths: number[];
}

const r1 = (v: number | undefined) => roundCell(v, 1);
const r2 = (v: number | undefined) => roundCell(v, 2);
const r3 = (v: number | undefined) => roundCell(v, 3);
const r4 = (v: number | undefined) => roundCell(v, 4);
const pct = (v: number | undefined) => (typeof v === 'number' ? r1(v * 100) : null);

/** Audit actions as the workbook words them; an action outside the table is written as its key. */
export const AUDIT_SHEET_TEXTS: Readonly<Record<string, string>> = {
  add: 'Agregó detección',
  delete: 'Borró detección',
  restore: 'Restauró detección',
  relabel: 'Cambió etiqueta',
  move: 'Movió detección',
  resize: 'Cambió tamaño',
  paste: 'Pegó marcas',
  undo: 'Deshizo',
  redo: 'Rehizo',
  well: 'Asignó pocillo',
  hemocytometer: 'Cámara de Neubauer',
  lock: 'Cerró el análisis',
  meta: 'Cambió datos de imagen',
  review: 'Aceptó detección (cola de revisión)',
};

const auditActionText = (action: string) => (Object.hasOwn(AUDIT_SHEET_TEXTS, action) ? AUDIT_SHEET_TEXTS[action] : action);

/** Day/month/year and the time with seconds on a 24-hour clock, in the page's time zone. */
export function auditTimeText(t: number): string {
  return new Date(t).toLocaleString('es-AR', { hourCycle: 'h23' });
}

function detectionsSheet(project: Project, statistics: AnalysisStats): SheetSpec {
  const calibrated = sizeStatsIfCalibrated(statistics, project) !== undefined;
  const names = new Map(statistics.labels.map((l) => [l.id, l.name]));
  const header: Row = ['Imagen', 'N.º', 'Etiqueta', 'Forma', 'x (px)', 'y (px)', 'Ancho (px)', 'Alto (px)', 'Origen', 'Etiqueta de la IA', 'Confianza'];
  if (calibrated) header.push('Ancho (µm)', 'Alto (µm)', 'Área (µm²)', 'Diámetro equiv. (µm)');
  const rows: Row[] = [header];
  for (const { image } of statistics.rows) {
    const um = effectivePixelSize(image, project);
    let n = 0;
    for (const d of image.detections) {
      if (!isLive(d)) continue;
      n += 1;
      const isAi = d.source === 'ai';
      const corrected = isAi && d.aiLabelId !== undefined && d.aiLabelId !== d.labelId;
      const aiLabelId = d.aiLabelId !== undefined ? d.aiLabelId : isAi ? d.labelId : undefined;
      const row: Row = [
        image.name,
        n,
        names.get(d.labelId) ?? 'Sin etiqueta',
        d.shape === 'ellipse' ? 'Elipse' : 'Rectángulo',
        roundCell(d.x * image.width, 0),
        roundCell(d.y * image.height, 0),
        roundCell(d.w * image.width, 0),
        roundCell(d.h * image.height, 0),
        corrected ? 'IA (corregida)' : isAi ? 'IA' : 'Manual',
        (aiLabelId !== undefined ? names.get(aiLabelId) : undefined) ?? null,
        r3(d.confidence),
      ];
      if (calibrated) {
        if (um === undefined) row.push(null, null, null, null);
        else {
          const m = measureDetection(d, image, um);
          row.push(r3(m.widthUm), r3(m.heightUm), r3(m.areaUm2), r3(m.diameterUm));
        }
      }
      rows.push(row);
    }
  }
  return { name: 'Detecciones', rows, widths: [32, 6, 18, 11, 8, 8, 10, 10, 14, 18, 10] };
}

function sizeSheet(project: Project, statistics: AnalysisStats): SheetSpec | undefined {
  const sizes = sizeStatsIfCalibrated(statistics, project);
  if (!sizes) return undefined;
  const rows: Row[] = [
    ['Etiqueta', 'n', 'Diámetro medio (µm)', 'Desvío (µm)', 'Área media (µm²)', 'Desvío (µm²)', 'Densidad media (cél/mm²)', 'Desvío (cél/mm²)'],
  ];
  for (const s of sizes.byLabel) {
    rows.push([s.label.name, s.diameter.n, r1(s.diameter.mean), r1(s.diameter.sd), r1(s.area.mean), r1(s.area.sd), r1(s.density.mean), r1(s.density.sd)]);
  }
  rows.push(['Total', sizes.diameter.n, r1(sizes.diameter.mean), r1(sizes.diameter.sd), null, null, r1(sizes.density.mean), r1(sizes.density.sd)]);
  rows.push([]);
  rows.push(['Imágenes calibradas', sizes.calibrated]);
  rows.push(['Imágenes sin calibrar (excluidas)', sizes.uncalibrated]);
  rows.push(['Diámetro equivalente: el de un círculo de igual área. Elipse: área = π/4 · ancho · alto.']);
  return { name: 'Tamaño', rows, widths: [30, 8, 18, 12, 16, 12, 22, 16] };
}

function costSheet(statistics: AnalysisStats, options: ReportOptions): SheetSpec {
  const { analysis } = statistics;
  const usage = statistics.trace.usage;
  const price = reportPrice(statistics, options.prices);
  const inputTokens = usage?.inputTokens ?? 0;
  const outputTokens = usage?.outputTokens ?? 0;
  let inputCost = price && usage ? (inputTokens * price.input) / 1_000_000 : undefined;
  let outputCost = price && usage ? (outputTokens * price.output) / 1_000_000 : undefined;
  // The total is what the spending cap counted. When the runs recorded it call
  // by call and it differs from the usage at one price (some calls answered by
  // another model), the split into input and output at that price would not
  // add up to it, so it is left out.
  const atOnePrice = inputCost !== undefined && outputCost !== undefined ? inputCost + outputCost : undefined;
  const spent = usage ? reportSpent(statistics, options.prices) : undefined;
  const totalCost = spent ?? atOnePrice;
  if (totalCost !== undefined && atOnePrice !== undefined && usdToMicros(totalCost) !== usdToMicros(atOnePrice)) {
    inputCost = undefined;
    outputCost = undefined;
  }
  const rows: Row[] = [
    ['Concepto', 'Tokens', 'USD por millón', 'Costo (USD)'],
    ['Entrada', inputTokens, r4(price?.input), r4(inputCost)],
    ['Salida', outputTokens, r4(price?.output), r4(outputCost)],
    ['Total', inputTokens + outputTokens, null, r4(totalCost)],
    ['Por imagen analizada', null, null, totalCost !== undefined && statistics.doneCount > 0 ? r4(totalCost / statistics.doneCount) : null],
    ['Llamadas al modelo', usage?.calls ?? 0, null, null],
  ];
  if (typeof analysis.costCapUsd === 'number') rows.push(['Tope de gasto', null, null, r4(analysis.costCapUsd)]);
  rows.push([]);
  rows.push([
    analysis.price
      ? 'Precio guardado al lanzar el análisis.'
      : price
        ? 'Precio actual del modelo (el análisis no guardó el suyo).'
        : 'Precio desconocido: cargalo en Configuración → Precios de los modelos.',
  ]);
  return { name: 'Costo', rows, widths: [22, 14, 16, 14] };
}

function auditSheet(analysis: Analysis): SheetSpec | undefined {
  const entries = analysis.audit ?? [];
  if (entries.length === 0 && !analysis.locked) return undefined;
  const imageName = (id: string | undefined): Cell => {
    if (id === undefined || id === '') return null;
    return analysis.images.find((i) => i.id === id)?.name ?? id;
  };
  const rows: Row[] = [['Fecha y hora', 'Usuario', 'Acción', 'Imagen', 'Detección', 'Antes', 'Después']];
  const ordered = entries.map((e, i) => ({ e, i })).sort((a, b) => a.e.at - b.e.at || a.i - b.i);
  for (const { e } of ordered) {
    rows.push([auditTimeText(e.at), e.user ?? null, auditActionText(e.action), imageName(e.imageId), e.detectionId ?? null, e.from ?? null, e.to ?? null]);
  }
  if (analysis.locked && !entries.some((e) => e.action === 'lock')) {
    rows.push([auditTimeText(analysis.locked.at), analysis.locked.by, auditActionText('lock')]);
  }
  return { name: 'Auditoría', rows, widths: [20, 26, 20, 30, 16, 16, 16] };
}

// A statistic inside a text of the "Grupos" sheet: decimal point, "–" when not finite.
const statText = (v: number, decimals: number) => (Number.isFinite(v) ? v.toFixed(decimals) : '–');

function groupsSheet(project: Project, statistics: AnalysisStats): SheetSpec | undefined {
  const field = defaultGroupField(statistics.analysis, metaFieldsOf(project));
  if (field === null) return undefined;
  const summaries = (metric: GroupMetric) => groupSummaries(statistics, project, { field, metric, unit: 'image' }).groups;
  const totals = summaries({ kind: 'total' });
  const perLabel = statistics.labels.map((label) => summaries({ kind: 'label', labelId: label.id }));
  const rows: Row[] = [
    [field, 'n (imágenes)', 'Total: media', 'Total: DE', 'Total: EEM', ...statistics.labels.flatMap((l) => [`${l.name}: media`, `${l.name}: DE`])],
  ];
  totals.forEach((group, g) => {
    const labelCells = perLabel.flatMap((groups) => {
      const same = groups.find((x) => x.key === group.key) ?? groups[g];
      return [r1(same?.mean), r1(same?.sd)];
    });
    rows.push([dataValueCell(group.key), group.n, r1(group.mean), r1(group.sd), r1(group.sem), ...labelCells]);
  });
  rows.push([]);
  const test = groupTests(totals, 0);
  if (test.kind === 't') {
    const { t, df, p } = test.welch;
    rows.push([`t de Welch (total, ${totals[1].key} vs ${totals[0].key})`, null, `t = ${statText(t, 3)}`, `gl = ${statText(df, 1)}`, `p = ${statText(p, 3)}`]);
  } else if (test.kind === 'anova') {
    const { f, df1, df2, p } = test.anova;
    rows.push(['ANOVA de un factor (total)', null, `F = ${statText(f, 3)}`, `gl = ${df1}, ${df2}`, `p = ${statText(p, 3)}`]);
  }
  rows.push(['Unidad experimental: imagen. Para promediar por réplica, usá la comparación por grupo en Resultados.']);
  return { name: 'Grupos', rows, widths: [24, 12, 14, 12, 12] };
}

function accuracySheet(statistics: AnalysisStats): SheetSpec | undefined {
  const { analysis } = statistics;
  if (!analysis.images.some((i) => i.status === 'done' && i.reference?.complete === true)) return undefined;
  const acc = computeReferenceAccuracy(analysis, statistics.labels);
  const rows: Row[] = [
    ['Comparación', 'IA original contra conteo manual (IoU ≥ 0,3)'],
    ['Imágenes contadas a mano', acc.images.length],
    ['Encontradas (VP)', acc.tp],
    ['Se le pasaron (FN)', acc.fn],
    ['Inventadas (FP)', acc.fp],
    ['Precisión %', pct(acc.precision)],
    ['Sensibilidad %', pct(acc.recall)],
    ['F1 %', pct(acc.f1)],
    ['Etiqueta correcta %', pct(acc.labelAccuracy)],
    ['Error de conteo medio %', pct(acc.meanAbsPctError)],
    [],
    ['Etiqueta', 'Manual', 'IA', 'Diferencia', 'Error %', 'EAM por imagen', 'Etiqueta igual %'],
    ...acc.perLabel.map((l): Row => [l.label.name, l.manual, l.ai, l.error, pct(l.pctError), r2(l.mae), pct(l.agreement)]),
    [],
    ['Imagen', 'Manual', 'IA', 'Encontradas', 'Se le pasaron', 'Inventadas'],
    ...acc.images.map((c): Row => [c.name, c.manual, c.ai, c.tp, c.fn, c.fp]),
  ];
  return { name: 'Precisión', rows, widths: [30, 12, 10, 12, 14, 14, 16] };
}

/** The sheets of the workbook, in order, each present only under its condition. */
export function workbookSheets(project: Project, statistics: AnalysisStats, options: ReportOptions = {}): SheetSpec[] {
  // Data values that are plain numbers go in as numbers, so the sheet can
  // sum, sort and chart them.
  const perImage = perImageTable(statistics, project, { dataCell: dataValueCell });
  const perImageWidths = [32, ...new Array<number>(perImage.dataColumns).fill(14), ...statistics.labels.map(() => 12), 10];
  if (perImage.calibrated) perImageWidths.push(9, 18, 18);
  const sheets: (SheetSpec | undefined)[] = [
    { name: 'Resumen', rows: perLabelRows(statistics), widths: [22, 10, 12, 20, 10, 20] },
    { name: 'Por imagen', rows: perImage.rows, widths: perImageWidths },
    detectionsSheet(project, statistics),
    sizeSheet(project, statistics),
    { name: 'Trazabilidad', rows: traceRows(project, statistics, options), widths: [26, 40] },
    costSheet(statistics, options),
    auditSheet(statistics.analysis),
    groupsSheet(project, statistics),
    accuracySheet(statistics),
  ];
  return sheets.filter((s): s is SheetSpec => s !== undefined);
}

/** The workbook as the bytes of an XLSX file. */
export async function buildWorkbook(project: Project, statistics: AnalysisStats, options: ReportOptions = {}): Promise<Uint8Array> {
  // The writer is large; it loads on the first export, not with the page.
  const { default: ExcelJS } = await import('exceljs');
  const workbook = new ExcelJS.Workbook();
  workbook.creator = 'Quorvel';
  workbook.created = new Date(options.now ?? Date.now());
  for (const spec of workbookSheets(project, statistics, options)) {
    const sheet = workbook.addWorksheet(spec.name);
    spec.widths.forEach((width, i) => {
      const column = sheet.getColumn(i + 1);
      column.width = width;
      // The writer takes a width of 9 for its own default and leaves it out
      // of the file, where spreadsheet programs then show their default
      // (8.43); the column is marked as set so that 9 is written.
      if (!column.isCustomWidth) Object.defineProperty(column, 'isCustomWidth', { value: true });
    });
    for (const row of spec.rows) {
      // Only plain numbers and strings reach a cell: a string is always a
      // string cell, whatever it starts with.
      sheet.addRow(row.map((cell) => (typeof cell === 'number' && !Number.isFinite(cell) ? null : cell)));
    }
  }
  const buffer = await workbook.xlsx.writeBuffer();
  return new Uint8Array(buffer as ArrayBuffer);
}
