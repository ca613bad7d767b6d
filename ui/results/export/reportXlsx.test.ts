// The workbook is opened by openpyxl, a reader independent of the writer.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { setRecordsHost } from '../../detection/analysisRecords';
import type { Analysis, Project } from '../../project/types';
import { importEdits, parseDelimitedText, planImport } from '../csvImport';
import { addMetaFields, applyMetaEdits } from '../dataTable';
import { metaFieldsOf } from '../grouping';
import { installTestHost } from '../testHost';
import { fixtureAnalysis, fixtureDetection, fixtureProject, fixtureStats } from './reportFixture';
import { auditTimeText, buildWorkbook } from './reportXlsx';

interface ReadSheet {
  name: string;
  widths: Record<string, number>;
  /** Rows of [value, openpyxl data type]. */
  rows: [unknown, string][][];
}

const READER = `
import json, sys, openpyxl
from openpyxl.utils import get_column_letter
wb = openpyxl.load_workbook(sys.argv[1])
out = []
for ws in wb.worksheets:
    # A run of columns of one width is stored once, as a range.
    widths = {}
    for dim in ws.column_dimensions.values():
        if dim.customWidth:
            for i in range(dim.min, dim.max + 1):
                widths[get_column_letter(i)] = dim.width
    rows = [[[c.value, c.data_type] for c in row] for row in ws.iter_rows()]
    out.append({"name": ws.title, "widths": widths, "rows": rows})
print(json.dumps(out, default=str))
`;

// Writers load on first use and outside readers start per file; a loaded
// machine needs more than the default time.
const READER_TIMEOUT = 60_000;

const dir = mkdtempSync(join(tmpdir(), 'quorvel-xlsx-'));
afterAll(() => rmSync(dir, { recursive: true, force: true }));

async function readBack(analysis: Analysis, name: string): Promise<ReadSheet[]> {
  return readProjectBack(fixtureProject(analysis), name);
}

async function readProjectBack(project: Project, name: string): Promise<ReadSheet[]> {
  const bytes = await buildWorkbook(project, fixtureStats(project), { prices: {}, now: 1_700_000_500_000 });
  const path = join(dir, `${name}.xlsx`);
  writeFileSync(path, bytes);
  return JSON.parse(execFileSync('/usr/bin/python3', ['-c', READER, path], { encoding: 'utf8' })) as ReadSheet[];
}

const values = (sheet: ReadSheet) => sheet.rows.map((row) => row.map(([v]) => v));
const sheetOf = (sheets: ReadSheet[], name: string) => {
  const sheet = sheets.find((s) => s.name === name);
  if (!sheet) throw new Error(`no sheet ${name}`);
  return sheet;
};
// openpyxl drops trailing empty cells of the sheet's width; compare by content.
const trimRow = (row: unknown[]) => {
  const out = [...row];
  while (out.length > 0 && out[out.length - 1] === null) out.pop();
  return out;
};

describe('buildWorkbook', { timeout: READER_TIMEOUT }, () => {
  it('writes every sheet in order with its headers, widths and typed numbers', async () => {
    const sheets = await readBack(fixtureAnalysis(), 'full');
    expect(sheets.map((s) => s.name)).toEqual([
      'Resumen',
      'Por imagen',
      'Detecciones',
      'Tamaño',
      'Trazabilidad',
      'Costo',
      'Auditoría',
      'Grupos',
      'Precisión',
    ]);

    const resumen = sheetOf(sheets, 'Resumen');
    expect(resumen.widths).toEqual({ A: 22, B: 10, C: 12, D: 20, E: 10, F: 20 });
    expect(values(resumen)[0]).toEqual(['Etiqueta', 'Células', '% del total', 'Promedio por imagen', 'Desvío', '% corregidas a mano']);
    // Viva: 4 + 3 + 1 + 2 = 10 of 21 cells; of 12 the AI called Viva, 1 was relabelled and 1 deleted.
    expect(values(resumen)[1]).toEqual(['Viva', 10, 47.6, 2.5, 1.3, 16.7]);
    expect(resumen.rows[1][1][1]).toBe('n');

    const porImagen = sheetOf(sheets, 'Por imagen');
    expect(values(porImagen)[0]).toEqual([
      'Imagen', 'Pocillo', 'Condición', 'Réplica', 'Viva', 'Muerta', 'Célula “β” – grande', 'Total', 'µm/px', 'Densidad (cél/mm²)', 'Diámetro medio (µm)',
    ]);
    expect(porImagen.widths).toEqual({ A: 32, B: 14, C: 14, D: 14, E: 12, F: 12, G: 12, H: 10, I: 9, J: 18, K: 18 });
    // A formula-like image name stays a text cell, never a formula.
    expect(porImagen.rows[1][0]).toEqual(['=pozo A1.tif', 's']);
    expect(values(porImagen)[1]).toEqual(['=pozo A1.tif', 'A1', 'Control', 1, 4, 1, 1, 6, 0.5, 48, 51.1]);
    expect(trimRow(values(porImagen)[2])).toEqual(['b;"2".tif', null, 'Control', 2, 3, 0, 0, 3]);
    expect(trimRow(values(porImagen)[5])).toEqual(['Total', null, null, null, 10, 10, 1, 21]);

    const detecciones = sheetOf(sheets, 'Detecciones');
    expect(values(detecciones)[0]).toHaveLength(15);
    expect(detecciones.widths).toEqual({ A: 32, B: 6, C: 18, D: 11, E: 8, F: 8, G: 10, H: 10, I: 14, J: 18, K: 10 });
    expect(values(detecciones)[5]).toEqual(['=pozo A1.tif', 5, 'Muerta', 'Elipse', 100, 100, 200, 50, 'IA (corregida)', 'Viva', 0.457, 100, 25, 1963.495, 50]);
    expect(values(detecciones)[6].slice(0, 11)).toEqual(['=pozo A1.tif', 6, 'Célula “β” – grande', 'Rectángulo', 100, 100, 200, 50, 'Manual', null, null]);
    // 6 live detections on the first image, 3 + 6 + 6 on the others; the deleted one is left out.
    expect(detecciones.rows).toHaveLength(1 + 6 + 3 + 6 + 6);
    expect(trimRow(values(detecciones)[7])).toEqual(['b;"2".tif', 1, 'Viva', 'Elipse', 10, 20, 20, 10, 'IA', 'Viva', 0.9]);

    const tamano = sheetOf(sheets, 'Tamaño');
    expect(values(tamano).map((r) => r[0])).toContain('Imágenes sin calibrar (excluidas)');

    const traza = sheetOf(sheets, 'Trazabilidad');
    expect(traza.widths).toEqual({ A: 26, B: 40 });
    const trace = Object.fromEntries(values(traza).map((r) => [r[0], r[1]]));
    expect(trace).toMatchObject({
      Proyecto: 'Línea: A/B',
      Análisis: 'Día 1?',
      Proveedor: 'Google Gemini',
      'Modo de detección': 'IA en la nube',
      Mosaicos: 'Automático, 1024 px, superposición 10 %',
      'Ajustes de imagen enviados a la IA': 'No (imagen original)',
      Temperatura: '0,2',
      'Prompt: de qué se trata': 'Células HeLa teñidas con azul tripán',
      'Prompt: lógica y reglas': '-',
      'Tokens de entrada': 120000,
      'Costo estimado (USD)': 0.056,
      'Tope de gasto (USD)': 2.5,
      'Imágenes analizadas': 4,
      'Imágenes con error': 1,
    });

    const costo = sheetOf(sheets, 'Costo');
    expect(values(costo).slice(0, 7).map(trimRow)).toEqual([
      ['Concepto', 'Tokens', 'USD por millón', 'Costo (USD)'],
      ['Entrada', 120000, 0.3, 0.036],
      ['Salida', 8000, 2.5, 0.02],
      ['Total', 128000, null, 0.056],
      ['Por imagen analizada', null, null, 0.014],
      ['Llamadas al modelo', 5],
      ['Tope de gasto', null, null, 2.5],
    ]);
    expect(values(costo).at(-1)?.[0]).toBe('Precio guardado al lanzar el análisis.');

    const auditoria = sheetOf(sheets, 'Auditoría');
    expect(values(auditoria).slice(1).map(trimRow)).toEqual([
      [auditTimeText(1_700_000_100_000), 'ana@lab', 'Agregó detección', 'img_gone', 'd_x'],
      [auditTimeText(1_700_000_200_000), 'ana@lab', 'Cambió etiqueta', '=pozo A1.tif', 'd_5', 'Viva', 'Muerta'],
      [auditTimeText(1_700_000_300_000), 'beto@lab', 'rename'],
      [auditTimeText(1_700_000_400_000), 'ana@lab', 'Cerró el análisis'],
    ]);

    const grupos = values(sheetOf(sheets, 'Grupos'));
    expect(grupos[0].slice(0, 7)).toEqual(['Condición', 'n (imágenes)', 'Total: media', 'Total: DE', 'Total: EEM', 'Viva: media', 'Viva: DE']);
    expect(grupos[1].slice(0, 3)).toEqual(['Control', 2, 4.5]);
    expect(grupos[4][0]).toBe('t de Welch (total, Tratado vs Control)');
    expect(grupos[4][2]).toMatch(/^t = \d+\.\d{3}$/);

    const precision = values(sheetOf(sheets, 'Precisión'));
    expect(trimRow(precision[0])).toEqual(['Comparación', 'IA original contra conteo manual (IoU ≥ 0,3)']);
    expect(trimRow(precision[1])).toEqual(['Imágenes contadas a mano', 1]);
    expect(precision[11]).toEqual(['Etiqueta', 'Manual', 'IA', 'Diferencia', 'Error %', 'EAM por imagen', 'Etiqueta igual %']);
    const perImageHeader = precision.findIndex((r) => r[0] === 'Imagen');
    expect(trimRow(precision[perImageHeader])).toEqual(['Imagen', 'Manual', 'IA', 'Encontradas', 'Se le pasaron', 'Inventadas']);
    expect(precision[perImageHeader + 1].slice(0, 2)).toEqual(['=pozo A1.tif', 2]);
  });

  it('writes data values that are plain numbers as numbers, imported or typed, under any field name', async () => {
    const analysis = fixtureAnalysis({ audit: [], locked: undefined });
    analysis.images = analysis.images.map((image) => ({ ...image, meta: undefined }));
    const state = installTestHost(fixtureProject(analysis));
    try {
      const rows = parseDelimitedText(
        'archivo\treplica\tCONDICION\tDosis\t__proto__\n' +
          '=pozo A1.tif\t1\tControl\t0\t007\n' +
          'b;"2".tif\t2\tControl\t5\t12345678901234567\n' +
          'c.tif\t1\tTratado\t0,5\t1.000\n' +
          'd.tif\t2\tTratado\t-2.25\t24 h\n',
      );
      const plan = planImport(rows, metaFieldsOf(state.project!), state.project!.analyses[0].images);
      addMetaFields(plan.newFields);
      expect(applyMetaEdits('a_1', importEdits(plan))).toBe(4);
      // A value typed in the table is stored, and so written, the same way.
      expect(applyMetaEdits('a_1', [{ imageId: 'img_1', field: 'Tiempo', value: ' 48 ' }])).toBe(1);
      const porImagen = sheetOf(await readProjectBack(state.project!, 'data-values'), 'Por imagen');
      expect(porImagen.rows[0].slice(0, 7).map(([v]) => v)).toEqual(['Imagen', 'Pocillo', 'Condición', 'Réplica', 'Tiempo', 'Dosis', '__proto__']);
      const data = porImagen.rows.slice(1, 5).map((row) => row.slice(2, 7));
      expect(data).toEqual([
        [['Control', 's'], [1, 'n'], [48, 'n'], [0, 'n'], ['007', 's']],
        [['Control', 's'], [2, 'n'], [null, 'n'], [5, 'n'], ['12345678901234567', 's']],
        [['Tratado', 's'], [1, 'n'], [null, 'n'], [0.5, 'n'], ['1.000', 's']],
        [['Tratado', 's'], [2, 'n'], [null, 'n'], [-2.25, 'n'], ['24 h', 's']],
      ]);
    } finally {
      setRecordsHost(null);
    }
  });

  it('writes group keys that are plain numbers as numbers', async () => {
    const analysis = fixtureAnalysis({ audit: [], locked: undefined });
    analysis.images = analysis.images.map((image, i) => ({ ...image, meta: i < 2 ? { Dosis: '0' } : { Dosis: '10,5' } }));
    const grupos = sheetOf(await readProjectBack(fixtureProject(analysis, { metaFields: ['Dosis'] }), 'group-keys'), 'Grupos');
    expect(grupos.rows[0][0]).toEqual(['Dosis', 's']);
    expect(grupos.rows.slice(1, 3).map((row) => row[0])).toEqual([
      [0, 'n'],
      [10.5, 'n'],
    ]);
  });

  it('leaves out the conditional sheets and the size columns when nothing calls for them', async () => {
    const plain = fixtureAnalysis({ audit: [], locked: undefined });
    plain.images = plain.images.map((image) => ({ ...image, pixelSizeUm: undefined, meta: undefined, reference: undefined }));
    const sheets = await readBack(plain, 'plain');
    expect(sheets.map((s) => s.name)).toEqual(['Resumen', 'Por imagen', 'Detecciones', 'Trazabilidad', 'Costo']);
    expect(values(sheetOf(sheets, 'Detecciones'))[0]).toHaveLength(11);
  });

  it('writes the lock row alone for a locked analysis without audit entries, and the dash for constant groups', async () => {
    const analysis = fixtureAnalysis({ audit: [], price: undefined, model: 'modelo-sin-precio' });
    // Totals 2, 2 against 5, 5: no spread within groups.
    analysis.images = analysis.images.slice(0, 4).map((image, i) => ({
      ...image,
      detections: Array.from({ length: i < 2 ? 2 : 5 }, () => fixtureDetection('l_v')),
    }));
    const sheets = await readBack(analysis, 'locked');
    expect(values(sheetOf(sheets, 'Auditoría')).slice(1).map(trimRow)).toEqual([[auditTimeText(1_700_000_400_000), 'ana@lab', 'Cerró el análisis']]);
    const grupos = values(sheetOf(sheets, 'Grupos'));
    expect(trimRow(grupos[4])).toEqual(['t de Welch (total, Tratado vs Control)', null, 't = –', 'gl = –', 'p = 0.000']);
    const costo = values(sheetOf(sheets, 'Costo'));
    expect(costo.at(-1)?.[0]).toBe('Precio desconocido: cargalo en Configuración → Precios de los modelos.');
    expect(trimRow(costo[1])).toEqual(['Entrada', 120000]);
  });
});

describe('the Costo sheet of an analysis answered by two models', { timeout: READER_TIMEOUT }, () => {
  it('totals what the spending cap counted and leaves out a split at one price that would not add up', async () => {
    // 0.056 at the flash price; two calls went to the pro model.
    const sheets = await readBack(fixtureAnalysis({ modelsUsed: ['gemini-2.5-flash', 'gemini-2.5-pro'], spentUsd: 0.0913 }), 'two-models');
    expect(values(sheetOf(sheets, 'Costo')).slice(0, 5).map(trimRow)).toEqual([
      ['Concepto', 'Tokens', 'USD por millón', 'Costo (USD)'],
      ['Entrada', 120000, 0.3],
      ['Salida', 8000, 2.5],
      ['Total', 128000, null, 0.0913],
      ['Por imagen analizada', null, null, 0.0228],
    ]);
  });
});

describe('auditTimeText', () => {
  it('writes day/month/year and the time with seconds on a 24-hour clock', () => {
    // 22:15:00 in UTC; compared in the page's own time zone.
    const at = 1_700_000_100_000;
    const d = new Date(at);
    const pad = (n: number) => String(n).padStart(2, '0');
    const expected = `${d.getDate()}/${d.getMonth() + 1}/${d.getFullYear()}, ${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
    expect(auditTimeText(at)).toBe(expected);
    expect(auditTimeText(new Date(2024, 0, 5, 23, 4, 9).getTime())).toBe('5/1/2024, 23:04:09');
  });
});
