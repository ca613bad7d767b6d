import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Box } from '../../project/types';
import type { CanvasShape } from '../canvasView';
import { ImageCanvas, type ImageCanvasProps } from './ImageCanvas';
import { STROKE_BATCH } from '../markLayer';
import { DRAW_PART, FILL_FRAME_MS } from '../useMarkLayer';

// jsdom has no pointer events and no layout: pointer events are mouse events
// with a pointer id, and every element measures as the 1032 × 822 container.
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

const W = 1032;
const H = 822;
let measured = { width: W, height: H };

/** Records the mark layer's drawing calls. */
function recorderContext() {
  const calls: string[] = [];
  const record =
    (name: string) =>
    (...args: unknown[]) => {
      calls.push(name);
      return name === 'measureText' ? { width: 10 * String(args[0]).length } : undefined;
    };
  const ctx = new Proxy(
    { calls } as Record<string, unknown>,
    {
      get(target, key: string) {
        if (key in target) return target[key];
        return record(key);
      },
      set(target, key: string, value) {
        target[key] = value;
        return true;
      },
    },
  );
  return { ctx, calls };
}

let layer: ReturnType<typeof recorderContext>;

beforeEach(() => {
  measured = { width: W, height: H };
  vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(
    () =>
      ({
        x: 0,
        y: 0,
        left: 0,
        top: 0,
        ...measured,
        right: measured.width,
        bottom: measured.height,
        toJSON: () => ({}),
      }) as DOMRect,
  );
  layer = recorderContext();
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(() => layer.ctx as never);
});

afterEach(() => {
  cleanup();
  document.querySelectorAll('body > [role="dialog"]').forEach((el) => el.remove());
});

// A 4000 × 3000 image in a 1032 × 822 container fits at s = 0.25, tx = 16, ty = 8:
// image pixel (x, y) is on the screen at (16 + x/4, 8 + y/4).
const IMG = { imgW: 4000, imgH: 3000 };
const at = (fx: number, fy: number) => ({ clientX: 16 + fx * 1000, clientY: 8 + fy * 750 });

function stage() {
  return document.querySelector('.image-canvas-stage') as HTMLElement;
}

function transform() {
  const img = document.querySelector('.image-canvas-img') as HTMLImageElement;
  const m = /translate\(([-\d.e]+)px, ([-\d.e]+)px\) scale\(([-\d.e]+)\)/.exec(img.style.transform);
  if (!m) throw new Error(`no transform: ${img.style.transform}`);
  return { tx: Number(m[1]), ty: Number(m[2]), s: Number(m[3]) };
}

function drag(from: { clientX: number; clientY: number }, to: { clientX: number; clientY: number }, extra: object = {}) {
  fireEvent.pointerDown(stage(), { ...from, button: 0, buttons: 1, ...extra });
  fireEvent.pointerMove(stage(), { ...to, buttons: 1, ...extra });
  fireEvent.pointerUp(stage(), { ...to, ...extra });
}

const MARKS: CanvasShape[] = [
  { id: 'a', shape: 'rect', color: '#f00', x: 0.1, y: 0.1, w: 0.1, h: 0.1, tag: '1' },
  { id: 'b', shape: 'ellipse', color: '#0f0', x: 0.5, y: 0.5, w: 0.2, h: 0.2, tag: '2' },
];

function renderCanvas(props: Partial<ImageCanvasProps> = {}) {
  const handlers = {
    onSelect: vi.fn(),
    onCreate: vi.fn(),
    onCommit: vi.fn(),
    onDrawStart: vi.fn(),
    onPoint: vi.fn(),
    onPointHit: vi.fn(),
    onPointRemove: vi.fn(),
  };
  const utils = render(<ImageCanvas src="blob:img" {...IMG} shapes={MARKS} {...handlers} {...props} />);
  return { ...handlers, ...utils };
}

describe('ImageCanvas view', () => {
  it('fits the image on mount and zooms about the pointer with the wheel', () => {
    renderCanvas();
    expect(transform()).toEqual({ tx: 16, ty: 8, s: 0.25 });
    expect(screen.getByText('25 %')).toBeInTheDocument();
    const before = transform();
    const px = 400;
    const py = 300;
    const imageX = (px - before.tx) / before.s;
    const imageY = (py - before.ty) / before.s;
    fireEvent.wheel(stage(), { deltaY: -200, clientX: px, clientY: py });
    const after = transform();
    expect(after.s).toBeGreaterThan(0.25);
    expect((px - after.tx) / after.s).toBeCloseTo(imageX, 9);
    expect((py - after.ty) / after.s).toBeCloseTo(imageY, 9);
  });

  it('zooms by keys between 0.05 and 40, fits with 0 and with the control', () => {
    renderCanvas();
    for (let i = 0; i < 30; i++) fireEvent.keyDown(window, { key: '+' });
    expect(transform().s).toBe(40);
    expect(screen.getByText('4.000 %')).toBeInTheDocument();
    expect(stage().querySelector('img')?.style.imageRendering).toBe('pixelated');
    fireEvent.keyDown(window, { key: '0' });
    expect(transform()).toEqual({ tx: 16, ty: 8, s: 0.25 });
    expect(stage().querySelector('img')?.style.imageRendering).toBe('auto');
    for (let i = 0; i < 30; i++) fireEvent.keyDown(window, { key: '-' });
    expect(transform().s).toBe(0.05);
    fireEvent.click(screen.getByTitle('Ajustar a la ventana (0)'));
    expect(transform().s).toBe(0.25);
    fireEvent.click(screen.getByTitle('Acercar (+)'));
    expect(transform().s).toBeCloseTo(0.3125, 12);
    fireEvent.click(screen.getByTitle('Alejar (−)'));
    expect(transform().s).toBeCloseTo(0.25, 12);
  });

  it('keeps its keys quiet while typing, with modifiers and under another modal dialog', () => {
    render(
      <>
        <input aria-label="campo" />
        <ImageCanvas src="blob:img" {...IMG} />
      </>,
    );
    fireEvent.keyDown(screen.getByLabelText('campo'), { key: '+' });
    fireEvent.keyDown(window, { key: '+', ctrlKey: true });
    fireEvent.keyDown(window, { key: '+', altKey: true });
    expect(transform().s).toBe(0.25);
    const modal = document.createElement('div');
    modal.setAttribute('role', 'dialog');
    modal.setAttribute('aria-modal', 'true');
    document.body.appendChild(modal);
    fireEvent.keyDown(window, { key: '+' });
    expect(transform().s).toBe(0.25);
    modal.remove();
    fireEvent.keyDown(window, { key: '+' });
    expect(transform().s).toBeCloseTo(0.3125, 12);
  });

  it('hides and shows the marks with H, and toggles full screen with F and Escape', () => {
    const { container } = renderCanvas();
    fireEvent.keyDown(window, { key: 'h' });
    expect(screen.getByText(/Marcas ocultas ·/)).toHaveTextContent('Marcas ocultas · H las muestra');
    fireEvent.keyDown(window, { key: 'H' });
    expect(screen.queryByText(/Marcas ocultas/)).toBeNull();

    const root = container.querySelector('.image-canvas') as HTMLElement;
    fireEvent.click(screen.getByTitle('Pantalla completa: solo la imagen (F)'));
    expect(root).toHaveClass('is-fullscreen');
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(root).not.toHaveClass('is-fullscreen');
    fireEvent.keyDown(window, { key: 'F' });
    expect(screen.getByTitle('Salir de pantalla completa (F o Esc)')).toBeInTheDocument();
    fireEvent.keyDown(window, { key: 'f' });
    expect(root).not.toHaveClass('is-fullscreen');
  });

  it('keeps full screen on Escape while a mark is selected, and shows the HUD only in full screen', () => {
    const onFullscreenChange = vi.fn();
    const { rerender } = render(
      <ImageCanvas src="blob:img" {...IMG} shapes={MARKS} selectedId="a" fullscreen fullscreenHud={<p>HUD</p>} onFullscreenChange={onFullscreenChange} />,
    );
    expect(screen.getByText('HUD')).toBeInTheDocument();
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(onFullscreenChange).not.toHaveBeenCalled();
    rerender(<ImageCanvas src="blob:img" {...IMG} shapes={MARKS} fullscreen={false} fullscreenHud={<p>HUD</p>} onFullscreenChange={onFullscreenChange} />);
    expect(screen.queryByText('HUD')).toBeNull();
    fireEvent.keyDown(window, { key: 'f' });
    expect(onFullscreenChange).toHaveBeenCalledWith(true);
  });

  it('inside a dialog offers no full screen and ignores F and H', () => {
    render(
      <div role="dialog" aria-modal="true">
        <ImageCanvas src="blob:img" {...IMG} shapes={MARKS} />
      </div>,
    );
    expect(screen.queryByTitle('Pantalla completa: solo la imagen (F)')).toBeNull();
    fireEvent.keyDown(window, { key: 'h' });
    expect(screen.queryByText(/Marcas ocultas/)).toBeNull();
    fireEvent.keyDown(window, { key: '+' });
    expect(transform().s).toBeCloseTo(0.3125, 12);
  });

  it('shows a spinner without a source, the scale bar when calibrated, and suppresses the context menu', () => {
    const { rerender } = render(<ImageCanvas {...IMG} />);
    expect(screen.getByRole('status', { name: 'Cargando la imagen' })).toBeInTheDocument();
    // 2 µm per image pixel at a quarter scale: 8 µm per screen pixel, a 1 mm bar of 125 px.
    rerender(<ImageCanvas src="blob:img" {...IMG} pixelSizeUm={2} imageFilter="url(#f)" />);
    expect(screen.getByText('1 mm')).toBeInTheDocument();
    expect((document.querySelector('.scale-bar-line') as HTMLElement).style.width).toBe('125px');
    expect((document.querySelector('.image-canvas-img') as HTMLElement).style.filter).toContain('#f');
    const menu = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    stage().dispatchEvent(menu);
    expect(menu.defaultPrevented).toBe(true);
  });
});

describe('ImageCanvas fitting', () => {
  // A stand-in resize observer that the test triggers by hand.
  const observers: (() => void)[] = [];
  beforeEach(() => {
    observers.length = 0;
    vi.stubGlobal(
      'ResizeObserver',
      class {
        constructor(private readonly cb: (entries: { target: Element }[]) => void) {}
        observe(target: Element) {
          observers.push(() => this.cb([{ target }]));
        }
        disconnect() {}
      },
    );
  });
  afterEach(() => {
    vi.unstubAllGlobals();
  });
  const resize = (width: number, height: number) => {
    measured = { width, height };
    act(() => observers.forEach((cb) => cb()));
  };

  it('refits on container resize until the user zooms, and on a new fit key always', () => {
    const { rerender } = render(<ImageCanvas src="blob:img" {...IMG} fitKey="img_1" />);
    resize(2064, 1644);
    // s = min(2032 / 4000, 1572 / 3000)
    expect(transform().s).toBeCloseTo(0.508, 12);
    fireEvent.keyDown(window, { key: '+' });
    const zoomed = transform();
    resize(1032, 822);
    expect(transform()).toEqual(zoomed);
    rerender(<ImageCanvas src="blob:img" {...IMG} fitKey="img_2" />);
    expect(transform()).toEqual({ tx: 16, ty: 8, s: 0.25 });
    rerender(<ImageCanvas src="blob:img" imgW={2000} imgH={3000} fitKey="img_2" />);
    expect(transform().s).toBeCloseTo(750 / 3000, 12);
  });

  it('fits the picture at the observer\'s first report, not in the task that mounts the canvas', () => {
    const boxReads = vi.mocked(Element.prototype.getBoundingClientRect);
    boxReads.mockClear();
    render(<ImageCanvas src="blob:img" {...IMG} fitKey="img_1" />);
    // Mounted without laying the page out: no box read, nothing fitted, the picture hidden.
    expect(boxReads).not.toHaveBeenCalled();
    const img = document.querySelector('.image-canvas-img') as HTMLImageElement;
    expect(img.style.visibility).toBe('hidden');
    resize(W, H);
    expect(img.style.visibility).toBe('');
    expect(transform()).toEqual({ tx: 16, ty: 8, s: 0.25 });
  });

  it('hides the zoom percentage when the canvas is narrower than 560 px', () => {
    render(<ImageCanvas src="blob:img" {...IMG} />);
    // The observer's first report, which comes after the first layout.
    resize(W, H);
    expect(screen.getByText('25 %')).toBeInTheDocument();
    resize(540, 822);
    expect(screen.queryByText(/ %$/)).toBeNull();
    expect(screen.getByTitle('Acercar (+)')).toBeInTheDocument();
  });
});

describe('ImageCanvas gestures', () => {
  it('draws a rectangle and an ellipse with the drawing tools', () => {
    const h = renderCanvas({ tool: 'rect' });
    drag(at(0.3, 0.3), at(0.4, 0.45));
    expect(h.onDrawStart).toHaveBeenCalledTimes(1);
    const [box, shape] = h.onCreate.mock.calls[0] as [Box, string];
    expect(shape).toBe('rect');
    expect(box.x).toBeCloseTo(0.3, 9);
    expect(box.y).toBeCloseTo(0.3, 9);
    expect(box.w).toBeCloseTo(0.1, 9);
    expect(box.h).toBeCloseTo(0.15, 9);
    h.rerender(<ImageCanvas src="blob:img" {...IMG} tool="ellipse" onCreate={h.onCreate} />);
    drag(at(0.3, 0.3), at(0.2, 0.2));
    expect(h.onCreate.mock.calls[1][1]).toBe('ellipse');
  });

  it('takes a 3 × 3 pixel drag as a click that selects the mark under the origin', () => {
    const h = renderCanvas({ tool: 'rect' });
    const o = at(0.15, 0.15);
    drag(o, { clientX: o.clientX + 3, clientY: o.clientY + 3 });
    expect(h.onCreate).not.toHaveBeenCalled();
    expect(h.onSelect).toHaveBeenCalledWith('a');
  });

  it('draws a Shift square up and left, and keeps it on the image', () => {
    const h = renderCanvas({ tool: 'rect' });
    drag(at(0.5, 0.5), at(0.45, 0.3), { shiftKey: true });
    const [up] = h.onCreate.mock.calls[0] as [Box];
    // 200 × 600 px movement: a 600 px square up and left of the origin.
    expect(up.w * 4000).toBeCloseTo(600, 6);
    expect(up.h * 3000).toBeCloseTo(600, 6);
    expect(up.x + up.w).toBeCloseTo(0.5, 9);
    expect(up.y + up.h).toBeCloseTo(0.5, 9);
    drag(at(0.95, 0.1), at(1.4, 0.2), { shiftKey: true });
    const [edge] = h.onCreate.mock.calls[1] as [Box];
    expect(edge.x + edge.w).toBeLessThanOrEqual(1 + 1e-12);
    expect(edge.w * 4000).toBeCloseTo(edge.h * 3000, 6);
  });

  it('pans outside the image with a drawing tool, and pans with the view tool, the middle button and Space', () => {
    const h = renderCanvas({ tool: 'rect' });
    drag({ clientX: 5, clientY: 5 }, { clientX: 25, clientY: 15 });
    expect(h.onDrawStart).not.toHaveBeenCalled();
    expect(transform()).toMatchObject({ tx: 36, ty: 18 });
    drag(at(0.5, 0.5), { clientX: 600, clientY: 400 }, { button: 1 });
    expect(h.onCreate).not.toHaveBeenCalled();
    fireEvent.keyDown(window, { key: ' ', code: 'Space' });
    const t = transform();
    drag(at(0.5, 0.5), { ...at(0.5, 0.5), clientX: at(0.5, 0.5).clientX + 10 });
    expect(transform().tx).toBeCloseTo(t.tx + 10, 9);
    fireEvent.keyUp(window, { key: ' ', code: 'Space' });
    expect(h.onDrawStart).not.toHaveBeenCalled();
  });

  it('selects, moves past the threshold and commits; a click without moving commits nothing', () => {
    const h = renderCanvas({ tool: 'select' });
    const o = at(0.15, 0.15);
    drag(o, { clientX: o.clientX + 2, clientY: o.clientY });
    expect(h.onSelect).toHaveBeenLastCalledWith('a');
    expect(h.onCommit).not.toHaveBeenCalled();
    drag(o, { clientX: o.clientX + 100, clientY: o.clientY - 500 });
    const [id, box] = h.onCommit.mock.calls[0] as [string, Box];
    expect(id).toBe('a');
    expect(box.x).toBeCloseTo(0.2, 9);
    expect(box.y).toBe(0); // kept inside the image
    expect([box.w, box.h]).toEqual([0.1, 0.1]);
  });

  it('clears the selection and pans when pressing beside the marks', () => {
    const h = renderCanvas({ tool: 'select', selectedId: 'a' });
    drag(at(0.9, 0.1), { ...at(0.9, 0.1), clientY: at(0.9, 0.1).clientY + 40 });
    expect(h.onSelect).toHaveBeenCalledWith(null);
    expect(transform().ty).toBe(48);
  });

  it('resizes the selected mark from its west handle, stopping 0.002 short of the east edge', () => {
    const h = renderCanvas({ tool: 'select', selectedId: 'b' });
    expect(document.querySelectorAll('.image-canvas-handle')).toHaveLength(8);
    drag(at(0.5, 0.6), at(0.95, 0.6));
    const [id, box] = h.onCommit.mock.calls[0] as [string, Box];
    expect(id).toBe('b');
    expect(box.x).toBeCloseTo(0.698, 12);
    expect(box.w).toBeCloseTo(0.002, 12);
    expect(box.y).toBeCloseTo(0.5, 12);
    expect(box.h).toBeCloseTo(0.2, 12);
  });

  it('counts points: adds, hits and removes', () => {
    const h = renderCanvas({ tool: 'point', pointSize: 40 });
    fireEvent.pointerDown(stage(), { ...at(0.3, 0.3), button: 0 });
    const [box] = h.onPoint.mock.calls[0] as [Box];
    expect(box).toEqual({ x: 0.3 - 0.005, y: 0.3 - 40 / 3000 / 2, w: 0.01, h: 40 / 3000 });
    fireEvent.pointerUp(stage(), at(0.3, 0.3));
    fireEvent.pointerDown(stage(), { ...at(0.6, 0.6), button: 0 });
    fireEvent.pointerUp(stage(), at(0.6, 0.6));
    expect(h.onPointHit).toHaveBeenCalledWith('b');
    // near the corner of 'b': inside the box but far from its centre
    fireEvent.pointerDown(stage(), { ...at(0.51, 0.51), button: 0 });
    fireEvent.pointerUp(stage(), at(0.51, 0.51));
    expect(h.onPoint).toHaveBeenCalledTimes(2);
    fireEvent.pointerDown(stage(), { ...at(0.51, 0.51), button: 2 });
    fireEvent.pointerDown(stage(), { ...at(0.15, 0.15), button: 0, altKey: true });
    expect(h.onPointRemove.mock.calls).toEqual([['b'], ['a']]);
    fireEvent.pointerDown(stage(), { ...at(0.9, 0.9), button: 2 });
    expect(h.onPointRemove).toHaveBeenCalledTimes(2);
  });

  it('while the marks are hidden nothing is picked: a drag over a mark pans, clicks count anew, a tiny draw selects nothing', () => {
    const h = renderCanvas({ tool: 'select', selectedId: 'a' });
    fireEvent.keyDown(window, { key: 'h' });
    // Hiding drops the selection, so Delete has nothing hidden to remove.
    expect(h.onSelect).toHaveBeenLastCalledWith(null);
    h.onSelect.mockClear();
    const o = at(0.15, 0.15);
    const before = transform();
    drag(o, { clientX: o.clientX + 100, clientY: o.clientY + 40 });
    expect(h.onSelect.mock.calls.filter(([id]) => id !== null)).toEqual([]);
    expect(h.onCommit).not.toHaveBeenCalled();
    expect(transform()).toMatchObject({ tx: before.tx + 100, ty: before.ty + 40 });
    fireEvent.pointerMove(stage(), at(0.6, 0.6));
    expect(stage().style.cursor).toBe('default');

    h.rerender(<ImageCanvas src="blob:img" {...IMG} shapes={MARKS} tool="rect" onSelect={h.onSelect} onCreate={h.onCreate} />);
    const b = at(0.6, 0.6);
    drag(b, { clientX: b.clientX + 2, clientY: b.clientY + 2 });
    expect(h.onSelect).not.toHaveBeenCalledWith('b');

    h.rerender(
      <ImageCanvas src="blob:img" {...IMG} shapes={MARKS} tool="point" pointSize={40} onPoint={h.onPoint} onPointHit={h.onPointHit} onPointRemove={h.onPointRemove} />,
    );
    fireEvent.pointerDown(stage(), { ...at(0.6, 0.6), button: 0 });
    fireEvent.pointerUp(stage(), at(0.6, 0.6));
    fireEvent.pointerDown(stage(), { ...at(0.6, 0.6), button: 2 });
    fireEvent.pointerDown(stage(), { ...at(0.15, 0.15), button: 0, altKey: true });
    expect(h.onPointHit).not.toHaveBeenCalled();
    expect(h.onPointRemove).not.toHaveBeenCalled();
    expect(h.onPoint).toHaveBeenCalledTimes(1);

    // Shown again, the same press picks the mark.
    fireEvent.keyDown(window, { key: 'h' });
    fireEvent.pointerDown(stage(), { ...at(0.6, 0.6), button: 2 });
    expect(h.onPointRemove).toHaveBeenCalledWith('b');
  });

  it('shows the brush circle of the point size in the point colour', () => {
    renderCanvas({ tool: 'point', pointSize: 40, pointColor: '#f87171' });
    fireEvent.pointerMove(stage(), at(0.3, 0.3));
    const brush = document.querySelector('.image-canvas-brush') as HTMLElement;
    // 40 image pixels at a quarter scale
    expect(brush.style.width).toBe('10px');
    expect(brush.style.borderColor).toBe('rgb(248, 113, 113)');
  });

  it('draws the tag of the hovered mark even when the mark is narrow', () => {
    const narrow: CanvasShape[] = [{ id: 'n', shape: 'rect', color: '#f00', x: 0.3, y: 0.3, w: 0.01, h: 0.01, tag: '7' }];
    renderCanvas({ shapes: narrow });
    layer.calls.length = 0;
    fireEvent.pointerMove(stage(), at(0.305, 0.305));
    expect(layer.calls).toContain('fillText');
    layer.calls.length = 0;
    fireEvent.pointerMove(stage(), at(0.5, 0.5));
    expect(layer.calls).toContain('stroke');
    expect(layer.calls).not.toContain('fillText');
  });

  it('pans with the point tool when points have no size', () => {
    const h = renderCanvas({ tool: 'point', pointSize: 0 });
    drag(at(0.3, 0.3), { ...at(0.3, 0.3), clientX: at(0.3, 0.3).clientX + 30 });
    expect(h.onPoint).not.toHaveBeenCalled();
    expect(transform().tx).toBe(46);
  });

  it('shows the pending box and hands its screen rectangle to the host popover', () => {
    const renderPending = vi.fn(() => <div>etiquetas</div>);
    renderCanvas({ pending: { x: 0.5, y: 0.2, w: 0.1, h: 0.2 }, renderPending });
    expect(screen.getByText('etiquetas')).toBeInTheDocument();
    expect(renderPending).toHaveBeenLastCalledWith({ left: 516, top: 158, width: 100, height: 150 }, { width: W, height: H });
  });

  it('hands the host overlay its conversions', () => {
    let seen: { screen: unknown; img: unknown; scale: number } | null = null;
    renderCanvas({
      renderOverlay: (ctx) => {
        seen = { screen: ctx.toScreen({ x: 0.5, y: 0.5, w: 0, h: 0 }), img: ctx.toImg(16, 8), scale: ctx.scale };
        return null;
      },
    });
    expect(seen).toEqual({ screen: { left: 516, top: 383, width: 0, height: 0 }, img: { x: 0, y: 0 }, scale: 0.25 });
  });
});

describe('ImageCanvas mark layer', () => {
  it('strokes the marks of one style in batched paths, a few thousand over the next frames, and draws the selected mark as its own element', () => {
    const many: CanvasShape[] = Array.from({ length: 5000 }, (_, i) => ({
      id: `m${i}`,
      shape: i % 2 ? 'ellipse' : 'rect',
      color: '#4d8df5',
      x: (i % 100) / 100,
      y: Math.floor(i / 100) / 50,
      w: 0.008,
      h: 0.015,
    }));
    const frames: FrameRequestCallback[] = [];
    vi.spyOn(window, 'requestAnimationFrame').mockImplementation((callback) => frames.push(callback));
    // Each part is drawn in a task of its own after a frame is painted.
    const afterFrame: (() => void)[] = [];
    const realTimeout = window.setTimeout.bind(window);
    vi.spyOn(window, 'setTimeout').mockImplementation(((callback: () => void, ms?: number) =>
      ms ? realTimeout(callback, ms) : afterFrame.push(callback)) as unknown as typeof window.setTimeout);
    const nextFrame = () =>
      act(() => {
        frames.splice(0).forEach((callback) => callback(performance.now()));
        afterFrame.splice(0).forEach((callback) => callback());
      });
    // Every reading of the clock finds `step` ms gone: half a frame's share on a slow machine, none on a fast one.
    const frameTaking = (step: number) => {
      let t = 0;
      const clock = vi.spyOn(performance, 'now').mockImplementation(() => (t += step));
      try {
        nextFrame();
      } finally {
        clock.mockRestore();
      }
    };
    render(<ImageCanvas src="blob:img" {...IMG} shapes={many} selectedId="m42" tool="select" showTags={false} />);
    const ellipses = () => layer.calls.filter((c) => c === 'ellipse').length;
    // Drawn in parts over the next frames, not in the task that shows the canvas.
    expect(ellipses()).toBe(0);
    // A frame draws whole parts until its share is spent.
    frameTaking(FILL_FRAME_MS / 2);
    expect(ellipses()).toBeGreaterThan(0);
    expect(ellipses()).toBeLessThan(2500);
    expect(ellipses() % (DRAW_PART / 2)).toBe(0);
    const marks = document.querySelector('.image-canvas-marks') as HTMLCanvasElement;
    expect(marks.dataset.drawn).toBeUndefined();
    // A frame with time to spare draws all the rest.
    frameTaking(0);
    expect(ellipses()).toBe(2500);
    expect(marks.dataset.drawn).toBe('5000');
    // Each part strokes its marks in batches; the selected one (in the first part) is left out.
    let expected = 0;
    for (let from = 0; from < 5000; from += DRAW_PART) expected += Math.ceil((Math.min(5000, from + DRAW_PART) - from - (from === 0 ? 1 : 0)) / STROKE_BATCH);
    expect(layer.calls.filter((c) => c === 'stroke').length).toBe(expected);
    expect(layer.calls.filter((c) => c === 'arcTo').length).toBe(4 * 2499);
    expect(document.querySelector('[data-mark-id="m42"]')).not.toBeNull();
  });

  it('moves the mark layer with a transform while panning and redraws it once the view rests', () => {
    vi.useFakeTimers();
    try {
      function Host() {
        const [sel, setSel] = useState<string | null>(null);
        return <ImageCanvas src="blob:img" {...IMG} shapes={MARKS} selectedId={sel} onSelect={setSel} tool="select" />;
      }
      render(<Host />);
      const canvas = document.querySelector('.image-canvas-marks') as HTMLCanvasElement;
      const count = document.querySelectorAll('.image-canvas *').length;
      layer.calls.length = 0;
      fireEvent.pointerDown(stage(), { ...at(0.9, 0.1), button: 0 });
      fireEvent.pointerMove(stage(), { clientX: at(0.9, 0.1).clientX + 30, clientY: at(0.9, 0.1).clientY + 20 });
      fireEvent.pointerMove(stage(), { clientX: at(0.9, 0.1).clientX + 60, clientY: at(0.9, 0.1).clientY + 40 });
      expect(layer.calls).not.toContain('stroke');
      expect(canvas.style.transform).toBe('translate(60px, 40px) scale(1)');
      expect(document.querySelectorAll('.image-canvas *').length).toBe(count);
      act(() => {
        vi.advanceTimersByTime(200);
      });
      expect(layer.calls).toContain('stroke');
      expect(canvas.style.transform).toBe('');
      fireEvent.pointerUp(stage(), { clientX: 0, clientY: 0 });
    } finally {
      vi.useRealTimers();
    }
  });

  it('scales the layer about the container corner while zooming', () => {
    renderCanvas();
    const canvas = document.querySelector('.image-canvas-marks') as HTMLCanvasElement;
    // The bitmap reaches a quarter of the container beyond each edge.
    expect(canvas.style.left).toBe(`${-Math.round(W / 4)}px`);
    expect(canvas.style.transformOrigin).toBe(`${Math.round(W / 4)}px ${Math.round(H / 4)}px`);
    fireEvent.keyDown(window, { key: '+' });
    // s 0.25 → 0.3125 about the centre (516, 411): tx' = 516 − (516 − 16)·1.25
    expect(canvas.style.transform).toBe(`translate(${516 - 500 * 1.25 - 16 * 1.25}px, ${411 - 403 * 1.25 - 8 * 1.25}px) scale(1.25)`);
    // A second step stretches it 1.5625 times; a third would pass 1.6 and redraws at once.
    fireEvent.keyDown(window, { key: '+' });
    expect(canvas.style.transform).toMatch(/scale\(1\.5625\)$/);
    layer.calls.length = 0;
    fireEvent.keyDown(window, { key: '+' });
    expect(canvas.style.transform).toBe('');
    expect(layer.calls).toContain('stroke');
  });
});
