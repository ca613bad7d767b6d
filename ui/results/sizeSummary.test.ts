import { describe, expect, it } from 'vitest';
import { sizeDensityStats } from '../images/calibration';
import type { AnalysisImage, Detection, Label } from '../project/types';
import { diameterBins } from './charts';
import { computeAnalysisStats } from '../project/metrics';
import { aggregateWells, aggregateWellsOfRows } from './plate';
import { packSizeInput, sizeSummaryOf } from './sizeSummary';
import { testAnalysis, testImage } from './testHost';

const labels: Label[] = [
  { id: 'l_viva', name: 'Viva', description: '', color: '#22c55e' },
  { id: 'l_muerta', name: 'Muerta', description: '', color: '#ef4444' },
  { id: 'l_vacia', name: 'Vacía', description: '', color: '#3b82f6' },
];

/** Deterministic numbers, so the cases are the same at every run. */
function numbers(seed: number) {
  let t = seed;
  return () => {
    t = (t * 1103515245 + 12345) % 2147483648;
    return t / 2147483648;
  };
}

function cells(count: number, seed: number, labelIds: string[], extra: (i: number) => Partial<Detection> = () => ({})): Detection[] {
  const rand = numbers(seed);
  return Array.from({ length: count }, (_, i) => ({
    id: `d_${seed}_${i}`,
    shape: rand() < 0.3 ? 'rect' : 'ellipse',
    x: 0,
    y: 0,
    w: 0.005 + rand() * 0.03,
    h: 0.005 + rand() * 0.03,
    labelId: labelIds[Math.floor(rand() * labelIds.length)],
    source: 'ai',
    ...extra(i),
  }));
}

const cases: [string, AnalysisImage[], number | undefined][] = [
  ['no images', [], 0.5],
  ['no calibration anywhere', [testImage('a', { detections: cells(20, 1, ['l_viva']) })], undefined],
  [
    'image calibration over the project one, some images without',
    [
      testImage('a', { width: 1600, height: 1200, pixelSizeUm: 0.65, detections: cells(300, 2, ['l_viva', 'l_muerta']) }),
      testImage('b', { width: 800, height: 600, detections: cells(120, 3, ['l_viva', 'l_muerta']) }),
      testImage('c', { width: 1000, height: 1000, pixelSizeUm: 0, detections: cells(50, 4, ['l_muerta']) }),
    ],
    0.32,
  ],
  [
    'deleted cells, unlisted labels, images not done',
    [
      testImage('a', { pixelSizeUm: 1.2, detections: cells(200, 5, ['l_viva', 'l_otra', 'l_muerta'], (i) => (i % 7 === 0 ? { deleted: true } : {})) }),
      testImage('b', { status: 'error', pixelSizeUm: 1.2, detections: cells(40, 6, ['l_viva']) }),
      testImage('c', { status: 'pending', detections: [] }),
      testImage('d', { pixelSizeUm: 0.8, detections: [] }),
    ],
    undefined,
  ],
  [
    'one size of cell only',
    [testImage('a', { pixelSizeUm: 1, detections: cells(5, 7, ['l_viva']).map((d) => ({ ...d, w: 0.01, h: 0.01, shape: 'rect' as const })) })],
    undefined,
  ],
];

describe('size summary measured from the packed analysis', () => {
  it.each(cases)('%s: the same numbers and bins as measuring the images directly', (_, images, projectUm) => {
    const expected = sizeDensityStats(images, labels, { pixelSizeUm: projectUm });
    const summary = sizeSummaryOf(packSizeInput(images, labels, projectUm).input);
    expect(summary.calibrated).toBe(expected.calibrated);
    expect(summary.uncalibrated).toBe(expected.uncalibrated);
    expect(summary.diameter).toEqual(expected.diameter);
    expect(summary.density).toEqual(expected.density);
    expect(summary.byLabel).toEqual(
      expected.byLabel.map((l) => ({
        label: { id: l.label.id, name: l.label.name, color: l.label.color },
        diameter: l.diameter,
        area: l.area,
        density: l.density,
      })),
    );
    const measured = expected.byLabel.filter((l) => l.diameters.length > 0);
    const series = measured.map((l) => ({ id: l.label.id, name: l.label.name, color: l.label.color, diameters: l.diameters }));
    expect(summary.histogram.series).toEqual(series.map(({ id, name, color }) => ({ id, name, color })));
    expect(summary.histogram.bins).toEqual(diameterBins(series).bins);
  });

  it('packs only what moves to the worker: live cells of done images, in transferable arrays', () => {
    const images = cases[3][1];
    const { input, transfer } = packSizeInput(images, labels, undefined);
    // 200 cells less the 29 deleted ones; the error image brings none.
    expect(input.w.length).toBe(200 - 29);
    expect(Array.from(input.done)).toEqual([1, 0, 0, 1]);
    expect(Array.from(input.first)).toEqual([0, 171, 171, 171, 171]);
    expect(input.label).toContain(-1);
    expect(transfer).toHaveLength(9);
    expect(transfer.every((b) => b instanceof ArrayBuffer)).toBe(true);
  });
});

describe('well totals from the statistics rows', () => {
  it('match counting every cell of the wells', () => {
    const images = [
      testImage('a', { well: 'A01', detections: cells(30, 11, ['l_viva', 'l_muerta'], (i) => (i % 5 === 0 ? { deleted: true } : {})) }),
      testImage('b', { well: 'A01', detections: cells(12, 12, ['l_muerta']) }),
      testImage('c', { well: 'B03', status: 'error', detections: [] }),
      testImage('d', { well: 'B03', status: 'pending', detections: [] }),
      testImage('e', { detections: cells(9, 13, ['l_viva']) }),
      testImage('f', { well: 'H12', detections: [] }),
    ];
    const analysis = testAnalysis(images);
    const stats = computeAnalysisStats(analysis, labels);
    expect(aggregateWellsOfRows(images, stats.rows)).toEqual(aggregateWells(images));
  });

  it('count cells of a label off the list under "Sin etiqueta", with the same total', () => {
    const images = [testImage('a', { well: 'C02', detections: cells(10, 21, ['l_viva', 'l_otra']) })];
    const stats = computeAnalysisStats(testAnalysis(images), labels);
    const direct = aggregateWells(images).get('C02')!;
    const fromRows = aggregateWellsOfRows(images, stats.rows).get('C02')!;
    expect(fromRows.total).toBe(direct.total);
    expect(fromRows.byLabel.l_viva).toBe(direct.byLabel.l_viva);
    const unlisted = direct.byLabel.l_otra;
    expect(unlisted).toBeGreaterThan(0);
    expect(Object.values(fromRows.byLabel).reduce((a, b) => a + b, 0)).toBe(fromRows.total);
    expect(fromRows.byLabel.l_otra).toBeUndefined();
  });
});
