// View maths of the image canvas: fitting, zooming about a point, the
// conversions between screen pixels and image fractions, hit testing of marks
// and resize handles, the box edits of the drawing, move and resize gestures,
// the popover placement beside a new mark and the scale bar's length.
//
// Coordinates: "screen" values are CSS pixels relative to the canvas
// container's top-left corner; boxes are fractions 0..1 of the image's width
// and height; "image pixels" are the fractions times the image's size.

import type { Box, Shape } from '../project/types';

/** A mark as the host hands it to the canvas. */
export interface CanvasShape extends Box {
  id: string;
  shape: Shape;
  /** CSS colour of the outline and the tag chip. */
  color: string;
  dashed?: boolean;
  faded?: boolean;
  /** Short label text drawn in a chip above the mark. */
  tag?: string;
  /** The mark carries a note. */
  noteDot?: boolean;
}

/** The canvas tools; any other value draws rectangles. */
export type CanvasTool = 'view' | 'select' | 'rect' | 'ellipse' | 'point';

/** Scale (screen pixels per image pixel) and translation (screen pixels). */
export interface View {
  s: number;
  tx: number;
  ty: number;
  /** True after fitting; false once the user zooms or pans. */
  autoFit: boolean;
}

export interface ScreenRect {
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface Size {
  width: number;
  height: number;
}

export interface Point {
  x: number;
  y: number;
}

export type Handle = 'nw' | 'n' | 'ne' | 'e' | 'se' | 's' | 'sw' | 'w';
export const HANDLES: readonly Handle[] = ['nw', 'n', 'ne', 'e', 'se', 's', 'sw', 'w'];

export const FIT_MARGIN_X = 32;
export const FIT_MARGIN_TOP = 16;
/** The strip at the bottom that holds the zoom controls. */
export const CONTROLS_STRIP = 56;
export const MIN_TOP = 8;
export const MIN_SCALE = 0.05;
export const MAX_SCALE = 40;
export const ZOOM_IN_STEP = 1.25;
export const ZOOM_OUT_STEP = 0.8;
/** A drawn box smaller than this on either side (screen pixels) is a click. */
export const MIN_NEW_MARK_PX = 4;
/** A move starts once the pointer has travelled this far (screen pixels). */
export const MOVE_THRESHOLD_PX = 3;
/** Smallest side a resize leaves, as a fraction of the image. */
export const MIN_BOX_SIDE = 0.002;
/** A point mark is hit within this share of its smaller side from its centre. */
export const POINT_HIT_RATIO = 0.45;
/** Hover testing stops at this many marks. */
export const HOVER_LIMIT = 3000;
/** Above this scale the image is drawn with hard pixel edges. */
export const PIXELATED_ABOVE = 2.5;
/** Resize handles show on a selected mark at least this big (screen pixels). */
export const HANDLE_MIN_PX = 40;
/** Tags show on marks at least this wide (screen pixels). */
export const TAG_MIN_PX = 36;
/** How far from a handle's centre a press still takes it (screen pixels). */
export const HANDLE_HIT_PX = 7;
/** The narrowest canvas that still shows the zoom percentage. */
export const NARROW_CANVAS_PX = 560;
/** The scale bar aims at the length of this many screen pixels. */
export const SCALE_BAR_TARGET_PX = 120;

function clamp(value: number, min: number, max: number): number {
  return Math.min(max, Math.max(min, value));
}

/**
 * Screen pixels at the container's edges that panels floating over the
 * canvas take: a fitted image stays clear of them.
 */
export interface FitInsets {
  top?: number;
  right?: number;
}

/** The view that shows the whole image in a `width` × `height` container, clear of the insets. */
export function fitView(container: Size, imgW: number, imgH: number, insets: FitInsets = {}): View | null {
  const { width, height } = container;
  if (!(imgW > 0 && imgH > 0 && width > 0 && height > 0)) return null;
  const top = Math.max(0, insets.top ?? 0);
  const right = Math.max(0, insets.right ?? 0);
  const s = Math.min((width - right - FIT_MARGIN_X) / imgW, (height - top - FIT_MARGIN_TOP - CONTROLS_STRIP) / imgH);
  // A container smaller than its margins has no room for the image.
  if (!(s > 0) || !Number.isFinite(s)) return null;
  return {
    s,
    tx: (width - right - imgW * s) / 2,
    ty: top + Math.max(MIN_TOP, (height - top - CONTROLS_STRIP - imgH * s) / 2),
    autoFit: true,
  };
}

/** Zooms by `factor` keeping the screen point (`cx`, `cy`) over the same image point. */
export function zoomAbout(view: View, factor: number, cx: number, cy: number): View {
  const s = clamp(view.s * factor, MIN_SCALE, MAX_SCALE);
  const k = s / view.s;
  return { s, tx: cx - (cx - view.tx) * k, ty: cy - (cy - view.ty) * k, autoFit: false };
}

/** DOM_DELTA_LINE: the wheel reports lines instead of pixels. */
const DELTA_LINE = 1;

/** The zoom factor of one wheel event; pinch gestures report Ctrl held and zoom faster. */
export function wheelFactor(deltaY: number, deltaMode: number, ctrlKey: boolean): number {
  const delta = deltaMode === DELTA_LINE ? deltaY * 16 : deltaY;
  return Math.exp(-delta * (ctrlKey ? 0.01 : 0.0018));
}

/** Screen point → box coordinates (fractions of the image; outside 0..1 when off the image). */
export function toImg(view: View, imgW: number, imgH: number, x: number, y: number): Point {
  return { x: (x - view.tx) / view.s / imgW, y: (y - view.ty) / view.s / imgH };
}

/** Box → its rectangle on the screen. */
export function toScreen(view: View, imgW: number, imgH: number, box: Box): ScreenRect {
  return {
    left: view.tx + box.x * imgW * view.s,
    top: view.ty + box.y * imgH * view.s,
    width: box.w * imgW * view.s,
    height: box.h * imgH * view.s,
  };
}

/** True when the box point lies on the image (edges included). */
export function insideImage(p: Point): boolean {
  return p.x >= 0 && p.x <= 1 && p.y >= 0 && p.y <= 1;
}

/**
 * Where a popover of `popover` size goes beside the box on the screen: to its
 * left, else to its right, kept inside the container with an 8 px margin.
 */
export function placePopover(rect: ScreenRect, container: Size, popover: Size): { left: number; top: number } {
  let left = rect.left - 10 - popover.width;
  if (left < 8) left = rect.left + rect.width + 10;
  if (left + popover.width > container.width - 8) left = Math.max(8, container.width - popover.width - 8);
  const top = clamp(rect.top - 4, 8, Math.max(8, container.height - popover.height - 8));
  return { left, top };
}

/**
 * Among the marks whose box contains the point (edges included), the one whose
 * centre is nearest in image pixels; null when no box contains it.
 */
export function nearestMarkAt<T extends Box>(marks: readonly T[], p: Point, imgW: number, imgH: number): T | null {
  let best: T | null = null;
  let bestD = Infinity;
  for (const m of marks) {
    if (p.x < m.x || p.x > m.x + m.w || p.y < m.y || p.y > m.y + m.h) continue;
    const dx = (m.x + m.w / 2 - p.x) * imgW;
    const dy = (m.y + m.h / 2 - p.y) * imgH;
    const d = dx * dx + dy * dy;
    if (d < bestD) {
      bestD = d;
      best = m;
    }
  }
  return best;
}

/** True when the point lies within 0.45 × the mark's smaller side of its centre (image pixels). */
export function pointHits(mark: Box, p: Point, imgW: number, imgH: number): boolean {
  const dx = (mark.x + mark.w / 2 - p.x) * imgW;
  const dy = (mark.y + mark.h / 2 - p.y) * imgH;
  const radius = POINT_HIT_RATIO * Math.min(mark.w * imgW, mark.h * imgH);
  return Math.hypot(dx, dy) <= radius;
}

/** A point mark `pointSize` image pixels across, centred on the point and kept inside the image. */
export function pointBox(p: Point, pointSize: number, imgW: number, imgH: number): Box {
  const w = Math.min(1, pointSize / imgW);
  const h = Math.min(1, pointSize / imgH);
  return { x: clamp(p.x - w / 2, 0, 1 - w), y: clamp(p.y - h / 2, 0, 1 - h), w, h };
}

/**
 * The box of a drawing gesture from `origin` to `current`, the current point
 * clamped to the image. With `square` the box is a square in image pixels
 * with the larger side of the movement, extended in the movement's direction
 * (rightwards and downwards when there is none) and shortened where it would
 * leave the image, so it stays square and on the image.
 */
export function drawBox(origin: Point, current: Point, square: boolean, imgW: number, imgH: number): Box {
  const o = { x: clamp(origin.x, 0, 1), y: clamp(origin.y, 0, 1) };
  const c = { x: clamp(current.x, 0, 1), y: clamp(current.y, 0, 1) };
  if (!square) {
    return { x: Math.min(o.x, c.x), y: Math.min(o.y, c.y), w: Math.abs(c.x - o.x), h: Math.abs(c.y - o.y) };
  }
  const dx = c.x - o.x;
  const dy = c.y - o.y;
  const right = dx >= 0;
  const down = dy >= 0;
  const room = Math.min((right ? 1 - o.x : o.x) * imgW, (down ? 1 - o.y : o.y) * imgH);
  const side = Math.min(Math.max(Math.abs(dx) * imgW, Math.abs(dy) * imgH), room);
  const w = side / imgW;
  const h = side / imgH;
  return { x: right ? o.x : o.x - w, y: down ? o.y : o.y - h, w, h };
}

/** The box shifted by (`dx`, `dy`) in box units, kept inside the image. */
export function moveBox(start: Box, dx: number, dy: number): Box {
  return {
    ...start,
    x: clamp(start.x + dx, 0, Math.max(0, 1 - start.w)),
    y: clamp(start.y + dy, 0, Math.max(0, 1 - start.h)),
  };
}

/**
 * The box with the edges named by `handle` moved to the point (clamped to the
 * image), never closer than 0.002 to the opposite edge.
 */
export function resizeBox(start: Box, handle: Handle, p: Point): Box {
  let left = start.x;
  let top = start.y;
  let right = start.x + start.w;
  let bottom = start.y + start.h;
  if (handle.includes('w')) left = clamp(p.x, 0, right - MIN_BOX_SIDE);
  if (handle.includes('e')) right = clamp(p.x, left + MIN_BOX_SIDE, 1);
  if (handle.includes('n')) top = clamp(p.y, 0, bottom - MIN_BOX_SIDE);
  if (handle.includes('s')) bottom = clamp(p.y, top + MIN_BOX_SIDE, 1);
  return { ...start, x: left, y: top, w: right - left, h: bottom - top };
}

/** Where each resize handle sits on a screen rectangle. */
export function handlePoint(rect: ScreenRect, handle: Handle): Point {
  const x = handle.includes('w') ? rect.left : handle.includes('e') ? rect.left + rect.width : rect.left + rect.width / 2;
  const y = handle.includes('n') ? rect.top : handle.includes('s') ? rect.top + rect.height : rect.top + rect.height / 2;
  return { x, y };
}

/** True when the selected mark's rectangle is large enough to show resize handles. */
export function showsHandles(rect: ScreenRect): boolean {
  return Math.min(rect.width, rect.height) >= HANDLE_MIN_PX;
}

/** The handle under the screen point, nearest first; null when none is within reach. */
export function handleAt(rect: ScreenRect, x: number, y: number): Handle | null {
  let best: Handle | null = null;
  let bestD = HANDLE_HIT_PX;
  for (const h of HANDLES) {
    const c = handlePoint(rect, h);
    const d = Math.max(Math.abs(c.x - x), Math.abs(c.y - y));
    if (d <= bestD) {
      bestD = d;
      best = h;
    }
  }
  return best;
}

/** The CSS cursor of each resize handle. */
export const HANDLE_CURSORS: Record<Handle, string> = {
  nw: 'nwse-resize',
  se: 'nwse-resize',
  ne: 'nesw-resize',
  sw: 'nesw-resize',
  n: 'ns-resize',
  s: 'ns-resize',
  e: 'ew-resize',
  w: 'ew-resize',
};

/** True when two boxes are the same. */
export function sameBox(a: Box, b: Box): boolean {
  return a.x === b.x && a.y === b.y && a.w === b.w && a.h === b.h;
}

export interface ScaleBarSpec {
  /** Length of the bar in µm. */
  lengthUm: number;
  /** Width of the bar in screen pixels. */
  widthPx: number;
  label: string;
}

const smallLength = new Intl.NumberFormat('es-AR', { minimumSignificantDigits: 2, maximumSignificantDigits: 2 });
const plainLength = new Intl.NumberFormat('es-AR', { maximumFractionDigits: 3 });

/**
 * The scale bar for `umPerScreenPx` µm per screen pixel: a round length
 * (1, 2 or 5 times a power of ten) near 120 screen pixels, and its label.
 * Null when the scale is unknown.
 */
export function scaleBar(umPerScreenPx: number): ScaleBarSpec | null {
  if (!(umPerScreenPx > 0) || !Number.isFinite(umPerScreenPx)) return null;
  const target = SCALE_BAR_TARGET_PX * umPerScreenPx;
  const n = 10 ** Math.floor(Math.log10(target));
  // Round away the binary noise of 10^k for negative k before comparing.
  const steps = [1, 2, 5, 10].map((k) => Number((k * n).toPrecision(12)));
  const lengthUm = steps.find((l) => l >= 0.66 * target) ?? steps[3];
  const label =
    lengthUm >= 1000
      ? `${plainLength.format(lengthUm / 1000)} mm`
      : `${lengthUm < 1 ? smallLength.format(lengthUm) : plainLength.format(lengthUm)} µm`;
  return { lengthUm, widthPx: lengthUm / umPerScreenPx, label };
}

/** The zoom shown beside the controls: the scale in whole percent. */
export function zoomPercent(s: number): number {
  return Math.round(s * 100);
}
