import { describe, expect, it } from 'vitest';
import type { CanvasShape } from './canvasView';
import { DASH, FADED_ALPHA, drawMarks, medianTagWidth, tagsOnAll, type MarkContext } from './markLayer';

interface Stroke {
  color: unknown;
  alpha: unknown;
  dash: readonly number[];
  paths: string[];
}

/** A context that keeps each stroke with its style and the paths it drew. */
function fakeContext() {
  const strokes: Stroke[] = [];
  const texts: { text: string; x: number; y: number }[] = [];
  let paths: string[] = [];
  let dash: readonly number[] = [];
  const ctx = {
    strokeStyle: '',
    fillStyle: '',
    lineWidth: 1,
    globalAlpha: 1,
    font: '',
    textBaseline: 'alphabetic',
    clearRect() {},
    beginPath() {
      paths = [];
    },
    moveTo(x: number, y: number) {
      paths.push(`${x},${y}`);
    },
    arcTo() {},
    arc() {},
    ellipse() {},
    closePath() {},
    stroke() {
      strokes.push({ color: ctx.strokeStyle, alpha: ctx.globalAlpha, dash, paths });
    },
    fill() {},
    fillText(text: string, x: number, y: number) {
      texts.push({ text, x, y });
    },
    measureText: (t: string) => ({ width: t.length * 6 }) as TextMetrics,
    setLineDash(d: number[]) {
      dash = d;
    },
  };
  return { ctx: ctx as unknown as MarkContext, strokes, texts };
}

const view = { s: 1, tx: 0, ty: 0, autoFit: false };
const base = { view, imgW: 1000, imgH: 1000, width: 500, height: 500, showTags: true };

function mark(id: string, x: number, extra: Partial<CanvasShape> = {}): CanvasShape {
  return { id, shape: 'rect', color: '#f00', x, y: 0.1, w: 0.05, h: 0.05, ...extra };
}

describe('drawMarks', () => {
  it('strokes one path per style and skips marks off the screen and the selected one', () => {
    const { ctx, strokes } = fakeContext();
    const drawn = drawMarks(ctx, {
      ...base,
      shapes: [
        mark('a', 0.1),
        mark('b', 0.2),
        mark('c', 0.3, { dashed: true }),
        mark('d', 0.35, { faded: true, color: '#0f0' }),
        mark('off', 0.8), // at 800 px, beyond the 500 px layer
        mark('sel', 0.4),
      ],
      skipId: 'sel',
    });
    expect(drawn).toBe(4);
    expect(strokes.map((s) => [s.color, s.alpha, s.dash, s.paths.length])).toEqual([
      ['#f00', 1, [], 2],
      ['#f00', 1, DASH, 1],
      ['#0f0', FADED_ALPHA, [], 1],
    ]);
    // The outline's centre line runs 1 px outside the box: it starts 3 px
    // (the corner radius) right of the ring's left edge at 99.
    expect(strokes[0].paths[0]).toBe('102,99');
  });

  it('draws a moved mark at its live box', () => {
    const { ctx, strokes } = fakeContext();
    drawMarks(ctx, { ...base, shapes: [mark('a', 0.1)], override: { id: 'a', box: { x: 0.3, y: 0.3, w: 0.05, h: 0.05 } } });
    expect(strokes[0].paths[0]).toBe('302,299');
  });

  it('tags every mark once the median mark is 36 px wide on screen, else only the hovered one', () => {
    // 40, 30 and 10 px wide at scale 1: the median (30 px) is too narrow.
    const shapes = [mark('wide', 0.1, { tag: '1', w: 0.04 }), mark('narrow', 0.2, { tag: '2', w: 0.03 }), mark('hover', 0.3, { tag: '3', w: 0.01 })];
    const cases: [number, string | null, boolean, string[]][] = [
      [1, 'hover', true, ['3']],
      [1, null, true, []],
      // at 1.2 the median mark is 36 px: every mark, the 12 px one too
      [1.2, null, true, ['1', '2', '3']],
      [1.2, 'hover', false, []],
    ];
    for (const [s, hoverId, showTags, tags] of cases) {
      const { ctx, texts } = fakeContext();
      drawMarks(ctx, { ...base, view: { ...view, s }, shapes, hoverId, showTags });
      expect(texts.map((t) => t.text), `scale ${s}, hover ${hoverId}, tags ${showTags}`).toEqual(tags);
    }
  });

  it('reads the median over tagged marks only, for odd and even counts', () => {
    const widths = (ws: number[]) => ws.map((w, i) => mark(`m${i}`, 0.1, { tag: String(i), w: w / 1000 }));
    expect(medianTagWidth(widths([10, 50, 30]), 1000)).toBeCloseTo(30);
    expect(medianTagWidth(widths([10, 50, 30, 40]), 1000)).toBeCloseTo(35);
    expect(medianTagWidth([...widths([40]), mark('untagged', 0.2, { w: 0.001 })], 1000)).toBeCloseTo(40);
    expect(medianTagWidth([], 1000)).toBe(0);
    expect(tagsOnAll(widths([30, 36, 90]), 1000, 1)).toBe(true);
    expect(tagsOnAll(widths([30, 35, 90]), 1000, 1)).toBe(false);
  });
});
