// The export menus of the results tab and the training tab, and the texts
// an annotation or figure export shows when it starts, ends or fails.

import type { IconName } from '../../shell/components/icons';
import { pluralize } from '../../shell/format';
import type { AnnotationKind } from './exportShapes';

/** Report formats (`exportResults`) and annotation formats (`exportAnnotations`). */
export type ReportKind = 'csv' | 'xlsx' | 'pdf';
export type ExportKind = ReportKind | AnnotationKind;

export const reportFormats: readonly ReportKind[] = ['csv', 'xlsx', 'pdf'];

export function isReportKind(kind: ExportKind): kind is ReportKind {
  return (reportFormats as readonly string[]).includes(kind);
}

export interface ExportMenuItem {
  kind: ExportKind;
  label: string;
  hint: string;
  icon: IconName;
}

export interface ExportMenuGroup {
  title: string;
  items: ExportMenuItem[];
}

const ITEMS: Record<ExportKind, ExportMenuItem> = {
  csv: { kind: 'csv', label: 'CSV', hint: 'Conteo por imagen', icon: 'table' },
  xlsx: { kind: 'xlsx', label: 'Excel', hint: 'Resumen, detecciones, costo y auditoría', icon: 'table' },
  geojson: { kind: 'geojson', label: 'GeoJSON', hint: 'Para QuPath', icon: 'layers' },
  roi: { kind: 'roi', label: 'ROI', hint: 'Para ImageJ / Fiji (ROI Manager)', icon: 'layers' },
  coco: { kind: 'coco', label: 'COCO', hint: 'Para entrenar modelos propios', icon: 'layers' },
  png: { kind: 'png', label: 'Imágenes con detecciones', hint: 'PNG, una por imagen', icon: 'image' },
  pdf: { kind: 'pdf', label: 'PDF', hint: 'Resumen, tablas y trazabilidad', icon: 'file' },
};

/** The "Exportar" menu of the results tab. */
export const resultsExportGroups: readonly ExportMenuGroup[] = [
  { title: 'Datos', items: [ITEMS.csv, ITEMS.xlsx] },
  { title: 'Anotaciones', items: [ITEMS.geojson, ITEMS.roi, ITEMS.coco] },
  { title: 'Figuras', items: [ITEMS.png] },
  { title: 'Informe', items: [ITEMS.pdf] },
];

/** The "Exportar ejemplos" menu of the training tab. */
export const examplesExportGroups: readonly ExportMenuGroup[] = [
  { title: 'Ejemplos de entrenamiento', items: [ITEMS.coco, ITEMS.geojson, ITEMS.roi] },
  { title: 'Figuras', items: [ITEMS.png] },
];

/** Figure exports of more images than this say first that they take a while. */
export const FIGURE_NOTICE_ABOVE = 3;

/** The notice shown before a long figure export, or null when none is due. */
export function figureNoticeText(kind: ExportKind, imageCount: number): string | null {
  if (kind !== 'png' || imageCount <= FIGURE_NOTICE_ABOVE) return null;
  return `Generando ${pluralize(imageCount, 'imagen', 'imágenes')} con detecciones…`;
}

/** The toast of a saved export of the results tab. */
export function exportSavedText(kind: ExportKind): string {
  if (kind === 'pdf') return 'Informe exportado';
  if (kind === 'png') return 'Imágenes exportadas';
  if (kind === 'csv' || kind === 'xlsx') return 'Datos exportados';
  return 'Anotaciones exportadas';
}

export const EXAMPLES_SAVED = 'Ejemplos exportados';

/** The toast of a failed export: the failure's own message. */
export function exportFailedText(err: unknown): string {
  const message = err instanceof Error ? err.message : String(err);
  return `No se pudo exportar: ${message}`;
}

/** "Exportando 3 / 12" while figures are being rendered. */
export function exportProgressText(done: number, total: number): string {
  return `Exportando ${done} / ${total}`;
}
