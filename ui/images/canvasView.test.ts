import { describe, expect, it } from 'vitest';
import {
  drawBox,
  fitView,
  handleAt,
  moveBox,
  nearestMarkAt,
  placePopover,
  pointBox,
  pointHits,
  resizeBox,
  scaleBar,
  toImg,
  toScreen,
  wheelFactor,
  zoomAbout,
  type Handle,
  type View,
} from './canvasView';

const view = (s: number, tx = 0, ty = 0): View => ({ s, tx, ty, autoFit: false });

describe('fitView', () => {
  it('fits a 4000 × 3000 image in a 1032 × 822 container at a quarter scale', () => {
    expect(fitView({ width: 1032, height: 822 }, 4000, 3000)).toEqual({ s: 0.25, tx: 16, ty: 8, autoFit: true });
  });

  it.each([
    // width-bound: the image is centred vertically above the controls strip
    [{ width: 532, height: 1000 }, 500, 500, { s: 1, tx: 16, ty: (1000 - 56 - 500) / 2 }],
    // little vertical room: the top stays at least 8 px from the edge
    [{ width: 2000, height: 272 }, 100, 200, { s: 1, tx: 950, ty: 8 }],
  ])('%j with a %i × %i image', (container, w, h, expected) => {
    expect(fitView(container, w, h)).toMatchObject(expected);
  });

  it.each([
    // a wide image under a panel on the right and a banner at the top
    [{ width: 1440, height: 900 }, 4000, 3000, { top: 60, right: 250 }],
    // a tall image: the banner's strip is given up
    [{ width: 1440, height: 900 }, 1000, 3000, { top: 60, right: 250 }],
    [{ width: 800, height: 600 }, 800, 600, { top: 0, right: 250 }],
  ])('keeps a fitted %j view of %i × %i clear of the insets %j', (container, w, h, insets) => {
    const v = fitView(container, w, h, insets);
    if (!v) throw new Error('no view');
    expect(v.tx).toBeGreaterThanOrEqual(0);
    expect(v.tx + w * v.s).toBeLessThanOrEqual(container.width - (insets.right ?? 0));
    expect(v.ty).toBeGreaterThanOrEqual(insets.top ?? 0);
    expect(v.ty + h * v.s).toBeLessThanOrEqual(container.height - 56);
    // as large as the free area allows: one side touches its margins
    const free = { w: container.width - (insets.right ?? 0) - 32, h: container.height - (insets.top ?? 0) - 16 - 56 };
    expect(Math.max((w * v.s) / free.w, (h * v.s) / free.h)).toBeCloseTo(1, 6);
  });

  it('gives no view before the container or the image has a size', () => {
    expect(fitView({ width: 0, height: 0 }, 100, 100)).toBeNull();
    expect(fitView({ width: 500, height: 500 }, 0, 100)).toBeNull();
    // narrower than the margins: a negative scale would mirror the image
    expect(fitView({ width: 20, height: 500 }, 100, 100)).toBeNull();
  });
});

describe('zoom', () => {
  it('keeps the image point under the zoom centre fixed', () => {
    const v = view(0.5, 40, 30);
    const before = toImg(v, 800, 600, 310, 220);
    const zoomed = zoomAbout(v, wheelFactor(-120, 0, false), 310, 220);
    const after = toImg(zoomed, 800, 600, 310, 220);
    expect(zoomed.s).toBeGreaterThan(0.5);
    expect(after.x).toBeCloseTo(before.x, 12);
    expect(after.y).toBeCloseTo(before.y, 12);
    expect(zoomed.autoFit).toBe(false);
  });

  it('stops at 40 when zooming in and at 0.05 when zooming out', () => {
    let v = view(1);
    for (let i = 0; i < 40; i++) v = zoomAbout(v, 1.25, 100, 100);
    expect(v.s).toBe(40);
    for (let i = 0; i < 80; i++) v = zoomAbout(v, 0.8, 100, 100);
    expect(v.s).toBe(0.05);
  });

  it.each([
    // deltaY, deltaMode, ctrl, factor
    [100, 0, false, Math.exp(-0.18)],
    [-100, 0, false, Math.exp(0.18)],
    [3, 1, false, Math.exp(-48 * 0.0018)],
    [10, 0, true, Math.exp(-0.1)],
    [0, 0, false, 1],
  ])('wheel delta %d (mode %d, ctrl %s) zooms by %f', (deltaY, mode, ctrl, factor) => {
    expect(wheelFactor(deltaY, mode, ctrl)).toBeCloseTo(factor, 12);
  });
});

describe('toImg and toScreen', () => {
  it('are inverse of each other', () => {
    const v = view(2, 10, 20);
    const r = toScreen(v, 400, 300, { x: 0.25, y: 0.5, w: 0.1, h: 0.2 });
    expect(r).toEqual({ left: 10 + 200, top: 20 + 300, width: 80, height: 120 });
    expect(toImg(v, 400, 300, r.left, r.top)).toEqual({ x: 0.25, y: 0.5 });
  });
});

describe('placePopover', () => {
  const container = { width: 800, height: 600 };
  const popover = { width: 200, height: 150 };
  it.each([
    ['left of the box when there is room', { left: 400, top: 100, width: 50, height: 50 }, { left: 190, top: 96 }],
    ['to the right at the left edge', { left: 5, top: 100, width: 50, height: 50 }, { left: 65, top: 96 }],
    ['inside the right edge when neither side has room', { left: 150, top: 100, width: 600, height: 50 }, { left: 592, top: 96 }],
    ['no higher than 8 px from the top', { left: 400, top: 2, width: 50, height: 50 }, { left: 190, top: 8 }],
    ['above the bottom margin', { left: 400, top: 590, width: 5, height: 5 }, { left: 190, top: 442 }],
  ])('%s', (_name, rect, expected) => {
    expect(placePopover(rect, container, popover)).toEqual(expected);
  });

  it('keeps 8 px from the left in a container narrower than the popover', () => {
    expect(placePopover({ left: 5, top: 5, width: 10, height: 10 }, { width: 150, height: 100 }, popover)).toEqual({ left: 8, top: 8 });
  });
});

describe('nearestMarkAt and pointHits', () => {
  const marks = [
    { id: 'big', x: 0.1, y: 0.1, w: 0.6, h: 0.6 },
    { id: 'small', x: 0.3, y: 0.3, w: 0.1, h: 0.1 },
    { id: 'far', x: 0.8, y: 0.8, w: 0.1, h: 0.1 },
  ];
  it.each([
    [{ x: 0.35, y: 0.35 }, 'small'],
    [{ x: 0.15, y: 0.15 }, 'big'],
    [{ x: 0.9, y: 0.9 }, 'far'], // edges count
    [{ x: 0.75, y: 0.2 }, null],
  ])('at %j finds %s', (p, id) => {
    expect(nearestMarkAt(marks, p, 1000, 1000)?.id ?? null).toBe(id);
  });

  it('measures the distance to the centres in image pixels', () => {
    // In a 10000 × 1000 image 'b' is nearer in fractions, 'a' in pixels.
    const wide = [
      { id: 'a', x: 0, y: 0.3, w: 0.1, h: 0.3 }, // centre (0.05, 0.45): 30 px away
      { id: 'b', x: 0.04, y: 0.46, w: 0.04, h: 0.04 }, // centre (0.06, 0.48): 100 px away
    ];
    expect(nearestMarkAt(wide, { x: 0.05, y: 0.48 }, 10000, 1000)?.id).toBe('a');
  });

  it('hits a point mark within 0.45 of its smaller side from the centre', () => {
    const m = { x: 0.4, y: 0.4, w: 0.2, h: 0.1 }; // 200 × 100 px, centre (500, 450)
    expect(pointHits(m, { x: 0.5, y: 0.494 }, 1000, 1000)).toBe(true);
    expect(pointHits(m, { x: 0.5, y: 0.496 }, 1000, 1000)).toBe(false);
  });
});

describe('pointBox', () => {
  it.each([
    [{ x: 0.5, y: 0.5 }, 20, { x: 0.49, y: 0.48, w: 0.02, h: 0.04 }],
    [{ x: 0.001, y: 0.999 }, 20, { x: 0, y: 0.96, w: 0.02, h: 0.04 }],
    [{ x: 0.5, y: 0.5 }, 5000, { x: 0, y: 0, w: 1, h: 1 }],
  ])('at %j with size %i', (p, size, expected) => {
    const b = pointBox(p, size, 1000, 500);
    for (const k of ['x', 'y', 'w', 'h'] as const) expect(b[k]).toBeCloseTo(expected[k], 12);
  });
});

describe('drawBox', () => {
  it('spans origin and the current point clamped to the image', () => {
    expect(drawBox({ x: 0.5, y: 0.5 }, { x: 1.4, y: -0.2 }, false, 100, 100)).toEqual({ x: 0.5, y: 0, w: 0.5, h: 0.5 });
  });

  it.each([
    ['down and right', { x: 0.6, y: 0.55 }, { x: 0.5, y: 0.5, w: 0.1, h: 0.2 }],
    ['up and left', { x: 0.45, y: 0.3 }, { x: 0.4, y: 0.3, w: 0.1, h: 0.2 }],
    ['up and right', { x: 0.51, y: 0.46 }, { x: 0.5, y: 0.46, w: 0.02, h: 0.04 }],
    ['no movement: rightwards and downwards', { x: 0.5, y: 0.5 }, { x: 0.5, y: 0.5, w: 0, h: 0 }],
  ])('with Shift draws a square in image pixels %s', (_name, current, expected) => {
    // 1000 × 500 px image: a square is twice as tall as wide in fractions.
    const b = drawBox({ x: 0.5, y: 0.5 }, current, true, 1000, 500);
    for (const k of ['x', 'y', 'w', 'h'] as const) expect(b[k]).toBeCloseTo(expected[k], 12);
    expect(b.w * 1000).toBeCloseTo(b.h * 500, 9);
  });

  it.each([
    ['right edge', { x: 0.9, y: 0.2 }, { x: 1.5, y: 0.25 }],
    ['bottom edge', { x: 0.2, y: 0.8 }, { x: 0.25, y: 1.6 }],
    ['top-left corner', { x: 0.1, y: 0.3 }, { x: -2, y: -0.1 }],
  ])('with Shift keeps the square on the image at the %s', (_name, origin, current) => {
    const b = drawBox(origin, current, true, 1000, 500);
    expect(b.x).toBeGreaterThanOrEqual(0);
    expect(b.y).toBeGreaterThanOrEqual(0);
    expect(b.x + b.w).toBeLessThanOrEqual(1 + 1e-12);
    expect(b.y + b.h).toBeLessThanOrEqual(1 + 1e-12);
    expect(b.w * 1000).toBeCloseTo(b.h * 500, 9);
    expect(b.w).toBeGreaterThan(0);
  });
});

describe('moveBox and resizeBox', () => {
  const box = { x: 0.2, y: 0.3, w: 0.2, h: 0.1 };
  it.each([
    [0.1, 0.1, { x: 0.3, y: 0.4 }],
    [-0.5, 0, { x: 0, y: 0.3 }],
    [0.9, 0.9, { x: 0.8, y: 0.9 }],
  ])('moves by (%f, %f) inside the image', (dx, dy, expected) => {
    const b = moveBox(box, dx, dy);
    expect(b.x).toBeCloseTo(expected.x, 12);
    expect(b.y).toBeCloseTo(expected.y, 12);
    expect([b.w, b.h]).toEqual([0.2, 0.1]);
  });

  it.each<[Handle, { x: number; y: number }, { x: number; y: number; w: number; h: number }]>([
    ['w', { x: 0.9, y: 0.5 }, { x: 0.398, y: 0.3, w: 0.002, h: 0.1 }],
    ['e', { x: 0.1, y: 0.5 }, { x: 0.2, y: 0.3, w: 0.002, h: 0.1 }],
    ['n', { x: 0, y: -1 }, { x: 0.2, y: 0, w: 0.2, h: 0.4 }],
    ['se', { x: 0.5, y: 0.6 }, { x: 0.2, y: 0.3, w: 0.3, h: 0.3 }],
    ['nw', { x: 0.1, y: 0.1 }, { x: 0.1, y: 0.1, w: 0.3, h: 0.3 }],
    ['s', { x: 0.9, y: 2 }, { x: 0.2, y: 0.3, w: 0.2, h: 0.7 }],
  ])('resizes from %s to %j', (handle, p, expected) => {
    const b = resizeBox(box, handle, p);
    for (const k of ['x', 'y', 'w', 'h'] as const) expect(b[k]).toBeCloseTo(expected[k], 12);
  });

  it('finds the handle under the pointer', () => {
    const r = { left: 100, top: 100, width: 100, height: 60 };
    expect(handleAt(r, 101, 99)).toBe('nw');
    expect(handleAt(r, 150, 161)).toBe('s');
    expect(handleAt(r, 205, 130)).toBe('e');
    expect(handleAt(r, 150, 130)).toBeNull();
  });
});

describe('scaleBar', () => {
  it.each([
    [0.5, 50, 100, '50 µm'],
    [20, 2000, 100, '2 mm'],
    [0.004, 0.5, 125, '0,50 µm'],
    [1, 100, 100, '100 µm'],
    [0.1, 10, 100, '10 µm'],
    [0.0005, 0.05, 100, '0,050 µm'],
    [100, 10000, 100, '10 mm'],
  ])('at %f µm per screen pixel draws %f µm over %f px', (u, length, width, label) => {
    const bar = scaleBar(u);
    expect(bar?.lengthUm).toBeCloseTo(length, 12);
    expect(bar?.widthPx).toBeCloseTo(width, 9);
    expect(bar?.label).toBe(label);
  });

  it('takes 10·n when no smaller step reaches two thirds of the target', () => {
    // target 9.9 µm: n = 1, 5 < 6.53, so the bar is 10 µm
    expect(scaleBar(9.9 / 120)?.lengthUm).toBe(10);
  });

  it('draws nothing without a scale', () => {
    for (const u of [0, -1, NaN, Infinity]) expect(scaleBar(u)).toBeNull();
  });
});
