import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Detection, HemocytometerGrid, Label } from '../../project/types';
import type { CanvasOverlayContext } from '../../images/components/ImageCanvas';
import { chamberWarnings, computeHemocytometer } from '../chamber';
import { HemocytometerOverlay, resizeGrid } from './ChamberOverlay';
import { HemocytometerPanel } from './ChamberPanel';

// jsdom has no pointer events: they are mouse events with a pointer id.
class TestPointerEvent extends MouseEvent {
  pointerId: number;
  constructor(type: string, init: PointerEventInit = {}) {
    super(type, init);
    this.pointerId = init.pointerId ?? 1;
  }
}
if (typeof window.PointerEvent === 'undefined') {
  (window as unknown as { PointerEvent: typeof TestPointerEvent }).PointerEvent = TestPointerEvent;
}

afterEach(cleanup);

const labels: Label[] = [
  { id: 'l_viva', name: 'Viva', description: '', color: '#22c55e' },
  { id: 'l_muerta', name: 'Muerta', description: '', color: '#ef4444' },
];

function grid(over: Partial<HemocytometerGrid> = {}): HemocytometerGrid {
  return { box: { x: 0.1, y: 0.1, w: 0.6, h: 0.6 }, squares: [0, 2, 6, 8], dilution: 1, liveLabelIds: ['l_viva'], ...over };
}

/** `count` cells of a label centred in square `index` of `grid().box`. */
function cells(index: number, count: number, labelId = 'l_viva'): Detection[] {
  const cx = 0.1 + (index % 3) * 0.2 + 0.1;
  const cy = 0.1 + Math.floor(index / 3) * 0.2 + 0.1;
  return Array.from({ length: count }, (_, i) => ({
    id: `d_${index}_${labelId}_${i}`,
    shape: 'ellipse' as const,
    x: cx - 0.01,
    y: cy - 0.01,
    w: 0.02,
    h: 0.02,
    labelId,
    source: 'ai' as const,
  }));
}

describe('HemocytometerPanel', () => {
  function mount(g: HemocytometerGrid, detections: Detection[], readOnly = false, onFit?: () => void) {
    const handlers = { onChange: vi.fn(), onClose: vi.fn(), onRemove: vi.fn() };
    render(
      <HemocytometerPanel grid={g} result={computeHemocytometer(g, detections)} labels={labels} readOnly={readOnly} onFit={onFit} {...handlers} />,
    );
    return handlers;
  }

  it('shows the figures, toggles squares and live labels, and takes only dilutions above 0', () => {
    const h = mount(grid({ dilution: 2 }), [...cells(0, 40), ...cells(2, 30), ...cells(2, 20, 'l_muerta'), ...cells(6, 60), ...cells(8, 50), ...cells(4, 7)]);
    const figures = screen.getByRole('region', { name: 'Cámara de Neubauer' });
    expect(figures).toHaveTextContent('Células/mL1,00 × 10⁶');
    expect(figures).toHaveTextContent('Vivas/mL9,00 × 10⁵');
    expect(figures).toHaveTextContent('Viabilidad90,0 %');
    expect(figures).toHaveTextContent('Contadas200 en 4');

    const squares = within(screen.getByRole('group', { name: 'Cuadros que se cuentan' })).getAllByRole('button');
    expect(squares.map((b) => b.textContent)).toEqual(['40', '0', '50', '0', '7', '0', '60', '0', '50']);
    expect(squares[0]).toHaveAttribute('title', 'Cuadro 1: 40 células (se cuenta)');
    expect(squares[4]).toHaveAttribute('title', 'Cuadro 5: 7 células');
    fireEvent.click(squares[4]);
    expect(h.onChange).toHaveBeenLastCalledWith(expect.objectContaining({ squares: [0, 2, 4, 6, 8] }));

    fireEvent.click(screen.getByRole('button', { name: /Muerta/ }));
    expect(h.onChange).toHaveBeenLastCalledWith(expect.objectContaining({ liveLabelIds: ['l_viva', 'l_muerta'] }));

    const dilution = screen.getByRole('spinbutton', { name: 'Dilución' });
    h.onChange.mockClear();
    for (const bad of ['0', '-2', '']) fireEvent.change(dilution, { target: { value: bad } });
    expect(h.onChange).not.toHaveBeenCalled();
    fireEvent.change(dilution, { target: { value: '2.5' } });
    expect(h.onChange).toHaveBeenCalledWith(expect.objectContaining({ dilution: 2.5 }));

    fireEvent.click(screen.getByRole('button', { name: 'Ocultar cámara de Neubauer' }));
    expect(h.onClose).toHaveBeenCalled();
    fireEvent.click(screen.getByRole('button', { name: /Quitar de esta imagen/ }));
    expect(h.onRemove).toHaveBeenCalled();
    expect(screen.queryByRole('button', { name: /Ajustar a la calibración/ })).toBeNull();
  });

  it('without a live label shows "–" for live cells and viability, never 0, and says why', () => {
    mount(grid({ liveLabelIds: [] }), [...cells(0, 12), ...cells(2, 12), ...cells(6, 12), ...cells(8, 12)]);
    const panel = screen.getByRole('region', { name: 'Cámara de Neubauer' });
    expect(panel).toHaveTextContent('Vivas/mL–');
    expect(panel).toHaveTextContent('Viabilidad–');
    expect(panel).not.toHaveTextContent('0,0 %');
    expect(screen.getAllByRole('listitem').map((li) => li.textContent)).toEqual([chamberWarnings.noLiveLabel]);
  });

  it('read-only: every control is disabled, no remove or fit, and the note drops the editing hint', () => {
    const onFit = vi.fn();
    const h = mount(grid(), cells(0, 3), true, onFit);
    for (const b of within(screen.getByRole('group', { name: 'Cuadros que se cuentan' })).getAllByRole('button')) expect(b).toBeDisabled();
    expect(screen.getByRole('spinbutton', { name: 'Dilución' })).toBeDisabled();
    expect(screen.getByRole('button', { name: /Viva/ })).toBeDisabled();
    expect(screen.queryByRole('button', { name: /Quitar de esta imagen/ })).toBeNull();
    expect(screen.queryByRole('button', { name: /Ajustar a la calibración/ })).toBeNull();
    expect(screen.getByText(/Promedio por cuadro/).textContent).not.toContain('Con V');
    fireEvent.click(screen.getByRole('button', { name: 'Ocultar cámara de Neubauer' }));
    expect(h.onClose).toHaveBeenCalled();
  });

  it('offers fitting to the calibration when it is given', () => {
    const onFit = vi.fn();
    mount(grid(), [], false, onFit);
    fireEvent.click(screen.getByRole('button', { name: /Ajustar a la calibración/ }));
    expect(onFit).toHaveBeenCalled();
  });
});

describe('HemocytometerOverlay', () => {
  // A 1000 × 1000 image shown at half size, from the screen's top-left.
  const ctx: CanvasOverlayContext = {
    toScreen: (b) => ({ left: b.x * 500, top: b.y * 500, width: b.w * 500, height: b.h * 500 }),
    toImg: (cx, cy) => ({ x: cx / 500, y: cy / 500 }),
    scale: 0.5,
    imgW: 1000,
    imgH: 1000,
  };

  function mount(interactive = true) {
    const onChange = vi.fn();
    const g = grid();
    render(<HemocytometerOverlay ctx={ctx} grid={g} result={computeHemocytometer(g, cells(0, 3))} interactive={interactive} onChange={onChange} />);
    const layer = screen.getByTestId('chamber-overlay');
    const gridEl = layer.querySelector('.chamber-grid') as SVGGElement;
    return { onChange, layer, gridEl };
  }

  const press = (el: Element, x: number, y: number, extra: object = {}) =>
    fireEvent.pointerDown(el, { button: 0, pointerId: 1, clientX: x, clientY: y, ...extra });
  const moveTo = (el: Element, x: number, y: number, extra: object = {}) =>
    fireEvent.pointerMove(el, { pointerId: 1, clientX: x, clientY: y, ...extra });
  const release = (el: Element, x: number, y: number, extra: object = {}) =>
    fireEvent.pointerUp(el, { pointerId: 1, clientX: x, clientY: y, ...extra });

  it('a click counts the square under the pointer or stops counting it; a twitch below 3 px is still a click', () => {
    const { onChange, layer, gridEl } = mount();
    press(gridEl, 200, 200); // square 4 (centre)
    moveTo(layer, 201, 202);
    release(layer, 201, 202);
    expect(onChange).toHaveBeenCalledTimes(1);
    expect(onChange.mock.calls[0][0].squares).toEqual([0, 2, 4, 6, 8]);
    press(gridEl, 60, 60); // square 0
    release(layer, 60, 60);
    expect(onChange.mock.calls[1][0].squares).toEqual([2, 6, 8]);
  });

  it('a drag moves the grid once, on release, kept within half its size outside the image', () => {
    const { onChange, layer, gridEl } = mount();
    press(gridEl, 200, 200);
    moveTo(layer, 250, 220);
    moveTo(layer, 300, 250);
    expect(onChange).not.toHaveBeenCalled();
    release(layer, 300, 250);
    expect(onChange).toHaveBeenCalledTimes(1);
    const box = onChange.mock.calls[0][0].box;
    expect(box.x).toBeCloseTo(0.3, 12);
    expect(box.y).toBeCloseTo(0.2, 12);
    expect(onChange.mock.calls[0][0].squares).toEqual([0, 2, 6, 8]);

    press(gridEl, 200, 200);
    release(layer, 900, 200);
    expect(onChange.mock.calls[1][0].box.x).toBeCloseTo(0.7, 12);
  });

  it('a corner drag resizes from the opposite corner, square unless Shift is held', () => {
    const { onChange, layer } = mount();
    const se = layer.querySelector('[data-corner="se"]') as Element;
    press(se, 350, 350);
    release(layer, 450, 400);
    expect(onChange.mock.calls[0][0].box).toEqual({ x: 0.1, y: 0.1, w: 0.8, h: 0.8 });
    press(se, 350, 350);
    release(layer, 450, 400, { shiftKey: true });
    const free = onChange.mock.calls[1][0].box;
    expect(free.w).toBeCloseTo(0.8, 12);
    expect(free.h).toBeCloseTo(0.7, 12);
  });

  it('resizing keeps at least 30 screen pixels and grows away from the fixed corner', () => {
    const start = { x: 0.1, y: 0.1, w: 0.6, h: 0.6 };
    expect(resizeGrid(start, 'se', { x: 0.1, y: 0.1 }, 1000, 1000, 60, false)).toEqual({ x: 0.1, y: 0.1, w: 0.06, h: 0.06 });
    const nw = resizeGrid(start, 'nw', { x: 0.5, y: 0.3 }, 1000, 1000, 60, false);
    expect(nw.x + nw.w).toBeCloseTo(0.7, 12);
    expect(nw.y + nw.h).toBeCloseTo(0.7, 12);
    expect(nw.w).toBeCloseTo(0.4, 12);
  });

  it('a press begun before a counter started changes nothing on release', () => {
    const onChange = vi.fn();
    const g = grid();
    const result = computeHemocytometer(g, cells(0, 3));
    const { rerender } = render(<HemocytometerOverlay ctx={ctx} grid={g} result={result} interactive onChange={onChange} />);
    const layer = screen.getByTestId('chamber-overlay');
    press(layer.querySelector('.chamber-grid') as Element, 200, 200);
    rerender(<HemocytometerOverlay ctx={ctx} grid={g} result={result} interactive={false} onChange={onChange} />);
    release(layer, 200, 200);
    press(layer.querySelector('.chamber-grid') as Element, 60, 60);
    release(layer, 60, 60);
    expect(onChange).not.toHaveBeenCalled();
    expect(layer.querySelector('.chamber-grid')).not.toHaveClass('is-interactive');
  });

  it('does not react when it is not interactive (locked, or another tool)', () => {
    const { onChange, layer, gridEl } = mount(false);
    expect(layer.querySelector('[data-corner]')).toBeNull();
    press(gridEl, 250, 250);
    release(layer, 250, 250);
    expect(onChange).not.toHaveBeenCalled();
  });
});
