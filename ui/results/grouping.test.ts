import { describe, expect, it } from 'vitest';
import {
  NO_VALUE_KEY,
  compareValues,
  crossTable,
  defaultGroupField,
  defaultMetaFields,
  distinctValues,
  findReplicateField,
  showsReplicateTag,
  groupSummaries,
  groupTests,
  guessControlIndex,
  metaFieldsOf,
  metaValue,
  metricLabel,
  metricUnit,
  metricValue,
  summarizeGroup,
  type GroupMetric,
  type GroupSummary,
} from './grouping';
import type { StatsRow } from '../project/metrics';
import { welchTTest } from './statistics';
import type { AnalysisImage, AnalysisImageStatus, Label } from '../project/types';

function img(name: string, meta: Record<string, string> = {}, extra: Partial<AnalysisImage> = {}): AnalysisImage {
  return { id: `img_${name}`, name, width: 1000, height: 500, status: 'done' as AnalysisImageStatus, detections: [], meta, ...extra };
}

function row(name: string, meta: Record<string, string>, total: number, counts: Record<string, number> = { l_1: total }, extra: Partial<AnalysisImage> = {}): StatsRow {
  return { image: img(name, meta, extra), counts, total };
}

const noCalibration = {};

describe('field helpers', () => {
  it('falls back to the three default fields', () => {
    expect(metaFieldsOf({})).toEqual(['Condición', 'Réplica', 'Tiempo']);
    expect(metaFieldsOf({ metaFields: [] })).toEqual([...defaultMetaFields]);
    expect(metaFieldsOf({ metaFields: ['Dosis'] })).toEqual(['Dosis']);
  });

  it('reads trimmed values, empty when missing', () => {
    const image = img('a', { Condición: '  IL6 ', Vacío: '   ' });
    expect(metaValue(image, 'Condición')).toBe('IL6');
    expect(metaValue(image, 'Vacío')).toBe('');
    expect(metaValue(image, 'Tiempo')).toBe('');
    expect(metaValue({}, 'Tiempo')).toBe('');
  });

  it('sorts values the Spanish way, numbers by value, ignoring case and accents', () => {
    expect(['10', '2', 'b', 'Árbol', 'azul', '1'].sort(compareValues)).toEqual(['1', '2', '10', 'Árbol', 'azul', 'b']);
    expect(compareValues('Control', 'control')).toBe(0);
    expect(compareValues('réplica', 'REPLICA')).toBe(0);
    expect(compareValues('ñandú', 'nube')).toBeGreaterThan(0);
  });

  it.each([
    [['Condición', 'Réplica', 'Tiempo'], 'Réplica'],
    [['Condición', '  replica biológica'], '  replica biológica'],
    [['biological replicate', 'Réplica'], 'Réplica'],
    [['REPLICATE id'], 'REPLICATE id'],
    [['Pocillo', 'biological replicate'], 'biological replicate'],
    [['Rep', 'Dosis'], 'Rep'],
    [['rep 2'], 'rep 2'],
    [['N'], 'N'],
    [['Repetición', 'Número', 'Condición'], null],
    [[], null],
  ])('replicate field of %j is %s', (fields, expected) => {
    expect(findReplicateField(fields)).toBe(expected);
  });

  it.each([
    ['Réplica', ['Condición', 'Réplica'], false], // the name says it already
    ['  replica biológica', ['  replica biológica'], false],
    ['Rep', ['Rep', 'Dosis'], true],
    ['biological replicate', ['Pocillo', 'biological replicate'], true],
    ['N', ['N'], true],
    ['Dosis', ['Rep', 'Dosis'], false], // not the replicate field
  ])('the column %j of %j carries the "réplica" tag: %s', (field, fields, shown) => {
    expect(showsReplicateTag(field, findReplicateField(fields))).toBe(shown);
  });

  it('lists the distinct non-empty values in sorted order', () => {
    const images = [img('1', { D: '10' }), img('2', { D: '2' }), img('3', { D: ' 2 ' }), img('4', {}), img('5', { D: '' })];
    expect(distinctValues(images, 'D')).toEqual(['2', '10']);
  });

  it('takes the first group as control when no key looks like one', () => {
    expect(guessControlIndex(['IL6', 'TNF'])).toBe(0);
    expect(guessControlIndex([])).toBe(0);
  });

  it.each([
    [['IL6', 'CONTROL'], 1],
    [['A', 'Ctrl+', 'B'], 1],
    [['Tratado', 'Vehículo'], 1],
    [['Tratado', 'vehiculo'], 1],
    [['x', 'y', 'DMSO 0,1 %'], 2],
    [['LPS', 'Sin tratamiento'], 1],
    [['PBS', 'control'], 1],
    // A control outranks a group that only carries the vehicle, wherever it stands.
    [['cisplatino 5 µM + DMSO 0,1 %', 'control DMSO 0,1 % en medio completo'], 1],
    [['Vehículo', 'LPS + vehículo', 'Basal'], 2],
    [['Mock', 'PBS'], 0],
    [['LPS + DMSO', 'IL6 + DMSO'], 0],
    [['Untreated', 'ctrl'], 0],
  ])('control of %j is %s', (keys, index) => {
    expect(guessControlIndex(keys)).toBe(index);
  });
});

describe('defaultGroupField', () => {
  const fields = ['Réplica', 'Condición', 'Tiempo'];

  it('prefers a field other than the replicate field, looking only at done images', () => {
    const images = [
      img('1', { Réplica: '1', Condición: 'A', Tiempo: '24' }),
      img('2', { Réplica: '2', Condición: 'B', Tiempo: '24' }),
      img('3', { Réplica: '3', Tiempo: '48' }, { status: 'pending' }),
    ];
    expect(defaultGroupField({ images }, fields)).toBe('Condición');
  });

  it('takes the replicate field when it is the only one that varies, and none when nothing does', () => {
    const images = [img('1', { Réplica: '1', Condición: 'A' }), img('2', { Réplica: '2', Condición: 'A' })];
    expect(defaultGroupField({ images }, fields)).toBe('Réplica');
    expect(defaultGroupField({ images: [img('1', { Condición: 'A' })] }, fields)).toBeNull();
  });
});

describe('metrics per image', () => {
  const r = row('a', {}, 10, { l_1: 4, l_2: 6 });
  const calibrated = row('b', {}, 10, { l_1: 4, l_2: 6 }, { pixelSizeUm: 2 });
  // 1000 × 500 px at 1 µm per pixel is 0.5 mm²; at 2 µm per pixel, 2 mm².

  it.each<[string, StatsRow, GroupMetric, object, number]>([
    ['total', r, { kind: 'total' }, noCalibration, 10],
    ['label count', r, { kind: 'label', labelId: 'l_2' }, noCalibration, 6],
    ['absent label', r, { kind: 'label', labelId: 'l_9' }, noCalibration, 0],
    ['share', r, { kind: 'pct', labelId: 'l_1' }, noCalibration, 40],
    ['share without cells', row('c', {}, 0, { l_1: 0 }), { kind: 'pct', labelId: 'l_1' }, noCalibration, NaN],
    ['density uncalibrated', r, { kind: 'density', labelId: 'l_1' }, noCalibration, NaN],
    ['density by the project', r, { kind: 'density', labelId: 'l_1' }, { pixelSizeUm: 1 }, 8],
    ['density of all cells', r, { kind: 'density' }, { pixelSizeUm: 1 }, 20],
    ['density, empty label id', r, { kind: 'density', labelId: '' }, { pixelSizeUm: 1 }, 20],
    ['image calibration before the project', calibrated, { kind: 'density', labelId: 'l_2' }, { pixelSizeUm: 1 }, 3],
  ])('%s', (_name, statsRow, metric, project, expected) => {
    const value = metricValue(statsRow, metric, project);
    if (Number.isNaN(expected)) expect(value).toBeNaN();
    else expect(value).toBeCloseTo(expected, 9);
  });

  it('names the metric and its unit', () => {
    const labels: Label[] = [{ id: 'l_1', name: 'Viva', description: '', color: '#000000' }];
    expect([
      metricLabel({ kind: 'total' }, labels),
      metricLabel({ kind: 'label', labelId: 'l_1' }, labels),
      metricLabel({ kind: 'pct', labelId: 'l_1' }, labels),
      metricLabel({ kind: 'density', labelId: 'l_1' }, labels),
      metricLabel({ kind: 'density' }, labels),
      metricLabel({ kind: 'label', labelId: 'l_gone' }, labels),
    ]).toEqual(['Total de células', 'Células «Viva»', '% «Viva»', 'Densidad «Viva» (cél/mm²)', 'Densidad (cél/mm²)', 'Células «?»']);
    expect([metricUnit({ kind: 'total' }), metricUnit({ kind: 'label', labelId: 'x' }), metricUnit({ kind: 'pct', labelId: 'x' }), metricUnit({ kind: 'density' })]).toEqual([
      'células',
      'células',
      '%',
      'cél/mm²',
    ]);
  });
});

describe('summarizeGroup', () => {
  it('gives NaN figures for a group without units', () => {
    const s = summarizeGroup('A', [], 2);
    expect(s).toMatchObject({ key: 'A', n: 0, values: [], skipped: 2 });
    expect([s.mean, s.sd, s.sem, s.median, s.min, s.max].every(Number.isNaN)).toBe(true);
  });

  it('summarises the unit values', () => {
    const units = [3, 9, 6, 1].map((value, i) => ({ id: `u${i}`, value, images: [] }));
    expect(summarizeGroup('A', units, 0)).toMatchObject({ n: 4, values: [3, 9, 6, 1], mean: 4.75, median: 4.5, min: 1, max: 9 });
  });
});

// Two conditions, three replicates each, one to three images per replicate.
const replicateRows = [
  row('c1a', { Condición: 'Control', Réplica: 'R1' }, 10),
  row('c1b', { Condición: 'Control', Réplica: 'R1' }, 12),
  row('c2a', { Condición: 'Control', Réplica: 'R2' }, 14),
  row('c3a', { Condición: 'Control', Réplica: 'R3' }, 9),
  row('c3b', { Condición: 'Control', Réplica: 'R3' }, 11),
  row('c3c', { Condición: 'Control', Réplica: 'R3' }, 13),
  row('t1a', { Condición: 'Tratado', Réplica: 'R1' }, 20),
  row('t1b', { Condición: 'Tratado', Réplica: 'R1' }, 22),
  row('t2a', { Condición: 'Tratado', Réplica: 'R2' }, 25),
  row('t2b', { Condición: 'Tratado', Réplica: 'R2' }, 27),
  row('t3a', { Condición: 'Tratado', Réplica: 'R3' }, 18),
];

describe('groupSummaries', () => {
  it('groups rows by image, sorted numeric-aware, with rows without a value apart', () => {
    const rows = [
      row('1', { Dosis: '10' }, 5),
      row('2', { Dosis: '2' }, 3),
      row('3', { Dosis: ' 2' }, 4),
      row('4', {}, 7),
      row('5', { Dosis: '(sin valor)' }, 8),
    ];
    const result = groupSummaries({ rows }, noCalibration, { field: 'Dosis', metric: { kind: 'total' }, unit: 'image' });
    expect(result.groups.map((g) => [g.key, g.values])).toEqual([
      ['2', [3, 4]],
      ['10', [5]],
    ]);
    expect(result.groups[0].units.map((u) => [u.id, u.images.map((i) => i.name)])).toEqual([
      ['img_2', ['2']],
      ['img_3', ['3']],
    ]);
    expect(result.missing).toMatchObject({ key: NO_VALUE_KEY, values: [7, 8] });
    expect(groupSummaries({ rows: rows.slice(0, 3) }, noCalibration, { field: 'Dosis', metric: { kind: 'total' }, unit: 'image' }).missing).toBeNull();
  });

  it('leaves out rows whose metric has no value and counts them as skipped', () => {
    const rows = [row('1', { C: 'A' }, 0, { l_1: 0 }), row('2', { C: 'A' }, 4, { l_1: 1 }), row('3', { C: 'A' }, 2, { l_1: 2 })];
    const [group] = groupSummaries({ rows }, noCalibration, { field: 'C', metric: { kind: 'pct', labelId: 'l_1' }, unit: 'image' }).groups;
    expect(group.values).toEqual([25, 100]);
    expect(group.skipped).toBe(1);
  });

  it('averages the images of a replicate into one unit, sorted by replicate', () => {
    const rows = [...replicateRows, row('t0', { Condición: 'Tratado' }, 40), row('skip', { Condición: 'Tratado', Réplica: 'R1' }, 0, {})];
    const result = groupSummaries({ rows }, noCalibration, {
      field: 'Condición',
      metric: { kind: 'pct', labelId: 'l_1' },
      unit: 'replicate',
      repField: 'Réplica',
    });
    const [control, treated] = result.groups;
    expect(control.units.map((u) => [u.id, u.replicate, u.images.length])).toEqual([
      ['Control/R1', 'R1', 2],
      ['Control/R2', 'R2', 1],
      ['Control/R3', 'R3', 3],
    ]);
    expect(treated.units.map((u) => [u.id, u.replicate])).toEqual([
      ['img_t0', '(imagen t0)'],
      ['Tratado/R1', 'R1'],
      ['Tratado/R2', 'R2'],
      ['Tratado/R3', 'R3'],
    ]);
    expect(treated.skipped).toBe(1);

    const totals = groupSummaries({ rows: replicateRows }, noCalibration, {
      field: 'Condición',
      metric: { kind: 'total' },
      unit: 'replicate',
      repField: 'Réplica',
    });
    expect(totals.groups.map((g) => g.values)).toEqual([
      [11, 14, 11],
      [21, 26, 18],
    ]);
  });

  it('counts every image as a unit when no replicate field is given', () => {
    const result = groupSummaries({ rows: replicateRows }, noCalibration, { field: 'Condición', metric: { kind: 'total' }, unit: 'replicate', repField: null });
    expect(result.groups.map((g) => g.n)).toEqual([6, 5]);
  });
});

describe('groupTests', () => {
  const group = (key: string, values: number[]): GroupSummary =>
    summarizeGroup(
      key,
      values.map((value, i) => ({ id: `${key}${i}`, value, images: [] })),
      0,
    );

  it('tests replicate means, not images: fewer units, a larger p', () => {
    const options = { field: 'Condición', metric: { kind: 'total' } as GroupMetric, repField: 'Réplica' };
    const byReplicate = groupSummaries({ rows: replicateRows }, noCalibration, { ...options, unit: 'replicate' }).groups;
    const byImage = groupSummaries({ rows: replicateRows }, noCalibration, { ...options, unit: 'image' }).groups;
    const keys = byReplicate.map((g) => g.key);
    expect(keys).toEqual(['Control', 'Tratado']);
    const control = guessControlIndex(keys);
    const replicateTest = groupTests(byReplicate, control);
    const imageTest = groupTests(byImage, control);
    if (replicateTest.kind !== 't' || imageTest.kind !== 't') throw new Error('expected Welch tests');
    // scipy.stats.ttest_ind([21, 26, 18], [11, 14, 11], equal_var=False)
    expect(replicateTest.welch.t).toBeCloseTo(3.8078865529319543, 9);
    expect(Math.abs(replicateTest.welch.p - 0.03794541149444388)).toBeLessThan(1e-9);
    expect(replicateTest.welch.diff).toBeCloseTo(65 / 3 - 12, 9);
    // scipy.stats.ttest_ind([20, 22, 25, 27, 18], [10, 12, 14, 9, 11, 13], equal_var=False)
    expect(imageTest.welch.t).toBeCloseTo(6.052442959330609, 9);
    expect(Math.abs(imageTest.welch.p - 0.001093708163741867)).toBeLessThan(1e-9);
  });

  it('needs two groups of at least two units', () => {
    expect(groupTests([group('A', [1, 2, 3])], 0)).toEqual({ kind: 'none' });
    expect(groupTests([group('A', [1, 2, 3]), group('B', [4])], 0)).toEqual({ kind: 'none' });
    expect(groupTests([group('A', [1, 2]), group('B', [4, 5, 6]), group('C', [1])], 'all')).toEqual({ kind: 'none' });
  });

  it('orients the two-group test against the control', () => {
    const a = group('A', [1, 2, 3]);
    const b = group('B', [5, 7, 9, 8]);
    expect(groupTests([a, b], 0)).toEqual({ kind: 't', welch: welchTTest(b.values, a.values) });
    expect(groupTests([a, b], 1)).toEqual({ kind: 't', welch: welchTTest(a.values, b.values) });
    expect(groupTests([a, b], 'all')).toEqual({ kind: 't', welch: welchTTest(a.values, b.values) });
  });

  it('runs ANOVA and pairwise Welch tests for three groups, against a control or all pairs', () => {
    const groups = [group('A', [4.2, 5.1, 3.9, 4.8]), group('B', [6.3, 7.1, 5.9, 6.8, 7.4]), group('C', [5.0, 4.6, 5.8])];
    const all = groupTests(groups, 'all');
    if (all.kind !== 'anova') throw new Error('expected ANOVA');
    // scipy.stats.f_oneway of the three samples
    expect(Math.abs(all.anova.p - 0.0009333776818912978)).toBeLessThan(1e-9);
    expect(all.pairs.map((p) => [p.a, p.b])).toEqual([
      [0, 1],
      [0, 2],
      [1, 2],
    ]);
    const vsControl = groupTests(groups, 2);
    if (vsControl.kind !== 'anova') throw new Error('expected ANOVA');
    expect(vsControl.pairs.map((p) => [p.a, p.b])).toEqual([
      [0, 2],
      [1, 2],
    ]);
  });
});

describe('crossTable', () => {
  it('gives n, mean and SD of the rows that share both values', () => {
    const rows = [
      row('1', { C: 'B', T: '24' }, 10),
      row('2', { C: 'B', T: '24' }, 14),
      row('3', { C: 'A', T: '48' }, 5),
      row('4', { C: 'A', T: ' 24 ' }, 0, { l_1: 0 }),
      row('5', { C: 'A' }, 9),
    ];
    const table = crossTable({ rows }, noCalibration, 'C', 'T', { kind: 'total' });
    expect(table.rows).toEqual(['A', 'B']);
    expect(table.cols).toEqual(['24', '48']);
    expect(table.cell('B', '24')).toEqual({ n: 2, mean: 12, sd: Math.sqrt(8) });
    expect(table.cell('A', '24')).toEqual({ n: 1, mean: 0, sd: NaN });
    expect(table.cell('B', '48')).toEqual({ n: 0, mean: NaN, sd: NaN });
    const shares = crossTable({ rows }, noCalibration, 'C', 'T', { kind: 'pct', labelId: 'l_1' });
    expect(shares.cell('A', '24').n).toBe(0);
  });
});
