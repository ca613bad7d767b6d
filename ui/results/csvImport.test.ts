import { describe, expect, it } from 'vitest';
import {
  createImageMatcher,
  decodeCsvBytes,
  detectSeparator,
  importEdits,
  importLeftOutSuffix,
  importSummary,
  parseClipboardText,
  parseDelimitedText,
  planImport,
  stripImageExtension,
} from './csvImport';
import { mergeFields } from './dataTable';

describe('separator', () => {
  it.each([
    ['a;b,c', ';'],
    ['a,b;c', ';'], // a tie goes to ";"
    ['a,b,c;d', ','],
    ['a;b\tc,d,e', '\t'],
    ['a,b', ','],
    ['ab', ','],
    ['a,b\nc;d;e', ','], // only the first line counts
    ['a;b\r\nc,d,e', ';'],
    // Quoted text is a cell's own: its separators and line breaks do not count.
    ['"Nombre; de; archivo",Valor', ','],
    ['Valor;"a,b,c"', ';'],
    ['"a\tb",c', ','],
    ['x,"dos\nlíneas";y;z', ';'], // the line goes on past a quoted line break
    ['"dice ""a;b;c"" y",sigue', ','],
    ['x,"a;b";"c;d";e', ';'],
    ['a"b;c,d', ';'], // a quote inside a cell opens nothing
  ])('%j uses %j', (text, sep) => {
    expect(detectSeparator(text)).toBe(sep);
  });
});

describe('parseDelimitedText', () => {
  it.each([
    ['plain rows', 'a,b\nc,d', [['a', 'b'], ['c', 'd']]],
    ['CR LF and lone CR', 'a;b\r\nc;d\re;f\r\n', [['a', 'b'], ['c', 'd'], ['e', 'f']]],
    ['tabs', 'x\ty\n1,5\t2', [['x', 'y'], ['1,5', '2']]],
    ['quoted separator', 'a,"b,c",d', [['a', 'b,c', 'd']]],
    ['doubled quotes and a line break in quotes', 'x,y\n1,"say ""hi""\nthere"', [['x', 'y'], ['1', 'say "hi"\nthere']]],
    ['a cell of one quote and a line break', 'a,b\n"""\n",z', [['a', 'b'], ['"\n', 'z']]],
    ['a quote inside a cell is kept', 'a,b"c,d', [['a', 'b"c', 'd']]],
    ['text after a closing quote joins the cell', '"ab"cd,e', [['abcd', 'e']]],
    ['a trailing separator makes an empty cell', 'a,b,\n', [['a', 'b', '']]],
    ['blank rows are dropped', 'a,b\n\n , \nc,d\n', [['a', 'b'], ['c', 'd']]],
    ['an unclosed quote runs to the end', 'a,"b\nc', [['a', 'b\nc']]],
    ['nothing', '', []],
  ])('%s', (_name, text, rows) => {
    expect(parseDelimitedText(text)).toEqual(rows);
  });
});

describe('clipboard text', () => {
  it.each([
    ['a decimal comma stays one number', '0,5', [['0,5']]],
    ['a block from a spreadsheet', '1,5\tControl\r\n2,25\tTratado\r\n', [['1,5', 'Control'], ['2,25', 'Tratado']]],
    ['semicolons are text', 'a;b\tc', [['a;b', 'c']]],
    ['one final line break goes', 'x\n', [['x']]],
    ['an empty clipboard', '', []],
  ])('%s', (_name, text, rows) => {
    expect(parseClipboardText(text)).toEqual(rows);
  });
});

describe('decoding a file', () => {
  it('reads UTF-8 with or without a byte-order mark', () => {
    const utf8 = new TextEncoder().encode('archivo;Condición\nimg1;Señal\n');
    expect(decodeCsvBytes(utf8)).toBe('archivo;Condición\nimg1;Señal\n');
    expect(decodeCsvBytes(new Uint8Array([0xef, 0xbb, 0xbf, ...utf8]))).toBe('archivo;Condición\nimg1;Señal\n');
  });

  it('reads Windows-1252 when the bytes are not UTF-8', () => {
    // "Condición;ñ;µ;€“–" as a spreadsheet program writes it by default.
    const bytes = new Uint8Array([0x43, 0x6f, 0x6e, 0x64, 0x69, 0x63, 0x69, 0xf3, 0x6e, 0x3b, 0xf1, 0x3b, 0xb5, 0x3b, 0x80, 0x93, 0x96]);
    expect(decodeCsvBytes(bytes)).toBe('Condición;ñ;µ;€“–');
  });
});

describe('matching file cells to images', () => {
  const images = [
    { id: 'i1', name: 'IMG01.tif' },
    { id: 'i2', name: 'IL6_1.tif' },
    { id: 'i3', name: 'IL6_1.5ng.tif' },
    { id: 'i4', name: 'dup.png' },
    { id: 'i5', name: 'dup.tif' },
    { id: 'i6', name: 'Célula_ñ.png' },
  ];
  const match = createImageMatcher(images);

  it.each([
    ['img01.jpg', { kind: 'one', imageId: 'i1' }],
    [' IMG01 ', { kind: 'one', imageId: 'i1' }],
    ['img01.tif', { kind: 'one', imageId: 'i1' }],
    ['IL6_1.5ng', { kind: 'one', imageId: 'i3' }], // ".5ng" is no image extension
    ['IL6_1', { kind: 'one', imageId: 'i2' }],
    ['dup.png', { kind: 'one', imageId: 'i4' }], // the exact name wins
    ['dup', { kind: 'several', imageIds: ['i4', 'i5'] }],
    ['dup.jpg', { kind: 'several', imageIds: ['i4', 'i5'] }],
    ['célula_Ñ', { kind: 'one', imageId: 'i6' }],
    ['IL6', { kind: 'none' }],
    ['', { kind: 'none' }],
  ])('%j', (cell, result) => {
    expect(match(cell)).toEqual(result);
  });

  it('strips only image extensions', () => {
    expect(stripImageExtension('a.TIFF')).toBe('a');
    expect(stripImageExtension('a.5ng')).toBe('a.5ng');
    expect(stripImageExtension('.png')).toBe('.png');
    expect(stripImageExtension('x.nef')).toBe('x');
  });
});

describe('import plan', () => {
  const images = [
    { id: 'i1', name: 'ctrl_1.tif' },
    { id: 'i2', name: 'ctrl_2.tif' },
    { id: 'i3', name: 'trat_1.png' },
    { id: 'i4', name: 'trat_1.tif' },
  ];
  const fields = ['Condición', 'Réplica', 'Tiempo'];

  it('finds the file column, matches existing fields ignoring case and adds new ones once', () => {
    const rows = parseDelimitedText(
      'condición;Nombre de archivo;DOSIS;Pocillo;dosis;;réplica;Estado\n' +
        'Control;ctrl_1.jpg;0;A01;1;x;R1;Listo\n' +
        'Control;CTRL_2;;A02\n' +
        'Tratado;trat_1;10;B01;10;;R1\n' +
        'Tratado;otra.tif;10\n',
    );
    const plan = planImport(rows, fields, images);
    expect(plan.fileColumn).toBe(1);
    expect(plan.fileHeader).toBe('Nombre de archivo');
    expect(plan.newFields).toEqual(['DOSIS']);
    expect(plan.columns.map((c) => [c.header, c.field, c.isNew])).toEqual([
      ['condición', 'Condición', false],
      ['DOSIS', 'DOSIS', true],
      ['Pocillo', null, false],
      ['dosis', 'DOSIS', true],
      ['réplica', 'Réplica', false],
      ['Estado', null, false],
    ]);
    expect(plan.matched.map((m) => m.imageId)).toEqual(['i1', 'i2']);
    expect(plan.ambiguous).toEqual(['trat_1']);
    expect(plan.unmatched).toEqual(['otra.tif']);
    expect(importEdits(plan).filter((e) => e.imageId === 'i2')).toEqual([
      { imageId: 'i2', field: 'Condición', value: 'Control' },
      { imageId: 'i2', field: 'DOSIS', value: '' },
      { imageId: 'i2', field: 'DOSIS', value: '' },
      { imageId: 'i2', field: 'Réplica', value: '' },
    ]);
    const summary = importSummary(plan);
    expect(summary).toEqual({
      fileColumn: 'Nombre de archivo',
      fields: 'Condición · DOSIS (nuevo) · DOSIS (nuevo) · Réplica',
      matchedText: '2 filas coinciden con imágenes del lote',
      unmatchedText: 'Sin imagen (1): otra.tif',
      ambiguousText: 'Con más de una imagen, no se importan (1): trat_1',
    });
    expect(importLeftOutSuffix(plan)).toBe(' · 1 fila sin imagen · 1 fila con más de una imagen');
  });

  it('takes the first column without a file title and lists at most six unmatched cells', () => {
    const rows = [['id', 'Condición'], ...Array.from({ length: 8 }, (_, i) => [`x${i}`, 'A']), ['ctrl_1', 'B']];
    const plan = planImport(rows, fields, images);
    expect(plan.fileColumn).toBe(0);
    const summary = importSummary(plan);
    expect(summary.fileColumn).toBe('id');
    expect(summary.matchedText).toBe('1 fila coincide con imágenes del lote');
    expect(summary.unmatchedText).toBe('Sin imagen (8): x0, x1, x2, x3, x4, x5…');
    expect(importLeftOutSuffix(plan)).toBe(' · 8 filas sin imagen');
  });

  it('shows "(primera)" and "ninguno" for a file with a blank first title and no data columns', () => {
    const plan = planImport([['', 'Estado'], ['ctrl_1', 'x']], fields, images);
    expect(importSummary(plan)).toMatchObject({ fileColumn: '(primera)', fields: 'ninguno' });
    expect(importEdits(plan)).toEqual([]);
  });

  it('matches titles to fields ignoring case and accents, and keeps the field\'s spelling', () => {
    const rows = parseDelimitedText(
      'Archivo,replica,CONDICION, tiempo ,Línea,LINEA,linea celular,Año,Ano,celulas,ESTADO\nctrl_1,R1,Control,2 h,HeLa,x,y,2024,z,12,ok\n',
    );
    const plan = planImport(rows, [...fields, 'Línea celular'], images);
    expect(plan.columns.map((c) => [c.header, c.field, c.isNew])).toEqual([
      ['replica', 'Réplica', false],
      ['CONDICION', 'Condición', false],
      ['tiempo', 'Tiempo', false],
      ['Línea', 'Línea', true],
      ['LINEA', 'Línea', true],
      ['linea celular', 'Línea celular', false],
      ['Año', 'Año', true],
      ['Ano', 'Ano', true],
      ['celulas', null, false],
      ['ESTADO', null, false],
    ]);
    expect(plan.newFields).toEqual(['Línea', 'Año', 'Ano']);
    expect(importSummary(plan).fields).toBe('Réplica · Condición · Tiempo · Línea (nuevo) · Línea (nuevo) · Línea celular · Año (nuevo) · Ano (nuevo)');
    expect(importEdits(plan).slice(0, 3)).toEqual([
      { imageId: 'i1', field: 'Réplica', value: 'R1' },
      { imageId: 'i1', field: 'Condición', value: 'Control' },
      { imageId: 'i1', field: 'Tiempo', value: '2 h' },
    ]);
  });

  it('an ignored title that names an existing field is imported into it', () => {
    const plan = planImport([['archivo', 'estado'], ['ctrl_1', 'fijado']], ['Estado'], images);
    expect(importEdits(plan)).toEqual([{ imageId: 'i1', field: 'Estado', value: 'fijado' }]);
  });
});

describe('a spreadsheet with thousands of columns', () => {
  // Each title is looked up once among the fields and the titles before it;
  // comparing every title with every other took most of a minute here.
  it('is planned and merged into the fields without hanging', { timeout: 20000 }, () => {
    const n = 20000;
    const fields = ['Condición', 'Réplica'];
    // Titles 0..9999 are new; each one comes back later in other case and
    // accents, and two name existing fields.
    const first = Array.from({ length: n / 2 }, (_, i) => `Medición ${i}`);
    const again = Array.from({ length: n / 2 }, (_, i) => `MEDICION ${n / 2 - 1 - i}`);
    const header = ['Archivo', ...first, 'replica', ...again, 'CONDICION'];
    const plan = planImport([header, ['ctrl_1', ...header.slice(1).map((_, i) => String(i))]], fields, [{ id: 'i1', name: 'ctrl_1.tif' }]);
    expect(plan.newFields).toEqual(first);
    expect(plan.columns).toHaveLength(n + 2);
    expect(plan.columns[n / 2]).toMatchObject({ header: 'replica', field: 'Réplica', isNew: false });
    expect(plan.columns.at(-1)).toMatchObject({ header: 'CONDICION', field: 'Condición', isNew: false });
    expect(plan.columns[n / 2 + 1]).toMatchObject({ header: `MEDICION ${n / 2 - 1}`, field: `Medición ${n / 2 - 1}`, isNew: true });
    expect(plan.columns.at(-2)).toMatchObject({ header: 'MEDICION 0', field: 'Medición 0', isNew: true });
    expect(mergeFields(fields, [...first, ...again, 'replica'])).toEqual([...fields, ...first]);
  });
});
