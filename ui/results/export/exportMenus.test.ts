import { describe, expect, it } from 'vitest';
import { examplesExportGroups, exportFailedText, exportSavedText, figureNoticeText, isReportKind, resultsExportGroups } from './exportMenus';

describe('export menus', () => {
  it('list the kinds of each menu in their groups and order', () => {
    expect(resultsExportGroups.map((g) => [g.title, g.items.map((i) => i.kind)])).toEqual([
      ['Datos', ['csv', 'xlsx']],
      ['Anotaciones', ['geojson', 'roi', 'coco']],
      ['Figuras', ['png']],
      ['Informe', ['pdf']],
    ]);
    expect(examplesExportGroups.map((g) => [g.title, g.items.map((i) => i.kind)])).toEqual([
      ['Ejemplos de entrenamiento', ['coco', 'geojson', 'roi']],
      ['Figuras', ['png']],
    ]);
    expect(resultsExportGroups.flatMap((g) => g.items).filter((i) => isReportKind(i.kind)).map((i) => i.kind)).toEqual(['csv', 'xlsx', 'pdf']);
  });

  it('announce figure exports of more than three images only', () => {
    expect(figureNoticeText('png', 3)).toBeNull();
    expect(figureNoticeText('png', 4)).toBe('Generando 4 imágenes con detecciones…');
    expect(figureNoticeText('png', 1200)).toBe('Generando 1.200 imágenes con detecciones…');
    expect(figureNoticeText('coco', 40)).toBeNull();
  });

  it('word saved and failed exports', () => {
    expect(['pdf', 'png', 'csv', 'xlsx', 'coco', 'geojson', 'roi'].map((k) => exportSavedText(k as never))).toEqual([
      'Informe exportado',
      'Imágenes exportadas',
      'Datos exportados',
      'Datos exportados',
      'Anotaciones exportadas',
      'Anotaciones exportadas',
      'Anotaciones exportadas',
    ]);
    expect(exportFailedText(new Error('No hay imágenes con marcas para exportar'))).toBe('No se pudo exportar: No hay imágenes con marcas para exportar');
    expect(exportFailedText('Permission denied')).toBe('No se pudo exportar: Permission denied');
  });
});
