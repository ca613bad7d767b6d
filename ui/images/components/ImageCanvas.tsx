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
  HOVER_LIMIT,
  MIN_NEW_MARK_PX,
  MOVE_THRESHOLD_PX,
  NARROW_CANVAS_PX,
  PIXELATED_ABOVE,
  ZOOM_IN_STEP,
  ZOOM_OUT_STEP,
  drawBox,
  fitView,
  handleAt,
  insideImage,
  moveBox,
  nearestMarkAt,
  pointBox,
  pointHits,
  resizeBox,
  sameBox,
  showsHandles,
  toImg,
  toScreen,
  wheelFactor,
  zoomAbout,
  type CanvasShape,
  type CanvasTool,
  type Handle,
  type Point,
  type ScreenRect,
  type Size,
  type View,
} from '../canvasView';
import { showsTag } from '../markLayer';
import { insideDialog, useCanvasKeys } from '../useCanvasKeys';
import { useIsNarrow } from '../useIsNarrow';
import { useMarkLayer } from '../useMarkLayer';
import { CanvasControls } from './CanvasControls';
import { ScaleBar } from './ScaleBar';
import { SelectedMark } from './SelectedMark';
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
  /** Object URL of the image; a spinner shows while it is absent. */
  src?: string | null;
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
  /** Diameter of point marks in image pixels. */
  pointSize?: number;
  /** Colour of the point tool's brush circle. */
  pointColor?: string;
  onPoint?: (box: Box) => void;
  onPointHit?: (id: string) => void;
  onPointRemove?: (id: string) => void;
  children?: ReactNode;
}

type Gesture =
  | { kind: 'pan'; startX: number; startY: number; tx: number; ty: number }
  | { kind: 'draw'; origin: Point; shape: Shape; box: Box }
  | { kind: 'move'; id: string; startX: number; startY: number; start: Box; box: Box; moved: boolean }
  | { kind: 'resize'; id: string; handle: Handle; start: Box; box: Box };

const NO_SHAPES: readonly CanvasShape[] = [];

export function ImageCanvas(props: ImageCanvasProps) {
  const {
    src,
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

  const containerRef = useRef<HTMLDivElement | null>(null);
  const stageRef = useRef<HTMLDivElement | null>(null);
  const canvasRef = useRef<HTMLCanvasElement | null>(null);
  const gesture = useRef<Gesture | null>(null);
  const [narrowRef, narrow] = useIsNarrow<HTMLDivElement>(NARROW_CANVAS_PX);
  const setContainer = useCallback(
    (el: HTMLDivElement | null) => {
      containerRef.current = el;
      narrowRef(el);
    },
    [narrowRef],
  );

  const [size, setSize] = useState<Size>({ width: 0, height: 0 });
  const [view, setView] = useState<View | null>(null);
  const [hoverId, setHoverId] = useState<string | null>(null);
  const [hoverHandle, setHoverHandle] = useState<Handle | null>(null);
  const [marksHidden, setMarksHidden] = useState(false);
  const [fsOwn, setFsOwn] = useState(false);
  const [inDialog, setInDialog] = useState(false);
  const [panning, setPanning] = useState(false);
  const [draft, setDraft] = useState<{ box: Box; shape: Shape } | null>(null);
  const [live, setLive] = useState<{ id: string; box: Box } | null>(null);
  const [pointer, setPointer] = useState<Point | null>(null);

  const fullscreen = props.fullscreen ?? fsOwn;
  const marksShown = !marksHidden;

  // ---- view fitting ----

  const measure = useCallback(() => {
    const el = containerRef.current;
    if (!el) return;
    const r = el.getBoundingClientRect();
    setSize((old) => (old.width === r.width && old.height === r.height ? old : { width: r.width, height: r.height }));
  }, []);

  useLayoutEffect(() => {
    measure();
    setInDialog(insideDialog(containerRef.current));
    const el = containerRef.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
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
    const fitted = fitView(size, imgW, imgH);
    if (!fitted) return;
    fittedTo.current = { key: fitKey, w: imgW, h: imgH };
    setView(fitted);
  }, [fitKey, imgW, imgH, size, autoFit]);

  const fit = useCallback(() => {
    const fitted = fitView(size, imgW, imgH);
    if (fitted) setView(fitted);
  }, [size, imgW, imgH]);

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
    toggleMarks: () => setMarksHidden((h) => !h),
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
    hoverId: showTags ? hoverId : null,
    showTags,
  });

  // ---- pointer gestures ----

  const local = (e: { clientX: number; clientY: number }): Point => {
    const r = stageRef.current?.getBoundingClientRect();
    return { x: e.clientX - (r?.left ?? 0), y: e.clientY - (r?.top ?? 0) };
  };

  const hitMark = (p: Point): CanvasShape | null => nearestMarkAt(shapes, p, imgW, imgH);

  const startPan = (e: React.PointerEvent, v: View) => {
    gesture.current = { kind: 'pan', startX: e.clientX, startY: e.clientY, tx: v.tx, ty: v.ty };
    setPanning(true);
  };

  const onPointerDown = (e: React.PointerEvent<HTMLDivElement>) => {
    if (!view || gesture.current) return;
    const p = local(e);
    const ip = toImg(view, imgW, imgH, p.x, p.y);
    const pointTool = tool === 'point';
    const target = e.currentTarget;
    const capture = () => {
      // A pointer that is already gone cannot be captured; the gesture still works.
      try {
        target.setPointerCapture?.(e.pointerId);
      } catch {
        /* nothing to capture */
      }
    };

    if (pointTool && !spaceHeld && (e.button === 2 || (e.button === 0 && e.altKey))) {
      const hit = hitMark(ip);
      if (hit) props.onPointRemove?.(hit.id);
      return;
    }
    if (e.button === 2) return;
    if (e.button === 1 || spaceHeld || tool === 'view') {
      e.preventDefault();
      capture();
      startPan(e, view);
      return;
    }
    if (e.button !== 0) return;
    capture();

    if (pointTool) {
      if (!insideImage(ip) || pointSize <= 0) {
        startPan(e, view);
        return;
      }
      const hit = hitMark(ip);
      if (hit && pointHits(hit, ip, imgW, imgH)) props.onPointHit?.(hit.id);
      else props.onPoint?.(pointBox(ip, pointSize, imgW, imgH));
      return;
    }

    if (tool === 'select') {
      if (selected && marksShown) {
        const rect = toScreen(view, imgW, imgH, selected);
        const handle = showsHandles(rect) ? handleAt(rect, p.x, p.y) : null;
        if (handle) {
          gesture.current = { kind: 'resize', id: selected.id, handle, start: boxOf(selected), box: boxOf(selected) };
          return;
        }
      }
      const hit = hitMark(ip);
      if (hit) {
        props.onSelect?.(hit.id);
        const start = boxOf(hit);
        gesture.current = { kind: 'move', id: hit.id, startX: e.clientX, startY: e.clientY, start, box: start, moved: false };
        return;
      }
      props.onSelect?.(null);
      startPan(e, view);
      return;
    }

    // The drawing tools.
    if (!insideImage(ip)) {
      startPan(e, view);
      return;
    }
    props.onDrawStart?.();
    const shape: Shape = tool === 'ellipse' ? 'ellipse' : 'rect';
    const box = { x: ip.x, y: ip.y, w: 0, h: 0 };
    gesture.current = { kind: 'draw', origin: ip, shape, box };
    setDraft({ box, shape });
  };

  const onPointerMove = (e: React.PointerEvent<HTMLDivElement>) => {
    if (!view) return;
    const g = gesture.current;
    const p = local(e);
    if (!g) {
      if (tool === 'point') setPointer(p);
      const ip = toImg(view, imgW, imgH, p.x, p.y);
      if (marksShown && shapes.length > 0 && shapes.length < HOVER_LIMIT) {
        setHoverId(nearestMarkAt(shapes, ip, imgW, imgH)?.id ?? null);
      }
      if (tool === 'select' && selected && marksShown) {
        const rect = toScreen(view, imgW, imgH, live?.id === selected.id ? live.box : selected);
        setHoverHandle(showsHandles(rect) ? handleAt(rect, p.x, p.y) : null);
      } else if (hoverHandle) {
        setHoverHandle(null);
      }
      return;
    }
    switch (g.kind) {
      case 'pan':
        setView({ s: view.s, tx: g.tx + e.clientX - g.startX, ty: g.ty + e.clientY - g.startY, autoFit: false });
        break;
      case 'draw': {
        g.box = drawBox(g.origin, toImg(view, imgW, imgH, p.x, p.y), e.shiftKey, imgW, imgH);
        setDraft({ box: g.box, shape: g.shape });
        break;
      }
      case 'move': {
        const dx = e.clientX - g.startX;
        const dy = e.clientY - g.startY;
        if (!g.moved && Math.hypot(dx, dy) < MOVE_THRESHOLD_PX) return;
        g.moved = true;
        g.box = moveBox(g.start, dx / (view.s * imgW), dy / (view.s * imgH));
        setLive({ id: g.id, box: g.box });
        break;
      }
      case 'resize':
        g.box = resizeBox(g.start, g.handle, toImg(view, imgW, imgH, p.x, p.y));
        setLive({ id: g.id, box: g.box });
        break;
    }
  };

  const endGesture = () => {
    const g = gesture.current;
    gesture.current = null;
    setPanning(false);
    setDraft(null);
    setLive(null);
    if (!g || !view) return;
    if (g.kind === 'draw') {
      const r = toScreen(view, imgW, imgH, g.box);
      if (r.width >= MIN_NEW_MARK_PX && r.height >= MIN_NEW_MARK_PX) {
        props.onCreate?.(g.box, g.shape);
      } else {
        const hit = hitMark(g.origin);
        if (hit) props.onSelect?.(hit.id);
      }
    } else if (g.kind === 'move') {
      if (g.moved && !sameBox(g.box, g.start)) props.onCommit?.(g.id, g.box);
    } else if (g.kind === 'resize') {
      if (!sameBox(g.box, g.start)) props.onCommit?.(g.id, g.box);
    }
  };

  const onPointerLeave = () => {
    if (!gesture.current) {
      setPointer(null);
      setHoverId(null);
    }
  };

  // ---- rendering ----

  const cursor = panning
    ? 'grabbing'
    : spaceHeld || tool === 'view'
      ? 'grab'
      : tool === 'select'
        ? hoverHandle
          ? HANDLE_CURSORS[hoverHandle]
          : hoverId
            ? 'pointer'
            : 'default'
        : tool === 'point' && pointSize * (view?.s ?? 0) > 2
          ? 'none'
          : 'crosshair';

  const screenOf = (box: Box) => (view ? toScreen(view, imgW, imgH, box) : null);
  const selectedRect = selected && marksShown ? screenOf(live?.id === selected.id ? live.box : selected) : null;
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
    <div className={classes.join(' ')} ref={setContainer} onContextMenu={(e) => e.preventDefault()} data-tool={tool}>
      <div
        className="image-canvas-stage"
        ref={stageRef}
        style={{ cursor }}
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={endGesture}
        onPointerCancel={endGesture}
        onPointerLeave={onPointerLeave}
      >
        {src ? (
          <img
            className="image-canvas-img"
            src={src}
            alt=""
            draggable={false}
            style={{
              width: imgW,
              height: imgH,
              visibility: view ? undefined : 'hidden',
              transform: view ? `translate(${view.tx}px, ${view.ty}px) scale(${view.s})` : undefined,
              imageRendering: view && view.s > PIXELATED_ABOVE ? 'pixelated' : 'auto',
              filter: imageFilter || undefined,
            }}
          />
        ) : (
          <div className="image-canvas-loading" role="status" aria-label="Cargando la imagen">
            <span className="spinner" />
          </div>
        )}
        <canvas className="image-canvas-marks" ref={canvasRef} />
        {overlay && <div className="image-canvas-overlay">{overlay}</div>}
        {selected && selectedRect && (
          <SelectedMark
            shape={selected}
            rect={selectedRect}
            showTag={showTags && showsTag(selectedRect.width, true, true)}
            editable={tool === 'select'}
          />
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

function boxOf(b: Box): Box {
  return { x: b.x, y: b.y, w: b.w, h: b.h };
}

function rectStyle(r: ScreenRect) {
  return { left: r.left - 2, top: r.top - 2, width: r.width + 4, height: r.height + 4 };
}
