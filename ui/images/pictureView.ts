// View maths of the picture layer: which part of a decoded picture (the
// display version or the whole picture) covers a layer that reaches beyond
// the canvas container by a margin but no further than the picture, at
// what size, and when the display version no longer has pixels enough for
// the view. No drawing here: the picture worker draws what these plans say.

import type { Size, View } from './canvasView';

/** The layer's bitmap, in device pixels, and where its corner sits (CSS pixels, about the container's corner). */
export interface LayerFrame {
  /** CSS size of the layer (the container plus the margin on every side, or less: see pictureFrame). */
  width: number;
  height: number;
  /** How far the layer's left and top edges lie beyond the container's (CSS pixels; negative: inside it). */
  mx: number;
  my: number;
  /** Device pixels of the bitmap. */
  pixelWidth: number;
  pixelHeight: number;
}

/** How far the picture layer reaches beyond the container, as a share of its size. */
export const PICTURE_MARGIN = 0.25;

export function layerFrame(size: Size, dpr: number, margin = PICTURE_MARGIN): LayerFrame {
  const mx = Math.round(size.width * margin);
  const my = Math.round(size.height * margin);
  const width = size.width + 2 * mx;
  const height = size.height + 2 * my;
  return { width, height, mx, my, pixelWidth: Math.max(0, Math.round(width * dpr)), pixelHeight: Math.max(0, Math.round(height * dpr)) };
}

/** The picture's box on screen at `view`, in CSS pixels about the container's corner. */
function pictureBox(view: View, imgW: number, imgH: number) {
  return { left: view.tx, top: view.ty, right: view.tx + imgW * view.s, bottom: view.ty + imgH * view.s };
}

/**
 * The picture layer for `view`: layerFrame cut down to the picture's own
 * box, on whole CSS pixels, since nothing is drawn beyond it. A picture
 * that fits in the container costs only its own pixels to draw, hand over
 * and composite, and is still covered whole through any pan. Nothing of the
 * picture in reach: an empty frame.
 */
export function pictureFrame(size: Size, dpr: number, view: View, imgW: number, imgH: number, margin = PICTURE_MARGIN): LayerFrame {
  const reach = layerFrame(size, dpr, margin);
  if (!(view.s > 0) || imgW <= 0 || imgH <= 0) return reach;
  const box = pictureBox(view, imgW, imgH);
  const left = Math.max(-reach.mx, Math.floor(box.left));
  const top = Math.max(-reach.my, Math.floor(box.top));
  const width = Math.max(0, Math.min(size.width + reach.mx, Math.ceil(box.right)) - left);
  const height = Math.max(0, Math.min(size.height + reach.my, Math.ceil(box.bottom)) - top);
  return { width, height, mx: 0 - left, my: 0 - top, pixelWidth: Math.round(width * dpr), pixelHeight: Math.round(height * dpr) };
}

/** One drawImage call: the source rectangle in the decoded picture and the target in the layer's device pixels. */
export interface DrawPlan {
  sx: number;
  sy: number;
  sw: number;
  sh: number;
  dx: number;
  dy: number;
  dw: number;
  dh: number;
}

/**
 * The part of a decoded picture of `bitmapW` × `bitmapH` pixels (standing
 * for the image's `imgW` × `imgH`) that the layer `frame` shows at `view`,
 * or null when none of it does.
 */
export function drawPlan(view: View, frame: LayerFrame, dpr: number, imgW: number, imgH: number, bitmapW: number, bitmapH: number): DrawPlan | null {
  if (!(view.s > 0) || imgW <= 0 || imgH <= 0 || bitmapW <= 0 || bitmapH <= 0) return null;
  // The image pixels under the layer, clamped to the image.
  const x0 = Math.max(0, (-frame.mx - view.tx) / view.s);
  const y0 = Math.max(0, (-frame.my - view.ty) / view.s);
  const x1 = Math.min(imgW, (frame.width - frame.mx - view.tx) / view.s);
  const y1 = Math.min(imgH, (frame.height - frame.my - view.ty) / view.s);
  if (x1 <= x0 || y1 <= y0) return null;
  const kx = bitmapW / imgW;
  const ky = bitmapH / imgH;
  return {
    sx: x0 * kx,
    sy: y0 * ky,
    sw: (x1 - x0) * kx,
    sh: (y1 - y0) * ky,
    dx: (frame.mx + view.tx + x0 * view.s) * dpr,
    dy: (frame.my + view.ty + y0 * view.s) * dpr,
    dw: (x1 - x0) * view.s * dpr,
    dh: (y1 - y0) * view.s * dpr,
  };
}

/**
 * True when a view at scale `s` shows more device pixels per image pixel
 * than a display version `previewW` pixels wide holds for an image `imgW`
 * wide: the whole picture is then needed to show it sharp.
 */
export function needsWholePicture(s: number, dpr: number, imgW: number, previewW: number): boolean {
  if (imgW <= 0 || previewW <= 0 || previewW >= imgW) return false;
  return s * dpr > (previewW / imgW) * 1.001;
}

/**
 * Which of the decoded pictures `widths` (by level, from the fewest pixels
 * to the most; absent ones left out) to draw a view at scale `s` from: the
 * first with pixels enough for it (the last, the whole picture, always has),
 * else the largest there is; null when none is decoded.
 */
export function pictureToDrawFrom<L extends string>(
  widths: ReadonlyArray<readonly [L, number | undefined]>,
  s: number,
  dpr: number,
  imgW: number,
): L | null {
  let largest: L | null = null;
  for (let k = 0; k < widths.length; k++) {
    const [level, width] = widths[k];
    if (width === undefined) continue;
    largest = level;
    if (k === widths.length - 1 || !needsWholePicture(s, dpr, imgW, width)) return level;
  }
  return largest;
}

/**
 * Whether a layer drawn for `from` still covers the container at `to`
 * sharply enough to wait for the view to rest: the zoom stretches it by at
 * most `maxStretch` either way and no edge of the container has left it.
 * Given the picture's size, only the part of the container the picture
 * covers at `to` needs the layer (a pictureFrame reaches no further).
 */
export function layerStillServes(
  from: View,
  to: View,
  frame: LayerFrame,
  container: Size,
  maxStretch: number,
  picture?: { imgW: number; imgH: number },
): boolean {
  const k = to.s / from.s;
  if (!(k <= maxStretch && k >= 1 / maxStretch)) return false;
  // The layer's corners, carried to the current view (about the container's corner).
  const left = to.tx - from.tx * k - frame.mx * k;
  const top = to.ty - from.ty * k - frame.my * k;
  const right = left + frame.width * k;
  const bottom = top + frame.height * k;
  let need = { left: 0, top: 0, right: container.width, bottom: container.height };
  if (picture) {
    const box = pictureBox(to, picture.imgW, picture.imgH);
    need = {
      left: Math.max(0, box.left),
      top: Math.max(0, box.top),
      right: Math.min(container.width, box.right),
      bottom: Math.min(container.height, box.bottom),
    };
    // None of the picture on screen: nothing to cover.
    if (need.right <= need.left || need.bottom <= need.top) return true;
  }
  return left <= need.left + 0.5 && top <= need.top + 0.5 && right >= need.right - 0.5 && bottom >= need.bottom - 0.5;
}
