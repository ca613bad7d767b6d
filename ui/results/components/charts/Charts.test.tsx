import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { countHistogram } from '../../../project/metrics';
import { CountHistogram } from './CountHistogram';
import { DiameterHistogram } from './DiameterHistogram';
import { LabelCountChart } from './LabelCountChart';
import { PairedBarChart } from './PairedBarChart';
import { PerImageStackedChart } from './PerImageStackedChart';
import { RateBar } from './RateBar';

let width = 0;
const original = Object.getOwnPropertyDescriptor(HTMLElement.prototype, 'clientWidth');

beforeEach(() => {
  width = 600;
  Object.defineProperty(HTMLElement.prototype, 'clientWidth', { configurable: true, get: () => width });
});

afterEach(() => {
  cleanup();
  if (original) Object.defineProperty(HTMLElement.prototype, 'clientWidth', original);
});

/** Tick labels of an axis: the faint texts of the chart. */
const tickLabels = (svg: Element) => [...svg.querySelectorAll('text.chart-faint')].map((t) => t.textContent);

const label = (id: string, value: number, pct = 0) => ({ id, name: id, color: '#123456', value, pct });

describe('count axes', () => {
  it.each([
    ['all zero', [0, 0], ['0', '1']],
    ['one cell', [1, 0], ['0', '1']],
    ['three cells', [3, 2], ['0', '1', '2', '3']],
    ['forty-seven', [47, 3], ['0', '20', '40', '60']],
    ['thousands', [1234, 5], ['0', '500', '1.000', '1.500']],
  ])('cells per label, %s: ticks %j', (_, values, ticks) => {
    render(<LabelCountChart data={values.map((v, i) => label(`l${i}`, v))} />);
    expect(tickLabels(screen.getByRole('img', { name: 'Células por etiqueta' }))).toEqual(ticks);
  });

  it('paired bars never repeat a tick label either', () => {
    render(<PairedBarChart data={[{ id: 'a', name: 'Viva', color: '#123456', a: 0, b: 1 }]} nameA="Lote 1" nameB="Lote 2" />);
    expect(tickLabels(screen.getByRole('img', { name: 'Comparación por etiqueta' }))).toEqual(['0', '1']);
  });

  it('the histogram of per-image counts steps by whole images', () => {
    render(<CountHistogram bins={countHistogram([3, 3, 7])} />);
    const labels = tickLabels(screen.getByRole('img', { name: 'Distribución del conteo por imagen' }));
    expect(labels).toEqual(['0', '1', '2']);
  });

  it('the diameter histogram counts cells in whole steps', () => {
    render(<DiameterHistogram data={[{ label: { id: 'v', name: 'Viva', color: '#22c55e' }, diameters: [12] }]} />);
    const svg = screen.getByRole('img', { name: 'Histograma del diámetro por etiqueta' });
    expect(tickLabels(svg)).toEqual(['0', '1']);
    expect(svg.querySelector('title')?.textContent).toBe('10,0–15,0 µm\nViva: 1');
  });
});

describe('charts wait for their width', () => {
  it('draw no SVG while the container has no width', () => {
    width = 0;
    render(
      <>
        <LabelCountChart data={[label('a', 3)]} />
        <CountHistogram bins={countHistogram([1, 2])} />
        <PerImageStackedChart data={[{ id: 'i', name: 'i.tif', total: 1, parts: [] }]} />
        <PairedBarChart data={[]} nameA="A" nameB="B" />
        <DiameterHistogram data={[{ label: { id: 'v', name: 'Viva', color: '#000' }, diameters: [3] }]} />
      </>,
    );
    expect(document.querySelector('svg')).toBeNull();
  });

  it('draws at the measured width, with a height that follows the rows', () => {
    width = 480;
    render(<LabelCountChart data={[label('a', 3), label('b', 1)]} />);
    const svg = screen.getByRole('img', { name: 'Células por etiqueta' });
    expect(svg.getAttribute('width')).toBe('480');
    expect(svg.getAttribute('height')).toBe(String(4 + 30 * 2 + 22));
  });
});

describe('bars and tooltips', () => {
  it('draws no bar for 0 and a 2 px bar for one cell among thousands', () => {
    render(<LabelCountChart data={[label('big', 5000, 0.9998), label('one', 1, 0.0002), label('none', 0)]} />);
    const paths = [...screen.getByRole('img', { name: 'Células por etiqueta' }).querySelectorAll('path')].map((p) => p.getAttribute('d'));
    expect(paths[1]).toMatch(/^M150,42H150/); // 2 px long: the rounded end starts where the bar does
    expect(paths[2]).toBe('');
  });

  it('shows a row tooltip with the count, share and mean, and hides it on leave', () => {
    const { container } = render(<LabelCountChart data={[{ id: 'v', name: 'Viva', color: '#0f0', value: 1234, pct: 0.5, mean: 12.34 }]} />);
    fireEvent.mouseMove(container.querySelector('svg g:last-of-type')!);
    const tip = screen.getByRole('tooltip');
    expect(within(tip).getByText('Viva')).toBeInTheDocument();
    expect(tip.textContent).toContain('Células1.234');
    expect(tip.textContent).toContain('Del total50,0 %');
    expect(tip.textContent).toContain('Promedio por imagen12,3');
    fireEvent.mouseLeave(container.querySelector('.chart')!);
    expect(screen.queryByRole('tooltip')).toBeNull();
  });

  it('words the A/B difference with the sign and, when A is not 0, the relative change', () => {
    const { container } = render(
      <PairedBarChart
        data={[
          { id: 'x', name: 'Viva', color: '#0f0', a: 0, b: 12 },
          { id: 'y', name: 'Muerta', color: '#f00', a: 12, b: 9 },
        ]}
        nameA="Lote 1"
        nameB="Lote 2"
      />,
    );
    const rows = container.querySelectorAll('svg > g');
    fireEvent.mouseMove(rows[rows.length - 2]);
    expect(screen.getByRole('tooltip').textContent).toContain('Diferencia+12');
    expect(screen.getByRole('tooltip').textContent).not.toContain('%');
    fireEvent.mouseMove(rows[rows.length - 1]);
    expect(screen.getByRole('tooltip').textContent).toContain('Diferencia−3 (−25,0 %)');
  });

  it('captions one-number bins alone and names the axis', () => {
    render(<CountHistogram bins={countHistogram([0, 0, 0])} />);
    const svg = screen.getByRole('img', { name: 'Distribución del conteo por imagen' });
    expect(within(svg as unknown as HTMLElement).getByText('Células por imagen')).toBeInTheDocument();
    expect([...svg.querySelectorAll('text.chart-muted')].map((t) => t.textContent)).toEqual(['0', 'Células por imagen']);
  });

  it('stacks each image by label with its total and shares in the tooltip', () => {
    const { container } = render(
      <PerImageStackedChart
        data={[
          {
            id: 'i1',
            name: 'campo_01.tif',
            total: 4,
            parts: [
              { id: 'v', name: 'Viva', color: '#0f0', value: 3 },
              { id: 'm', name: 'Muerta', color: '#f00', value: 1 },
            ],
          },
        ]}
      />,
    );
    fireEvent.mouseMove(container.querySelector('svg g')!);
    expect(screen.getByRole('tooltip').textContent).toContain('Viva3 · 75,0 %');
    expect(screen.getByRole('tooltip').textContent).toContain('Muerta1 · 25,0 %');
  });

  it('fills a rate bar to the clamped rate and leaves it empty for a missing one', () => {
    const { container } = render(
      <>
        <RateBar rate={0.25} color="#f00" />
        <RateBar rate={3} color="#f00" />
        <RateBar rate={NaN} color="#f00" />
      </>,
    );
    const fills = [...container.querySelectorAll<HTMLElement>('.rate-bar-fill')].map((f) => f.style.width);
    expect(fills).toEqual(['25%', '100%', '0%']);
  });
});
