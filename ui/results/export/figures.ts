// PNG figures: a stored image at its natural size with every shape outlined
// in its label's colour and a legend of the counts per label. In the desktop
// shell a figure worker draws and encodes each figure from what
// `prepareFigure` gathers; elsewhere the page draws it and encodes it with
// the canvas.

import { readStoredImage, withStoredImage } from '../../images/imageCache';
import type { Label } from '../../project/types';
import { labelOf, type ExportImage, type ExportShape } from './exportShapes';
import { drawOutlines, figureMetrics, type FigureOutline } from './figureDraw';
import type { FigureWork } from './figurePool';

export { figureMetrics } from './figureDraw';

/** Outline colour of a shape whose label is not among the exported ones. */
export const FIGURE_NO_LABEL_COLOR = '#ffffff';
export const FIGURE_ENCODE_FAILED = 'No se pudo generar la imagen';
const LEGEND_FILL = 'rgba(0,0,0,.65)';
const FONT_FAMILY = '"IBM Plex Sans", sans-serif';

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

/** The outlines of a figure's shapes, each in its label's colour. */
export function figureOutlines(image: Pick<ExportImage, 'shapes'>, labels: readonly Label[]): FigureOutline[] {
  return image.shapes.map((shape) => ({
    ellipse: shape.shape === 'ellipse',
    x: shape.x,
    y: shape.y,
    w: shape.w,
    h: shape.h,
    color: labelOf(labels, shape.labelId)?.color ?? FIGURE_NO_LABEL_COLOR,
  }));
}

interface LegendBox {
  pad: number;
  width: number;
  height: number;
}

function legendBox(ctx: CanvasRenderingContext2D, entries: readonly LegendEntry[], fontSize: number, font: string): LegendBox {
  const F = fontSize;
  const p = Math.round(0.6 * F);
  const t = Math.round(1.45 * F);
  ctx.font = font;
  const widest = Math.max(...entries.map((e) => ctx.measureText(e.text).width));
  return { pad: p, width: widest + 3 * p + F, height: t * entries.length + 2 * p };
}

function drawLegend(ctx: CanvasRenderingContext2D, entries: readonly LegendEntry[], fontSize: number, font: string): void {
  const F = fontSize;
  const p = Math.round(0.6 * F);
  const t = Math.round(1.45 * F);
  const box = legendBox(ctx, entries, fontSize, font);
  ctx.font = font;
  ctx.fillStyle = LEGEND_FILL;
  ctx.fillRect(p, p, box.width, box.height);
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
/** Pixels of the picture drawn in one step. */
const DRAW_BAND_PIXELS = 2 ** 19;

/** Draws the figure on a new canvas in short steps; the caller frees the canvas. */
async function drawFigure(projectId: string, image: ExportImage, labels: readonly Label[], pause: () => Promise<void>): Promise<HTMLCanvasElement> {
  // Held while the picture decodes, so an eviction cannot revoke its URL meanwhile.
  const element = await withStoredImage(projectId, image.id, (decoded) => decoded);
  const width = element.naturalWidth || image.width;
  const height = element.naturalHeight || image.height;
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  try {
    const ctx = canvas.getContext('2d');
    if (!ctx) throw new Error(FIGURE_ENCODE_FAILED);
    // In bands: drawing a large picture at once is one long task.
    const drawRows = Math.max(1, Math.floor(DRAW_BAND_PIXELS / width));
    for (let y = 0; y < height; y += drawRows) {
      const rows = Math.min(drawRows, height - y);
      ctx.drawImage(element, 0, y, width, rows, 0, y, width, rows);
      await pause();
    }
    const { fontSize } = figureMetrics(width, height);
    const outlines = figureOutlines(image, labels);
    let stepStart = performance.now();
    for (let i = 0; i < outlines.length; i += 64) {
      drawOutlines(ctx, outlines, width, height, i, Math.min(outlines.length, i + 64));
      if (performance.now() - stepStart > STEP_MS) {
        await pause();
        stepStart = performance.now();
      }
    }
    const entries = legendEntries(image.shapes, labels);
    if (entries.length > 0) {
      const font = legendFont(fontSize);
      await loadFont(font);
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

function legendFont(fontSize: number): string {
  return `600 ${fontSize}px ${FONT_FAMILY}`;
}

// The interface font may not have been needed on screen yet.
async function loadFont(font: string): Promise<void> {
  await document.fonts?.load(font).catch(() => undefined);
}

/**
 * The legend of a figure of `width` × `height` drawn by the page, in its own
 * font, on a canvas that covers just the legend's corner; null when no
 * shape has a listed label.
 */
export async function figureLegend(image: Pick<ExportImage, 'shapes'>, labels: readonly Label[], width: number, height: number): Promise<ImageBitmap | null> {
  const entries = legendEntries(image.shapes, labels);
  if (entries.length === 0) return null;
  const { fontSize } = figureMetrics(width, height);
  const font = legendFont(fontSize);
  await loadFont(font);
  const canvas = document.createElement('canvas');
  // Kept in memory: a canvas on the graphics card makes the page wait for
  // the card when the bitmap is taken.
  const measure = canvas.getContext('2d', { willReadFrequently: true });
  if (!measure) throw new Error(FIGURE_ENCODE_FAILED);
  const box = legendBox(measure, entries, fontSize, font);
  // A margin as wide as the inner spacing takes in glyphs that reach past the box.
  canvas.width = Math.max(1, Math.min(width, Math.ceil(box.width + 3 * box.pad)));
  canvas.height = Math.max(1, Math.min(height, Math.ceil(box.height + 3 * box.pad)));
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  if (!ctx) throw new Error(FIGURE_ENCODE_FAILED);
  drawLegend(ctx, entries, fontSize, font);
  try {
    return await createImageBitmap(canvas);
  } finally {
    freeCanvas(canvas);
  }
}

/**
 * What a figure worker needs to draw the figure of one stored image: the
 * stored file (decoded by the worker), the outlines and the legend.
 */
export async function prepareFigure(projectId: string, image: ExportImage, labels: readonly Label[]): Promise<FigureWork> {
  const picture = await readStoredImage(projectId, image.id);
  const legend = await figureLegend(image, labels, image.width, image.height);
  return { picture, outlines: figureOutlines(image, labels), legend };
}

/** The figure of one stored image as PNG bytes, encoded by the page (outside the desktop shell). */
export async function renderFigure(projectId: string, image: ExportImage, labels: readonly Label[]): Promise<Uint8Array> {
  const canvas = await drawFigure(projectId, image, labels, nextTask);
  try {
    const blob = await encodePng(canvas);
    if (!blob) throw new Error(FIGURE_ENCODE_FAILED);
    return new Uint8Array(await blob.arrayBuffer());
  } finally {
    freeCanvas(canvas);
  }
}
