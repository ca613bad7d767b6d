// PNG figures: a stored image at its natural size with every shape outlined
// in its label's colour and a legend of the counts per label.

import { withStoredImage } from '../../images/imageCache';
import type { Label } from '../../project/types';
import { labelOf, type ExportImage, type ExportShape } from './exportShapes';

/** Outline colour of a shape whose label is not among the exported ones. */
export const FIGURE_NO_LABEL_COLOR = '#ffffff';
export const FIGURE_ENCODE_FAILED = 'No se pudo generar la imagen';
const HALO = 'rgba(0,0,0,.6)';
const LEGEND_FILL = 'rgba(0,0,0,.65)';
const FONT_FAMILY = '"IBM Plex Sans", sans-serif';

/** Line width and font size of a figure, from its longest side. */
export function figureMetrics(width: number, height: number): { lineWidth: number; fontSize: number } {
  const longest = Math.max(width, height);
  return { lineWidth: Math.max(1.5, Math.round(longest / 700)), fontSize: Math.max(10, Math.round(longest / 90)) };
}

export interface LegendEntry {
  color: string;
  text: string;
}

/** One entry per label of `labels` that has shapes, in list order: "<name>: <count>". */
export function legendEntries(shapes: readonly Pick<ExportShape, 'labelId'>[], labels: readonly Label[]): LegendEntry[] {
  const counts = new Map<string, number>();
  for (const shape of shapes) counts.set(shape.labelId, (counts.get(shape.labelId) ?? 0) + 1);
  const seen = new Set<string>();
  const entries: LegendEntry[] = [];
  for (const label of labels) {
    const count = counts.get(label.id);
    if (!count || seen.has(label.id)) continue;
    seen.add(label.id);
    entries.push({ color: label.color, text: `${label.name}: ${count}` });
  }
  return entries;
}

function outline(ctx: CanvasRenderingContext2D, shape: ExportShape, width: number, height: number): void {
  const x = shape.x * width;
  const y = shape.y * height;
  const w = shape.w * width;
  const h = shape.h * height;
  ctx.beginPath();
  if (shape.shape === 'ellipse') ctx.ellipse(x + w / 2, y + h / 2, Math.abs(w / 2), Math.abs(h / 2), 0, 0, 2 * Math.PI);
  else ctx.rect(x, y, w, h);
}

function drawLegend(ctx: CanvasRenderingContext2D, entries: readonly LegendEntry[], fontSize: number, font: string): void {
  const F = fontSize;
  const p = Math.round(0.6 * F);
  const t = Math.round(1.45 * F);
  ctx.font = font;
  const widest = Math.max(...entries.map((e) => ctx.measureText(e.text).width));
  ctx.fillStyle = LEGEND_FILL;
  ctx.fillRect(p, p, widest + 3 * p + F, t * entries.length + 2 * p);
  ctx.textBaseline = 'top';
  entries.forEach((entry, i) => {
    const y = 2 * p + i * t;
    ctx.fillStyle = entry.color;
    ctx.fillRect(2 * p, y + (t - F) / 2, 0.8 * F, 0.8 * F);
    ctx.fillStyle = '#ffffff';
    ctx.fillText(entry.text, 2 * p + 1.2 * F, y + (t - F) / 2 - 0.1 * F);
  });
}

function encodePng(canvas: HTMLCanvasElement): Promise<Blob | null> {
  return new Promise((resolve) => {
    try {
      canvas.toBlob((blob) => resolve(blob), 'image/png');
    } catch {
      resolve(null);
    }
  });
}

/** Waits for the next task, so input and painting run between two steps of a figure. */
export function nextTask(): Promise<void> {
  // A message, not a timer: chained timers are held back 4 ms each, and a
  // large figure takes a hundred steps.
  if (typeof MessageChannel === 'undefined') return new Promise((resolve) => setTimeout(resolve, 0));
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });
}

/** Work of one step of a figure before it gives the event loop a turn. */
const STEP_MS = 25;
/**
 * Pixels read back from the canvas in one step, and sent to the backend in
 * one call. Reading a band costs a few tens of milliseconds; a call's body is
 * copied by the page at once, so sends are a few megabytes each.
 */
export const READ_BAND_PIXELS = 2 ** 19;
export const SEND_BAND_PIXELS = 2 ** 20;

/**
 * Draws the figure on a new canvas in short steps; the caller frees the
 * canvas. A canvas that will be read back is kept in memory rather than on
 * the graphics card, where each read would wait for the card.
 */
async function drawFigure(
  projectId: string,
  image: ExportImage,
  labels: readonly Label[],
  pause: () => Promise<void>,
  readBack: boolean,
): Promise<HTMLCanvasElement> {
  // Held while the picture decodes, so an eviction cannot revoke its URL meanwhile.
  const element = await withStoredImage(projectId, image.id, (decoded) => decoded);
  const width = element.naturalWidth || image.width;
  const height = element.naturalHeight || image.height;
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  try {
    const ctx = canvas.getContext('2d', { willReadFrequently: readBack });
    if (!ctx) throw new Error(FIGURE_ENCODE_FAILED);
    // In bands: drawing a large picture at once is one long task.
    const drawRows = Math.max(1, Math.floor(READ_BAND_PIXELS / width));
    for (let y = 0; y < height; y += drawRows) {
      const rows = Math.min(drawRows, height - y);
      ctx.drawImage(element, 0, y, width, rows, 0, y, width, rows);
      await pause();
    }
    const { lineWidth, fontSize } = figureMetrics(width, height);
    let stepStart = performance.now();
    for (let i = 0; i < image.shapes.length; i++) {
      const shape = image.shapes[i];
      outline(ctx, shape, width, height);
      ctx.strokeStyle = HALO;
      ctx.lineWidth = lineWidth + 2;
      ctx.stroke();
      ctx.strokeStyle = labelOf(labels, shape.labelId)?.color ?? FIGURE_NO_LABEL_COLOR;
      ctx.lineWidth = lineWidth;
      ctx.stroke();
      if ((i & 63) === 63 && performance.now() - stepStart > STEP_MS) {
        await pause();
        stepStart = performance.now();
      }
    }
    const entries = legendEntries(image.shapes, labels);
    if (entries.length > 0) {
      const font = `600 ${fontSize}px ${FONT_FAMILY}`;
      // The interface font may not have been needed on screen yet.
      await document.fonts?.load(font).catch(() => undefined);
      drawLegend(ctx, entries, fontSize, font);
    }
    return canvas;
  } catch (err) {
    freeCanvas(canvas);
    throw err;
  }
}

// Large canvases hold their memory until collected; give it back now.
function freeCanvas(canvas: HTMLCanvasElement): void {
  canvas.width = 0;
  canvas.height = 0;
}

/** Where the rows of a figure go: whole rows of RGBA from row `top`, not premultiplied. */
export type FigureRowSink = (rows: Uint8Array, top: number, width: number, height: number) => Promise<void>;

/**
 * Composes the figure of one stored image and hands its pixels to `sink`
 * band by band, reading the next band while the last one travels. False if
 * `signal` called it off before the last band.
 */
export async function sendFigure(
  projectId: string,
  image: ExportImage,
  labels: readonly Label[],
  sink: FigureRowSink,
  signal?: AbortSignal,
  pause: () => Promise<void> = nextTask,
): Promise<boolean> {
  const canvas = await drawFigure(projectId, image, labels, pause, true);
  let sending: Promise<void> | null = null;
  const failure: { error?: unknown; failed: boolean } = { failed: false };
  try {
    const { width, height } = canvas;
    const ctx = canvas.getContext('2d', { willReadFrequently: true });
    if (!ctx) throw new Error(FIGURE_ENCODE_FAILED);
    const readRows = Math.max(1, Math.floor(READ_BAND_PIXELS / width));
    const sendRows = Math.max(readRows, Math.floor(SEND_BAND_PIXELS / width / readRows) * readRows);
    for (let top = 0; top < height; top += sendRows) {
      const rows = Math.min(sendRows, height - top);
      const band = new Uint8Array(rows * width * 4);
      for (let y = 0; y < rows; y += readRows) {
        await pause();
        if (signal?.aborted) return false;
        band.set(ctx.getImageData(0, top + y, width, Math.min(readRows, rows - y)).data, y * width * 4);
      }
      await sending;
      if (failure.failed) throw failure.error;
      sending = sink(band, top, width, height).catch((error: unknown) => {
        failure.failed = true;
        failure.error = error;
      });
    }
    await sending;
    if (failure.failed) throw failure.error;
    return true;
  } finally {
    // A band still travelling settles before the caller goes on.
    await sending;
    freeCanvas(canvas);
  }
}

/** The figure of one stored image as PNG bytes, encoded by the page (outside the desktop shell). */
export async function renderFigure(projectId: string, image: ExportImage, labels: readonly Label[]): Promise<Uint8Array> {
  const canvas = await drawFigure(projectId, image, labels, nextTask, false);
  try {
    const blob = await encodePng(canvas);
    if (!blob) throw new Error(FIGURE_ENCODE_FAILED);
    return new Uint8Array(await blob.arrayBuffer());
  } finally {
    freeCanvas(canvas);
  }
}
