// Sizes, qualities and rectangles of the images sent to the AI: the whole
// picture or a tile reduced to 1536 px, and the crop of a hand-marked cell.
// Plain numbers only, so the page and the request-image workers share them.

import type { Box } from '../project/types';

/** Longest side of every image or tile sent to the AI (never enlarged). */
export const AI_MAX_SIDE = 1536;
export const AI_JPEG_QUALITY = 0.92;
export const EXAMPLE_JPEG_QUALITY = 0.9;
export const EXAMPLE_PAD = 0.25;
export const EXAMPLE_MAX_SIDE = 160;
export const EXAMPLE_TARGET_SIDE = 96;
export const EXAMPLE_MAX_ENLARGEMENT = 4;

export const NOT_JPEG_TEXT = 'El navegador no pudo codificar la imagen como JPEG para enviarla a la IA.';
export const EMPTY_CANVAS_TEXT = 'No se pudo codificar la imagen: quedó vacía.';
export const MARK_OUTSIDE_TEXT = 'La marca no cae dentro de la imagen.';

/** Size of a w x h region scaled down to at most `longest` px, each side at least 1. */
export function fitLongestSide(w: number, h: number, longest: number = AI_MAX_SIDE): { width: number; height: number } {
  const s = Math.min(1, longest / Math.max(w, h));
  const a = Number.isFinite(s) && s > 0 ? s : 1;
  return { width: Math.max(1, Math.round(w * a)), height: Math.max(1, Math.round(h * a)) };
}

export interface CropGeometry {
  /** Source rectangle in pixels of the full image. */
  sx: number;
  sy: number;
  sw: number;
  sh: number;
  /** Canvas size of the crop. */
  width: number;
  height: number;
}

/**
 * Where a hand-marked cell is cut from a W x H image and how large the crop
 * becomes: a margin of `pad` of the mark's size on each side (cut at the
 * image border), shrunk to `max` px or enlarged towards 96 px (at most 4
 * times). Answers null when the mark has no area inside the image; the
 * canvas is never smaller than 1 x 1 px.
 */
export function exampleCropGeometry(
  mark: Box,
  W: number,
  H: number,
  pad: number = EXAMPLE_PAD,
  max: number = EXAMPLE_MAX_SIDE,
): CropGeometry | null {
  if (![mark.x, mark.y, mark.w, mark.h, W, H, pad].every(Number.isFinite) || W <= 0 || H <= 0) return null;
  const bw = mark.w * W;
  const bh = mark.h * H;
  const x0 = Math.max(0, mark.x * W - bw * pad);
  const y0 = Math.max(0, mark.y * H - bh * pad);
  const x1 = Math.min(W, (mark.x + mark.w) * W + bw * pad);
  const y1 = Math.min(H, (mark.y + mark.h) * H + bh * pad);
  // A mark wholly outside the image (or turned inside out) shows nothing.
  if (!(x1 > x0 && y1 > y0)) return null;
  const cw = Math.max(1, x1 - x0);
  const ch = Math.max(1, y1 - y0);
  const longer = Math.max(cw, ch);
  let s = Math.min(1, max / longer);
  if (!Number.isFinite(s) || s === 0) s = 1;
  const v = Math.max(s, Math.min(EXAMPLE_MAX_ENLARGEMENT, EXAMPLE_TARGET_SIDE / longer));
  return {
    sx: Math.min(x0, W - cw),
    sy: Math.min(y0, H - ch),
    sw: cw,
    sh: ch,
    width: Math.max(1, Math.round(cw * v)),
    height: Math.max(1, Math.round(ch * v)),
  };
}
