// Saving a report of one analysis: the file is built in full first, then the
// save dialog asks where it goes and the bytes are written there. A cancelled
// dialog writes nothing; a failure of building or writing reaches the caller.

import type { Project } from '../../project/types';
import { saveFileAs } from '../../shell/services';
import type { AnalysisStats } from '../../project/metrics';
import type { ReportKind } from './exportMenus';
import { reportBaseName } from './exportNames';
import { buildCsv } from './reportCsv';
import { buildPdfReport } from './reportPdf';
import type { ReportOptions } from './reportRows';
import { buildWorkbook } from './reportXlsx';

export const REPORT_MEDIA_TYPES: Readonly<Record<ReportKind, string>> = {
  csv: 'text/csv;charset=utf-8',
  xlsx: 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet',
  pdf: 'application/pdf',
};

/** The bytes of one report. */
export async function buildReport(kind: ReportKind, project: Project, statistics: AnalysisStats, options: ReportOptions = {}): Promise<Uint8Array> {
  if (kind === 'csv') return buildCsv(statistics, project);
  if (kind === 'xlsx') return buildWorkbook(project, statistics, options);
  return buildPdfReport(project, statistics, options);
}

/** The title of the report's save dialog. */
export const REPORT_DIALOG_TITLE = 'Exportar informe';

/** Builds the report and saves it where the user chooses; false when the dialog was cancelled. */
export async function exportResults(kind: ReportKind, project: Project, statistics: AnalysisStats, options: ReportOptions = {}): Promise<boolean> {
  const bytes = await buildReport(kind, project, statistics, options);
  return saveFileAs(`${reportBaseName(project, statistics)}.${kind}`, bytes, kind, REPORT_MEDIA_TYPES[kind], REPORT_DIALOG_TITLE);
}
