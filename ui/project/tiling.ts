// Cutting a large image into overlapping tiles, and merging the tiles'
// detections back into one list for the whole image: duplicates from the
// overlap bands are removed and cells that a seam cut in two are joined.
// Pure numbers; nothing here touches pixels.

import type { Detection, TilingSettings } from './types';

export const defaultTiling: TilingSettings = { mode: 'auto', tileSize: 1536, overlap: 0.15 };

const MIN_TILE_SIZE = 256;
const MIN_OVERLAP = 0.05;
const MAX_OVERLAP = 0.3;

/** A rectangle of the full image, in its pixels; `index` counts row by row from 0. */
export interface Tile {
  index: number;
  row: number;
  col: number;
  x: number;
  y: number;
  w: number;
  h: number;
}

/** What one tile answered: detections with fractions of that tile. */
export interface TileResult {
  tile: Tile;
  detections: Detection[];
}

export interface AxisSegment {
  start: number;
  len: number;
}

/**
 * The settings as the plan uses them: a size or overlap that is not a
 * number (a damaged or hand-edited project) reads as the default's, an
 * unknown mode as "auto".
 */
export function usableTiling(settings: TilingSettings | null | undefined): TilingSettings {
  if (!settings) return defaultTiling;
  const { mode, tileSize, overlap } = settings;
  const goodMode = mode === 'auto' || mode === 'fixed' || mode === 'off';
  const goodSize = typeof tileSize === 'number' && Number.isFinite(tileSize) && tileSize > 0;
  const goodOverlap = typeof overlap === 'number' && Number.isFinite(overlap);
  if (goodMode && goodSize && goodOverlap) return settings;
  return {
    mode: goodMode ? mode : defaultTiling.mode,
    tileSize: goodSize ? tileSize : defaultTiling.tileSize,
    overlap: goodOverlap ? overlap : defaultTiling.overlap,
  };
}

/** Whether an image of this size is cut at all (`tileSize` as stored). */
export function needsTiling(width: number, height: number, settings: TilingSettings = defaultTiling): boolean {
  const { mode, tileSize } = usableTiling(settings);
  // A size that is not a finite number can't be cut into a finite plan.
  if (!Number.isFinite(width) || !Number.isFinite(height)) return false;
  const longer = Math.max(width, height);
  if (mode === 'off') return false;
  if (mode === 'fixed') return longer > tileSize;
  return longer > 1.5 * tileSize;
}

/**
 * Segments of length `t` along an axis of length `length`, evenly spread so
 * that the first starts at 0, the last ends at `length` and neighbours share
 * at least `t`·`o` pixels. A length up to `t` is one segment of its own size.
 */
export function splitAxis(length: number, t: number, o: number): AxisSegment[] {
  if (length <= t) return [{ start: 0, len: length }];
  const n = Math.max(2, Math.ceil((length - t * o) / (t * (1 - o))));
  const step = (length - t) / (n - 1);
  const segments: AxisSegment[] = [];
  for (let k = 0; k < n; k++) segments.push({ start: Math.round(k * step), len: t });
  return segments;
}

/** The tiles of an image, row by row; one whole-image tile when it is not cut. */
export function planTiles(width: number, height: number, settings: TilingSettings = defaultTiling): Tile[] {
  if (!needsTiling(width, height, settings)) {
    return [{ index: 0, row: 0, col: 0, x: 0, y: 0, w: width, h: height }];
  }
  const usable = usableTiling(settings);
  const t = Math.max(MIN_TILE_SIZE, Math.round(usable.tileSize));
  const o = Math.min(MAX_OVERLAP, Math.max(MIN_OVERLAP, usable.overlap));
  const columns = splitAxis(width, t, o);
  const rows = splitAxis(height, t, o);
  const tiles: Tile[] = [];
  rows.forEach((r, row) => {
    columns.forEach((c, col) => {
      tiles.push({ index: tiles.length, row, col, x: c.start, y: r.start, w: c.len, h: r.len });
    });
  });
  return tiles;
}

// ---------------------------------------------------------------------------
// Geometry of the merge

/** A detection placed in full-image pixels while the tiles are merged. */
export interface WorkingBox {
  d: Detection;
  tile: Tile;
  x0: number;
  y0: number;
  x1: number;
  y1: number;
  joined: boolean;
}

type Rect = Pick<WorkingBox, 'x0' | 'y0' | 'x1' | 'y1'>;

export interface Neighbours {
  right?: Tile;
  left?: Tile;
  below?: Tile;
  above?: Tile;
}

export interface Region {
  x0: number;
  y0: number;
  x1: number;
  y1: number;
}

export interface SeamContacts {
  right: boolean;
  left: boolean;
  below: boolean;
  above: boolean;
}

export function boxArea(b: Rect): number {
  return Math.max(0, b.x1 - b.x0) * Math.max(0, b.y1 - b.y0);
}

export function intersectionArea(a: Rect, b: Rect): number {
  const ox = Math.min(a.x1, b.x1) - Math.max(a.x0, b.x0);
  const oy = Math.min(a.y1, b.y1) - Math.max(a.y0, b.y0);
  return ox > 0 && oy > 0 ? ox * oy : 0;
}

/** Whether the centre of `a` lies inside `b`, bounds included. */
export function centreInside(a: Rect, b: Rect): boolean {
  const cx = (a.x0 + a.x1) / 2;
  const cy = (a.y0 + a.y1) / 2;
  return b.x0 <= cx && cx <= b.x1 && b.y0 <= cy && cy <= b.y1;
}

/** Overlap of two intervals relative to the shorter one. */
export function overlapRatio(a0: number, a1: number, b0: number, b1: number): number {
  return Math.max(0, Math.min(a1, b1) - Math.max(a0, b0)) / Math.max(1e-9, Math.min(a1 - a0, b1 - b0));
}

function gridKey(row: number, col: number): string {
  return `${row}:${col}`;
}

type TileIndex = Map<string, Tile>;

function indexTiles(tiles: readonly Tile[]): TileIndex {
  const index: TileIndex = new Map();
  for (const tile of tiles) index.set(gridKey(tile.row, tile.col), tile);
  return index;
}

/** The tiles beside `tile` among the given ones (`tiles` or an index of them). */
export function tileNeighbours(tile: Tile, tiles: readonly Tile[] | TileIndex): Neighbours {
  const index = tiles instanceof Map ? tiles : indexTiles(tiles);
  const result: Neighbours = {};
  const right = index.get(gridKey(tile.row, tile.col + 1));
  const left = index.get(gridKey(tile.row, tile.col - 1));
  const below = index.get(gridKey(tile.row + 1, tile.col));
  const above = index.get(gridKey(tile.row - 1, tile.col));
  if (right) result.right = right;
  if (left) result.left = left;
  if (below) result.below = below;
  if (above) result.above = above;
  return result;
}

/** The part of a tile bounded by the midlines of its overlaps with its neighbours. */
export function tileOwnRegion(tile: Tile, n: Neighbours): Region {
  return {
    x0: n.left ? (n.left.x + n.left.w + tile.x) / 2 : -Infinity,
    x1: n.right ? (tile.x + tile.w + n.right.x) / 2 : Infinity,
    y0: n.above ? (n.above.y + n.above.h + tile.y) / 2 : -Infinity,
    y1: n.below ? (tile.y + tile.h + n.below.y) / 2 : Infinity,
  };
}

/** How close to a tile edge, in pixels, a box still counts as touching it. */
export function seamMargin(tile: Tile): { mx: number; my: number } {
  return { mx: Math.max(2, 0.02 * tile.w), my: Math.max(2, 0.02 * tile.h) };
}

/** The seams (edges shared with a neighbour) that a box touches. */
export function seamContacts(box: Rect, tile: Tile, n: Neighbours): SeamContacts {
  const { mx, my } = seamMargin(tile);
  return {
    right: n.right !== undefined && box.x1 >= tile.x + tile.w - mx,
    left: n.left !== undefined && box.x0 <= tile.x + mx,
    below: n.below !== undefined && box.y1 >= tile.y + tile.h - my,
    above: n.above !== undefined && box.y0 <= tile.y + my,
  };
}

/**
 * Whether a box that touches a seam lies inside the neighbour beyond that
 * seam by more than the margin: the neighbour then saw the whole cell.
 */
export function coveredByNeighbour(box: Rect, tile: Tile, n: Neighbours): boolean {
  const { mx, my } = seamMargin(tile);
  const c = seamContacts(box, tile, n);
  return (
    (c.right && box.x0 >= n.right!.x + mx) ||
    (c.left && box.x1 <= n.left!.x + n.left!.w - mx) ||
    (c.below && box.y0 >= n.below!.y + my) ||
    (c.above && box.y1 <= n.above!.y + n.above!.h - my)
  );
}

// ---------------------------------------------------------------------------
// A uniform grid over the image, so that the merge only compares boxes that
// are near each other instead of every pair.

class BoxGrid {
  private readonly cells: (number[] | undefined)[];
  private readonly cols: number;
  private readonly rows: number;
  private readonly x0: number;
  private readonly y0: number;
  private readonly size: number;
  private readonly seen: Uint32Array;
  private stamp = 0;

  constructor(boxes: readonly Rect[]) {
    let x0 = Infinity;
    let y0 = Infinity;
    let x1 = -Infinity;
    let y1 = -Infinity;
    let sides = 0;
    for (const b of boxes) {
      x0 = Math.min(x0, b.x0);
      y0 = Math.min(y0, b.y0);
      x1 = Math.max(x1, b.x1);
      y1 = Math.max(y1, b.y1);
      sides += Math.max(0, b.x1 - b.x0, b.y1 - b.y0);
    }
    const n = Math.max(1, boxes.length);
    const spanX = Number.isFinite(x1 - x0) ? Math.max(1, x1 - x0) : 1;
    const spanY = Number.isFinite(y1 - y0) ? Math.max(1, y1 - y0) : 1;
    // About twice the mean box side, but never more cells than about four per box.
    const floor = Math.sqrt((spanX * spanY) / (4 * n));
    const size = Math.max(1e-6, floor, (2 * sides) / n);
    this.size = size;
    this.x0 = Number.isFinite(x0) ? x0 : 0;
    this.y0 = Number.isFinite(y0) ? y0 : 0;
    this.cols = Math.max(1, Math.ceil(spanX / size) + 1);
    this.rows = Math.max(1, Math.ceil(spanY / size) + 1);
    this.cells = new Array(this.cols * this.rows);
    this.seen = new Uint32Array(boxes.length);
  }

  private colOf(x: number): number {
    const c = Math.floor((x - this.x0) / this.size);
    return Math.min(this.cols - 1, Math.max(0, Number.isFinite(c) ? c : 0));
  }

  private rowOf(y: number): number {
    const r = Math.floor((y - this.y0) / this.size);
    return Math.min(this.rows - 1, Math.max(0, Number.isFinite(r) ? r : 0));
  }

  insert(id: number, b: Rect): void {
    const c0 = this.colOf(b.x0);
    const c1 = this.colOf(b.x1);
    const r0 = this.rowOf(b.y0);
    const r1 = this.rowOf(b.y1);
    for (let r = r0; r <= r1; r++) {
      for (let c = c0; c <= c1; c++) {
        const at = r * this.cols + c;
        const cell = this.cells[at];
        if (cell) cell.push(id);
        else this.cells[at] = [id];
      }
    }
  }

  /** Calls `visit` once for every inserted box whose cells meet `b`'s. */
  query(b: Rect, visit: (id: number) => void): void {
    this.stamp++;
    const c0 = this.colOf(b.x0);
    const c1 = this.colOf(b.x1);
    const r0 = this.rowOf(b.y0);
    const r1 = this.rowOf(b.y1);
    for (let r = r0; r <= r1; r++) {
      for (let c = c0; c <= c1; c++) {
        const cell = this.cells[r * this.cols + c];
        if (!cell) continue;
        for (const id of cell) {
          if (this.seen[id] === this.stamp) continue;
          this.seen[id] = this.stamp;
          visit(id);
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------
// The merge

interface BoxInfo {
  box: WorkingBox;
  contacts: SeamContacts;
  n: Neighbours;
}

/**
 * Joins pairs of boxes that a seam cut in two into one box spanning both.
 * Each box `a`, in order, takes the first unused box `b` (in order) of its
 * right or lower neighbour that touches the facing seam, overlaps `a` along
 * the seam by at least half of the shorter one and intersects it. A box takes
 * part in at most one join. Answers the boxes never joined, in order,
 * followed by the joined ones in the order they were made.
 */
export function joinAcrossSeams(boxes: readonly WorkingBox[], tiles: readonly Tile[] | TileIndex): WorkingBox[] {
  const index = tiles instanceof Map ? tiles : indexTiles(tiles);
  const infos: BoxInfo[] = boxes.map((box) => {
    const n = tileNeighbours(box.tile, index);
    return { box, n, contacts: seamContacts(box, box.tile, n) };
  });
  const used = new Uint8Array(boxes.length);
  const grid = new BoxGrid(boxes);
  boxes.forEach((b, i) => grid.insert(i, b));
  const joined: WorkingBox[] = [];

  for (let i = 0; i < infos.length; i++) {
    if (used[i]) continue;
    const { box: a, contacts: ca, n } = infos[i];
    if (!(ca.right && n.right) && !(ca.below && n.below)) continue;
    let partner = -1;
    // The partner is the first fitting box in order; every fitting box
    // intersects `a`, so the grid's candidates hold them all.
    grid.query(a, (j) => {
      if (j === i || used[j] || (partner !== -1 && j > partner)) return;
      const { box: b, contacts: cb } = infos[j];
      if (intersectionArea(a, b) <= 0) return;
      const acrossRight =
        ca.right && b.tile === n.right && cb.left && overlapRatio(a.y0, a.y1, b.y0, b.y1) >= 0.5;
      const acrossBelow =
        ca.below && b.tile === n.below && cb.above && overlapRatio(a.x0, a.x1, b.x0, b.x1) >= 0.5;
      if (acrossRight || acrossBelow) partner = j;
    });
    if (partner === -1) continue;
    const b = infos[partner].box;
    const larger = boxArea(b) > boxArea(a) ? b : a;
    joined.push({
      d: larger.d,
      tile: larger.tile,
      x0: Math.min(a.x0, b.x0),
      y0: Math.min(a.y0, b.y0),
      x1: Math.max(a.x1, b.x1),
      y1: Math.max(a.y1, b.y1),
      joined: true,
    });
    used[i] = 1;
    used[partner] = 1;
  }
  const result = boxes.filter((_, i) => !used[i]);
  return result.concat(joined);
}

function rankConfidence(d: Detection): number {
  return typeof d.confidence === 'number' && Number.isFinite(d.confidence) ? d.confidence : 0.5;
}

function conflicts(a: WorkingBox, b: WorkingBox): boolean {
  if (a.tile.index === b.tile.index && !a.joined && !b.joined) return false;
  const i = intersectionArea(a, b);
  if (i <= 0) return false;
  const areaA = boxArea(a);
  const areaB = boxArea(b);
  return i / (areaA + areaB - i) > 0.4 || i / Math.min(areaA, areaB) >= 0.7 || centreInside(a, b) || centreInside(b, a);
}

/**
 * Merges the detections of an image's tiles into one list with fractions of
 * the full image (`width` x `height` pixels). Results are taken in tile order,
 * whatever order they finished in, so the same replies always give the same
 * detections. A single whole-image result passes through unchanged.
 */
export function mergeTileDetections(results: readonly TileResult[], width: number, height: number): Detection[] {
  if (results.length === 1 && results[0].tile.w === width && results[0].tile.h === height) {
    return results[0].detections.slice();
  }
  const ordered = results.slice().sort((a, b) => a.tile.index - b.tile.index);
  const index = indexTiles(ordered.map((r) => r.tile));

  // Place every detection in full-image pixels, dropping the boxes that a
  // neighbour saw whole.
  const placed: WorkingBox[] = [];
  for (const { tile, detections } of ordered) {
    const n = tileNeighbours(tile, index);
    for (const d of detections) {
      const box: WorkingBox = {
        d,
        tile,
        x0: tile.x + d.x * tile.w,
        y0: tile.y + d.y * tile.h,
        x1: tile.x + (d.x + d.w) * tile.w,
        y1: tile.y + (d.y + d.h) * tile.h,
        joined: false,
      };
      if (!coveredByNeighbour(box, tile, n)) placed.push(box);
    }
  }

  const boxes = joinAcrossSeams(placed, index);

  // Rank: boxes in their tile's own region first, then by confidence, then by
  // size; the sort is stable, so ties keep their order.
  const regions = new Map<number, Region>();
  for (const r of ordered) regions.set(r.tile.index, tileOwnRegion(r.tile, tileNeighbours(r.tile, index)));
  const keys = boxes.map((b, order) => {
    const region = regions.get(b.tile.index)!;
    const cx = (b.x0 + b.x1) / 2;
    const cy = (b.y0 + b.y1) / 2;
    const own = b.joined || (region.x0 <= cx && cx < region.x1 && region.y0 <= cy && cy < region.y1);
    return { b, order, own: own ? 1 : 0, confidence: rankConfidence(b.d), area: boxArea(b) };
  });
  keys.sort((p, q) => q.own - p.own || q.confidence - p.confidence || q.area - p.area || p.order - q.order);

  // Keep greedily, comparing each box only with kept boxes near it.
  const ranked = keys.map((k) => k.b);
  const grid = new BoxGrid(ranked);
  const kept: WorkingBox[] = [];
  ranked.forEach((box, i) => {
    let clash = false;
    grid.query(box, (j) => {
      if (!clash && conflicts(box, ranked[j])) clash = true;
    });
    if (clash) return;
    kept.push(box);
    grid.insert(i, box);
  });

  return kept.map((b) => ({
    ...b.d,
    x: b.x0 / width,
    y: b.y0 / height,
    w: (b.x1 - b.x0) / width,
    h: (b.y1 - b.y0) / height,
  }));
}
