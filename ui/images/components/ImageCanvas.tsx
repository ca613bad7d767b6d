// The one zoomable, pannable image surface: shows a stored image with the
// display filter, draws the host's marks on one canvas layer, and turns
// pointer gestures into the host's callbacks (select, move, resize, draw,
// count points, remove points). The canvas keeps only view state; the hosts
// own the marks.
//
// Zooming and panning move transforms: one on the image and one on the mark
// layer, which is redrawn once the view rests; no mark is a React element
// except the selected one, so thousands of marks stay smooth.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import type { Box, Shape } from '../../project/types';
import { Kbd } from '../../shell/components';
import {
  HANDLE_CURSORS,
  NARROW_CANVAS_PX,
  PIXELATED_ABOVE,
  ZOOM_IN_STEP,
  ZOOM_OUT_STEP,
  fitView,
  toImg,
  toScreen,
  wheelFactor,
  zoomAbout,
  type CanvasShape,
  type CanvasTool,
  type FitInsets,
  type Point,
  type ScreenRect,
  type Size,
  type View,
} from '../canvasView';
import { showsTag } from '../markLayer';
import { insideDialog, useCanvasKeys } from '../useCanvasKeys';
import { useCanvasGestures } from '../useCanvasGestures';
import { useIsNarrow } from '../useIsNarrow';
import { useMarkLayer } from '../useMarkLayer';
import { usePictureLayer } from '../usePictureLayer';
import { needsWholePicture } from '../pictureView';
import { CanvasControls } from './CanvasControls';
import { ScaleBar } from './ScaleBar';
import { SelectedMark, type SelectedMarkProps } from './SelectedMark';
import './ImageCanvas.css';

/** What the host's overlay layer receives to place itself over the image. */
export interface CanvasOverlayContext {
  toScreen: (box: Box) => ScreenRect;
  /** Client coordinates (as in pointer events) → box coordinates. */
  toImg: (clientX: number, clientY: number) => Point;
  scale: number;
  imgW: number;
  imgH: number;
}

export interface ImageCanvasProps {
  /** Object URL of the whole image; a spinner shows while neither it nor `preview` is there. */
  src?: string | null;
  /**
   * Object URL of the image's display version (a smaller picture of it),
   * shown first; the whole image is asked for with `onWantFull` only once
   * the view is zoomed in past the display version's resolution.
   */
  preview?: string | null;
  /** Object URL of a version the canvas's size, shown until `preview` is in. */
  screen?: string | null;
  onWantFull?: () => void;
  imgW: number;
  imgH: number;
  shapes?: readonly CanvasShape[];
  tool?: CanvasTool | (string & {});
  selectedId?: string | null;
  onSelect?: (id: string | null) => void;
  onCreate?: (box: Box, shape: Shape) => void;
  onCommit?: (id: string, box: Box) => void;
  onDrawStart?: () => void;
  /** A box awaiting the host's decision, drawn dashed. */
  pending?: Box | null;
  renderPending?: (rect: ScreenRect, container: Size) => ReactNode;
  /** Any change refits the view (hosts pass the image id). */
  fitKey?: unknown;
  showTags?: boolean;
  /** CSS filter value of the display settings. */
  imageFilter?: string;
  renderOverlay?: (ctx: CanvasOverlayContext) => ReactNode;
  /** µm per image pixel; the scale bar shows when set. */
  pixelSizeUm?: number | null;
  fullscreen?: boolean;
  onFullscreenChange?: (on: boolean) => void;
  fullscreenHud?: ReactNode;
  /** Edges taken by panels floating over the canvas: a fitted image stays clear of them. */
  fitInsets?: FitInsets;
  /** Diameter of point marks in image pixels. */
  pointSize?: number;
  /** Colour of the point tool's brush circle. */
  pointColor?: string;
  onPoint?: (box: Box) => void;
  onPointHit?: (id: string) => void;
  onPointRemove?: (id: string) => void;
  children?: ReactNode;
}

const NO_SHAPES: readonly CanvasShape[] = [];
/** How long after the picture has loaded it gets a compositing layer (ms). */
const LAYER_AFTER_LOAD_MS = 400;

export function ImageCanvas(props: ImageCanvasProps) {
  const {
    src,
    preview,
    screen,
    imgW,
    imgH,
    shapes = NO_SHAPES,
    tool = 'select',
    selectedId = null,
    pending = null,
    fitKey,
    showTags = true,
    imageFilter,
    pixelSizeUm,
    pointSize = 0,
    pointColor = '#fff',
  } = props;
  const insetTop = props.fitInsets?.top ?? 0;
  const insetRight = props.fitInsets?.right ?? 0;

  const containerRef = useRef<HTMLDivElement | null>(null);
  const stageRef = useRef<HTMLDivElement | null>(null);
  const canvasRef = useRef<HTMLCanvasElement | null>(null);
  const pictureRef = useRef<HTMLCanvasElement | null>(null);
  const [narrowRef, narrow] = useIsNarrow<HTMLDivElement>(NARROW_CANVAS_PX);
  const setContainer = useCallback(
    (el: HTMLDivElement | null) => {
      containerRef.current = el;
      const release = narrowRef(el);
      return () => {
        containerRef.current = null;
        release?.();
      };
    },
    [narrowRef],
  );

  const [size, setSize] = useState<Size>({ width: 0, height: 0 });
  const [view, setView] = useState<View | null>(null);
  const [marksHidden, setMarksHidden] = useState(false);
  const [fsOwn, setFsOwn] = useState(false);
  const [inDialog, setInDialog] = useState(false);
  // The picture shown once, in a frame of its own, before it gets a layer.
  const [layeredSrc, setLayeredSrc] = useState<string | null>(null);
  // Where the picture shows in an image element: the one it shows, once loaded, with its width.
  const [loadedImg, setLoadedImg] = useState<{ src: string; width: number } | null>(null);

  const fullscreen = props.fullscreen ?? fsOwn;
  const marksShown = !marksHidden;

  // ---- view fitting ----

  const measure = useCallback(() => {
    const el = containerRef.current;
    if (!el) return;
    const r = el.getBoundingClientRect();
    setSize((old) => (old.width === r.width && old.height === r.height ? old : { width: r.width, height: r.height }));
  }, []);

  // The container is measured by the observer's first report, which comes
  // after the page's own layout: measuring here would lay the page out
  // once more in the task that mounts the canvas, and fitting, the marks
  // and the picture would all join that task. So a canvas comes in two
  // frames: its frame and controls first, the fitted picture and marks in
  // the next.
  useLayoutEffect(() => {
    setInDialog(insideDialog(containerRef.current));
    const el = containerRef.current;
    if (!el || typeof ResizeObserver === 'undefined') {
      measure();
      return;
    }
    const observer = new ResizeObserver(() => measure());
    observer.observe(el);
    return () => observer.disconnect();
  }, [measure]);

  // The image identity the view was last fitted to.
  const fittedTo = useRef<{ key: unknown; w: number; h: number } | null>(null);
  const autoFit = view?.autoFit ?? true;
  useLayoutEffect(() => {
    const last = fittedTo.current;
    const changed = !last || last.key !== fitKey || last.w !== imgW || last.h !== imgH;
    if (!changed && !autoFit) return;
    const fitted = fitView(size, imgW, imgH, { top: insetTop, right: insetRight });
    if (!fitted) return;
    fittedTo.current = { key: fitKey, w: imgW, h: imgH };
    setView(fitted);
  }, [fitKey, imgW, imgH, size, autoFit, insetTop, insetRight]);

  const fit = useCallback(() => {
    const fitted = fitView(size, imgW, imgH, { top: insetTop, right: insetRight });
    if (fitted) setView(fitted);
  }, [size, imgW, imgH, insetTop, insetRight]);

  const zoomCentre = useCallback(
    (factor: number) => setView((v) => (v ? zoomAbout(v, factor, size.width / 2, size.height / 2) : v)),
    [size],
  );

  const { fullscreen: fullscreenProp, onFullscreenChange } = props;
  const setFullscreen = useCallback(
    (on: boolean) => {
      if (fullscreenProp === undefined) setFsOwn(on);
      onFullscreenChange?.(on);
    },
    [fullscreenProp, onFullscreenChange],
  );

  // Entering or leaving full screen refits the image to the new size.
  const fsSeen = useRef(fullscreen);
  useLayoutEffect(() => {
    if (fsSeen.current === fullscreen) return;
    fsSeen.current = fullscreen;
    setView((v) => (v ? { ...v, autoFit: true } : v));
    measure();
  }, [fullscreen, measure]);

  const spaceHeld = useCanvasKeys(containerRef, {
    fit,
    zoomIn: () => zoomCentre(ZOOM_IN_STEP),
    zoomOut: () => zoomCentre(ZOOM_OUT_STEP),
    toggleFullscreen: () => setFullscreen(!fullscreen),
    toggleMarks: () => {
      // Hiding the marks drops the selection: nothing hidden can be moved or deleted.
      if (marksShown && selectedId) props.onSelect?.(null);
      setMarksHidden(marksShown);
    },
    escape: () => {
      if (!fullscreen || pending || selectedId) return false;
      setFullscreen(false);
      return true;
    },
  });

  // ---- wheel zoom (a native listener: React's wheel listener is passive) ----

  useEffect(() => {
    const stage = stageRef.current;
    if (!stage) return;
    const onWheel = (e: WheelEvent) => {
      e.preventDefault();
      const r = stage.getBoundingClientRect();
      const factor = wheelFactor(e.deltaY, e.deltaMode, e.ctrlKey);
      const cx = e.clientX - r.left;
      const cy = e.clientY - r.top;
      setView((v) => (v ? zoomAbout(v, factor, cx, cy) : v));
    };
    stage.addEventListener('wheel', onWheel, { passive: false });
    return () => stage.removeEventListener('wheel', onWheel);
  }, []);

  // ---- the mark layer ----

  const selected = useMemo(
    () => (selectedId ? (shapes.find((s) => s.id === selectedId) ?? null) : null),
    [shapes, selectedId],
  );

  const { handlers, local, draft, live, pointer, hoverId, hoverHandle, panning } = useCanvasGestures({
    stageRef,
    view,
    setView,
    imgW,
    imgH,
    shapes,
    tool,
    pointSize,
    spaceHeld,
    marksShown,
    selected,
    callbacks: props,
  });

  useMarkLayer(canvasRef, {
    shapes,
    view,
    size,
    imgW,
    imgH,
    shown: marksShown,
    skipId: selected?.id ?? null,
    // The selected mark moves in its own element; the layer only redraws for another one.
    override: live && live.id !== selected?.id ? live : null,
    // Hovering only changes which tags show.
    hoverId: showTags && marksShown ? hoverId : null,
    showTags,
  });

  // ---- the picture ----

  const pixelated = view !== null && view.s > PIXELATED_ABOVE;
  const picture = usePictureLayer(pictureRef, {
    screen,
    preview,
    src,
    view,
    size,
    imgW,
    imgH,
    pixelated,
    onWantFull: props.onWantFull,
  });
  // In an image element: the whole picture once it is there, the display (or screen) version until then.
  const elementSrc = src || preview || screen || null;
  const { onWantFull } = props;
  useEffect(() => {
    // The screen version stands in for the display version, which is on its way.
    if (picture.active || src || !view || !loadedImg || loadedImg.src !== elementSrc || elementSrc === screen) return;
    if (needsWholePicture(view.s, window.devicePixelRatio || 1, imgW, loadedImg.width)) onWantFull?.();
  }, [picture.active, src, view, loadedImg, elementSrc, screen, imgW, onWantFull]);
  const shownLevel = picture.active ? picture.shown : loadedImg && loadedImg.src === elementSrc ? (src ? 'full' : preview ? 'preview' : 'screen') : null;

  // ---- rendering ----

  const cursor = panning
    ? 'grabbing'
    : spaceHeld || tool === 'view'
      ? 'grab'
      : tool === 'select'
        ? hoverHandle
          ? HANDLE_CURSORS[hoverHandle]
          : hoverId && marksShown
            ? 'pointer'
            : 'default'
        : tool === 'point' && pointSize * (view?.s ?? 0) > 2
          ? 'none'
          : 'crosshair';

  const screenOf = (box: Box) => (view ? toScreen(view, imgW, imgH, box) : null);
  const selectedRect = selected && marksShown ? screenOf(live?.id === selected.id ? live.box : selected) : null;
  // The selected mark's element stays once made, hidden when nothing is
  // selected: adding or removing an element here would lay out the page
  // beside whatever else the same frame changes (a deletion's list and
  // counts), and WebKit then lays out and paints the whole window.
  const lastMark = useRef<Omit<SelectedMarkProps, 'idle'> | null>(null);
  if (selected && selectedRect) {
    lastMark.current = { shape: selected, rect: selectedRect, showTag: showTags && showsTag(selectedRect.width, true, true), editable: tool === 'select' };
  }
  const shownMark = lastMark.current;
  const pendingRect = pending ? screenOf(pending) : null;
  const draftRect = draft ? screenOf(draft.box) : null;
  const brush = tool === 'point' && view && pointer && !spaceHeld ? pointSize * view.s : 0;

  const overlay =
    view && props.renderOverlay
      ? props.renderOverlay({
          toScreen: (box) => toScreen(view, imgW, imgH, box),
          toImg: (clientX, clientY) => {
            const p = local({ clientX, clientY });
            return toImg(view, imgW, imgH, p.x, p.y);
          },
          scale: view.s,
          imgW,
          imgH,
        })
      : null;

  const classes = ['image-canvas'];
  if (fullscreen) classes.push('is-fullscreen');

  return (
    <div
      className={classes.join(' ')}
      ref={setContainer}
      onContextMenu={(e) => e.preventDefault()}
      data-tool={tool}
      data-shown={shownLevel ?? undefined}
    >
      <div
        className="image-canvas-stage"
        ref={stageRef}
        style={{ cursor }}
        {...handlers}
      >
        {picture.active && elementSrc && (
          <canvas
            className="image-canvas-picture"
            ref={pictureRef}
            // Also while a zoom stretches the bitmap before it is drawn again.
            style={{ filter: imageFilter || undefined, imageRendering: pixelated ? 'pixelated' : 'auto' }}
          />
        )}
        {picture.active && view && (
          // The picture's own box on screen (the layer above reaches beyond it): nothing is painted here.
          <div
            className="image-canvas-frame"
            style={{ width: imgW, height: imgH, transform: `translate(${view.tx}px, ${view.ty}px) scale(${view.s})` }}
          />
        )}
        {picture.active && !picture.shown && (
          <div className="image-canvas-loading" role="status" aria-label="Cargando la imagen">
            <span className="spinner" />
          </div>
        )}
        {picture.active ? null : elementSrc ? (
          <img
            className="image-canvas-img"
            src={elementSrc}
            alt=""
            draggable={false}
            onLoad={(e) => {
              const shown = elementSrc;
              setLoadedImg({ src: shown, width: e.currentTarget.naturalWidth });
              setTimeout(() => setLayeredSrc(shown), LAYER_AFTER_LOAD_MS);
            }}
            style={{
              width: imgW,
              height: imgH,
              visibility: view ? undefined : 'hidden',
              transform: view ? `translate(${view.tx}px, ${view.ty}px) scale(${view.s})` : undefined,
              imageRendering: pixelated ? 'pixelated' : 'auto',
              // A compositing layer of its own, so a pan or zoom moves it
              // without painting it again. It comes a moment after the
              // picture first shows, so that opening does not also upload
              // the layer; and WebKit scales such a layer smoothly, so a
              // pixelated picture is painted instead.
              willChange: layeredSrc === elementSrc && !pixelated ? 'transform' : undefined,
              filter: imageFilter || undefined,
            }}
          />
        ) : picture.active ? null : (
          <div className="image-canvas-loading" role="status" aria-label="Cargando la imagen">
            <span className="spinner" />
          </div>
        )}
        <canvas className="image-canvas-marks" ref={canvasRef} />
        {overlay && <div className="image-canvas-overlay">{overlay}</div>}
        {shownMark && (
          <div className="image-canvas-selection">
            <SelectedMark {...shownMark} idle={!(selected && selectedRect)} />
          </div>
        )}
        {draftRect && draft && (
          <div className={`image-canvas-draft${draft.shape === 'ellipse' ? ' is-ellipse' : ''}`} style={rectStyle(draftRect)} />
        )}
        {pendingRect && <div className="image-canvas-draft image-canvas-pending" style={rectStyle(pendingRect)} />}
        {brush > 2 && pointer && (
          <div
            className="image-canvas-brush"
            style={{ left: pointer.x - brush / 2, top: pointer.y - brush / 2, width: brush, height: brush, borderColor: pointColor }}
          />
        )}
      </div>
      {marksHidden && (
        <div className="image-canvas-hidden-chip">
          Marcas ocultas · <Kbd>H</Kbd> las muestra
        </div>
      )}
      {view && pixelSizeUm != null && pixelSizeUm > 0 && <ScaleBar umPerScreenPx={pixelSizeUm / view.s} />}
      {fullscreen && props.fullscreenHud}
      <CanvasControls
        scale={view?.s ?? 1}
        narrow={narrow}
        inDialog={inDialog}
        fullscreen={fullscreen}
        onZoomOut={() => zoomCentre(ZOOM_OUT_STEP)}
        onZoomIn={() => zoomCentre(ZOOM_IN_STEP)}
        onFit={fit}
        onToggleFullscreen={() => setFullscreen(!fullscreen)}
      />
      {pendingRect && props.renderPending?.(pendingRect, size)}
      {props.children}
    </div>
  );
}

function rectStyle(r: ScreenRect) {
  return { left: r.left - 2, top: r.top - 2, width: r.width + 4, height: r.height + 4 };
}
