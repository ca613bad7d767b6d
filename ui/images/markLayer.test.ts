import { describe, expect, it } from 'vitest';
import type { CanvasShape } from './canvasView';
import { DASH, FADED_ALPHA, drawMarks, drawMarksChanges, drawMarksPart, medianTagWidth, tagsOnAll, type MarkContext, type MarkLayerInput } from './markLayer';

interface Stroke {
  color: unknown;
  alpha: unknown;
  dash: readonly number[];
  paths: string[];
}

/** A context that keeps each stroke with its style and the paths it drew. */
function fakeContext() {
  const strokes: Stroke[] = [];
  const clears: [number, number, number, number][] = [];
  const clips: [number, number, number, number][] = [];
  let pendingRect: [number, number, number, number] | null = null;
  const texts: { text: string; x: number; y: number }[] = [];
  // Strokes and texts in the order they were drawn.
  const order: ('stroke' | 'text')[] = [];
  let paths: string[] = [];
  let dash: readonly number[] = [];
  const ctx = {
    strokeStyle: '',
    fillStyle: '',
    lineWidth: 1,
    globalAlpha: 1,
    font: '',
    textBaseline: 'alphabetic',
    clearRect(x: number, y: number, w: number, h: number) {
      clears.push([x, y, w, h]);
    },
    save() {},
    restore() {},
    rect(x: number, y: number, w: number, h: number) {
      pendingRect = [x, y, w, h];
    },
    clip() {
      if (pendingRect) clips.push(pendingRect);
    },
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
      order.push('stroke');
    },
    fill() {},
    fillText(text: string, x: number, y: number) {
      texts.push({ text, x, y });
      order.push('text');
    },
    measureText: (t: string) => ({ width: t.length * 6 }) as TextMetrics,
    setLineDash(d: number[]) {
      dash = d;
    },
  };
  return { ctx: ctx as unknown as MarkContext, strokes, texts, clears, clips, order };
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

describe('drawMarksPart', () => {
  it('draws a whole layer in parts: the same outlines, one clearing, and the tags on top once the last part is drawn', () => {
    // 40 px wide marks at scale 1: every mark is tagged.
    const shapes = Array.from({ length: 10 }, (_, i) => mark(`m${i}`, 0.02 + i * 0.045, { tag: String(i + 1), w: 0.04, dashed: i % 3 === 0 }));
    const input: MarkLayerInput = { ...base, shapes, skipId: 'm5' };
    const whole = fakeContext();
    expect(drawMarks(whole.ctx, input)).toBe(9);
    const parts = fakeContext();
    const drawn = [drawMarksPart(parts.ctx, input, 0, 4), drawMarksPart(parts.ctx, input, 4, 8)];
    expect(parts.texts).toEqual([]);
    drawn.push(drawMarksPart(parts.ctx, input, 8, 12));
    expect(drawn).toEqual([4, 3, 2]);
    const outlines = (strokes: Stroke[]) => strokes.flatMap((s) => s.paths.map((p) => `${s.dash.length > 0 ? 'dashed' : 'solid'} ${p}`)).sort();
    expect(outlines(parts.strokes)).toEqual(outlines(whole.strokes));
    expect(parts.clears).toEqual([[0, 0, 500, 500]]);
    expect(parts.texts).toEqual(whole.texts);
    expect(parts.texts.map((t) => t.text)).toEqual(['1', '2', '3', '4', '5', '7', '8', '9', '10']);
    expect(parts.order.indexOf('text')).toBe(parts.order.lastIndexOf('stroke') + 1);
  });
});

describe('drawMarksChanges', () => {
  // A 20 × 10 grid of 10 px marks 25 px apart on a 500 × 250 layer.
  const grid = (): CanvasShape[] =>
    Array.from({ length: 200 }, (_, i) => ({ id: `m${i}`, shape: 'ellipse' as const, color: '#0f0', x: ((i % 20) * 25 + 5) / 1000, y: (Math.floor(i / 20) * 25 + 5) / 1000, w: 0.01, h: 0.01 }));
  const input = (shapes: CanvasShape[], patch: Partial<MarkLayerInput> = {}): MarkLayerInput => ({ ...base, height: 250, showTags: false, shapes, ...patch });
  const drawnIds = (strokes: Stroke[]) => strokes.flatMap((s) => s.paths).length;
  const inside = (r: [number, number, number, number], x: number, y: number) => x >= r[0] && x <= r[0] + r[2] && y >= r[1] && y <= r[1] + r[3];

  it('redraws only around a removed, moved or recoloured mark', () => {
    const shapes = grid();
    const cases: [string, CanvasShape[], number][] = [
      ['removed', shapes.filter((s) => s.id !== 'm45'), 1],
      ['moved', shapes.map((s) => (s.id === 'm45' ? { ...s, x: s.x + 0.002 } : s)), 2],
      ['recoloured', shapes.map((s) => (s.id === 'm45' ? { ...s, color: '#f00' } : s)), 1],
      ['added', [...shapes.slice(0, 45), { ...shapes[45], id: 'new' }, ...shapes.slice(45)], 1],
      ['reordered', [...shapes.slice(100), ...shapes.slice(0, 100)].filter((s) => s.id !== 'm45'), 1],
      ['same look in new objects', shapes.map((s) => ({ ...s })), 0],
    ];
    for (const [name, next, regions] of cases) {
      const { ctx, strokes, clears, clips } = fakeContext();
      expect(drawMarksChanges(ctx, input(shapes), input(next)), name).toBe(regions);
      expect(clips, name).toHaveLength(regions);
      expect(clears, name).toHaveLength(regions);
      // m45 sits at (130, 55)–(140, 65): every region covers it, and only a few neighbours are drawn again.
      for (const c of clips) expect(inside(c, 135, 60), name).toBe(true);
      expect(drawnIds(strokes), name).toBeLessThanOrEqual(regions * 9);
    }
  });

  it('redraws the marks a selection change uncovers or covers', () => {
    const shapes = grid();
    const { ctx, clips } = fakeContext();
    // Each mark's box once, though it changes from drawn to skipped or back.
    expect(drawMarksChanges(ctx, input(shapes, { skipId: 'm0' }), input(shapes, { skipId: 'm199' }))).toBe(2);
    expect(clips.some((c) => inside(c, 10, 10))).toBe(true);
    expect(clips.some((c) => inside(c, 480, 235))).toBe(true);
  });

  it('asks for a whole redraw on another view or size, tags coming, or too many changes', () => {
    const shapes = grid();
    const { ctx, clips } = fakeContext();
    const moved = shapes.map((s) => ({ ...s, y: s.y + 0.001 }));
    expect(drawMarksChanges(ctx, input(shapes), input(shapes, { view: { ...view, tx: 3 } }))).toBeNull();
    expect(drawMarksChanges(ctx, input(shapes), input(shapes, { width: 400 }))).toBeNull();
    expect(drawMarksChanges(ctx, input(shapes), input(shapes, { showTags: true }))).toBeNull();
    expect(drawMarksChanges(ctx, input(shapes), input(moved))).toBeNull();
    expect(clips).toHaveLength(0);
  });
});
