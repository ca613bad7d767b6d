// Keeps the image canvas's mark layer drawn. Drawing thousands of outlines
// takes longer than a frame on a software-rendered canvas, so a pan or zoom
// does not redraw: it moves the layer's bitmap with a CSS transform from the
// view it was drawn for to the current one, and the layer is redrawn sharp
// once the view has rested (or at once when a zoom has stretched the bitmap
// by more than 1.6 times). The bitmap reaches a quarter of the container
// beyond each edge so that a pan shows marks coming in. Changes of the marks,
// the selection, the hovered mark or the container redraw at once; a layer
// that showed no marks (on opening) fills over the next frames, each part
// drawn in a task of its own after a frame is painted (the first after the
// frame that shows the empty layer), taking as many parts as fit in a share
// of the frame: the drawing and the frame's own layout and paint are then
// separate short tasks, not one long one.
import { useEffect, useLayoutEffect, useRef, type RefObject } from 'react';
import type { Box } from '../project/types';
import { afterNextPaint } from '../shell/components';
import type { CanvasShape, Size, View } from './canvasView';
import { drawMarks, drawMarksChanges, drawMarksPart, forgetTagWidths, type MarkLayerInput } from './markLayer';

/** How long the view must rest before the layer is redrawn (ms). */
export const LAYER_IDLE_MS = 120;
/** The most a zoom stretches the bitmap before it is redrawn at once. */
export const MAX_STRETCH = 1.6;
/** Marks drawn at a time while a layer that showed none fills. */
export const DRAW_PART = 500;
/**
 * How long one frame goes on filling such a layer (ms): the parts that fit
 * are drawn in one go, so a fast machine shows thousands of marks in a frame
 * or two, and a slow one still never holds the page long.
 */
export const FILL_FRAME_MS = 30;
/**
 * A canvas kept in memory rather than on the GPU: with WebKitGTK's software
 * GL, stroking thousands of small outlines on a GPU canvas costs several
 * times more than drawing them in memory and handing over the bitmap.
 */
const LAYER_CONTEXT: CanvasRenderingContext2DSettings = { willReadFrequently: true };
/** How far the bitmap reaches beyond the container, as a share of its size. */
export const LAYER_MARGIN = 0.25;

export interface MarkLayerState {
  shapes: readonly CanvasShape[];
  view: View | null;
  size: Size;
  imgW: number;
  imgH: number;
  shown: boolean;
  skipId: string | null;
  override: { id: string; box: Box } | null;
  hoverId: string | null;
  showTags: boolean;
}

/** The CSS transform (about the container's corner) that carries a bitmap drawn for `from` to the view `to`. */
export function layerTransform(from: View, to: View): string {
  const k = to.s / from.s;
  return `translate(${to.tx - from.tx * k}px, ${to.ty - from.ty * k}px) scale(${k})`;
}

/**
 * Tells on the layer's element how many marks its bitmap shows once it is
 * whole (`data-drawn`), and takes that away while it shows none or is still
 * filling: what tests and benchmarks wait for.
 */
function showsMarks(canvas: HTMLCanvasElement, count: number | null): void {
  if (count === null) delete canvas.dataset.drawn;
  else if (canvas.dataset.drawn !== String(count)) canvas.dataset.drawn = String(count);
}

export function useMarkLayer(canvasRef: RefObject<HTMLCanvasElement | null>, state: MarkLayerState): void {
  const latest = useRef(state);
  latest.current = state;
  // The view the bitmap was last drawn for.
  const drawnFor = useRef<View | null>(null);
  // What the bitmap shows, when it shows marks: a change of a few marks redraws only around them.
  const drawn = useRef<MarkLayerInput | null>(null);
  // A whole-layer draw going on over several frames.
  const job = useRef<{ input: MarkLayerInput; next: number; cancel: () => void; stale: boolean } | null>(null);

  const redraw = useRef(() => {
    const canvas = canvasRef.current;
    if (!canvas) return;
    const { shapes, view, size, imgW, imgH, shown, skipId, override, hoverId, showTags } = latest.current;
    const mx = Math.round(size.width * LAYER_MARGIN);
    const my = Math.round(size.height * LAYER_MARGIN);
    const width = size.width + 2 * mx;
    const height = size.height + 2 * my;
    const dpr = window.devicePixelRatio || 1;
    const pw = Math.max(0, Math.round(width * dpr));
    const ph = Math.max(0, Math.round(height * dpr));
    const going = job.current;
    if (going) {
      // Same layer: the draw goes on and the change follows once it is done.
      if (view && shown && canvas.width === pw && canvas.height === ph) {
        going.stale = true;
        return;
      }
      going.cancel();
      job.current = null;
    }
    if (!view || !shown) {
      // Nothing to show: the bitmap is emptied, and not made before there is a view.
      drawnFor.current = view;
      drawn.current = null;
      showsMarks(canvas, null);
      if (canvas.width > 0 && canvas.height > 0) canvas.getContext('2d', LAYER_CONTEXT)?.clearRect(0, 0, canvas.width, canvas.height);
      return;
    }
    let resized = false;
    if (canvas.width !== pw) {
      canvas.width = pw;
      resized = true;
    }
    if (canvas.height !== ph) {
      canvas.height = ph;
      resized = true;
    }
    // The transform's origin is the container's corner, where the view's translation counts from.
    Object.assign(canvas.style, {
      left: `${-mx}px`,
      top: `${-my}px`,
      width: `${width}px`,
      height: `${height}px`,
      transformOrigin: `${mx}px ${my}px`,
      transform: '',
    });
    drawnFor.current = view;
    const ctx = canvas.getContext('2d', LAYER_CONTEXT);
    if (!ctx) return;
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    const layerView = { ...view, tx: view.tx + mx, ty: view.ty + my };
    const input: MarkLayerInput = { shapes, view: layerView, imgW, imgH, width, height, skipId, override, hoverId, showTags };
    const prev = drawn.current;
    drawn.current = input;
    if (!resized && prev && drawMarksChanges(ctx, prev, input) !== null) {
      showsMarks(canvas, shapes.length);
      return;
    }
    if (prev || shapes.length <= DRAW_PART) {
      drawMarks(ctx, input);
      showsMarks(canvas, shapes.length);
      return;
    }
    // A layer that showed no marks (on opening) fills over the next few
    // frames, so that no task is long with thousands of marks.
    drawn.current = null;
    showsMarks(canvas, null);
    const filling = { input, next: 0, cancel: () => {}, stale: false };
    const step = () => {
      const c = canvas.getContext('2d', LAYER_CONTEXT);
      if (job.current !== filling || !c) return;
      c.setTransform(dpr, 0, 0, dpr, 0, 0);
      const started = performance.now();
      do {
        drawMarksPart(c, input, filling.next, filling.next + DRAW_PART);
        filling.next += DRAW_PART;
      } while (filling.next < input.shapes.length && performance.now() - started < FILL_FRAME_MS);
      if (filling.next < input.shapes.length) {
        filling.cancel = afterNextPaint(step);
        return;
      }
      job.current = null;
      drawn.current = input;
      showsMarks(canvas, input.shapes.length);
      if (filling.stale) redraw();
    };
    filling.cancel = afterNextPaint(step);
    job.current = filling;
  }).current;

  // A draw going on stops with the canvas.
  useEffect(
    () => () => {
      job.current?.cancel();
      job.current = null;
    },
    [],
  );

  const { shapes, view, size, imgW, imgH, shown, skipId, override, hoverId, showTags } = state;

  useLayoutEffect(redraw, [redraw, shapes, size, imgW, imgH, shown, skipId, override, hoverId, showTags]);

  // Tags measured before the interface font arrived are measured again.
  useEffect(() => {
    let mounted = true;
    void document.fonts?.ready.then(() => {
      if (!mounted) return;
      forgetTagWidths();
      redraw();
    });
    return () => {
      mounted = false;
    };
  }, [redraw]);

  // A view change moves the bitmap now and redraws it once the view rests.
  useLayoutEffect(() => {
    const from = drawnFor.current;
    const canvas = canvasRef.current;
    if (!view || !from || !canvas) {
      redraw();
      return;
    }
    if (from === view) return;
    // Beyond this stretch the outlines would look too thick or thin: redraw now.
    const k = view.s / from.s;
    if (k > MAX_STRETCH || k < 1 / MAX_STRETCH) redraw();
    else canvas.style.transform = layerTransform(from, view);
  }, [canvasRef, redraw, view]);

  useEffect(() => {
    if (!view || drawnFor.current === view) return;
    const timer = setTimeout(redraw, LAYER_IDLE_MS);
    return () => clearTimeout(timer);
  }, [redraw, view]);
}
