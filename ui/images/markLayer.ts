// Draws the image canvas's marks onto one 2-D canvas that covers the view:
// every mark is a 2 px outline just outside its box, solid or dashed in its
// colour, fully rounded for ellipses and by 3 px for rectangles, faded marks
// at 35 % opacity, and tag chips above the marks (on all of them once the
// typical mark is wide enough on screen, else on the hovered one). Marks of the same style share one path and one stroke, and marks
// off the screen are skipped, so thousands of marks redraw within a frame.

import type { Box } from '../project/types';
import { TAG_MIN_PX, toScreen, type CanvasShape, type ScreenRect, type View } from './canvasView';

/** The part of a 2-D context the layer uses (a recorder stands in for it in tests). */
export type MarkContext = Pick<
  CanvasRenderingContext2D,
  | 'clearRect'
  | 'save'
  | 'restore'
  | 'rect'
  | 'clip'
  | 'beginPath'
  | 'moveTo'
  | 'arcTo'
  | 'arc'
  | 'ellipse'
  | 'closePath'
  | 'stroke'
  | 'fill'
  | 'fillText'
  | 'measureText'
  | 'setLineDash'
  | 'strokeStyle'
  | 'fillStyle'
  | 'lineWidth'
  | 'globalAlpha'
  | 'font'
  | 'textBaseline'
>;

export interface MarkLayerInput {
  shapes: readonly CanvasShape[];
  view: View;
  imgW: number;
  imgH: number;
  /** Size of the canvas in CSS pixels. */
  width: number;
  height: number;
  /** A mark drawn elsewhere (the selected one sits on top in its own element). */
  skipId?: string | null;
  /** A mark shown at a box other than its own (during a move or resize). */
  override?: { id: string; box: Box } | null;
  hoverId?: string | null;
  showTags: boolean;
}

export const OUTLINE_WIDTH = 2;
export const RECT_RADIUS = 3;
export const FADED_ALPHA = 0.35;
export const DASH: readonly number[] = [5, 4];
export const TAG_HEIGHT = 16;
export const TAG_FONT = '600 10.5px "IBM Plex Sans", system-ui, sans-serif';
export const TAG_TEXT_COLOR = '#111';
const TAG_PAD = 5;
const TAG_DOT = 5;
/** Marks stroked as one path. */
export const STROKE_BATCH = 32;
/** Off-screen marks within this margin still draw (their tags reach above them). */
const CULL_MARGIN = TAG_HEIGHT + 8;

/** The outline's path: the centre line of a 2 px ring just outside the box. */
export function outlineRect(r: ScreenRect): ScreenRect {
  const o = OUTLINE_WIDTH / 2;
  return { left: r.left - o, top: r.top - o, width: r.width + 2 * o, height: r.height + 2 * o };
}

/** True when a mark of this width shows its tag. */
export function showsTag(widthPx: number, hovered: boolean, selected: boolean): boolean {
  return hovered || selected || widthPx >= TAG_MIN_PX;
}

// The median width is read once per list of shapes, not at every redraw.
const medianWidths = new WeakMap<readonly CanvasShape[], number>();

/** The median width of the tagged shapes in image pixels (0 without any). */
export function medianTagWidth(shapes: readonly CanvasShape[], imgW: number): number {
  const known = medianWidths.get(shapes);
  if (known !== undefined) return known;
  const widths = shapes.filter((s) => s.tag).map((s) => s.w * imgW);
  widths.sort((a, b) => a - b);
  const half = Math.floor(widths.length / 2);
  let median = 0;
  if (widths.length % 2 === 1) median = widths[half];
  else if (widths.length > 0) median = (widths[half - 1] + widths[half]) / 2;
  medianWidths.set(shapes, median);
  return median;
}

/**
 * Whether every mark shows its tag at this scale: once the typical (median)
 * mark is at least 36 px wide on screen. Tags go on all marks or on none
 * (but the hovered one), so no cell reads as numbered and its neighbour not.
 */
export function tagsOnAll(shapes: readonly CanvasShape[], imgW: number, scale: number): boolean {
  return medianTagWidth(shapes, imgW) * scale >= TAG_MIN_PX;
}

function addRoundRect(ctx: MarkContext, r: ScreenRect, radius: number) {
  const rad = Math.max(0, Math.min(radius, r.width / 2, r.height / 2));
  const right = r.left + r.width;
  const bottom = r.top + r.height;
  ctx.moveTo(r.left + rad, r.top);
  ctx.arcTo(right, r.top, right, bottom, rad);
  ctx.arcTo(right, bottom, r.left, bottom, rad);
  ctx.arcTo(r.left, bottom, r.left, r.top, rad);
  ctx.arcTo(r.left, r.top, right, r.top, rad);
  ctx.closePath();
}

function addEllipse(ctx: MarkContext, r: ScreenRect) {
  const rx = Math.max(0, r.width / 2);
  const ry = Math.max(0, r.height / 2);
  ctx.moveTo(r.left + r.width, r.top + ry);
  ctx.ellipse(r.left + rx, r.top + ry, rx, ry, 0, 0, Math.PI * 2);
}

// Text widths are measured once per tag text and font.
const tagWidths = new Map<string, number>();

function tagWidth(ctx: MarkContext, text: string): number {
  let w = tagWidths.get(text);
  if (w === undefined) {
    w = ctx.measureText(text).width;
    if (tagWidths.size > 2000) tagWidths.clear();
    tagWidths.set(text, w);
  }
  return w;
}

/** Forgets the measured tag widths (after the interface font has loaded). */
export function forgetTagWidths(): void {
  tagWidths.clear();
}

interface Placed {
  shape: CanvasShape;
  rect: ScreenRect;
}

/** Clears the layer and draws every mark; answers how many marks were drawn. */
export function drawMarks(ctx: MarkContext, input: MarkLayerInput): number {
  return drawRegion(ctx, input, { left: 0, top: 0, width: input.width, height: input.height }, CULL_MARGIN);
}

/**
 * One part of a whole-layer draw spread over several tasks: the outlines of
 * the marks from `from` up to `to` (the layer is cleared first when `from`
 * is 0), and on the last part the tags of every mark, so they sit on top of
 * all outlines. The parts in order leave the layer as `drawMarks` does.
 * Answers how many marks were drawn.
 */
export function drawMarksPart(ctx: MarkContext, input: MarkLayerInput, from: number, to: number): number {
  const whole = { left: 0, top: 0, width: input.width, height: input.height };
  if (from === 0) ctx.clearRect(0, 0, input.width, input.height);
  const last = to >= input.shapes.length;
  return drawPlaced(ctx, input, whole, CULL_MARGIN, from, Math.min(to, input.shapes.length), last);
}

/** Clears one region of the layer and draws the marks that reach into it. */
function drawRegion(ctx: MarkContext, input: MarkLayerInput, region: ScreenRect, margin: number): number {
  ctx.clearRect(region.left, region.top, region.width, region.height);
  return drawPlaced(ctx, input, region, margin, 0, input.shapes.length, true);
}

/** Draws the outlines of the marks from..to that reach into the region, and the tags of all of them when asked. */
function drawPlaced(ctx: MarkContext, input: MarkLayerInput, region: ScreenRect, margin: number, from: number, to: number, withTags: boolean): number {
  const { shapes, view, imgW, imgH, skipId, override, hoverId, showTags } = input;
  // The region (with its margin) in image fractions: a mark is tested with
  // four comparisons, and only the marks that reach into it are placed.
  const sx = imgW * view.s;
  const sy = imgH * view.s;
  const x0 = (region.left - margin - view.tx) / sx;
  const x1 = (region.left + region.width + margin - view.tx) / sx;
  const y0 = (region.top - margin - view.ty) / sy;
  const y1 = (region.top + region.height + margin - view.ty) / sy;
  const inside = (box: Box) => !(box.x > x1 || box.y > y1 || box.x + box.w < x0 || box.y + box.h < y0);
  // One path per style: colour, dash and fading.
  const groups = new Map<string, Placed[]>();
  const allTagged = showTags && tagsOnAll(shapes, imgW, view.s);
  const tagsShown = (shape: CanvasShape) => showTags && shape.tag !== undefined && shape.tag !== '' && (allTagged || shape.id === hoverId);
  let drawn = 0;
  for (let i = from; i < to; i++) {
    const shape = shapes[i];
    if (shape.id === skipId) continue;
    const box = override && override.id === shape.id ? override.box : shape;
    if (!inside(box)) continue;
    const rect = toScreen(view, imgW, imgH, box);
    const key = `${shape.color}|${shape.dashed ? 1 : 0}|${shape.faded ? 1 : 0}`;
    let group = groups.get(key);
    if (!group) groups.set(key, (group = []));
    group.push({ shape, rect });
    drawn++;
  }

  ctx.lineWidth = OUTLINE_WIDTH;
  for (const group of groups.values()) {
    const first = group[0].shape;
    ctx.strokeStyle = first.color;
    ctx.globalAlpha = first.faded ? FADED_ALPHA : 1;
    ctx.setLineDash(first.dashed ? DASH : []);
    // Stroked in batches: one path over thousands of marks spans the whole
    // layer, and rasterising it costs far more than many small ones.
    for (let start = 0; start < group.length; start += STROKE_BATCH) {
      ctx.beginPath();
      const end = Math.min(group.length, start + STROKE_BATCH);
      for (let i = start; i < end; i++) {
        const { shape, rect } = group[i];
        const r = outlineRect(rect);
        if (shape.shape === 'ellipse') addEllipse(ctx, r);
        else addRoundRect(ctx, r, RECT_RADIUS);
      }
      ctx.stroke();
    }
  }
  ctx.setLineDash([]);

  if (withTags && showTags) {
    let fontSet = false;
    for (const shape of shapes) {
      if (shape.id === skipId || !tagsShown(shape)) continue;
      const box = override && override.id === shape.id ? override.box : shape;
      if (!inside(box)) continue;
      if (!fontSet) {
        ctx.font = TAG_FONT;
        ctx.textBaseline = 'middle';
        fontSet = true;
      }
      drawTag(ctx, shape, toScreen(view, imgW, imgH, box));
    }
  }
  ctx.globalAlpha = 1;
  return drawn;
}

/** A tag chip in the mark's colour just above its outline. */
function drawTag(ctx: MarkContext, shape: CanvasShape, rect: ScreenRect) {
  const text = shape.tag ?? '';
  const textW = tagWidth(ctx, text);
  const w = textW + TAG_PAD * 2 + (shape.noteDot ? TAG_DOT + 4 : 0);
  const left = rect.left - OUTLINE_WIDTH;
  const top = rect.top - OUTLINE_WIDTH - TAG_HEIGHT - 2;
  ctx.globalAlpha = shape.faded ? FADED_ALPHA : 1;
  ctx.fillStyle = shape.color;
  ctx.beginPath();
  addRoundRect(ctx, { left, top, width: w, height: TAG_HEIGHT }, 4);
  ctx.fill();
  ctx.fillStyle = TAG_TEXT_COLOR;
  ctx.fillText(text, left + TAG_PAD, top + TAG_HEIGHT / 2 + 0.5);
  if (shape.noteDot) {
    ctx.beginPath();
    ctx.arc(left + TAG_PAD + textW + 4 + TAG_DOT / 2, top + TAG_HEIGHT / 2, TAG_DOT / 2, 0, Math.PI * 2);
    ctx.fill();
  }
}

/** More changed marks than this redraw the whole layer. */
const MAX_DIRTY = 48;
/** How far a tag chip can reach right of its mark's box. */
const TAG_REACH = 72;

function sameLook(a: CanvasShape, b: CanvasShape, tags: boolean): boolean {
  return (
    a.x === b.x &&
    a.y === b.y &&
    a.w === b.w &&
    a.h === b.h &&
    a.shape === b.shape &&
    a.color === b.color &&
    a.dashed === b.dashed &&
    a.faded === b.faded &&
    (!tags || (a.tag === b.tag && a.noteDot === b.noteDot))
  );
}

const shapeIndexes = new WeakMap<readonly CanvasShape[], Map<string, CanvasShape>>();

function indexOf(shapes: readonly CanvasShape[]): Map<string, CanvasShape> {
  let index = shapeIndexes.get(shapes);
  if (!index) {
    index = new Map(shapes.map((s) => [s.id, s]));
    shapeIndexes.set(shapes, index);
  }
  return index;
}

/**
 * The marks that differ between two lists, passed to `touch` (the old box
 * and the new one), false as soon as `touch` refuses more. An edit keeps the
 * order of the others, so both lists are walked side by side; a list in
 * another order is compared through an index by id.
 */
function diffShapes(prev: readonly CanvasShape[], next: readonly CanvasShape[], tags: boolean, touch: (box: Box) => boolean): boolean {
  let i = 0;
  let j = 0;
  while (i < prev.length && j < next.length) {
    const a = prev[i];
    const b = next[j];
    if (a.id === b.id) {
      if (a !== b && !sameLook(a, b, tags) && (!touch(a) || !touch(b))) return false;
      i++;
      j++;
    } else if (i + 1 < prev.length && prev[i + 1].id === b.id) {
      if (!touch(a)) return false;
      i++;
    } else if (j + 1 < next.length && next[j + 1].id === a.id) {
      if (!touch(b)) return false;
      j++;
    } else {
      return diffById(prev.slice(i), next.slice(j), tags, touch);
    }
  }
  for (; i < prev.length; i++) if (!touch(prev[i])) return false;
  for (; j < next.length; j++) if (!touch(next[j])) return false;
  return true;
}

function diffById(prev: readonly CanvasShape[], next: readonly CanvasShape[], tags: boolean, touch: (box: Box) => boolean): boolean {
  const before = indexOf(prev);
  let matched = 0;
  for (const shape of next) {
    const old = before.get(shape.id);
    if (old) matched++;
    if (old === shape || (old && sameLook(old, shape, tags))) continue;
    if ((old && !touch(old)) || !touch(shape)) return false;
  }
  if (matched !== before.size) {
    const after = indexOf(next);
    for (const old of prev) if (!after.has(old.id) && !touch(old)) return false;
  }
  return true;
}

/** One mark by id: through the list's index when it has one, else by a walk (an edit looks up a few ids once). */
function byId(shapes: readonly CanvasShape[], id: string): CanvasShape | undefined {
  const index = shapeIndexes.get(shapes);
  return index ? index.get(id) : shapes.find((s) => s.id === id);
}

/**
 * Brings a layer drawn for `prev` up to `next` by redrawing only around the
 * marks that changed (added, removed, moved, restyled, selected, hovered),
 * so one edit among thousands of marks costs a few small redraws. Answers
 * how many regions were redrawn, or null when the whole layer must be
 * redrawn (another view or size, tags coming or going, too many changes).
 */
export function drawMarksChanges(ctx: MarkContext, prev: MarkLayerInput, next: MarkLayerInput): number | null {
  const { view, imgW, imgH } = next;
  if (
    prev.view.s !== view.s ||
    prev.view.tx !== view.tx ||
    prev.view.ty !== view.ty ||
    prev.imgW !== imgW ||
    prev.imgH !== imgH ||
    prev.width !== next.width ||
    prev.height !== next.height ||
    prev.showTags !== next.showTags
  ) {
    return null;
  }
  const tags = next.showTags;
  const allTagged = tags && tagsOnAll(next.shapes, imgW, view.s);
  if (allTagged !== (tags && tagsOnAll(prev.shapes, imgW, view.s))) return null;

  // The boxes to redraw around, each once.
  const dirty: Box[] = [];
  const touch = (box: Box | undefined) => {
    if (box && !dirty.some((d) => d.x === box.x && d.y === box.y && d.w === box.w && d.h === box.h)) dirty.push(box);
    return dirty.length <= MAX_DIRTY;
  };
  if (prev.shapes !== next.shapes && !diffShapes(prev.shapes, next.shapes, allTagged, touch)) return null;
  const both = (id: string | null | undefined) => {
    if (!id) return true;
    return touch(byId(prev.shapes, id)) && touch(byId(next.shapes, id));
  };
  if (prev.skipId !== next.skipId && (!both(prev.skipId) || !both(next.skipId))) return null;
  if (prev.override !== next.override) {
    for (const o of [prev.override, next.override]) {
      if (o && (!touch(o.box) || !both(o.id))) return null;
    }
  }
  if (tags && !allTagged && prev.hoverId !== next.hoverId && (!both(prev.hoverId) || !both(next.hoverId))) return null;

  const pad = OUTLINE_WIDTH + 2;
  const above = tags ? TAG_HEIGHT + OUTLINE_WIDTH + 4 : pad;
  const reach = tags ? TAG_REACH : pad;
  for (const box of dirty) {
    const r = toScreen(view, imgW, imgH, box);
    const left = Math.floor(r.left - pad);
    const top = Math.floor(r.top - above);
    const region = { left, top, width: Math.ceil(r.left + Math.max(r.width + pad, reach)) - left, height: Math.ceil(r.top + r.height + pad) - top };
    ctx.save();
    ctx.beginPath();
    ctx.rect(region.left, region.top, region.width, region.height);
    ctx.clip();
    drawRegion(ctx, next, region, tags ? TAG_HEIGHT + TAG_REACH : pad);
    ctx.restore();
  }
  return dirty.length;
}
