// A figure worker: draws one figure at a time from its picture, outlines and
// legend, and encodes it as PNG, away from the page's main thread.

import { drawOutlines, type FigureOutline } from './figureDraw';

/** What the page asks of a worker. */
export interface FigureRequest {
  job: number;
  /** The stored picture's file, decoded here. */
  picture: Blob;
  outlines: FigureOutline[];
  /** The legend as the page drew it, placed at the top left; null without one. */
  legend: ImageBitmap | null;
}

/** What a worker answers: the PNG's bytes, or why it could not. */
export type FigureReply = { job: number; png: ArrayBuffer } | { job: number; error: string };

interface WorkerScope {
  onmessage: ((event: MessageEvent<FigureRequest>) => void) | null;
  postMessage(message: FigureReply, transfer?: Transferable[]): void;
}

const scope = self as unknown as WorkerScope;

async function encode({ picture, outlines, legend }: FigureRequest): Promise<ArrayBuffer> {
  const bitmap = await createImageBitmap(picture);
  try {
    const { width, height } = bitmap;
    const canvas = new OffscreenCanvas(width, height);
    const ctx = canvas.getContext('2d');
    if (!ctx) throw new Error('sin lienzo');
    ctx.drawImage(bitmap, 0, 0);
    drawOutlines(ctx, outlines, width, height);
    if (legend) ctx.drawImage(legend, 0, 0);
    const blob = await canvas.convertToBlob({ type: 'image/png' });
    return await blob.arrayBuffer();
  } finally {
    bitmap.close();
    legend?.close();
  }
}

scope.onmessage = (event) => {
  const request = event.data;
  encode(request).then(
    (png) => scope.postMessage({ job: request.job, png }, [png]),
    (err: unknown) => scope.postMessage({ job: request.job, error: err instanceof Error ? err.message : String(err) }),
  );
};
