import { describe, expect, it } from 'vitest';
import type { AnalysisImage, Detection, Label } from '../project/types';
import {
  INITIAL_GROUP_CHOICE,
  comparisonTraceRows,
  confusionLayout,
  confusionShade,
  describeGroupTest,
  formatSigned,
  formatSignedPercent,
  formatStat,
  formatTwoDecimals,
  groupChartAxis,
  groupWarnings,
  metricOptions,
  niceTick,
  pairPText,
  parseMetricKey,
  pickAtRandom,
  pointJitter,
  referenceCandidates,
  resolveGroupView,
  scatterAxis,
  shortKey,
  groupKeyLines,
  type GroupViewChoice,
} from './comparison';
import { summarizeGroup } from './grouping';
import { compareAnalyses, computeAnalysisStats } from '../project/metrics';
import { formatDecimal } from '../shell/format';
import { testAnalysis, testImage, testProject } from './testHost';

const labels: Label[] = [
  { id: 'l_v', name: 'Viva', description: '', color: '#22c55e' },
  { id: 'l_m', name: 'Muerta', description: '', color: '#ef4444' },
];

const cells = (n: number, labelId = 'l_v'): Detection[] =>
  Array.from({ length: n }, (_, i) => ({ id: `d_${i}`, shape: 'ellipse', x: 0, y: 0, w: 0.1, h: 0.1, labelId, source: 'ai' }));

function img(id: string, count: number, meta?: Record<string, string>, extra: Partial<AnalysisImage> = {}): AnalysisImage {
  return testImage(id, { detections: cells(count), meta, ...extra });
}

function view(images: AnalysisImage[], choice: Partial<GroupViewChoice> = {}, project = testProject([])) {
  const stats = computeAnalysisStats(testAnalysis(images), labels);
  return resolveGroupView(stats, project, { ...INITIAL_GROUP_CHOICE, ...choice });
}

describe('number formats', () => {
  it.each([
    [1234.5, '1.235'],
    [100, '100'],
    [99.96, '100,0'],
    [12.34, '12,3'],
    [10, '10,0'],
    [3, '3,0'],
    [3.456, '3,46'],
    [3.4, '3,4'],
    [-12.34, '-12,3'],
    [NaN, '–'],
    [Infinity, '–'],
  ])('formatStat(%s) is %s', (n, text) => {
    expect(formatStat(n)).toBe(text);
  });

  it('writes two decimals, signs and the adjusted p', () => {
    expect(formatTwoDecimals(2.5)).toBe('2,50');
    expect(formatTwoDecimals(-Infinity)).toBe('–');
    expect(formatSigned(-3)).toBe('−3');
    expect(formatSigned(12)).toBe('+12');
    expect(formatSigned(0)).toBe('0');
    expect(formatSigned(NaN)).toBe('–');
    expect(formatSigned(1.25, formatDecimal)).toBe('+1,3');
    expect(formatSignedPercent(-0.25)).toBe('−25,0 %');
    expect(formatSignedPercent(Infinity)).toBe('–');
    expect(pairPText(0.0341)).toBe('= 0,034');
    expect(pairPText(0.0001)).toBe('< 0,001');
    expect(shortKey('Tratamiento largo')).toBe('Tratamiento l…');
    expect(shortKey('Exactamente 14')).toBe('Exactamente 14');
  });
});

describe('metric keys', () => {
  it.each([
    ['total', { kind: 'total' }],
    ['label:l_v', { kind: 'label', labelId: 'l_v' }],
    ['pct:l_v', { kind: 'pct', labelId: 'l_v' }],
    ['density:', { kind: 'density' }],
    ['density:l_m', { kind: 'density', labelId: 'l_m' }],
    ['label:', null],
    ['otra', null],
  ])('%s', (key, metric) => {
    expect(parseMetricKey(key)).toEqual(metric);
  });

  it('offers densities only when calibrated', () => {
    expect(metricOptions(labels, false).map((o) => o.caption)).toEqual([
      'Total de células',
      'Células «Viva»',
      'Células «Muerta»',
      '% «Viva»',
      '% «Muerta»',
    ]);
    expect(metricOptions(labels, true).slice(5).map((o) => o.key)).toEqual(['density:', 'density:l_v', 'density:l_m']);
  });
});

describe('resolveGroupView', () => {
  const design = [
    img('i1', 10, { Condición: 'Tratado', Réplica: 'R1' }),
    img('i2', 12, { Condición: 'Tratado', Réplica: 'R2' }),
    img('i3', 11, { Condición: 'Tratado', Réplica: 'R2' }),
    img('i4', 5, { Condición: 'Control', Réplica: 'R1' }),
    img('i5', 6, { Condición: 'Control', Réplica: 'R2' }),
    img('i6', 7, { Condición: 'Control', Réplica: 'R2' }),
  ];

  it('groups by the first varied field other than the replicate and takes Control as the reference', () => {
    const v = view(design);
    expect(v.field).toBe('Condición');
    expect(v.repUsable).toBe(true);
    expect(v.grouping.groups.map((g) => g.key)).toEqual(['Control', 'Tratado']);
    expect(v.control).toBe(0);
    expect(v.test.kind).toBe('t');
    const words = describeGroupTest(v.test, v.grouping.groups, v.control, v.unit, 'células');
    expect(words.detail).toMatch(/^Tratado − Control = 5,0 células \(\+83,3 %\) · t de Welch: t\(4,00\) = 6,12 · d de Cohen = 5,00$/);
    expect(words.headline).toMatch(/^La diferencia entre Tratado y Control es significativa \(p = 0,00\d\)$/);
  });

  it('takes the control over a treated group that carries the vehicle too, and the user can still pick another', () => {
    const treated = 'cisplatino 5 µM + DMSO 0,1 %';
    const control = 'control DMSO 0,1 % en medio completo';
    const vehicle = [
      img('c1', 5, { Condición: control }),
      img('c2', 6, { Condición: control }),
      img('c3', 7, { Condición: control }),
      img('t1', 10, { Condición: treated }),
      img('t2', 12, { Condición: treated }),
      img('t3', 11, { Condición: treated }),
    ];
    const v = view(vehicle);
    // Sorted, the treated group comes first and also names DMSO.
    expect(v.grouping.groups.map((g) => g.key)).toEqual([treated, control]);
    expect(v.control).toBe(1);
    expect(describeGroupTest(v.test, v.grouping.groups, v.control, v.unit, 'células').detail).toMatch(
      new RegExp(`^${treated.replace(/[+.]/g, '\\$&')} − ${control} = 5,0 células`),
    );
    expect(view(vehicle, { reference: treated }).control).toBe(0);
  });

  it('falls back when a choice no longer fits', () => {
    const v = view(design, { field: 'Tiempo', unit: 'replicate', reference: 'Otro', metricKey: 'density:', crossField: 'Condición' });
    expect(v.field).toBe('Condición');
    expect(v.unit).toBe('replicate');
    expect(v.metricKey).toBe('total');
    expect(v.control).toBe(0);
    expect(v.crossField).toBeNull();
    // Replicates averaged first: Control R1 5, R2 6.5; Tratado R1 10, R2 11.5.
    expect(v.grouping.groups[0].values).toEqual([5, 6.5]);
  });

  it('keeps the image unit and offers no replicate unit when the replicate has one value', () => {
    const single = design.map((i) => ({ ...i, meta: { ...i.meta, Réplica: 'R1' } }));
    const v = view(single, { unit: 'replicate' });
    expect(v.repUsable).toBe(false);
    expect(v.unit).toBe('image');
    expect(groupWarnings(v).some((w) => w.includes('pseudorreplicación'))).toBe(false);
  });

  it('answers no field without values and compares all pairs only with three groups', () => {
    expect(view([img('i1', 3)]).field).toBeNull();
    const three = [1, 2, 3].flatMap((g) => [1, 2].map((k) => img(`i${g}${k}`, g * 10 + k, { Condición: `G${g}` })));
    expect(view(three, { allPairs: true }).control).toBe('all');
    expect(view(three.slice(0, 4), { allPairs: true }).control).toBe(0);
    expect(view(three, { reference: 'G3' }).control).toBe(2);
  });
});

describe('groupWarnings', () => {
  it('lists every weakness in order', () => {
    const images = [
      img('i1', 1, { Condición: 'A', Réplica: 'R1' }),
      img('i2', 2, { Condición: 'A', Réplica: 'R2' }),
      img('i3', 3, { Condición: 'A', Réplica: 'R2' }),
      img('i4', 4, { Condición: 'B', Réplica: 'R1' }),
      img('i5', 5, { Condición: 'B', Réplica: 'R1' }),
      img('i6', 5, { Réplica: 'R1' }),
      img('i7', 5, { Réplica: 'R1' }),
    ];
    expect(groupWarnings(view(images))).toEqual([
      'Hay grupos con menos de 3 imágenes: las pruebas tienen muy poca potencia y el desvío es poco confiable.',
      'Los grupos tienen tamaños muy distintos; Welch lo tolera, pero conviene equilibrar.',
      'Cada imagen se cuenta como un dato independiente, pero hay réplicas cargadas. Si varias fotos vienen del mismo pocillo o preparado, usá la unidad «Réplica» para no inflar la significancia (pseudorreplicación).',
      'Con pocos datos por grupo no se puede comprobar la normalidad; interpretá los p con cautela.',
      '2 imágenes sin «Condición» quedan fuera de la comparación.',
    ]);
  });

  it('counts uncalibrated images for densities, and not images without cells for shares', () => {
    const images = [
      img('i1', 4, { Condición: 'A' }, { pixelSizeUm: 0.5 }),
      img('i2', 4, { Condición: 'A' }),
      img('i3', 0, { Condición: 'B' }, { pixelSizeUm: 0.5 }),
      img('i4', 4, { Condición: 'B' }),
      img('i5', 4),
    ];
    const density = view(images, { metricKey: 'density:' });
    expect(density.metricKey).toBe('density:');
    expect(groupWarnings(density)).toEqual([
      'Hay grupos con menos de 3 imágenes: las pruebas tienen muy poca potencia y el desvío es poco confiable.',
      '2 imágenes sin calibrar no tienen densidad y quedan fuera.',
    ]);
    // The image without a condition has no density either: nothing with a value was left out.
    expect(groupWarnings(view(images)).at(-1)).toBe('1 imagen sin «Condición» queda fuera de la comparación.');
    const share = view(images, { metricKey: 'pct:l_v' });
    expect(share.grouping.groups.map((g) => g.n)).toEqual([2, 1]);
    expect(groupWarnings(share).some((w) => w.includes('sin calibrar'))).toBe(false);
  });

  it('asks for two distinct values when there is one group', () => {
    const v = view([img('i1', 1, { Condición: 'A' }), img('i2', 2, { Condición: 'A' })]);
    expect(groupWarnings(v)[0]).toBe('Hace falta al menos dos valores distintos de «Condición» para comparar.');
    expect(describeGroupTest(v.test, v.grouping.groups, v.control, v.unit, 'células').headline).toBe(
      'Para hacer una prueba hacen falta al menos 2 grupos con 2 o más imágenes cada uno.',
    );
  });
});

describe('describeGroupTest', () => {
  it('reads group 0 against group 1 when the reference is the second group, and words the ANOVA', () => {
    const g = [summarizeGroup('A', [], 0), summarizeGroup('B', [], 0)].map((s, i) => ({ ...s, mean: i === 0 ? 8 : 0 }));
    const t = describeGroupTest({ kind: 't', welch: { t: 1, df: 3, p: 0.2, diff: 8, d: 0.5 } }, g, 1, 'replicate', '%');
    expect(t.headline).toBe('No hay diferencia significativa entre A y B (p = 0,20)');
    expect(t.detail).toBe('A − B = 8,0 % · t de Welch: t(3,00) = 1,00 · d de Cohen = 0,50');
    const anova = describeGroupTest(
      { kind: 'anova', anova: { f: 7.5, df1: 2, df2: 9, p: 0.012, eta2: 0.625 }, pairs: [] },
      g,
      0,
      'image',
      'células',
    );
    expect(anova).toEqual({
      headline: 'Hay diferencias significativas entre los grupos (p = 0,012)',
      detail: 'ANOVA de un factor: F(2, 9) = 7,50 · η² = 0,63',
    });
  });
});

describe('group chart geometry', () => {
  it('takes the axis from values and means plus errors, ignoring missing errors', () => {
    const g = { values: [2, 4], mean: 3, sd: 5, sem: 1 };
    expect(groupChartAxis([g], 'sd')).toEqual({ step: 2, top: 8, ticks: [0, 2, 4, 6, 8] });
    expect(groupChartAxis([g], 'sem').top).toBe(4);
    // Nothing above 0: the axis runs to 1 instead of repeating "0,0".
    const zeros = { values: [0, 0], mean: 0, sd: 0, sem: 0 };
    expect(groupChartAxis([zeros], 'sd')).toEqual({ step: 0.5, top: 1, ticks: [0, 0.5, 1] });
    expect(groupChartAxis([zeros], 'sd', true)).toEqual({ step: 1, top: 1, ticks: [0, 1] });
    // Counts never step by a fraction; shares may.
    const few = { values: [1, 2], mean: 1.5, sd: 0.7, sem: 0.5 };
    expect(groupChartAxis([few], 'sd', true)).toEqual({ step: 1, top: 3, ticks: [0, 1, 2, 3] });
    expect(groupChartAxis([few], 'sd').step).toBe(1);
    expect(groupChartAxis([{ values: [1, 1.2], mean: 1.1, sd: 0.1, sem: 0.1 }], 'sd', true).ticks).toEqual([0, 1, 2]);
    expect(groupChartAxis([{ values: [1, 1.2], mean: 1.1, sd: 0.1, sem: 0.1 }], 'sd').ticks).toEqual([0, 0.5, 1, 1.5]);
  });

  it('spreads points the same way every time', () => {
    expect([0, 1, 2].map((i) => pointJitter(i, 40))).toEqual([-14, ((7919 % 13) / 12 - 0.5) * 28, (((2 * 7919) % 13) / 12 - 0.5) * 28]);
  });
});

describe('accuracy helpers', () => {
  it.each([
    [0.25, 0.5],
    [1, 1],
    [1.2, 2],
    [3, 5],
    [7, 10],
    [20, 20],
    [0, 1],
  ])('niceTick(%s) is %s', (x, tick) => {
    expect(niceTick(x)).toBe(tick);
  });

  it('never repeats a count tick on the scatter', () => {
    expect(scatterAxis([{ manual: 1, ai: 0 }])).toEqual({ step: 1, top: 1, ticks: [0, 1] });
    expect(scatterAxis([{ manual: 3, ai: 2 }]).ticks).toEqual([0, 1, 2, 3]);
    expect(scatterAxis([{ manual: 37, ai: 41 }])).toEqual({ step: 20, top: 60, ticks: [0, 20, 40, 60] });
  });

  it('shuffles uniformly and picks only done images without a complete count', () => {
    const sequence = [0.9, 0.1, 0.5];
    let i = 0;
    expect(pickAtRandom(['a', 'b', 'c', 'd'], 2, () => sequence[i++])).toEqual(['c', 'b']);
    // Every order of three items comes up about equally often.
    let seed = 12345;
    const random = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
    const seen = new Map<string, number>();
    for (let k = 0; k < 60000; k++) {
      const order = pickAtRandom(['a', 'b', 'c'], 3, random).join('');
      seen.set(order, (seen.get(order) ?? 0) + 1);
    }
    expect(seen.size).toBe(6);
    for (const n of seen.values()) expect(Math.abs(n - 10000)).toBeLessThan(500);
    expect(pickAtRandom(['a'], 5)).toEqual(['a']);
    const images = [
      testImage('i1'),
      testImage('i2', { reference: { marks: [], complete: true } }),
      testImage('i3', { reference: { marks: [], complete: false } }),
      testImage('i4', { status: 'error' }),
    ];
    expect(referenceCandidates({ images }).map((x) => x.id)).toEqual(['i1', 'i3']);
  });

  it('lays out the confusion matrix in label order, absent without matches', () => {
    const layout = confusionLayout(labels, { l_m: { l_v: 2 }, l_v: { l_v: 5, l_m: 0 } });
    expect(layout?.rows.map((l) => l.id)).toEqual(['l_v', 'l_m']);
    expect(layout?.cols.map((l) => l.id)).toEqual(['l_v']);
    expect(layout?.max).toBe(5);
    expect(layout?.count('l_m', 'l_v')).toBe(2);
    expect(confusionLayout(labels, { l_v: { l_v: 0 } })).toBeNull();
    expect([confusionShade(5, 5, true), confusionShade(2, 5, false)]).toEqual([42, 18]);
  });
});

describe('comparisonTraceRows', () => {
  it('marks what differs and prices each side', () => {
    const a = testAnalysis([testImage('i1'), testImage('i2')], {
      provider: 'gemini',
      model: 'gemini-2.5-flash-lite',
      promptVersionName: 'v1',
      exampleCount: 4,
      usage: { calls: 2, inputTokens: 1_000_000, outputTokens: 0 },
      price: { input: 1, output: 2 },
    });
    const b = testAnalysis([testImage('i1')], {
      id: 'a_2',
      provider: 'openai',
      model: 'mi-modelo',
      mode: 'hybrid',
      promptVersionName: 'v1',
      exampleCount: 4,
      usage: { calls: 1, inputTokens: 1_000_000, outputTokens: 0 },
    });
    const data = compareAnalyses(computeAnalysisStats(a, labels), computeAnalysisStats(b, labels));
    const rows = comparisonTraceRows(data, { 'mi-modelo': { input: 2, output: 2 } });
    const byCaption = Object.fromEntries(rows.map((r) => [r.caption, r]));
    expect(rows.map((r) => r.caption)).toEqual([
      'Proveedor',
      'Modelo',
      'Modo de detección',
      'Versión del prompt',
      'Ejemplos de entrenamiento',
      'Fecha',
      'Imágenes analizadas',
      'Duración',
      'Tokens (entrada / salida)',
      'Costo (total · por imagen)',
    ]);
    expect(byCaption['Proveedor']).toEqual({ caption: 'Proveedor', a: 'Google Gemini', b: 'OpenAI', differs: true });
    expect(byCaption['Modo de detección']).toMatchObject({ a: 'IA en la nube', b: 'Híbrido', differs: true });
    expect(byCaption['Versión del prompt'].differs).toBe(false);
    expect(byCaption['Imágenes analizadas']).toMatchObject({ a: '2', b: '1', differs: true });
    expect(byCaption['Fecha']).toMatchObject({ a: '–', differs: false });
    expect(byCaption['Costo (total · por imagen)'].a).toMatch(/^US\$\s1,00 · US\$\s0,50\/img$/);
    expect(byCaption['Costo (total · por imagen)'].b).toMatch(/^US\$\s2,00 · US\$\s2,00\/img$/);
    expect(byCaption['Costo (total · por imagen)'].differs).toBe(true);
    const unpriced = comparisonTraceRows(data, undefined);
    expect(unpriced.at(-1)).toMatchObject({ b: '–', differs: false });
  });
});

describe('group keys under the chart', () => {
  it.each([
    // A slot of 200 px holds 30 characters, one of 120 px 17, one of 80 px 11.
    ['whole when it fits', 'cisplatino 5 µM + DMSO', 200, ['cisplatino 5 µM + DMSO']],
    ['two lines at a blank', 'cisplatino 5 µM + DMSO 0,1 % 48 h', 120, ['cisplatino 5 µM +', 'DMSO 0,1 % 48 h']],
    ['the second line cut', 'cisplatino 5 µM + DMSO 0,1 % durante 48 h', 120, ['cisplatino 5 µM +', 'DMSO 0,1 % duran…']],
    ['one word cut', 'cisplatino_5uM_DMSO_48h', 80, ['cisplatino…']],
    ['a very narrow slot still shows six characters', 'cisplatino 5 µM', 20, ['cispl…']],
  ])('%s', (_, key, slot, lines) => {
    expect(groupKeyLines(key, slot)).toEqual(lines);
  });
});
