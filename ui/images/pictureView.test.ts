import { describe, expect, it } from 'vitest';
import { MAX_STRETCH, layerTransform } from './useMarkLayer';
import { drawPlan, layerFrame, layerStillServes, needsWholePicture, pictureFrame, pictureToDrawFrom } from './pictureView';
import type { View } from './canvasView';

const view = (s: number, tx: number, ty: number): View => ({ s, tx, ty, autoFit: false });

describe('layerFrame', () => {
  it('reaches a quarter of the container beyond each edge, in device pixels', () => {
    expect(layerFrame({ width: 1000, height: 800 }, 1)).toEqual({ width: 1500, height: 1200, mx: 250, my: 200, pixelWidth: 1500, pixelHeight: 1200 });
    expect(layerFrame({ width: 1000, height: 800 }, 2)).toMatchObject({ pixelWidth: 3000, pixelHeight: 2400 });
    expect(layerFrame({ width: 0, height: 0 }, 1)).toMatchObject({ pixelWidth: 0, pixelHeight: 0 });
  });
});

describe('pictureFrame', () => {
  const container = { width: 1000, height: 800 };

  it("is the picture's own box when the picture lies inside the reach, and the reach where it is larger", () => {
    const cases: [string, View, Partial<ReturnType<typeof layerFrame>>][] = [
      // 4096² fitted at 0.19 with its corner at (108.5, 11): 778.24 px wide, on whole pixels.
      ['fitted', view(0.19, 108.5, 11), { mx: -108, my: -11, width: 779, height: 779, pixelWidth: 779, pixelHeight: 779 }],
      // Zoomed in past the container on every side: the usual margins.
      ['zoomed in', view(2, -3000, -2000), { mx: 250, my: 200, width: 1500, height: 1200 }],
      // Half off to the left: from the reach's left edge to the picture's right one.
      ['half off', view(0.19, -500, 0), { mx: 250, my: 0, width: 529, height: 779 }],
      // Out of reach: empty.
      ['out of reach', view(0.19, -2000, 0), { width: 0, pixelWidth: 0 }],
    ];
    for (const [name, v, want] of cases) expect(pictureFrame(container, 1, v, 4096, 4096), name).toMatchObject(want);
    expect(pictureFrame(container, 2, view(0.19, 108.5, 11), 4096, 4096)).toMatchObject({ pixelWidth: 1558, pixelHeight: 1558 });
    // No picture size yet: the whole reach.
    expect(pictureFrame(container, 1, view(0.19, 0, 0), 0, 0)).toEqual(layerFrame(container, 1));
  });

  it('gets the whole picture drawn on it, corner to corner', () => {
    const v = view(0.19, 108.5, 11);
    const frame = pictureFrame(container, 1, v, 4096, 4096);
    const plan = drawPlan(v, frame, 1, 4096, 4096, 2048, 2048)!;
    expect(plan.sw).toBeCloseTo(2048, 9);
    expect(plan.dx).toBeCloseTo(0.5, 9);
    expect(plan.dy).toBeCloseTo(0, 9);
    expect(plan.dx + plan.dw).toBeLessThanOrEqual(frame.pixelWidth);
  });

  it("serves a fitted picture through any pan, and not past the zoom's stretch", () => {
    const from = view(0.19, 108.5, 11);
    const frame = pictureFrame(container, 1, from, 4096, 4096);
    const picture = { imgW: 4096, imgH: 4096 };
    for (const [dx, dy] of [
      [300, 0],
      [-700, 250],
      [0, -600],
    ])
      expect(layerStillServes(from, view(0.19, 108.5 + dx, 11 + dy), frame, container, MAX_STRETCH, picture)).toBe(true);
    // Without the picture's size it must reach the container's edges, which it does not.
    expect(layerStillServes(from, from, frame, container, MAX_STRETCH)).toBe(false);
    // Zoomed in about the centre: stretched too far, or the picture grown past the layer.
    const about = (k: number) => view(0.19 * k, 500 - (500 - 108.5) * k, 400 - (400 - 11) * k);
    expect(layerStillServes(from, about(1.2), frame, container, MAX_STRETCH, picture)).toBe(true);
    expect(layerStillServes(from, about(1.7), frame, container, MAX_STRETCH, picture)).toBe(false);
  });
});

describe('drawPlan', () => {
  const frame = layerFrame({ width: 1000, height: 800 }, 1);

  it('draws a fitted picture whole, from its display version, where the image lies on the layer', () => {
    // A 4096² image fitted at 0.19 with its corner at (16, 8): the display version is 2048².
    const plan = drawPlan(view(0.19, 16, 8), frame, 1, 4096, 4096, 2048, 2048)!;
    expect(plan.sx).toBe(0);
    expect(plan.sy).toBe(0);
    expect(plan.sw).toBeCloseTo(2048, 9);
    expect(plan.sh).toBeCloseTo(2048, 9);
    expect(plan.dx).toBeCloseTo(250 + 16, 9);
    expect(plan.dy).toBeCloseTo(200 + 8, 9);
    expect(plan.dw).toBeCloseTo(4096 * 0.19, 9);
    expect(plan.dh).toBeCloseTo(4096 * 0.19, 9);
  });

  it('zoomed in, takes only the part under the layer, and its source and target agree', () => {
    // Scale 2 with the image's corner far up and left: the layer shows image pixels 1000..1750 across.
    const v = view(2, -2000 - 250, -3000 - 200);
    for (const [bw, bh] of [
      [4096, 4096],
      [2048, 2048],
    ]) {
      const plan = drawPlan(v, frame, 1, 4096, 4096, bw, bh)!;
      const k = bw / 4096;
      expect(plan.sx).toBeCloseTo(1000 * k, 9);
      expect(plan.sy).toBeCloseTo(1500 * k, 9);
      expect(plan.sw).toBeCloseTo(750 * k, 9);
      expect(plan.sh).toBeCloseTo(600 * k, 9);
      // The layer is covered from its corner to its far edges.
      expect(plan.dx).toBeCloseTo(0, 9);
      expect(plan.dy).toBeCloseTo(0, 9);
      expect(plan.dw).toBeCloseTo(1500, 9);
      expect(plan.dh).toBeCloseTo(1200, 9);
    }
  });

  it('stops at the image edges and draws nothing for a picture out of sight', () => {
    // The image's right part only: its left edge at x 600 of the container.
    const plan = drawPlan(view(1, 600, 0), frame, 2, 1000, 500, 1000, 500)!;
    expect(plan.sx).toBe(0);
    expect(plan.sw).toBeCloseTo(1500 - 250 - 600, 9);
    expect(plan.dx).toBeCloseTo((250 + 600) * 2, 9);
    expect(plan.dh).toBeCloseTo(500 * 2, 9);
    expect(drawPlan(view(1, 2000, 0), frame, 1, 1000, 500, 1000, 500)).toBeNull();
    expect(drawPlan(view(1, 0, 0), frame, 1, 1000, 500, 0, 0)).toBeNull();
  });
});

describe('needsWholePicture', () => {
  it('asks for the whole picture once the view shows more pixels than the display version holds', () => {
    const cases: [number, number, number, number, boolean][] = [
      // s, dpr, image width, display version width, needed
      [0.19, 1, 4096, 2048, false],
      [0.5, 1, 4096, 2048, false],
      [0.6, 1, 4096, 2048, true],
      [0.3, 2, 4096, 2048, true],
      [5, 1, 1500, 1500, false], // the display version is the picture
      [5, 1, 4096, 0, false], // not decoded yet
    ];
    for (const [s, dpr, imgW, previewW, needed] of cases) expect(needsWholePicture(s, dpr, imgW, previewW), `${s} ${dpr} ${imgW} ${previewW}`).toBe(needed);
  });
});

describe('pictureToDrawFrom', () => {
  // A 4096-pixel-wide image: a 768 screen version, a 2048 display version, the whole picture.
  const imgW = 4096;
  const all = [
    ['screen', 768],
    ['preview', 2048],
    ['full', 4096],
  ] as const;
  const without = (gone: string) => all.map(([l, w]) => [l, l === gone ? undefined : w] as const);
  it.each([
    // [what is decoded, scale, dpr, expected]
    ['all', all, 700 / 4096, 1, 'screen'],
    ['all', all, 700 / 4096, 2, 'preview'],
    ['all', all, 1500 / 4096, 1, 'preview'],
    ['all', all, 1, 1, 'full'],
    ['no screen', without('screen'), 700 / 4096, 1, 'preview'],
    ['no display version', without('preview'), 1500 / 4096, 1, 'full'],
    ['no whole picture', without('full'), 1, 1, 'preview'],
    ['the screen version only', without('preview').map(([l, w]) => [l, l === 'full' ? undefined : w] as const), 1, 1, 'screen'],
    ['nothing', all.map(([l]) => [l, undefined] as const), 1, 1, null],
  ])('%s at scale %f × %i → %s', (_what, widths, s, dpr, expected) => {
    expect(pictureToDrawFrom(widths, s, dpr, imgW)).toBe(expected);
  });
});

describe('layerStillServes', () => {
  const container = { width: 1000, height: 800 };
  const frame = layerFrame(container, 1);

  it('keeps a bitmap through small pans and zooms, and not past its margin or stretch', () => {
    const from = view(0.5, 100, 50);
    expect(layerStillServes(from, from, frame, container, MAX_STRETCH)).toBe(true);
    expect(layerStillServes(from, view(0.5, 100 + 240, 50 - 190), frame, container, MAX_STRETCH)).toBe(true);
    expect(layerStillServes(from, view(0.5, 100 + 260, 50), frame, container, MAX_STRETCH)).toBe(false);
    expect(layerStillServes(from, view(0.5, 100, 50 - 210), frame, container, MAX_STRETCH)).toBe(false);
    // Zooming in about the centre keeps it covered until the stretch is too much.
    const about = (k: number) => view(0.5 * k, 500 - (500 - 100) * k, 400 - (400 - 50) * k);
    expect(layerStillServes(from, about(1.5), frame, container, MAX_STRETCH)).toBe(true);
    expect(layerStillServes(from, about(1.7), frame, container, MAX_STRETCH)).toBe(false);
    // Zooming out shrinks it: the quarter margins still reach the edges at 0.7, not past the stretch.
    expect(layerStillServes(from, about(0.7), frame, container, MAX_STRETCH)).toBe(true);
    expect(layerStillServes(from, about(0.6), frame, container, MAX_STRETCH)).toBe(false);
  });

  it('agrees with the transform that carries the bitmap', () => {
    // The layer's left edge, carried by layerTransform about the container's corner, is where the check puts it.
    const from = view(0.5, 100, 50);
    const to = view(0.6, 30, 20);
    const k = to.s / from.s;
    const m = /translate\(([-\d.]+)px, ([-\d.]+)px\) scale\(([-\d.]+)\)/.exec(layerTransform(from, to))!;
    const left = Number(m[1]) - frame.mx * Number(m[3]);
    expect(left).toBeCloseTo(to.tx - from.tx * k - frame.mx * k, 9);
  });
});
