// The per-image counts as a CSV file for spreadsheet programs set to a
// Spanish locale: ";" between cells, a decimal comma, CR LF after every line
// and a byte-order mark so that the accents are read as UTF-8. Text that a
// spreadsheet would run as a formula gets an apostrophe in front.

import type { Project } from '../../project/types';
import type { AnalysisStats } from '../../project/metrics';
import { perImageRows, type Cell } from './reportRows';

const BOM = '\ufeff';
const PLAIN_NUMBER = /^[+-]?\d+([.,]\d+)?$/;
const FORMULA_START = /^[=+\-@\t\r]/;

/** `text` with an apostrophe in front when it would start a formula and is not a plain number. */
export function guardFormula(text: string): string {
  return FORMULA_START.test(text) && !PLAIN_NUMBER.test(text) ? `'${text}` : text;
}

/** The shortest decimal that reads back as `value`, never in exponent form, without grouping. */
export function plainDecimal(value: number): string {
  const text = String(value);
  if (!/e/i.test(text)) return text;
  return value.toLocaleString('en-US', { useGrouping: false, maximumFractionDigits: 20, maximumSignificantDigits: 17 });
}

/** One cell as CSV text. */
export function csvCell(cell: Cell): string {
  if (cell === null || cell === '') return '';
  if (typeof cell === 'number') return Number.isFinite(cell) ? plainDecimal(cell).replace('.', ',') : '';
  const text = guardFormula(cell);
  return /[;"\n\r]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
}

/** Rows as CSV text: cells joined by ";", every line ending in CR LF. */
export function csvText(rows: readonly (readonly Cell[])[]): string {
  return rows.map((row) => `${row.map(csvCell).join(';')}\r\n`).join('');
}

/** The per-image table of the analysis as the bytes of a CSV file. */
export function buildCsv(statistics: AnalysisStats, project: Project): Uint8Array {
  return new TextEncoder().encode(BOM + csvText(perImageRows(statistics, project)));
}
