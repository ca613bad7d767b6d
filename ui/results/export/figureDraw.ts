// Drawing of a figure's outlines, shared by the page and the figure workers:
// nothing here touches the document.

/** Halo under every outline, so it shows on light and dark pictures. */
export const FIGURE_HALO = 'rgba(0,0,0,.6)';

/** Line width and font size of a figure, from its longest side. */
export function figureMetrics(width: number, height: number): { lineWidth: number; fontSize: number } {
  const longest = Math.max(width, height);
  return { lineWidth: Math.max(1.5, Math.round(longest / 700)), fontSize: Math.max(10, Math.round(longest / 90)) };
}

/** One outlined shape: its box as fractions of the picture, and its colour. */
export interface FigureOutline {
  ellipse: boolean;
  x: number;
  y: number;
  w: number;
  h: number;
  color: string;
}

type OutlineContext = Pick<
  CanvasRenderingContext2D,
  'beginPath' | 'ellipse' | 'rect' | 'stroke' | 'strokeStyle' | 'lineWidth'
>;

/**
 * Strokes outlines `from` up to `to` on a picture of `width` × `height`:
 * each a dark halo, then its colour on top.
 */
export function drawOutlines(ctx: OutlineContext, outlines: readonly FigureOutline[], width: number, height: number, from = 0, to = outlines.length): void {
  const { lineWidth } = figureMetrics(width, height);
  for (let i = from; i < to; i++) {
    const shape = outlines[i];
    const x = shape.x * width;
    const y = shape.y * height;
    const w = shape.w * width;
    const h = shape.h * height;
    ctx.beginPath();
    if (shape.ellipse) ctx.ellipse(x + w / 2, y + h / 2, Math.abs(w / 2), Math.abs(h / 2), 0, 0, 2 * Math.PI);
    else ctx.rect(x, y, w, h);
    ctx.strokeStyle = FIGURE_HALO;
    ctx.lineWidth = lineWidth + 2;
    ctx.stroke();
    ctx.strokeStyle = shape.color;
    ctx.lineWidth = lineWidth;
    ctx.stroke();
  }
}
