import { describe, expect, it } from 'vitest';
import type { Detection, TilingSettings } from './types';
import {
  coveredByNeighbour,
  defaultTiling,
  mergeTileDetections,
  needsTiling,
  overlapRatio,
  planTiles,
  seamContacts,
  splitAxis,
  tileNeighbours,
  tileOwnRegion,
  type Tile,
  type TileResult,
} from './tiling';
import { seededRandom } from '../../tests/ui/testRandom';

const fixed = (tileSize: number, overlap = 0.15): TilingSettings => ({ mode: 'fixed', tileSize, overlap });

describe('tile plans', () => {
  it.each([
    ['auto, not above 1.5 x tile', 2304, 1000, defaultTiling, [[0, 0, 2304, 1000]]],
    ['auto, above 1.5 x tile', 2400, 1000, defaultTiling, [[0, 0, 1536, 1000], [864, 0, 1536, 1000]]],
    ['off never cuts', 20000, 20000, { mode: 'off', tileSize: 512, overlap: 0.1 } as TilingSettings, [[0, 0, 20000, 20000]]],
    ['fixed cuts above the tile size but the side is at least 256', 200, 200, fixed(100), [[0, 0, 200, 200]]],
    ['fixed, square image', 2048, 2048, fixed(1024), [
      [0, 0, 1024, 1024], [512, 0, 1024, 1024], [1024, 0, 1024, 1024],
      [0, 512, 1024, 1024], [512, 512, 1024, 1024], [1024, 512, 1024, 1024],
      [0, 1024, 1024, 1024], [512, 1024, 1024, 1024], [1024, 1024, 1024, 1024],
    ]],
  ])('%s', (_name, w, h, settings, expected) => {
    const tiles = planTiles(w, h, settings);
    expect(tiles.map((t) => [t.x, t.y, t.w, t.h])).toEqual(expected);
    expect(tiles.map((t) => t.index)).toEqual(expected.map((_, i) => i));
  });

  it('cuts 4000 x 4000 into 3 x 3 tiles numbered row by row', () => {
    expect(splitAxis(4000, 1536, 0.15)).toEqual([
      { start: 0, len: 1536 },
      { start: 1232, len: 1536 },
      { start: 2464, len: 1536 },
    ]);
    const tiles = planTiles(4000, 4000);
    expect(tiles).toHaveLength(9);
    expect(tiles[5]).toEqual({ index: 5, row: 1, col: 2, x: 2464, y: 1232, w: 1536, h: 1536 });
  });

  it('asks whether to cut with the tile size as stored', () => {
    expect(needsTiling(200, 200, fixed(100))).toBe(true);
    expect(needsTiling(1536, 100, fixed(1536))).toBe(false);
    expect(needsTiling(1537, 100, fixed(1536))).toBe(true);
    expect(needsTiling(3000, 3000, { mode: 'off', tileSize: 512, overlap: 0.1 })).toBe(false);
  });

  it.each([
    // 3000 px at 1024: 0.30 gives 4 segments (0.5 would give 5), 0.05 gives 4 (0.01 would give 3).
    [0.5, 4],
    [0.3, 4],
    [0.05, 4],
    [0.01, 4],
    [0.15, 4],
  ])('overlap %s is clamped to 0.05..0.30', (overlap, columns) => {
    const tiles = planTiles(3000, 500, fixed(1024, overlap));
    expect(tiles).toHaveLength(columns);
  });

  it.each([
    ['overlap missing', { mode: 'fixed', tileSize: 1024 }, planTiles(3000, 500, fixed(1024, 0.15))],
    ['overlap as text', { mode: 'fixed', tileSize: 1024, overlap: 'x' }, planTiles(3000, 500, fixed(1024, 0.15))],
    ['overlap null', { mode: 'fixed', tileSize: 1024, overlap: null }, planTiles(3000, 500, fixed(1024, 0.15))],
    ['tile size not a number', { mode: 'fixed', tileSize: 'grande', overlap: 0.15 }, planTiles(3000, 500, fixed(1536, 0.15))],
    ['tile size zero', { mode: 'fixed', tileSize: 0, overlap: 0.15 }, planTiles(3000, 500, fixed(1536, 0.15))],
    ['unknown mode', { mode: 'mosaico', tileSize: 1024, overlap: 0.15 }, planTiles(3000, 500, { mode: 'auto', tileSize: 1024, overlap: 0.15 })],
  ])('a stored tiling with %s plans as the defaults would', (_name, stored, expected) => {
    const tiles = planTiles(3000, 500, stored as unknown as TilingSettings);
    expect(tiles.length).toBeGreaterThan(0);
    expect(tiles).toEqual(expected);
  });

  it.each([
    ['infinite width', Infinity, 500],
    ['width not a number', NaN, 500],
  ])('never answers an empty plan (%s)', (_name, w, h) => {
    expect(planTiles(w, h, fixed(1024))).toHaveLength(1);
  });

  it('covers every axis end to end with neighbours sharing at least t·o', () => {
    for (const t of [256, 700, 1024, 1536]) {
      for (const o of [0.05, 0.15, 0.3]) {
        for (let length = t + 1; length < 6 * t; length += 97) {
          const segments = splitAxis(length, t, o);
          expect(segments[0].start).toBe(0);
          const last = segments[segments.length - 1];
          expect(last.start + last.len).toBe(length);
          for (let k = 1; k < segments.length; k++) {
            const shared = segments[k - 1].start + t - segments[k].start;
            expect(shared).toBeGreaterThanOrEqual(Math.floor(t * o));
            expect(shared).toBeLessThan(t);
          }
        }
      }
    }
  });
});

// Two tiles side by side: A at 0..100 and B at 80..180, band 80..100, margin 2 px.
const A: Tile = { index: 0, row: 0, col: 0, x: 0, y: 0, w: 100, h: 100 };
const B: Tile = { index: 1, row: 0, col: 1, x: 80, y: 0, w: 100, h: 100 };
const W2 = 180;
const H2 = 100;

let nextId = 0;
/** A detection given in pixels of its tile's image, stored as fractions of the tile. */
function det(tile: Tile, x0: number, y0: number, x1: number, y1: number, extra: Partial<Detection> = {}): Detection {
  return {
    id: extra.id ?? `d_${nextId++}`,
    shape: 'ellipse',
    labelId: 'l_a',
    source: 'ai',
    x: (x0 - tile.x) / tile.w,
    y: (y0 - tile.y) / tile.h,
    w: (x1 - x0) / tile.w,
    h: (y1 - y0) / tile.h,
    ...extra,
  };
}

function pixels(d: Detection, w: number, h: number): number[] {
  return [d.x * w, d.y * h, (d.x + d.w) * w, (d.y + d.h) * h].map((v) => Math.round(v * 1000) / 1000);
}

describe('merge geometry', () => {
  it('finds neighbours, own regions and seam contacts only towards neighbours', () => {
    const n = tileNeighbours(A, [A, B]);
    expect(n.right).toBe(B);
    expect(n.left).toBeUndefined();
    expect(tileOwnRegion(A, n)).toEqual({ x0: -Infinity, x1: 90, y0: -Infinity, y1: Infinity });
    // Touches A's right edge (a seam) and its top and left edges (photo edges).
    expect(seamContacts({ x0: 0, y0: 0, x1: 99, y1: 10 }, A, n)).toEqual({ right: true, left: false, below: false, above: false });
    expect(coveredByNeighbour({ x0: 83, y0: 10, x1: 99, y1: 20 }, A, n)).toBe(true);
    expect(coveredByNeighbour({ x0: 81, y0: 10, x1: 99, y1: 20 }, A, n)).toBe(false);
  });

  it.each([
    [0, 10, 5, 8, 1],
    [0, 10, 5, 20, 0.5],
    [0, 10, 8, 100, 0.2],
    [0, 10, 10, 20, 0],
    [0, 0, 0, 5, 0],
  ])('overlapRatio(%s, %s, %s, %s) = %s', (a0, a1, b0, b1, ratio) => {
    expect(overlapRatio(a0, a1, b0, b1)).toBeCloseTo(ratio);
  });
});

describe('mergeTileDetections', () => {
  it('passes one whole-image result through unchanged', () => {
    const tile: Tile = { index: 0, row: 0, col: 0, x: 0, y: 0, w: 640, h: 480 };
    const detections = [det(tile, 10, 10, 30, 30), det(tile, 12, 12, 30, 30), det(tile, 0, 0, 640, 480)];
    expect(mergeTileDetections([{ tile, detections }], 640, 480)).toEqual(detections);
  });

  it('keeps the copy in its own region of a cell reported by both tiles', () => {
    // The cell lies wholly in the band, left of the midline at 90.
    const inA = det(A, 82, 40, 94, 52, { id: 'fromA', confidence: 0.3 });
    const inB = det(B, 82, 40, 94, 52, { id: 'fromB', confidence: 0.9 });
    const merged = mergeTileDetections([{ tile: A, detections: [inA] }, { tile: B, detections: [inB] }], W2, H2);
    expect(merged.map((d) => d.id)).toEqual(['fromA']);
    expect(pixels(merged[0], W2, H2)).toEqual([82, 40, 94, 52]);
  });

  it('drops a cut box whose neighbour saw the whole cell', () => {
    const cut = det(A, 90, 10, 100, 20, { id: 'cut', confidence: 1 });
    const whole = det(B, 90, 10, 110, 20, { id: 'whole', confidence: 0.1 });
    const merged = mergeTileDetections([{ tile: A, detections: [cut] }, { tile: B, detections: [whole] }], W2, H2);
    expect(merged.map((d) => d.id)).toEqual(['whole']);
  });

  it('joins a cell cut by a seam into one box carrying the larger part', () => {
    const left = det(A, 75, 40, 100, 60, { id: 'left', labelId: 'l_small', confidence: 0.9 });
    const right = det(B, 80, 41, 115, 61, { id: 'right', labelId: 'l_big', confidence: 0.4, shape: 'rect' });
    const merged = mergeTileDetections([{ tile: A, detections: [left] }, { tile: B, detections: [right] }], W2, H2);
    expect(merged).toHaveLength(1);
    expect(merged[0]).toMatchObject({ id: 'right', labelId: 'l_big', confidence: 0.4, shape: 'rect', source: 'ai' });
    expect(pixels(merged[0], W2, H2)).toEqual([75, 40, 115, 61]);
  });

  it('does not join parts that overlap by less than half along the seam', () => {
    const left = det(A, 75, 10, 100, 30, { id: 'left' });
    const right = det(B, 80, 25, 115, 60, { id: 'right' });
    const merged = mergeTileDetections([{ tile: A, detections: [left] }, { tile: B, detections: [right] }], W2, H2);
    expect(merged.map((d) => d.id).sort()).toEqual(['left', 'right']);
  });

  it('trusts the model within one tile: overlapping boxes of one tile are all kept', () => {
    const detections = [det(A, 10, 10, 40, 40, { id: 'one' }), det(A, 12, 12, 40, 40, { id: 'two' }), det(A, 20, 20, 25, 25, { id: 'three' })];
    const merged = mergeTileDetections([{ tile: A, detections }, { tile: B, detections: [] }], W2, H2);
    expect(merged.map((d) => d.id)).toEqual(['one', 'two', 'three']);
  });

  // Two conflicting own boxes either side of the midline at 90.
  it.each([
    [undefined, 0.6, 'fromB'],
    [0.6, undefined, 'fromA'],
    [0.4, undefined, 'fromB'],
    [undefined, 0.4, 'fromA'],
  ])('ranks a missing confidence as 0.5 (A %s, B %s)', (confA, confB, winner) => {
    const inA = det(A, 82, 40, 96, 54, { id: 'fromA', confidence: confA });
    const inB = det(B, 84, 40, 98, 54, { id: 'fromB', confidence: confB });
    if (confA === undefined) delete inA.confidence;
    if (confB === undefined) delete inB.confidence;
    const merged = mergeTileDetections([{ tile: A, detections: [inA] }, { tile: B, detections: [inB] }], W2, H2);
    expect(merged.map((d) => d.id)).toEqual([winner]);
  });

  it('gives the same detections whatever order the tiles finished in', () => {
    // Equal rank (neither own, same confidence and size): only order decides.
    const inA = det(A, 85, 40, 97, 52, { id: 'fromA' });
    const inB = det(B, 83, 40, 95, 52, { id: 'fromB' });
    const results: TileResult[] = [{ tile: A, detections: [inA] }, { tile: B, detections: [inB] }];
    const inTileOrder = mergeTileDetections(results, W2, H2);
    const finishedBackwards = mergeTileDetections(results.slice().reverse(), W2, H2);
    expect(inTileOrder.map((d) => d.id)).toEqual(['fromA']);
    expect(finishedBackwards).toEqual(inTileOrder);
  });

  it('joins each box at most once: a cell cut into four at a corner joins two pairs', () => {
    const tiles: Tile[] = [
      { index: 0, row: 0, col: 0, x: 0, y: 0, w: 100, h: 100 },
      { index: 1, row: 0, col: 1, x: 80, y: 0, w: 100, h: 100 },
      { index: 2, row: 1, col: 0, x: 0, y: 80, w: 100, h: 100 },
      { index: 3, row: 1, col: 1, x: 80, y: 80, w: 100, h: 100 },
    ];
    const [t0, t1, t2, t3] = tiles;
    const results: TileResult[] = [
      { tile: t0, detections: [det(t0, 70, 70, 100, 100, { id: 'q0' })] },
      { tile: t1, detections: [det(t1, 80, 70, 110, 100, { id: 'q1' })] },
      { tile: t2, detections: [det(t2, 70, 80, 100, 110, { id: 'q2' })] },
      { tile: t3, detections: [det(t3, 80, 80, 110, 110, { id: 'q3' })] },
    ];
    const merged = mergeTileDetections(results, 180, 180);
    // The top pair and the bottom pair join; the two joined boxes then conflict.
    expect(merged).toHaveLength(1);
    expect(merged[0].id).toBe('q0');
    expect(pixels(merged[0], 180, 180)).toEqual([70, 70, 110, 100]);
  });

  it('answers nothing for no results', () => {
    expect(mergeTileDetections([], 100, 100)).toEqual([]);
  });
});

interface Disc {
  cx: number;
  cy: number;
  r: number;
}

/** What a perfect model answers for one tile: every disc it shows, cut at its edges. */
function reportTile(tile: Tile, discs: readonly Disc[], rand: () => number): TileResult {
  const detections: Detection[] = [];
  for (const { cx, cy, r } of discs) {
    const x0 = Math.max(tile.x, cx - r);
    const x1 = Math.min(tile.x + tile.w, cx + r);
    const y0 = Math.max(tile.y, cy - r);
    const y1 = Math.min(tile.y + tile.h, cy + r);
    if (x1 - x0 < 1 || y1 - y0 < 1) continue;
    detections.push(det(tile, x0, y0, x1, y1, { confidence: Math.round(rand() * 100) / 100 }));
  }
  // Models list cells in no particular order.
  for (let i = detections.length - 1; i > 0; i--) {
    const j = Math.floor(rand() * (i + 1));
    [detections[i], detections[j]] = [detections[j], detections[i]];
  }
  return { tile, detections };
}

/** Discs whose boxes keep a gap between them, placed where `fits` allows. */
function scatter(rand: () => number, w: number, h: number, count: number, rMin: number, rMax: number, fits: (d: Disc) => boolean): Disc[] {
  const discs: Disc[] = [];
  for (let attempt = 0; attempt < count * 50 && discs.length < count; attempt++) {
    const r = rMin + rand() * (rMax - rMin);
    const d = { cx: r + rand() * (w - 2 * r), cy: r + rand() * (h - 2 * r), r };
    if (!fits(d)) continue;
    const gap = 4;
    const clear = discs.every((o) => Math.abs(o.cx - d.cx) > o.r + d.r + gap || Math.abs(o.cy - d.cy) > o.r + d.r + gap);
    if (clear) discs.push(d);
  }
  return discs;
}

describe('discs cut by tiles merge back to the disc count', () => {
  it.each([1, 2, 3, 4, 5, 6])('small discs anywhere, seed %s', (seed) => {
    const rand = seededRandom(seed);
    const w = 2500 + Math.floor(rand() * 1500);
    const h = 2000 + Math.floor(rand() * 1500);
    const tiles = planTiles(w, h, fixed(1024, 0.15));
    const discs = scatter(rand, w, h, 400, 4, 40, () => true);
    const results = tiles.map((t) => reportTile(t, discs, rand));
    expect(mergeTileDetections(results, w, h)).toHaveLength(discs.length);
  });

  it.each([7, 8, 9])('discs wider than the overlap band, away from tile corners, seed %s', (seed) => {
    const rand = seededRandom(seed);
    const w = 3000;
    const h = 3000;
    const tiles = planTiles(w, h, fixed(1024, 0.1));
    const xs = splitAxis(w, 1024, 0.1);
    // Every band edge on one axis: a disc may cross the edges of one axis only.
    const edges = xs.flatMap((s) => [s.start, s.start + s.len]).filter((e) => e > 0 && e < w);
    const crossesAny = (c: number, r: number) => edges.some((e) => c - r - 3 < e && e < c + r + 3);
    const discs = scatter(rand, w, h, 120, 60, 110, (d) => !(crossesAny(d.cx, d.r) && crossesAny(d.cy, d.r)));
    const results = tiles.map((t) => reportTile(t, discs, rand));
    const merged = mergeTileDetections(results.reverse(), w, h);
    expect(merged).toHaveLength(discs.length);
    // Each merged box is one whole disc.
    const boxes = merged.map((d) => pixels(d, w, h)).sort((p, q) => p[0] - q[0] || p[1] - q[1]);
    const expected = discs
      .map((d) => [d.cx - d.r, d.cy - d.r, d.cx + d.r, d.cy + d.r].map((v) => Math.round(v * 1000) / 1000))
      .sort((p, q) => p[0] - q[0] || p[1] - q[1]);
    boxes.forEach((b, i) => b.forEach((v, k) => expect(v).toBeCloseTo(expected[i][k], 1)));
  });
});

/** The merge written as plainly as possible, comparing every pair. */
function pairwiseMerge(results: readonly TileResult[], w: number, h: number): Detection[] {
  const ordered = results.slice().sort((a, b) => a.tile.index - b.tile.index);
  const tiles = ordered.map((r) => r.tile);
  type Box = { d: Detection; tile: Tile; x0: number; y0: number; x1: number; y1: number; joined: boolean };
  const area = (b: Box) => Math.max(0, b.x1 - b.x0) * Math.max(0, b.y1 - b.y0);
  const inter = (a: Box, b: Box) => {
    const ox = Math.min(a.x1, b.x1) - Math.max(a.x0, b.x0);
    const oy = Math.min(a.y1, b.y1) - Math.max(a.y0, b.y0);
    return ox > 0 && oy > 0 ? ox * oy : 0;
  };
  const inside = (a: Box, b: Box) => {
    const cx = (a.x0 + a.x1) / 2;
    const cy = (a.y0 + a.y1) / 2;
    return b.x0 <= cx && cx <= b.x1 && b.y0 <= cy && cy <= b.y1;
  };
  let boxes: Box[] = [];
  for (const { tile, detections } of ordered) {
    const n = tileNeighbours(tile, tiles);
    for (const d of detections) {
      const b = { d, tile, x0: tile.x + d.x * tile.w, y0: tile.y + d.y * tile.h, x1: tile.x + (d.x + d.w) * tile.w, y1: tile.y + (d.y + d.h) * tile.h, joined: false };
      if (!coveredByNeighbour(b, tile, n)) boxes.push(b);
    }
  }
  const used = new Set<number>();
  const joined: Box[] = [];
  boxes.forEach((a, i) => {
    if (used.has(i)) return;
    const na = tileNeighbours(a.tile, tiles);
    const ca = seamContacts(a, a.tile, na);
    for (let j = 0; j < boxes.length; j++) {
      if (j === i || used.has(j)) continue;
      const b = boxes[j];
      const cb = seamContacts(b, b.tile, tileNeighbours(b.tile, tiles));
      const fits =
        ((ca.right && b.tile === na.right && cb.left && overlapRatio(a.y0, a.y1, b.y0, b.y1) >= 0.5) ||
          (ca.below && b.tile === na.below && cb.above && overlapRatio(a.x0, a.x1, b.x0, b.x1) >= 0.5)) &&
        inter(a, b) > 0;
      if (!fits) continue;
      const big = area(b) > area(a) ? b : a;
      joined.push({ d: big.d, tile: big.tile, x0: Math.min(a.x0, b.x0), y0: Math.min(a.y0, b.y0), x1: Math.max(a.x1, b.x1), y1: Math.max(a.y1, b.y1), joined: true });
      used.add(i);
      used.add(j);
      break;
    }
  });
  boxes = boxes.filter((_, i) => !used.has(i)).concat(joined);
  const own = (b: Box) => {
    const r = tileOwnRegion(b.tile, tileNeighbours(b.tile, tiles));
    const cx = (b.x0 + b.x1) / 2;
    const cy = (b.y0 + b.y1) / 2;
    return b.joined || (r.x0 <= cx && cx < r.x1 && r.y0 <= cy && cy < r.y1);
  };
  const conf = (b: Box) => b.d.confidence ?? 0.5;
  const ranked = boxes
    .map((b, i) => ({ b, i }))
    .sort((p, q) => Number(own(q.b)) - Number(own(p.b)) || conf(q.b) - conf(p.b) || area(q.b) - area(p.b) || p.i - q.i)
    .map((p) => p.b);
  const kept: Box[] = [];
  for (const b of ranked) {
    const clash = kept.some((k) => {
      if (k.tile.index === b.tile.index && !k.joined && !b.joined) return false;
      const i = inter(k, b);
      if (i <= 0) return false;
      return i / (area(k) + area(b) - i) > 0.4 || i / Math.min(area(k), area(b)) >= 0.7 || inside(k, b) || inside(b, k);
    });
    if (!clash) kept.push(b);
  }
  return kept.map((b) => ({ ...b.d, x: b.x0 / w, y: b.y0 / h, w: (b.x1 - b.x0) / w, h: (b.y1 - b.y0) / h }));
}

describe('the fast merge answers exactly what comparing every pair answers', () => {
  it.each([11, 12, 13, 14, 15, 16, 17, 18])('noisy replies, seed %s', (seed) => {
    const rand = seededRandom(seed);
    const w = 1500 + Math.floor(rand() * 2500);
    const h = 1500 + Math.floor(rand() * 2500);
    const tiles = planTiles(w, h, fixed(512 + Math.floor(rand() * 512), 0.05 + rand() * 0.25));
    const results = tiles.map((tile) => {
      const detections: Detection[] = [];
      const count = Math.floor(rand() * 60);
      for (let k = 0; k < count; k++) {
        // Boxes of every size, many touching the tile's edges, some overlapping.
        const bw = rand() < 0.1 ? rand() : rand() * 0.15;
        const bh = rand() < 0.1 ? rand() : rand() * 0.15;
        const x = rand() < 0.3 ? (rand() < 0.5 ? 0 : 1 - bw) : rand() * (1 - bw);
        const y = rand() < 0.3 ? (rand() < 0.5 ? 0 : 1 - bh) : rand() * (1 - bh);
        const d: Detection = { id: `d_${tile.index}_${k}`, shape: 'ellipse', labelId: 'l', source: 'ai', x, y, w: bw, h: bh };
        if (rand() < 0.7) d.confidence = Math.round(rand() * 4) / 4;
        detections.push(d);
      }
      return { tile, detections };
    });
    expect(mergeTileDetections(results, w, h)).toEqual(pairwiseMerge(results, w, h));
  });
});
