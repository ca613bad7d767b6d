import { cleanup, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { appStore } from '../../project/appStore';
import type { Analysis, AnalysisImage, Detection, Label } from '../../project/types';
import { computeAnalysisStats } from '../../project/metrics';
import { testAnalysis, testImage } from '../testHost';
import { AnalysisComparison } from './AbComparison';
import { SignedDelta } from './AbComparisonParts';

const initial = appStore.getState();
const original = Object.getOwnPropertyDescriptor(HTMLElement.prototype, 'clientWidth');

beforeEach(() => {
  Object.defineProperty(HTMLElement.prototype, 'clientWidth', { configurable: true, get: () => 600 });
});

afterEach(() => {
  cleanup();
  appStore.setState(initial, true);
  if (original) Object.defineProperty(HTMLElement.prototype, 'clientWidth', original);
});

const projectLabels: Label[] = [
  { id: 'l_v', name: 'Viva', description: '', color: '#22c55e' },
  { id: 'l_m', name: 'Muerta', description: '', color: '#ef4444' },
];

const cells = (counts: Record<string, number>): Detection[] =>
  Object.entries(counts).flatMap(([labelId, n]) =>
    Array.from({ length: n }, (_, i) => ({ id: `d_${labelId}_${i}`, shape: 'ellipse' as const, x: 0, y: 0, w: 0.1, h: 0.1, labelId, source: 'ai' as const })),
  );

const img = (id: string, name: string, counts: Record<string, number>): AnalysisImage => testImage(id, { name, detections: cells(counts) });

function mount(a: Analysis, b: Analysis) {
  render(<AnalysisComparison a={computeAnalysisStats(a, projectLabels)} b={computeAnalysisStats(b, projectLabels)} />);
}

const cellsOf = (table: HTMLElement) => within(table).getAllByRole('row').map((r) => [...r.querySelectorAll('td,th')].map((c) => c.textContent));

// A counts 12 cells; B, run with its own label list ("viva" under another id
// and a new label), counts 9; they share one file name.
const a = testAnalysis([img('i1', 'campo1.tif', { l_v: 8 }), img('i2', 'campo2.tif', { l_m: 4 })], {
  name: 'Lote prompt v1',
  provider: 'gemini',
  model: 'gemini-2.5-flash-lite',
  promptVersionName: 'v1',
  exampleCount: 6,
  usage: { calls: 2, inputTokens: 2000, outputTokens: 500 },
});
const b = testAnalysis([img('j1', 'campo1.tif', { l_x: 6 }), img('j2', 'campo9.tif', { l_n: 3 })], {
  id: 'a_2',
  name: 'Lote prompt v2',
  provider: 'gemini',
  model: 'gemini-2.5-flash-lite',
  promptVersionName: 'v2',
  exampleCount: 6,
  labelsSnapshot: [
    { id: 'l_x', name: ' viva ', description: '', color: '#22c55e' },
    { id: 'l_n', name: 'Nueva', description: '', color: '#3b82f6' },
  ],
});

describe('AnalysisComparison', () => {
  it('shows the totals, their difference and the per-label rows', () => {
    mount(a, b);
    expect(screen.getByLabelText('Análisis A')).toHaveTextContent('ALote prompt v112' + '2 imágenes · 6,0 por imagen');
    expect(screen.getByLabelText('Análisis B')).toHaveTextContent('BLote prompt v292 imágenes · 4,5 por imagen');
    expect(screen.getByLabelText('Diferencia B − A')).toHaveTextContent('Diferencia B − A−3−25,0 % del total · promedio −1,5 por imagen');

    expect(cellsOf(screen.getByRole('table', { name: 'Por etiqueta' }))).toEqual([
      ['Etiqueta', 'Total A', 'Total B', 'Δ', 'Prom. A', 'Prom. B'],
      ['Viva', '8', '6', '−2 (−25,0 %)', '4,0', '3,0'],
      ['Muerta', '4', '0', '−4 (−100,0 %)', '2,0', '–'],
      ['Nueva', '0', '3', '+3 (–)', '–', '1,5'],
      ['Total', '12', '9', '−3 (−25,0 %)', '6,0', '4,5'],
    ]);
    expect(screen.getByRole('img', { name: 'Comparación por etiqueta' })).toBeInTheDocument();
  });

  it('marks the trace rows that differ', () => {
    mount(a, b);
    const table = screen.getByRole('table', { name: 'Trazabilidad' });
    expect(within(table).getAllByRole('columnheader').map((h) => h.textContent)).toEqual(['', 'A · Lote prompt v1', 'B · Lote prompt v2']);
    const differing = [...table.querySelectorAll('tr.differs')].map((r) => r.querySelector('td')!.textContent);
    expect(differing).toEqual(['Versión del prompt' + 'distinto']);
    const rows = cellsOf(table);
    expect(rows.find((r) => r[0] === 'Proveedor')).toEqual(['Proveedor', 'Google Gemini', 'Google Gemini']);
    expect(rows.find((r) => r[0] === 'Tokens (entrada / salida)')).toEqual(['Tokens (entrada / salida)', '2.000 / 500', '0 / 0']);
  });

  it('lists the images both analyses hold, counting each label in each side’s own list', () => {
    mount(a, b);
    expect(screen.getByText('1 imagen con el mismo nombre en los dos análisis')).toBeInTheDocument();
    const rows = cellsOf(screen.getByRole('table', { name: 'Imágenes en común' }));
    expect(rows).toEqual([
      ['Imagen', 'Viva A / B', 'Muerta A / B', 'Nueva A / B', 'Total A / B', 'Δ'],
      ['campo1.tif', '8 / 6', '0 / 0', '0 / 0', '8 / 6', '−2'],
    ]);
  });

  it('says so when no image is shared', () => {
    const other = { ...b, images: [img('j9', 'otra.tif', { l_x: 1 })] };
    mount(a, other);
    expect(
      screen.getByText(
        'Los análisis no tienen imágenes con el mismo nombre. Para comparar imagen por imagen, analizá el mismo lote con otra versión del prompt o con otro modelo.',
      ),
    ).toBeInTheDocument();
    expect(screen.queryByRole('table', { name: 'Imágenes en común' })).toBeNull();
  });
});

describe('SignedDelta', () => {
  it.each([
    [-3, -0.25, '−3 (−25,0 %)', 'down'],
    [12, undefined, '+12', 'up'],
    [0, 0, '0 (0,0 %)', 'none'],
    [NaN, undefined, '–', 'none'],
  ])('%s', (value, relative, text, chevron) => {
    const { container } = render(<SignedDelta value={value} relative={relative} />);
    const span = container.querySelector('.signed-delta')!;
    expect(span).toHaveTextContent(text);
    const icon = span.querySelector('svg');
    expect(icon === null ? 'none' : icon.classList.contains('up') ? 'up' : 'down').toBe(chevron);
    expect(span.classList.contains('muted')).toBe(chevron === 'none');
  });
});
