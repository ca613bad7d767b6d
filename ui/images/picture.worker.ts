// The picture worker of one image canvas and one picture: decodes the
// stored picture (a version the canvas's size first, then the display
// version, the whole picture once the view needs it) and draws the part of it that the canvas's layer shows,
// away from the page's main thread. The page only hands the finished bitmap
// to its canvas. A draw never waits for a decode: it uses what is decoded.

import { drawPlan, pictureToDrawFrom, type LayerFrame } from './pictureView';
import type { View } from './canvasView';

export type PictureLevel = 'screen' | 'preview' | 'full';

/** The levels from the fewest pixels to the most. */
const LEVELS: readonly PictureLevel[] = ['screen', 'preview', 'full'];

/** What the page asks of the worker. */
export type PictureRequest =
  | { kind: 'decode'; level: PictureLevel; blob: Blob }
  | { kind: 'draw'; seq: number; view: View; frame: LayerFrame; dpr: number; imgW: number; imgH: number; pixelated: boolean };

/** What the worker answers. */
export type PictureReply =
  | { kind: 'decoded'; level: PictureLevel; width: number; height: number }
  | { kind: 'failed'; level: PictureLevel; error: string }
  | { kind: 'drawn'; seq: number; level: PictureLevel | null; bitmap: ImageBitmap | null };

interface WorkerScope {
  onmessage: ((event: MessageEvent<PictureRequest>) => void) | null;
  postMessage(message: PictureReply, transfer?: Transferable[]): void;
}

const scope = self as unknown as WorkerScope;
const decoded: Partial<Record<PictureLevel, ImageBitmap>> = {};
/**
 * Canvases kept in memory rather than on the GPU: with WebKitGTK's software
 * GL an accelerated canvas costs far more to draw into and to hand over.
 */
const IN_MEMORY: CanvasRenderingContext2DSettings = { willReadFrequently: true };
// Halvings of each decoded picture, made as a view first needs them: a
// bilinear draw at exactly half size averages each 2 × 2 block, so drawing
// from the halving nearest above the view's size is cheap and still shows
// every pixel's share (a large step down with high-quality smoothing costs
// hundreds of milliseconds on a software canvas).
const halvings: Partial<Record<PictureLevel, OffscreenCanvas[]>> = {};

/** The picture itself or its halving whose scale against the view stays under 2:1. */
function scaledSource(level: PictureLevel, bitmap: ImageBitmap, ratio: number): { image: CanvasImageSource; factor: number } {
  let image: CanvasImageSource = bitmap;
  let factor = 1;
  let width = bitmap.width;
  let height = bitmap.height;
  const made = (halvings[level] ??= []);
  // `ratio / factor`: device pixels per pixel of the halving drawn from.
  for (let k = 0; ratio / factor < 0.5 && width > 1 && height > 1; k++) {
    let half = made[k];
    if (!half) {
      half = new OffscreenCanvas(Math.max(1, Math.round(width / 2)), Math.max(1, Math.round(height / 2)));
      const ctx = half.getContext('2d', IN_MEMORY);
      if (!ctx) break;
      ctx.imageSmoothingEnabled = true;
      ctx.imageSmoothingQuality = 'low';
      ctx.drawImage(image, 0, 0, half.width, half.height);
      made[k] = half;
    }
    factor *= half.width / width;
    width = half.width;
    height = half.height;
    image = half;
  }
  return { image, factor };
}

async function decode(level: PictureLevel, blob: Blob): Promise<void> {
  try {
    const bitmap = await createImageBitmap(blob);
    decoded[level]?.close();
    decoded[level] = bitmap;
    delete halvings[level];
    scope.postMessage({ kind: 'decoded', level, width: bitmap.width, height: bitmap.height });
  } catch (err) {
    scope.postMessage({ kind: 'failed', level, error: err instanceof Error ? err.message : String(err) });
  }
}

/** The picture to draw from: the smallest decoded one with pixels enough for the view, else the largest decoded. */
function source(view: View, dpr: number, imgW: number): { level: PictureLevel; bitmap: ImageBitmap } | null {
  const level = pictureToDrawFrom(
    LEVELS.map((l) => [l, decoded[l]?.width] as const),
    view.s,
    dpr,
    imgW,
  );
  const bitmap = level ? decoded[level] : undefined;
  return level && bitmap ? { level, bitmap } : null;
}

function draw(request: Extract<PictureRequest, { kind: 'draw' }>): void {
  const { seq, view, frame, dpr, imgW, imgH, pixelated } = request;
  const from = source(view, dpr, imgW);
  if (!from || frame.pixelWidth === 0 || frame.pixelHeight === 0) {
    scope.postMessage({ kind: 'drawn', seq, level: null, bitmap: null });
    return;
  }
  const canvas = new OffscreenCanvas(frame.pixelWidth, frame.pixelHeight);
  const ctx = canvas.getContext('2d', IN_MEMORY);
  const plan = drawPlan(view, frame, dpr, imgW, imgH, from.bitmap.width, from.bitmap.height);
  if (ctx && plan) {
    // Device pixels per picture pixel: below one half, a halving is drawn from.
    const { image, factor } = pixelated ? { image: from.bitmap, factor: 1 } : scaledSource(from.level, from.bitmap, plan.dw / plan.sw);
    ctx.imageSmoothingEnabled = !pixelated;
    ctx.imageSmoothingQuality = 'low';
    ctx.drawImage(image, plan.sx * factor, plan.sy * factor, plan.sw * factor, plan.sh * factor, plan.dx, plan.dy, plan.dw, plan.dh);
  }
  const bitmap = canvas.transferToImageBitmap();
  scope.postMessage({ kind: 'drawn', seq, level: from.level, bitmap }, [bitmap]);
}

scope.onmessage = (event) => {
  const request = event.data;
  if (request.kind === 'decode') void decode(request.level, request.blob);
  else draw(request);
};
