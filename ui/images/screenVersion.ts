// The screen version of a stored picture: a display version the size of the
// image canvas in device pixels, which a canvas opening a large picture
// shows first, before the larger display version (far more pixels to move
// and decode) follows. The canvases tell here how large they are laid out;
// a picture opened next is read at that size.

/** Screen versions are asked for in steps of this many pixels, so a canvas resized a little asks for the same one. */
export const SCREEN_SIDE_STEP = 128;

/**
 * The longer side of the screen version for a canvas whose longer side is
 * `canvasPixels` device pixels, or 0 when none is worth making: no canvas
 * laid out yet, or one as large as the display version (`displaySide`).
 */
export function screenVersionSide(canvasPixels: number, displaySide: number): number {
  if (!(canvasPixels > 0)) return 0;
  const side = Math.ceil(canvasPixels / SCREEN_SIDE_STEP) * SCREEN_SIDE_STEP;
  return side < displaySide ? side : 0;
}

let canvasPixels = 0;
const listeners = new Set<() => void>();

/** Records the longer side of a canvas just laid out, in device pixels. */
export function noteCanvasPixels(pixels: number): void {
  const rounded = Math.round(pixels);
  if (!(rounded > 0) || rounded === canvasPixels) return;
  canvasPixels = rounded;
  for (const listener of [...listeners]) listener();
}

/** The longer side of the canvas laid out last, in device pixels; 0 before any. */
export function lastCanvasPixels(): number {
  return canvasPixels;
}

/** Calls `listener` whenever a canvas of another size is laid out; answers the unsubscribe. */
export function subscribeCanvasPixels(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}
