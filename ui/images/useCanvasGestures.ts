// The image canvas's pointer gestures: pan, draw, move and resize a mark,
// and the point tool's add, hit and remove, with hover and the pointer's
// position for the brush circle. Box edits come from the view maths; the
// host decides through its callbacks what each gesture changes.
import { useRef, useState, type Dispatch, type RefObject, type SetStateAction } from 'react';
import type { Box, Shape } from '../project/types';
import {
  HOVER_LIMIT,
  MIN_NEW_MARK_PX,
  MOVE_THRESHOLD_PX,
  drawBox,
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
  type CanvasShape,
  type Handle,
  type Point,
  type View,
} from './canvasView';

export interface GestureCallbacks {
  onSelect?: (id: string | null) => void;
  onCreate?: (box: Box, shape: Shape) => void;
  onCommit?: (id: string, box: Box) => void;
  onDrawStart?: () => void;
  onPoint?: (box: Box) => void;
  onPointHit?: (id: string) => void;
  onPointRemove?: (id: string) => void;
}

export interface GestureInput {
  stageRef: RefObject<HTMLDivElement | null>;
  view: View | null;
  setView: Dispatch<SetStateAction<View | null>>;
  imgW: number;
  imgH: number;
  shapes: readonly CanvasShape[];
  tool: string;
  pointSize: number;
  spaceHeld: boolean;
  marksShown: boolean;
  selected: CanvasShape | null;
  callbacks: GestureCallbacks;
}

type Gesture =
  | { kind: 'pan'; startX: number; startY: number; tx: number; ty: number }
  | { kind: 'draw'; origin: Point; shape: Shape; box: Box }
  | { kind: 'move'; id: string; startX: number; startY: number; start: Box; box: Box; moved: boolean }
  | { kind: 'resize'; id: string; handle: Handle; start: Box; box: Box };

export function useCanvasGestures(input: GestureInput) {
  const { stageRef, view, setView, imgW, imgH, shapes, tool, pointSize, spaceHeld, marksShown, selected, callbacks } = input;
  const gesture = useRef<Gesture | null>(null);
  const [hoverId, setHoverId] = useState<string | null>(null);
  const [hoverHandle, setHoverHandle] = useState<Handle | null>(null);
  const [panning, setPanning] = useState(false);
  const [draft, setDraft] = useState<{ box: Box; shape: Shape } | null>(null);
  const [live, setLive] = useState<{ id: string; box: Box } | null>(null);
  const [pointer, setPointer] = useState<Point | null>(null);

  const local = (e: { clientX: number; clientY: number }): Point => {
    const r = stageRef.current?.getBoundingClientRect();
    return { x: e.clientX - (r?.left ?? 0), y: e.clientY - (r?.top ?? 0) };
  };

  // Hidden marks cannot be picked: a press over one pans, draws or counts as if it were not there.
  const hitMark = (p: Point): CanvasShape | null => (marksShown ? nearestMarkAt(shapes, p, imgW, imgH) : null);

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
      if (hit) callbacks.onPointRemove?.(hit.id);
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
      if (hit && pointHits(hit, ip, imgW, imgH)) callbacks.onPointHit?.(hit.id);
      else callbacks.onPoint?.(pointBox(ip, pointSize, imgW, imgH));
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
        callbacks.onSelect?.(hit.id);
        const start = boxOf(hit);
        gesture.current = { kind: 'move', id: hit.id, startX: e.clientX, startY: e.clientY, start, box: start, moved: false };
        return;
      }
      callbacks.onSelect?.(null);
      startPan(e, view);
      return;
    }

    // The drawing tools.
    if (!insideImage(ip)) {
      startPan(e, view);
      return;
    }
    callbacks.onDrawStart?.();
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
      if (!marksShown) {
        if (hoverId) setHoverId(null);
      } else if (shapes.length > 0 && shapes.length < HOVER_LIMIT) {
        setHoverId(hitMark(ip)?.id ?? null);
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
        callbacks.onCreate?.(g.box, g.shape);
      } else {
        const hit = hitMark(g.origin);
        if (hit) callbacks.onSelect?.(hit.id);
      }
    } else if (g.kind === 'move') {
      if (g.moved && !sameBox(g.box, g.start)) callbacks.onCommit?.(g.id, g.box);
    } else if (g.kind === 'resize') {
      if (!sameBox(g.box, g.start)) callbacks.onCommit?.(g.id, g.box);
    }
  };

  const onPointerLeave = () => {
    if (!gesture.current) {
      setPointer(null);
      setHoverId(null);
    }
  };

  return {
    handlers: {
      onPointerDown,
      onPointerMove,
      onPointerUp: endGesture,
      onPointerCancel: endGesture,
      onPointerLeave,
    },
    /** Client coordinates → coordinates in the stage. */
    local,
    draft,
    live,
    pointer,
    hoverId,
    hoverHandle,
    panning,
  };
}

function boxOf(b: Box): Box {
  return { x: b.x, y: b.y, w: b.w, h: b.h };
}
