// The results of one analysis as an A4 PDF report: headline figures, the
// cells per label as coloured bars, the per-label and trace tables, then the
// per-image counts (with their totals on the last page) and the images that
// failed. Only the PDF core fonts are used, so every text is first reduced to
// what they can print.

import type { jsPDF } from 'jspdf';
import type { Project } from '../../project/types';
import { formatDateTime, formatDecimal, formatInt } from '../../shell/format';
import type { AnalysisStats } from '../../project/metrics';
import { plainDecimal } from './reportCsv';
import { PER_IMAGE_FOOTER_ROWS, perImageTable, perLabelRows, traceRows, type Cell, type ReportOptions } from './reportRows';

type Rgb = [number, number, number];

const TEXT: Rgb = [27, 36, 55];
const MUTED: Rgb = [102, 116, 138];
const GRID: Rgb = [228, 232, 238];
const HEAD_FILL: Rgb = [245, 247, 250];
const MARGIN = 40;
const BAR_X = 160;
const BAR_LINE = 16;
const BAR_HEIGHT = 10;
const BOTTOM_SPACE = 50;
const NEW_PAGE_TOP = 50;

/**
 * Text the PDF core fonts can print: composed (NFC) first so that a
 * decomposed accent stays one letter, dashes and curly quotes made plain,
 * and every character beyond U+00FF replaced by "?".
 */
export function pdfSafeText(text: string): string {
  let out = '';
  for (const ch of text.normalize('NFC')) {
    if (ch === '\u2013' || ch === '\u2014') out += '-';
    else if (ch === '\u201c' || ch === '\u201d' || ch === '\u201e' || ch === '\u201f') out += '"';
    else if (ch === '\u2018' || ch === '\u2019' || ch === '\u201a' || ch === '\u201b') out += "'";
    else out += ch.codePointAt(0)! > 0xff ? '?' : ch;
  }
  return out;
}

/** A table cell as printed: "-" when empty, numbers with a decimal comma. */
export function pdfCell(cell: Cell): string {
  if (cell === null || cell === '') return '-';
  if (typeof cell === 'number') return Number.isFinite(cell) ? plainDecimal(cell).replace('.', ',') : '-';
  return pdfSafeText(cell);
}

/** "#rgb" or "#rrggbb" as numbers; the muted colour for anything else. */
export function hexToRgb(color: string): Rgb {
  const hex = /^#([0-9a-f]{3,})$/i.exec(color.trim())?.[1];
  if (!hex) return MUTED;
  const six = hex.length < 6 ? hex.slice(0, 3).replace(/./g, (d) => d + d) : hex.slice(0, 6);
  return [0, 2, 4].map((i) => parseInt(six.slice(i, i + 2), 16)) as Rgb;
}

export interface LabelBar {
  name: string;
  color: string;
  total: number;
  pct: number;
  /** Length of the bar in points, at least 1. */
  length: number;
}

/**
 * One bar per label, scaled to the largest total over `span` points. When no
 * label has a cell the largest total is 0 and every bar keeps its least
 * length instead of dividing by zero.
 */
export function labelBars(statistics: Pick<AnalysisStats, 'byLabel'>, span: number): LabelBar[] {
  const largest = Math.max(0, ...statistics.byLabel.map((s) => s.total));
  return statistics.byLabel.map((s) => ({
    name: s.label.name,
    color: s.label.color,
    total: s.total,
    pct: s.pct,
    length: Math.max(1, largest > 0 ? (s.total / largest) * span : 0),
  }));
}

interface AutoTableDoc {
  lastAutoTable: { finalY: number };
}

// Cuts `text` with "..." so that it fits `width` points in the current font.
function fitText(doc: jsPDF, text: string, width: number): string {
  if (doc.getTextWidth(text) <= width) return text;
  const chars = Array.from(text);
  while (chars.length > 0 && doc.getTextWidth(`${chars.join('')}...`) > width) chars.pop();
  return `${chars.join('')}...`;
}

/** The report as the bytes of a PDF file. */
export async function buildPdfReport(project: Project, statistics: AnalysisStats, options: ReportOptions = {}): Promise<Uint8Array> {
  // The writers are large; they load on the first export, not with the page.
  const [{ jsPDF }, { autoTable }] = await Promise.all([import('jspdf'), import('jspdf-autotable')]);
  const now = options.now ?? Date.now();
  const doc = new jsPDF({ unit: 'pt', format: 'a4', orientation: 'portrait' });
  const pageWidth = doc.internal.pageSize.getWidth();
  const pageHeight = doc.internal.pageSize.getHeight();
  const { analysis } = statistics;
  doc.setProperties({ title: pdfSafeText(`Informe de resultados - ${project.name} - ${analysis.name}`), creator: 'Quorvel' });

  const write = (text: string, x: number, y: number, size: number, style: 'normal' | 'bold', color: Rgb, align?: 'right') => {
    doc.setFont('helvetica', style);
    doc.setFontSize(size);
    doc.setTextColor(...color);
    doc.text(text, x, y, align ? { align } : undefined);
  };
  const tableStyles = {
    theme: 'grid' as const,
    margin: { left: MARGIN, right: MARGIN, top: MARGIN, bottom: MARGIN },
    styles: { font: 'helvetica', fontSize: 8.5, cellPadding: 4, textColor: TEXT, lineColor: GRID, lineWidth: 0.5 },
    headStyles: { fillColor: HEAD_FILL, textColor: MUTED, fontStyle: 'bold' as const },
  };
  const finalY = () => (doc as unknown as AutoTableDoc).lastAutoTable.finalY;
  // A heading needs room for itself and a row under it; else it opens a page.
  const roomFor = (y: number) => {
    if (y <= pageHeight - BOTTOM_SPACE - 30) return y;
    doc.addPage();
    return NEW_PAGE_TOP;
  };
  const right = (from: number, count: number) =>
    Object.fromEntries(Array.from({ length: count }, (_, i) => [String(from + i), { halign: 'right' as const }]));

  // Page 1: title, figures and bars.
  write('Informe de resultados', MARGIN, 56, 18, 'bold', TEXT);
  write(pdfSafeText(`${project.name} · ${analysis.name}`), MARGIN, 74, 10, 'normal', MUTED);
  write(pdfSafeText(`Generado con Quorvel el ${formatDateTime(now)}`), MARGIN, 88, 10, 'normal', MUTED);

  const figureWidth = (pageWidth - 2 * MARGIN) / 4;
  const rate = statistics.quality.rate;
  const figures: [string, string][] = [
    ['Total de células', formatInt(statistics.total)],
    ['Imágenes analizadas', `${formatInt(statistics.doneCount)}${statistics.errorCount > 0 ? ` (${formatInt(statistics.errorCount)} con error)` : ''}`],
    ['Promedio por imagen', formatDecimal(statistics.totalMean)],
    ['Corregidas a mano', Number.isFinite(rate) ? `${formatDecimal(rate * 100)} %` : '-'],
  ];
  figures.forEach(([caption, value], i) => {
    const x = MARGIN + i * figureWidth;
    write(caption, x, 116, 8.5, 'normal', MUTED);
    write(pdfSafeText(value), x, 136, 16, 'bold', TEXT);
  });

  write('Células por etiqueta', MARGIN, 162, 11, 'bold', TEXT);
  let y = 174;
  for (const bar of labelBars(statistics, pageWidth - 290)) {
    if (y + BAR_LINE > pageHeight - BOTTOM_SPACE) {
      doc.addPage();
      y = NEW_PAGE_TOP;
    }
    doc.setFont('helvetica', 'normal');
    doc.setFontSize(9);
    doc.setTextColor(...TEXT);
    doc.text(fitText(doc, pdfSafeText(bar.name), BAR_X - MARGIN - 6), MARGIN, y + 8.5);
    doc.setFillColor(...hexToRgb(bar.color));
    doc.rect(BAR_X, y, bar.length, BAR_HEIGHT, 'F');
    write(pdfSafeText(`${formatInt(bar.total)} · ${formatDecimal(bar.pct * 100)} %`), BAR_X + bar.length + 6, y + 8.5, 9, 'normal', MUTED);
    y += BAR_LINE;
  }

  const perLabel = perLabelRows(statistics).map((row) => row.map(pdfCell));
  autoTable(doc, {
    ...tableStyles,
    startY: y + 10,
    head: [perLabel[0]],
    body: perLabel.slice(1),
    columnStyles: right(1, 5),
  });

  y = roomFor(finalY() + 24);
  write('Trazabilidad', MARGIN, y, 11, 'bold', TEXT);
  autoTable(doc, {
    ...tableStyles,
    startY: y + 8,
    body: traceRows(project, statistics, { ...options, now }).map(([caption, value]) => [pdfSafeText(caption), pdfCell(value)]),
    columnStyles: { 0: { cellWidth: 150, textColor: MUTED } },
  });

  // Page 2 onwards: counts per image.
  doc.addPage();
  write('Conteo por imagen', MARGIN, 50, 11, 'bold', TEXT);
  const perImage = perImageTable(statistics).rows.map((row) => row.map(pdfCell));
  const columns = perImage[0].length;
  autoTable(doc, {
    ...tableStyles,
    startY: 60,
    head: [perImage[0]],
    body: perImage.slice(1, perImage.length - PER_IMAGE_FOOTER_ROWS),
    foot: perImage.slice(perImage.length - PER_IMAGE_FOOTER_ROWS),
    showFoot: 'lastPage',
    footStyles: { fillColor: HEAD_FILL, textColor: TEXT, fontStyle: 'bold' },
    columnStyles: right(1, columns - 1),
    // Column styles reach the body only; the closing rows align with it.
    didParseCell: (data) => {
      if (data.section === 'foot' && data.column.index > 0) data.cell.styles.halign = 'right';
    },
  });

  const errors = statistics.quality.errorImages;
  if (errors.length > 0) {
    y = roomFor(finalY() + 24);
    write('Imágenes con error', MARGIN, y, 11, 'bold', TEXT);
    autoTable(doc, {
      ...tableStyles,
      startY: y + 8,
      head: [['Imagen', 'Error']],
      body: errors.map((image) => [pdfSafeText(image.name), pdfSafeText(image.error?.trim() ? image.error : 'Error desconocido')]),
    });
  }

  const pages = doc.getNumberOfPages();
  for (let page = 1; page <= pages; page++) {
    doc.setPage(page);
    write(`${page} / ${pages}`, pageWidth - MARGIN, pageHeight - 20, 8, 'normal', MUTED, 'right');
  }
  return new Uint8Array(doc.output('arraybuffer'));
}
