import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { appStore } from '../../project/appStore';
import type { AnalysisImage, Detection, Label, Project } from '../../project/types';
import { computeAnalysisStats } from '../../project/metrics';
import { testAnalysis, testImage, testProject } from '../testHost';
import { GroupComparison } from './GroupComparison';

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

const labels: Label[] = [
  { id: 'l_v', name: 'Viva', description: '', color: '#22c55e' },
  { id: 'l_m', name: 'Muerta', description: '', color: '#ef4444' },
];

const cells = (n: number): Detection[] =>
  Array.from({ length: n }, (_, i) => ({ id: `d_${i}`, shape: 'ellipse', x: 0, y: 0, w: 0.1, h: 0.1, labelId: 'l_v', source: 'ai' }));

const img = (id: string, count: number, meta?: Record<string, string>, extra: Partial<AnalysisImage> = {}) =>
  testImage(id, { detections: cells(count), meta, ...extra });

function mount(images: AnalysisImage[], extra: Partial<Project> = {}) {
  const analysis = testAnalysis(images);
  const project = { ...testProject([analysis], extra), labels };
  appStore.setState({ project });
  const stats = computeAnalysisStats(analysis, labels);
  render(<GroupComparison stats={stats} />);
}

const testBox = () => screen.getByTestId('group-test');
const warnings = () => [...document.querySelectorAll('.cmp-warnings li')].map((li) => li.textContent);

describe('GroupComparison', () => {
  it('invites to fill in the data when no field has a value, and opens the data view', async () => {
    const user = userEvent.setup();
    mount([img('i1', 3), img('i2', 4)]);
    expect(screen.getByText('Cargá Condición y Réplica de cada imagen para comparar grupos')).toBeInTheDocument();
    expect(screen.queryByRole('combobox')).toBeNull();
    await user.click(screen.getByRole('button', { name: 'Ir a Datos' }));
    expect(appStore.getState().view).toEqual({ kind: 'project', tab: 'analysis' });
    expect(appStore.getState().focus).toEqual({ analysisId: 'a_1', batchView: 'data' });
  });

  it('with one value: one group, the two-values warning and no test', () => {
    mount([img('i1', 3, { Condición: 'Control' }), img('i2', 4, { Condición: 'Control' })]);
    expect(warnings()[0]).toBe('Hace falta al menos dos valores distintos de «Condición» para comparar.');
    expect(testBox()).toHaveTextContent('Para hacer una prueba hacen falta al menos 2 grupos con 2 o más imágenes cada uno.');
    expect(screen.queryByRole('combobox', { name: 'Referencia' })).toBeNull();
  });

  it('takes Control as the reference and reads Tratado − Control with Welch', () => {
    mount([
      img('i1', 10, { Condición: 'Tratado' }),
      img('i2', 12, { Condición: 'Tratado' }),
      img('i3', 11, { Condición: 'Tratado' }),
      img('i4', 5, { Condición: 'Control' }),
      img('i5', 6, { Condición: 'Control' }),
      img('i6', 7, { Condición: 'Control' }),
      img('i7', 9),
    ]);
    expect(screen.getByText('Total de células · unidad: imagen')).toBeInTheDocument();
    expect(screen.getByRole('combobox', { name: 'Referencia' })).toHaveDisplayValue('Control');
    expect(testBox()).toHaveTextContent(/^La diferencia entre Tratado y Control es significativa \(p = 0,00\d\)/);
    expect(testBox()).toHaveTextContent('Tratado − Control = 5,0 células (+83,3 %) · t de Welch: t(4,00) = 6,12 · d de Cohen = 5,00');

    const table = screen.getByRole('table', { name: 'Resumen por grupo' });
    const rows = within(table).getAllByRole('row').map((r) => [...r.querySelectorAll('td,th')].map((c) => c.textContent));
    expect(rows).toEqual([
      ['Condición', 'n', 'Media ± DE', 'EEM', 'Mediana', 'Mín – Máx'],
      ['Control ref.', '3', '6,0 ± 1,0', '0,58', '6,0', '5,0 – 7,0'],
      ['Tratado', '3', '11,0 ± 1,0', '0,58', '11,0', '10,0 – 12,0'],
      ['(sin valor)', '1', '9,0 ± –', '–', '9,0', '9,0 – 9,0'],
    ]);
    expect(warnings()).toEqual([
      'Con pocos datos por grupo no se puede comprobar la normalidad; interpretá los p con cautela.',
      '1 imagen sin «Condición» queda fuera de la comparación.',
    ]);

    const chart = screen.getByRole('img', { name: 'Media por grupo con desvío estándar' });
    expect(chart.querySelectorAll('[data-testid="group-bar"]')).toHaveLength(2);
    expect(chart.querySelectorAll('[data-testid="group-point"]')).toHaveLength(6);
  });

  it('compares three groups all against all with Holm, or each against the control', async () => {
    const user = userEvent.setup();
    mount([
      img('a1', 2, { Condición: 'Basal' }),
      img('a2', 3, { Condición: 'Basal' }),
      img('a3', 4, { Condición: 'Basal' }),
      img('b1', 8, { Condición: 'Dosis 1' }),
      img('b2', 9, { Condición: 'Dosis 1' }),
      img('b3', 11, { Condición: 'Dosis 1' }),
      img('c1', 20, { Condición: 'Dosis 2' }),
      img('c2', 22, { Condición: 'Dosis 2' }),
      img('c3', 25, { Condición: 'Dosis 2' }),
    ]);
    const against = screen.getByRole('combobox', { name: 'Comparar contra' });
    expect(against).toHaveDisplayValue('Basal');
    expect(testBox()).toHaveTextContent(/^Hay diferencias significativas entre los grupos \(p < 0,001\)ANOVA de un factor: F\(2, 6\) = /);
    const pairs = () =>
      within(testBox())
        .getAllByRole('row')
        .slice(1)
        .map((r) => r.querySelector('td')!.textContent);
    expect(pairs()).toEqual(['Dosis 1 vs Basal', 'Dosis 2 vs Basal']);
    expect(within(testBox()).getByText('p (Holm)')).toHaveAttribute('title', 'p ajustado por Holm–Bonferroni');
    expect(testBox()).toHaveTextContent('Comparaciones de a pares con t de Welch y corrección de Holm (no es Tukey HSD).');

    await user.selectOptions(against, 'Todos contra todos');
    expect(pairs()).toEqual(['Basal vs Dosis 1', 'Basal vs Dosis 2', 'Dosis 1 vs Dosis 2']);
    expect(document.querySelector('.group-ref')).toBeNull();
    // No group is drawn as the control.
    const bars = screen.getAllByTestId('group-bar');
    expect(bars.every((b) => b.getAttribute('style')?.includes('var(--accent)'))).toBe(true);

    await user.selectOptions(against, 'Dosis 2');
    expect(pairs()).toEqual(['Basal vs Dosis 2', 'Dosis 1 vs Dosis 2']);
    expect(screen.getAllByTestId('group-bar')[2].getAttribute('style')).toContain('var(--line2)');
  });

  it('averages replicates first when asked, and keeps the replicate switch off with one replicate', async () => {
    const user = userEvent.setup();
    const design = [
      img('i1', 4, { Condición: 'A', Réplica: 'R1' }),
      img('i2', 6, { Condición: 'A', Réplica: 'R1' }),
      img('i3', 9, { Condición: 'A', Réplica: 'R2' }),
      img('i4', 1, { Condición: 'B', Réplica: 'R1' }),
      img('i5', 3, { Condición: 'B', Réplica: 'R2' }),
    ];
    mount(design);
    expect(warnings().some((w) => w.includes('pseudorreplicación'))).toBe(true);
    await user.click(screen.getByRole('button', { name: 'Réplica' }));
    expect(screen.getByText('Total de células · unidad: réplica')).toBeInTheDocument();
    const table = screen.getByRole('table', { name: 'Resumen por grupo' });
    expect(within(table).getAllByRole('row')[1]).toHaveTextContent(/^A ref\.27,0 ± 2,83/);
    expect(warnings()).toEqual([
      'Hay grupos con menos de 3 réplicas: las pruebas tienen muy poca potencia y el desvío es poco confiable.',
    ]);
    expect(testBox()).toHaveTextContent('B − A = -5,0 células (−71,4 %)');

    cleanup();
    mount(design.map((i) => ({ ...i, meta: { ...i.meta, Réplica: 'R1' } })));
    const replicate = screen.getByRole('button', { name: 'Réplica' });
    expect(replicate).toBeDisabled();
    expect(replicate).toHaveAttribute('title', 'Cargá «Réplica» en la vista Datos');
    expect(warnings().some((w) => w.includes('pseudorreplicación'))).toBe(false);
  });

  it('leaves uncalibrated images out of densities with their warning', async () => {
    const user = userEvent.setup();
    mount([
      img('i1', 4, { Condición: 'A' }, { pixelSizeUm: 1 }),
      img('i2', 6, { Condición: 'A' }, { pixelSizeUm: 1 }),
      img('i3', 6, { Condición: 'A' }),
      img('i4', 8, { Condición: 'B' }, { pixelSizeUm: 1 }),
      img('i5', 2, { Condición: 'B' }, { pixelSizeUm: 1 }),
      img('i6', 2, { Condición: 'B' }),
    ]);
    const metric = screen.getByRole('combobox', { name: 'Métrica' });
    await user.selectOptions(metric, 'Densidad (cél/mm²)');
    expect(screen.getByText('Densidad (cél/mm²) · unidad: imagen')).toBeInTheDocument();
    expect(warnings()).toContain('2 imágenes sin calibrar no tienen densidad y quedan fuera.');
    expect(screen.getByRole('img', { name: 'Media por grupo con desvío estándar' }).querySelectorAll('[data-testid="group-point"]')).toHaveLength(4);
  });

  it('never repeats a tick label when no image has a cell', () => {
    mount([img('i1', 0, { Condición: 'A' }), img('i2', 0, { Condición: 'A' }), img('i3', 0, { Condición: 'B' }), img('i4', 0, { Condición: 'B' })]);
    const chart = screen.getByRole('img', { name: 'Media por grupo con desvío estándar' });
    expect([...chart.querySelectorAll('text.chart-faint')].map((t) => t.textContent)).toEqual(['0,0', '1,0']);
    expect(testBox()).toHaveTextContent(/^No hay diferencia significativa entre B y A \(p = 1,00\)/);
  });

  it('draws no bar for a group of zeros but its points and error bar, switches to SEM and crosses by a second field', async () => {
    const user = userEvent.setup();
    mount([
      img('i1', 0, { Condición: 'A', Tiempo: '24 h' }),
      img('i2', 0, { Condición: 'A', Tiempo: '48 h' }),
      img('i3', 3, { Condición: 'B', Tiempo: '24 h' }),
      img('i4', 5, { Condición: 'B', Tiempo: '24 h' }),
    ]);
    const chart = () => screen.getByRole('img', { name: /^Media por grupo con / });
    expect(chart().querySelectorAll('[data-testid="group-bar"]')).toHaveLength(1);
    expect(chart().querySelectorAll('[data-testid="group-error"]')).toHaveLength(2);
    expect(chart().querySelectorAll('[data-testid="group-point"]')).toHaveLength(4);

    await user.click(screen.getByRole('button', { name: 'EEM' }));
    expect(chart()).toHaveAccessibleName('Media por grupo con error estándar');

    await user.selectOptions(screen.getByRole('combobox', { name: 'Cruzar con (tabla)' }), 'Tiempo');
    expect(screen.getByText('Media ± DE (n) por Condición × Tiempo. Descriptivo: la prueba se hace sobre «Condición».')).toBeInTheDocument();
    const cross = screen.getByRole('table', { name: 'Condición por Tiempo' });
    const rows = within(cross).getAllByRole('row').map((r) => [...r.querySelectorAll('td,th')].map((c) => c.textContent));
    expect(rows).toEqual([
      ['Condición \\ Tiempo', '24 h', '48 h'],
      ['A', '0,0 ± – (1)', '0,0 ± – (1)'],
      ['B', '4,0 ± 1,41 (2)', '—'],
    ]);

    fireEvent.mouseEnter(chart().querySelectorAll('.group-chart-slot')[1]);
    expect(screen.getByRole('tooltip')).toHaveTextContent('BMedia 4,0 · DE 1,41 · EEM 1,0n = 2');
  });
});
