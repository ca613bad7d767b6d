import { afterEach, describe, expect, it, vi } from 'vitest';
import { setRecordsHost } from '../detection/analysisRecords';
import type { Analysis } from '../project/types';
import {
  addMetaField,
  addMetaFields,
  applyMetaEdits,
  applyMetaEditsWithUndo,
  assignedText,
  defaultPattern,
  deleteMetaField,
  extractEdits,
  fillDownEdits,
  matchFileNamePattern,
  mergeFields,
  moveMetaField,
  pasteEdits,
  patternFields,
  renameMetaField,
  rowRange,
  type Notify,
} from './dataTable';
import { repairProject } from '../project/model';
import { importEdits, planImport } from './csvImport';
import { metaFieldsOf, metaValue } from './grouping';
import { installTestHost, testAnalysis, testImage, testProject } from './testHost';

afterEach(() => setRecordsHost(null));

function setup(extra: Partial<Analysis> = {}, others: Analysis[] = []) {
  const analysis = testAnalysis(
    [
      testImage('img_1', { meta: { Condición: 'Control', Réplica: 'R1' } }),
      testImage('img_2', { meta: { Condición: 'Tratado' } }),
      testImage('img_3'),
    ],
    extra,
  );
  return installTestHost(testProject([analysis, ...others]));
}

const first = (state: ReturnType<typeof setup>) => state.project!.analyses[0];

describe('applyMetaEdits', () => {
  it('writes trimmed values and records one audit entry per change', () => {
    const state = setup();
    const n = applyMetaEdits('a_1', [
      { imageId: 'img_1', field: 'Condición', value: '  Control ' }, // unchanged after trimming
      { imageId: 'img_1', field: 'Réplica', value: '' },
      { imageId: 'img_3', field: 'Tiempo', value: ' 24 h ' },
      { imageId: 'img_3', field: 'Condición', value: 'Control' },
      { imageId: 'img_9', field: 'Tiempo', value: 'x' },
    ]);
    expect(n).toBe(2);
    const a = first(state);
    expect(a.images[0].meta).toEqual({ Condición: 'Control' });
    expect(a.images[2].meta).toEqual({ Tiempo: '24 h', Condición: 'Control' });
    expect(a.audit).toEqual([
      { action: 'meta', imageId: 'img_1', from: 'Réplica: R1', to: 'Réplica: —', at: 5000, user: 'ana@lab.ar' },
      { action: 'meta', imageId: 'img_3', from: 'Tiempo: —', to: 'Tiempo: 24 h', at: 5000, user: 'ana@lab.ar' },
      { action: 'meta', imageId: 'img_3', from: 'Condición: —', to: 'Condición: Control', at: 5000, user: 'ana@lab.ar' },
    ]);
  });

  it('changes nothing and records nothing when every value is already there', () => {
    const state = setup();
    expect(applyMetaEdits('a_1', [{ imageId: 'img_2', field: 'Condición', value: 'Tratado ' }])).toBe(0);
    expect(applyMetaEdits('a_x', [{ imageId: 'img_2', field: 'Condición', value: 'Otro' }])).toBe(0);
    expect(state.updates).toBe(0);
  });
});

describe('applyMetaEditsWithUndo', () => {
  const success = (n: number) => `Se pegaron datos en ${n}`;

  it('offers an undo that writes the earlier values back', () => {
    const state = setup();
    const notify = vi.fn<Notify>();
    applyMetaEditsWithUndo(
      'a_1',
      [
        { imageId: 'img_1', field: 'Condición', value: 'A' },
        { imageId: 'img_1', field: 'Condición', value: 'B' },
        { imageId: 'img_2', field: 'Condición', value: '' },
      ],
      success,
      notify,
    );
    expect(first(state).images.map((i) => i.meta?.Condición)).toEqual(['B', undefined, undefined]);
    const [text, kind, action] = notify.mock.calls[0];
    expect([text, kind, action?.label]).toEqual(['Se pegaron datos en 2', 'ok', 'Deshacer']);
    action!.run();
    expect(first(state).images.map((i) => i.meta?.Condición)).toEqual(['Control', 'Tratado', undefined]);
    expect(first(state).audit?.at(-1)).toMatchObject({ imageId: 'img_2', from: 'Condición: —', to: 'Condición: Tratado' });
  });

  it('says there was no change', () => {
    setup();
    const notify = vi.fn<Notify>();
    expect(applyMetaEditsWithUndo('a_1', [{ imageId: 'img_1', field: 'Réplica', value: 'R1' }], success, notify)).toBe(0);
    expect(notify).toHaveBeenCalledWith('No hubo cambios', 'info');
  });

  it('refuses the undo once the analysis is locked or gone', () => {
    const state = setup();
    const notify = vi.fn<Notify>();
    applyMetaEditsWithUndo('a_1', [{ imageId: 'img_3', field: 'Tiempo', value: '1 h' }], success, notify);
    const undo = notify.mock.calls[0][2]!;
    state.project = { ...state.project!, analyses: [{ ...first(state), locked: { at: 1, by: 'x' } }] };
    const audit = first(state).audit;
    undo.run();
    expect(notify).toHaveBeenLastCalledWith('No se pudo deshacer: el análisis ya no se puede editar', 'error');
    expect(first(state).images[2].meta).toEqual({ Tiempo: '1 h' });
    expect(first(state).audit).toBe(audit);
    state.project = { ...state.project, analyses: [] };
    undo.run();
    expect(notify).toHaveBeenCalledTimes(3);
  });

  it('words the assign and fill notifications', () => {
    expect(assignedText('Condición', '  ', 1)).toBe('«Condición» = «vacío» en 1 imagen');
    expect(assignedText('Dosis', ' 10 µM ', 3)).toBe('«Dosis» = «10 µM» en 3 imágenes');
  });
});

describe('field management', () => {
  it('appends a new field to the defaults the project shows, and refuses a name it has in any case or accents', () => {
    const state = setup();
    expect(state.project!.metaFields).toBeUndefined();
    expect(addMetaField(' Dosis ')).toBeNull();
    expect(state.project!.metaFields).toEqual(['Condición', 'Réplica', 'Tiempo', 'Dosis']);
    expect(addMetaField('dosis')).toBe('Ya existe un campo «dosis»');
    expect(addMetaField('CONDICIÓN')).toBe('Ya existe un campo «CONDICIÓN»');
    expect(addMetaField('replica')).toBe('Ya existe un campo «replica»');
    expect(state.project!.metaFields).toHaveLength(4);
    // "ñ" is a letter of its own, not an accented "n".
    expect(addMetaField('Año')).toBeNull();
    expect(addMetaField('Ano')).toBeNull();
    expect(state.project!.metaFields).toEqual(['Condición', 'Réplica', 'Tiempo', 'Dosis', 'Año', 'Ano']);
  });

  it('merges imported fields ignoring case and accents and never replaces the shown ones', () => {
    expect(mergeFields(['Condición', 'Réplica'], ['réplica', 'REPLICA', 'Dosis', 'DOSIS', ' ', 'Línea', 'linea', 'condicion'])).toEqual([
      'Condición',
      'Réplica',
      'Dosis',
      'Línea',
    ]);
    const state = setup();
    addMetaFields(['TIEMPO', 'Operador']);
    expect(state.project!.metaFields).toEqual(['Condición', 'Réplica', 'Tiempo', 'Operador']);
    const updates = state.updates;
    addMetaFields(['operador']);
    expect(state.updates).toBe(updates);
  });

  it('renames a field and moves its values in unlocked analyses', () => {
    const locked = testAnalysis([testImage('img_9', { meta: { Tiempo: '2 h' } })], { id: 'a_2', name: 'Cerrado', locked: { at: 1, by: 'x' } });
    const state = setup({}, [locked]);
    expect(renameMetaField('Condición', 'Tratamiento')).toBeNull();
    expect(metaFieldsOf(state.project!)).toEqual(['Tratamiento', 'Réplica', 'Tiempo']);
    expect(first(state).images[0].meta).toEqual({ Tratamiento: 'Control', Réplica: 'R1' });
    expect(renameMetaField('Réplica', 'tratamiento')).toBe('Ya existe un campo «tratamiento»');
    expect(renameMetaField('Réplica', 'TRATAMIENTÓ')).toBe('Ya existe un campo «TRATAMIENTÓ»');
    expect(renameMetaField('Réplica', 'replica')).toBeNull(); // only the case and the accent change
    expect(metaFieldsOf(state.project!)).toEqual(['Tratamiento', 'replica', 'Tiempo']);
    expect(first(state).images[0].meta).toEqual({ Tratamiento: 'Control', replica: 'R1' });
    const updates = state.updates;
    expect(renameMetaField('Tiempo', '  ')).toBeNull();
    expect(renameMetaField('Tiempo', 'Tiempo')).toBeNull();
    expect(state.updates).toBe(updates);
  });

  it.each([
    [1, 'No se puede renombrar «Tiempo»: el análisis bloqueado «Cerrado 1» tiene datos en ese campo y no se pueden modificar. Podés agregar un campo nuevo para los análisis abiertos.'],
    [2, 'No se puede renombrar «Tiempo»: 2 análisis bloqueados tienen datos en ese campo y no se pueden modificar. Podés agregar un campo nuevo para los análisis abiertos.'],
  ])('refuses a rename when %i locked analyses hold values', (count, text) => {
    const locked = Array.from({ length: count }, (_, i) =>
      testAnalysis([testImage(`img_l${i}`, { meta: { Tiempo: '2 h' } })], { id: `a_l${i}`, name: `Cerrado ${i + 1}`, locked: { at: 1, by: 'x' } }),
    );
    const state = setup({}, locked);
    expect(renameMetaField('Tiempo', 'Hora')).toBe(text);
    expect(state.updates).toBe(0);
  });

  it('deletes a field from unlocked analyses only, and the last one brings the defaults back', () => {
    const locked = testAnalysis([testImage('img_9', { meta: { Dosis: '5' } })], { id: 'a_2', locked: { at: 1, by: 'x' } });
    const state = setup({}, [locked]);
    state.project = { ...state.project!, metaFields: ['Condición'] };
    deleteMetaField('Condición');
    expect(metaFieldsOf(state.project)).toEqual(['Condición', 'Réplica', 'Tiempo']);
    expect(first(state).images[0].meta).toEqual({ Réplica: 'R1' });
    expect(first(state).images[1].meta).toEqual({});
    state.project = { ...state.project, metaFields: ['Dosis', 'Réplica'] };
    deleteMetaField('Dosis');
    expect(state.project.analyses[1].images[0].meta).toEqual({ Dosis: '5' });
  });

  it('moves a field left and right within the list', () => {
    const state = setup();
    moveMetaField('Réplica', -1);
    expect(state.project!.metaFields).toEqual(['Réplica', 'Condición', 'Tiempo']);
    moveMetaField('Réplica', -1);
    moveMetaField('Tiempo', 1);
    expect(state.project!.metaFields).toEqual(['Réplica', 'Condición', 'Tiempo']);
    moveMetaField('Condición', 1);
    expect(state.project!.metaFields).toEqual(['Réplica', 'Tiempo', 'Condición']);
  });
});

describe('grid operations', () => {
  const ids = ['r0', 'r1', 'r2', 'r3', 'r4'];
  const fields = ['A', 'B', 'C'];

  it('lays a pasted block out from the cursor and drops what falls outside', () => {
    const block = [
      ['1', '2'],
      ['3', '4'],
      ['5', '6'],
    ];
    expect(pasteEdits(block, ids, fields, { row: 4, col: 2 }, [])).toEqual([{ imageId: 'r4', field: 'C', value: '1' }]);
    expect(pasteEdits(block, ids, fields, { row: 3, col: 1 }, [3])).toEqual([
      { imageId: 'r3', field: 'B', value: '1' },
      { imageId: 'r3', field: 'C', value: '2' },
      { imageId: 'r4', field: 'B', value: '3' },
      { imageId: 'r4', field: 'C', value: '4' },
    ]);
  });

  it('pastes one value into the cursor field of every selected row', () => {
    expect(pasteEdits([['0,5']], ids, fields, { row: 2, col: 1 }, [4, 0, 1, 2, 3]).map((e) => `${e.imageId}:${e.field}=${e.value}`)).toEqual([
      'r0:B=0,5',
      'r1:B=0,5',
      'r2:B=0,5',
      'r3:B=0,5',
      'r4:B=0,5',
    ]);
    expect(pasteEdits([['x']], ids, fields, { row: 2, col: 0 }, [2])).toEqual([{ imageId: 'r2', field: 'A', value: 'x' }]);
    expect(pasteEdits([], ids, fields, { row: 0, col: 0 }, [])).toEqual([]);
  });

  it('fills down from the first selected row', () => {
    const images = [testImage('i0'), testImage('i1', { meta: { A: 'Control' } }), testImage('i2'), testImage('i3', { meta: { A: 'x' } })];
    expect(fillDownEdits(images, 'A', [3, 1, 2])).toEqual({
      value: 'Control',
      edits: [
        { imageId: 'i2', field: 'A', value: 'Control' },
        { imageId: 'i3', field: 'A', value: 'Control' },
      ],
    });
  });

  it('ranges rows either way', () => {
    expect(rowRange(3, 1)).toEqual([1, 2, 3]);
    expect(rowRange(2, 2)).toEqual([2]);
  });
});

describe('values from file names', () => {
  const fields = ['Condición', 'Réplica', 'Tiempo', 'Línea celular'];

  it.each([
    ['Control_R2_001.tif', '{Condición}_{Réplica}_{*}', { Condición: 'Control', Réplica: 'R2' }],
    ['Control.tif', '{Condición}_{Réplica}_{*}', { Condición: 'Control' }],
    ['IL6 10ng-24h.R1.png', '{condicion} {*}-{TIEMPO}.{réplica}', { Condición: 'IL6', Tiempo: '24h', Réplica: 'R1' }],
    ['a_b_c.tif', '{Réplica}_{Réplica}', { Réplica: 'b' }], // a field used twice takes the later value
    ['a__b.tif', '{Condición}_{Réplica}', { Condición: 'a', Réplica: 'b' }],
    ['HeLa_x_1.tif', '{Línea celular}_{Réplica}', { Réplica: '1' }], // the blank splits the braces apart
    ['x_y.tif', '{Dosis}_{Réplica}', { Réplica: 'y' }],
  ])('%s by %s', (name, pattern, values) => {
    expect(matchFileNamePattern(name, pattern, fields)).toEqual(new Map(Object.entries(values)));
  });

  it('presets the pattern and finds the fields it uses', () => {
    expect(defaultPattern(['Condición', 'Réplica', 'Tiempo'])).toBe('{Condición}_{Réplica}_{*}');
    expect(defaultPattern(['Dosis'])).toBe('{Dosis}_{*}');
    expect(patternFields('{condición}_{*}_{TIEMPO}', fields)).toEqual(['Condición', 'Tiempo']);
    expect(patternFields('{CONDICION}_{replica}_{Línea celular}', fields)).toEqual(['Condición', 'Réplica', 'Línea celular']);
  });

  it('keeps loaded values unless asked to replace them', () => {
    const images = [testImage('i1', { name: 'Ctrl_R1.tif', meta: { Condición: 'Control' } }), testImage('i2', { name: 'Trat_R2.tif' })];
    const pattern = '{Condición}_{Réplica}';
    expect(extractEdits(images, pattern, fields, false)).toEqual([
      { imageId: 'i1', field: 'Réplica', value: 'R1' },
      { imageId: 'i2', field: 'Condición', value: 'Trat' },
      { imageId: 'i2', field: 'Réplica', value: 'R2' },
    ]);
    expect(extractEdits(images, pattern, fields, true)).toHaveLength(4);
  });
});

describe('any text is a field name', () => {
  // Names an object literal would take from its prototype.
  const odd = ['__proto__', 'constructor', 'toString', 'hasOwnProperty'];

  it('keeps, audits, reads back and stores values under every name', () => {
    const state = setup();
    state.project = { ...state.project!, metaFields: ['Condición', ...odd] };
    expect(applyMetaEdits('a_1', odd.map((field, i) => ({ imageId: 'img_3', field, value: ` v${i} ` })))).toBe(1);
    const image = first(state).images[2];
    expect(odd.map((f) => metaValue(image, f))).toEqual(['v0', 'v1', 'v2', 'v3']);
    expect(Object.getPrototypeOf(image.meta)).toBe(Object.prototype);
    expect(Object.keys(image.meta!)).toEqual(odd);
    expect(first(state).audit?.map((e) => e.to)).toEqual(['__proto__: v0', 'constructor: v1', 'toString: v2', 'hasOwnProperty: v3']);
    // An image without them reads empty, never a member of Object.prototype.
    expect(odd.map((f) => metaValue(first(state).images[0], f))).toEqual(['', '', '', '']);

    // The stored document keeps them as plain keys, and reopening reads them.
    const text = JSON.stringify(state.project);
    expect(text).toContain('"meta":{"__proto__":"v0","constructor":"v1","toString":"v2","hasOwnProperty":"v3"}');
    const reopened = repairProject(JSON.parse(text));
    expect(odd.map((f) => metaValue(reopened.analyses[0].images[2], f))).toEqual(['v0', 'v1', 'v2', 'v3']);

    // Changing and clearing an existing value works like any other field.
    state.project = reopened;
    expect(applyMetaEdits('a_1', [{ imageId: 'img_3', field: '__proto__', value: 'w' }])).toBe(1);
    expect(metaValue(first(state).images[2], '__proto__')).toBe('w');
    expect(applyMetaEdits('a_1', [{ imageId: 'img_3', field: '__proto__', value: '' }])).toBe(1);
    expect(Object.keys(first(state).images[2].meta!)).toEqual(['constructor', 'toString', 'hasOwnProperty']);
    expect(first(state).audit?.slice(-2).map((e) => [e.from, e.to])).toEqual([
      ['__proto__: v0', '__proto__: w'],
      ['__proto__: w', '__proto__: —'],
    ]);
  });

  it('renames fields to and from such names and deletes them', () => {
    const state = setup();
    expect(renameMetaField('Condición', '__proto__')).toBeNull();
    expect(first(state).images.map((i) => metaValue(i, '__proto__'))).toEqual(['Control', 'Tratado', '']);
    expect(first(state).images[0].meta).toEqual({ ['__proto__']: 'Control', Réplica: 'R1' });
    expect(renameMetaField('__proto__', 'constructor')).toBeNull();
    expect(first(state).images.map((i) => metaValue(i, 'constructor'))).toEqual(['Control', 'Tratado', '']);
    expect(first(state).images[2].meta).toBeUndefined();
    // img_3 had no data: a field name found only on the prototype moves nothing.
    expect(renameMetaField('Tiempo', 'toString')).toBeNull();
    expect(first(state).images[0].meta).toEqual({ constructor: 'Control', Réplica: 'R1' });
    deleteMetaField('constructor');
    expect(first(state).images.map((i) => i.meta)).toEqual([{ Réplica: 'R1' }, {}, undefined]);
    expect(metaFieldsOf(state.project!)).toEqual(['Réplica', 'toString']);
  });

  it('a CSV column with such a title fills its field', () => {
    const state = setup();
    const rows = [['archivo', '__proto__', 'replica'], ['img_3.tif', '7', 'R3']];
    const plan = planImport(rows, metaFieldsOf(state.project!), first(state).images);
    expect(plan.newFields).toEqual(['__proto__']);
    addMetaFields(plan.newFields);
    expect(applyMetaEdits('a_1', importEdits(plan))).toBe(1);
    expect(first(state).images[2].meta).toEqual({ ['__proto__']: '7', Réplica: 'R3' });
    expect(metaFieldsOf(state.project!)).toEqual(['Condición', 'Réplica', 'Tiempo', '__proto__']);
  });

  it('a pattern answers only the fields it filled', () => {
    const values = matchFileNamePattern('a_b.tif', '{constructor}_{*}', ['constructor', 'toString']);
    expect([...values]).toEqual([['constructor', 'a']]);
    expect(values.get('toString')).toBeUndefined();
  });
});
