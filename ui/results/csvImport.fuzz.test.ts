// Spreadsheets of per-image data from outside: any bytes decode and split
// into rows, the import plan built from them only ever names the batch's
// images and the file's own columns, and a table written by the program's
// CSV export reads back cell for cell.

import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { fuzzProperty, fuzzTestTimeout, mutatedText } from '../../tests/ui/testFuzz';
import { decodeCsvBytes, importEdits, importLeftOutSuffix, importSummary, parseClipboardText, parseDelimitedText, planImport } from './csvImport';
import { csvText, guardFormula } from './export/reportCsv';
import { sameFieldName } from './metaRecord';

const images = [
  { id: 'img_1', name: 'A1.tif' },
  { id: 'img_2', name: 'a1.png' },
  { id: 'img_3', name: 'Pocillo B2.jpg' },
  { id: 'img_4', name: 'IL6_1.5ng' },
  { id: 'img_5', name: ' Ñandú.TIFF ' },
];
const fields = ['Condición', 'Réplica', 'Dosis (µM)'];

const SEEDS = [
  'Archivo;Condición;Réplica;Pocillo\r\nA1.tif;control;1;A1\r\nPocillo B2;"tratado; 2 h";2;B2\r\n',
  'nombre,replica,Nueva\n"IL6_1.5ng","3","x ""y"""\n,,\n Ñandú.tiff ,"a\nb",c\n',
  'file\tdosis (um)\tstatus\nA1\t0,5\tok\nA1.png\t1\t\n',
  '\ufeffImagen;Condición;Condición\r\nA1;a;b\r\nnada;;\r\n',
];
const TOKENS = [';', ',', '\t', '"', '""', '\r\n', '\n', '\r', 'Archivo', 'imagen', 'Réplica', 'A1', 'A1.tif', '\ufeff', '=SUMA(1)', ' '];

const bytes = fc.oneof(
  { weight: 3, arbitrary: mutatedText(SEEDS, TOKENS).map((t) => new TextEncoder().encode(t)) },
  { weight: 1, arbitrary: fc.uint8Array({ maxLength: 300 }) },
  { weight: 1, arbitrary: mutatedText(SEEDS, TOKENS).map((t) => Uint8Array.from(Array.from(t, (c) => c.charCodeAt(0) & 0xff))) },
);

function checkPlan(rows: string[][]): void {
  for (const row of rows) expect(row.some((c) => c.trim() !== '')).toBe(true);
  const plan = planImport(rows, fields, images);
  const ids = new Set(images.map((i) => i.id));
  expect(plan.matched.length + plan.unmatched.length + plan.ambiguous.length).toBe(Math.max(0, rows.length - 1));
  for (const m of plan.matched) expect(ids.has(m.imageId)).toBe(true);
  const indices = plan.columns.map((c) => c.index);
  expect(new Set(indices).size).toBe(indices.length);
  expect(indices).not.toContain(plan.fileColumn);
  for (let i = 0; i < plan.newFields.length; i++) {
    expect(fields.some((f) => sameFieldName(f, plan.newFields[i]))).toBe(false);
    for (let j = 0; j < i; j++) expect(sameFieldName(plan.newFields[i], plan.newFields[j])).toBe(false);
  }
  const writing = new Set(plan.columns.filter((c) => c.field !== null).map((c) => c.field));
  for (const edit of importEdits(plan)) {
    expect(ids.has(edit.imageId)).toBe(true);
    expect(writing.has(edit.field)).toBe(true);
    expect(typeof edit.value).toBe('string');
  }
  // Words of a value that went wrong, unless the file itself has them.
  const cells = rows.flat().join('\n');
  const lines = [...Object.values(importSummary(plan)), importLeftOutSuffix(plan)];
  for (const slip of ['undefined', 'NaN', '[object']) {
    if (cells.includes(slip)) continue;
    for (const line of lines) if (line !== null) expect(line).not.toContain(slip);
  }
}

const bodyCell = fc.oneof(fc.string({ unit: 'grapheme', maxLength: 12 }), fc.constantFrom('', ' ', ';', '"', '""', 'a;b', 'x\r\ny', '\n', '=1+1', '-3', '@a', '\ttab', "'q", '1,5'));
const headerCell = fc.string({ unit: 'grapheme', maxLength: 10 }).filter((t) => !/[,;\t\r\n"]/.test(t));

describe('CSV import, damaged files', () => {
  it('any bytes split into rows whose import plan names only the batch’s images and the file’s columns', () => {
    fuzzProperty('csvImport', bytes, (data) => {
      const text = decodeCsvBytes(data);
      checkPlan(parseDelimitedText(text));
      checkPlan(parseClipboardText(text));
    }, { runs: 3000 });
  }, fuzzTestTimeout);

  // The separator is read from the first line, so the table has the titles
  // of at least two columns there, as every export has.
  it('a table written by the CSV export reads back cell for cell', () => {
    const table = fc.tuple(fc.array(headerCell, { minLength: 2, maxLength: 5 }), fc.array(fc.array(bodyCell, { minLength: 1, maxLength: 5 }), { maxLength: 6 }));
    fuzzProperty('csvRoundTrip', table, ([header, body]) => {
      const rows = [header, ...body];
      const file = new TextEncoder().encode(`\ufeff${csvText(rows)}`);
      const expected = rows.map((r) => r.map((c) => (c === '' ? '' : guardFormula(c)))).filter((r) => r.some((c) => c.trim() !== ''));
      expect(parseDelimitedText(decodeCsvBytes(file))).toEqual(expected);
    }, { runs: 3000, share: 0.3 });
  }, fuzzTestTimeout);
});
