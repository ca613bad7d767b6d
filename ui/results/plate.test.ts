import { afterEach, describe, expect, it } from 'vitest';
import { setRecordsHost } from '../detection/analysisRecords';
import type { Detection, Label } from '../project/types';
import {
  aggregateWells,
  cellValueText,
  checkWellInput,
  formatMetricValue,
  guessPlateFormat,
  guessPlateLayout,
  metricRange,
  normalizeWellInput,
  parseWell,
  plateMetricColor,
  plateMetricLabel,
  setImageWell,
  setPlateFormat,
  wellFitsPlate,
  wellFromFileName,
  wellMetricValue,
  wellName,
  wellTooltipLines,
  withGuessedPlate,
} from './plate';
import { installTestHost, testAnalysis, testImage, testProject } from './testHost';

const det = (labelId: string, deleted = false): Detection => ({
  id: `d_${Math.random()}`,
  shape: 'ellipse',
  x: 0,
  y: 0,
  w: 0.1,
  h: 0.1,
  labelId,
  source: 'ai',
  ...(deleted ? { deleted: true } : {}),
});

const labels: Label[] = [
  { id: 'l_a', name: 'Viva', description: '', color: '#22c55e' },
  { id: 'l_b', name: 'Muerta', description: '', color: '#ef4444' },
];

afterEach(() => setRecordsHost(null));

describe('wells from file names', () => {
  it.each([
    ['exp1_r02c05f03.tif', 'B05'],
    ['r2c5.png', 'B05'],
    ['R16C24.tif', 'P24'],
    ['r00c05.tif', null], // row 0 is off the plate, and no later pattern is tried
    ['r17c01_A01.tif', null],
    ['xr02c05.tif', null], // "r" glued to a letter is no row
    ['Well_c-03.png', 'C03'],
    ['Well C3.tif', 'C03'],
    ['well-h12.tif', 'H12'],
    ['well_B100.tif', null],
    ['plate_A-7.tif', 'A07'],
    ['plate_C - 03.tif', 'C03'],
    ['sample B7.jpg', 'B07'],
    ['C03.tif', 'C03'],
    ['plate1_B7_field2.tif', 'B07'],
    ['A001.tif', 'A01'],
    ['ABC12.tif', null],
    ['a01.tif', null], // patterns 3 and 4 need an upper-case letter
    ['Q01.tif', null],
    ['A25.tif', null],
    ['A00.tif', null],
    ['B123.tif', null],
    ['control.tif', null],
    ['P24', 'P24'], // no extension to remove
    ['x.B07', null], // only the last extension goes, so B07 is gone
    ['B07.ome.tif', 'B07'],
  ])('%s gives %s', (name, well) => {
    expect(wellFromFileName(name)).toBe(well);
  });
});

describe('typed wells', () => {
  it.each([
    ['b7', 'B07'],
    ['b-7', 'B07'],
    ['c 12', 'C12'],
    [' C_03 ', 'C03'],
    ['a0001', 'A01'],
    ['P24', 'P24'],
    ['B25', null],
    ['Q1', null],
    ['B', null],
    ['B1-', null],
    ['BB1', null],
    ['', null],
  ])('%j gives %s', (text, well) => {
    expect(normalizeWellInput(text)).toBe(well);
  });

  it('parses and names wells', () => {
    expect(parseWell(' h12 ')).toEqual({ row: 7, col: 12 });
    expect(parseWell('A0')).toBeNull();
    expect(parseWell('A123')).toBeNull();
    expect(wellName(0, 1)).toBe('A01');
    expect(wellName(15, 24)).toBe('P24');
  });

  it('checks a typed well against the plate', () => {
    expect(checkWellInput('b7', 96)).toEqual({ well: 'B07' });
    expect(checkWellInput('B25', 96)).toEqual({ error: 'Pocillo inválido' });
    expect(checkWellInput('I01', 96)).toEqual({ error: 'I01 no existe en una placa de 96' });
    expect(checkWellInput('I01', 384)).toEqual({ well: 'I01' });
    expect(wellFitsPlate('H12', 96)).toBe(true);
    expect(wellFitsPlate('A13', 96)).toBe(false);
    expect(wellFitsPlate('P24', 384)).toBe(true);
  });
});

describe('plate proposal', () => {
  it('proposes 384 only for wells beyond H12', () => {
    expect(guessPlateFormat(['A01', 'H12'])).toBe(96);
    expect(guessPlateFormat(['A01', 'I01'])).toBe(384);
    expect(guessPlateFormat(['A13'])).toBe(384);
    expect(guessPlateFormat([])).toBe(96);
  });

  it('proposes a plate when at least half of the images have a well, and always keeps the wells found', () => {
    const names = (withWell: number, total: number) =>
      Array.from({ length: total }, (_, i): { name: string; well?: string } => ({ name: i < withWell ? `B${i + 1}.tif` : `foto${i}.tif` }));
    const five = guessPlateLayout(names(5, 10));
    expect(five.format).toBe(96);
    const four = guessPlateLayout(names(4, 10));
    expect(four.format).toBeNull();
    expect(four.images.map((i) => i.well).filter(Boolean)).toEqual(['B01', 'B02', 'B03', 'B04']);
    expect(guessPlateLayout([]).format).toBeNull();
  });

  it('fills wells after an import and stores a proposed plate only when there is none', () => {
    const fresh = testAnalysis([testImage('img_1', { name: 'A01.tif' }), testImage('img_2', { name: 'x.tif' })]);
    const arranged = withGuessedPlate(fresh);
    expect(arranged.images.map((i) => i.well)).toEqual(['A01', undefined]);
    expect(arranged.plate).toEqual({ format: 96 });
    const chosen = withGuessedPlate({ ...fresh, images: [testImage('img_3', { name: 'P24.tif' })], plate: { format: 96 } });
    expect(chosen.plate).toEqual({ format: 96 });
    expect(chosen.images[0].well).toBe('P24');
    const none = testAnalysis([testImage('img_4', { name: 'x.tif' })]);
    expect(withGuessedPlate(none)).toBe(none);
  });

  it('keeps a well already set and counts it', () => {
    const { images, format } = guessPlateLayout([
      { name: 'B07.tif', well: 'J01' },
      { name: 'nada.tif' } as { name: string; well?: string },
    ]);
    expect(images[0].well).toBe('J01');
    expect(format).toBe(384);
  });
});

describe('per-well aggregates and metric', () => {
  const images = [
    testImage('img_1', { well: 'A01', detections: [det('l_a'), det('l_a'), det('l_b'), det('l_a', true)] }),
    testImage('img_2', { well: 'A01', detections: [det('l_b')] }),
    testImage('img_3', { well: 'A01', status: 'error', detections: [det('l_a')] }),
    testImage('img_4', { well: 'B02', status: 'pending', detections: [det('l_a')] }),
    testImage('img_5', { well: 'C03', detections: [] }),
    testImage('img_6'),
  ];
  const wells = aggregateWells(images);

  it('counts live detections of done images per well and label', () => {
    const a1 = wells.get('A01')!;
    expect(a1.images.map((i) => i.id)).toEqual(['img_1', 'img_2', 'img_3']);
    expect([a1.done, a1.errors, a1.total]).toEqual([2, 1, 4]);
    expect(a1.byLabel).toEqual({ l_a: 2, l_b: 2 });
    expect(wells.get('B02')).toMatchObject({ done: 0, total: 0 });
    expect([...wells.keys()]).toEqual(['A01', 'B02', 'C03']);
  });

  it.each([
    ['A01', { kind: 'total' }, 4],
    ['A01', { kind: 'count', labelId: 'l_b' }, 2],
    ['A01', { kind: 'count', labelId: 'l_x' }, 0],
    ['A01', { kind: 'pct', labelId: 'l_a' }, 0.5],
    ['B02', { kind: 'total' }, null],
    ['C03', { kind: 'pct', labelId: 'l_a' }, null],
    ['C03', { kind: 'total' }, 0],
    ['Z99', { kind: 'total' }, null],
  ] as const)('%s by %j is %s', (well, metric, value) => {
    expect(wellMetricValue(wells.get(well), metric)).toBe(value);
  });

  it('captions, colours and formats the metric', () => {
    expect(plateMetricLabel({ kind: 'total' }, labels)).toBe('Total de células');
    expect(plateMetricLabel({ kind: 'count', labelId: 'l_a' }, labels)).toBe('Células «Viva»');
    expect(plateMetricLabel({ kind: 'pct', labelId: 'l_x' }, labels)).toBe('% «?»');
    expect(plateMetricColor({ kind: 'total' }, labels)).toBe('var(--accent)');
    expect(plateMetricColor({ kind: 'count', labelId: 'l_b' }, labels)).toBe('#ef4444');
    expect(plateMetricColor({ kind: 'pct', labelId: 'l_x' }, labels)).toBe('var(--accent)');
    expect(formatMetricValue({ kind: 'pct', labelId: 'l_a' }, 0.375)).toBe('37,5 %');
    expect(formatMetricValue({ kind: 'total' }, 12345)).toBe('12.345');
    expect(formatMetricValue({ kind: 'total' }, null)).toBe('–');
    expect(cellValueText({ kind: 'pct', labelId: 'l_a' }, 0.37)).toBe('37');
    expect(cellValueText({ kind: 'total' }, 1000)).toBe('999+');
    expect(cellValueText({ kind: 'total' }, 999)).toBe('999');
  });

  it('finds the smallest and largest value', () => {
    expect(metricRange([null, 4, 10, 7])).toEqual({ min: 4, max: 10 });
    expect(metricRange([null])).toBeNull();
  });

  it('writes the tooltip lines', () => {
    expect(wellTooltipLines('A01', wells.get('A01'), { kind: 'pct', labelId: 'l_a' }, labels)).toEqual([
      'A01 · 3 imágenes',
      '% «Viva»: 50,0 %',
      'Total: 4 células',
      'Viva: 2',
      'Muerta: 2',
      '1 imagen con error',
    ]);
    expect(wellTooltipLines('B02', wells.get('B02'), { kind: 'total' }, labels)).toEqual([
      'B02 · 1 imagen',
      'Total de células: –',
      'Sin analizar',
    ]);
    expect(wellTooltipLines('D04', undefined, { kind: 'total' }, labels)).toEqual(['D04 · sin imágenes']);
  });

  it('says one cell in the singular, as a screen reader speaks the well', () => {
    const one = aggregateWells([testImage('img_1', { well: 'E05', detections: [det('l_a')] })]);
    expect(wellTooltipLines('E05', one.get('E05'), { kind: 'total' }, labels)).toEqual([
      'E05 · 1 imagen',
      'Total de células: 1',
      'Total: 1 célula',
      'Viva: 1',
    ]);
  });
});

describe('well and plate writes', () => {
  it('assigns and removes a well with one audit entry each', () => {
    const state = installTestHost(testProject([testAnalysis([testImage('img_1', { well: 'B07' })])]));
    setImageWell('a_1', 'img_1', undefined);
    let a = state.project!.analyses[0];
    expect(a.images[0].well).toBeUndefined();
    expect('well' in a.images[0]).toBe(false);
    expect(a.audit).toEqual([{ action: 'well', imageId: 'img_1', from: 'B07', to: '—', at: 5000, user: 'ana@lab.ar' }]);
    setImageWell('a_1', 'img_1', 'C03');
    a = state.project!.analyses[0];
    expect(a.images[0].well).toBe('C03');
    expect(a.audit?.[1]).toMatchObject({ from: '—', to: 'C03' });
    setImageWell('a_1', 'img_1', 'C03');
    expect(state.project!.analyses[0].audit).toHaveLength(2);
  });

  it('changes nothing on a locked analysis', () => {
    const state = installTestHost(
      testProject([testAnalysis([testImage('img_1', { well: 'B07' })], { locked: { at: 1, by: 'x' }, plate: { format: 96 } })]),
    );
    setImageWell('a_1', 'img_1', undefined);
    setPlateFormat('a_1', 384);
    expect(state.updates).toBe(0);
  });

  it('switching the format moves no well', () => {
    const state = installTestHost(testProject([testAnalysis([testImage('img_1', { well: 'P24' })], { plate: { format: 384 } })]));
    setPlateFormat('a_1', 96);
    const a = state.project!.analyses[0];
    expect(a.plate).toEqual({ format: 96 });
    expect(a.images[0].well).toBe('P24');
    expect(wellFitsPlate('P24', 96)).toBe(false);
  });
});
