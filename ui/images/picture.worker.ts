// The picture worker of one image canvas and one picture: decodes the
// stored picture (its display version first, the whole picture once the
// view needs it) and draws the part of it that the canvas's layer shows,
// away from the page's main thread. The page only hands the finished bitmap
// to its canvas. A draw never waits for a decode: it uses what is decoded.

import { drawPlan, needsWholePicture, type LayerFrame } from './pictureView';
import type { View } from './canvasView';

export type PictureLevel = 'preview' | 'full';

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

async function decode(level: PictureLevel, blob: Blob): Promise<void> {
  try {
    const bitmap = await createImageBitmap(blob);
    decoded[level]?.close();
    decoded[level] = bitmap;
    scope.postMessage({ kind: 'decoded', level, width: bitmap.width, height: bitmap.height });
  } catch (err) {
    scope.postMessage({ kind: 'failed', level, error: err instanceof Error ? err.message : String(err) });
  }
}

/** The picture to draw from: the whole one when the view needs its pixels (or it is all there is). */
function source(view: View, dpr: number, imgW: number): { level: PictureLevel; bitmap: ImageBitmap } | null {
  const { preview, full } = decoded;
  if (full && (!preview || needsWholePicture(view.s, dpr, imgW, preview.width))) return { level: 'full', bitmap: full };
  if (preview) return { level: 'preview', bitmap: preview };
  return full ? { level: 'full', bitmap: full } : null;
}

function draw(request: Extract<PictureRequest, { kind: 'draw' }>): void {
  const { seq, view, frame, dpr, imgW, imgH, pixelated } = request;
  const from = source(view, dpr, imgW);
  if (!from || frame.pixelWidth === 0 || frame.pixelHeight === 0) {
    scope.postMessage({ kind: 'drawn', seq, level: null, bitmap: null });
    return;
  }
  const canvas = new OffscreenCanvas(frame.pixelWidth, frame.pixelHeight);
  const ctx = canvas.getContext('2d');
  const plan = drawPlan(view, frame, dpr, imgW, imgH, from.bitmap.width, from.bitmap.height);
  if (ctx && plan) {
    ctx.imageSmoothingEnabled = !pixelated;
    ctx.imageSmoothingQuality = 'high';
    ctx.drawImage(from.bitmap, plan.sx, plan.sy, plan.sw, plan.sh, plan.dx, plan.dy, plan.dw, plan.dh);
  }
  const bitmap = canvas.transferToImageBitmap();
  scope.postMessage({ kind: 'drawn', seq, level: from.level, bitmap }, [bitmap]);
}

scope.onmessage = (event) => {
  const request = event.data;
  if (request.kind === 'decode') void decode(request.level, request.blob);
  else draw(request);
};
