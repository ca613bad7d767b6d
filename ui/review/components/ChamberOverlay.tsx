// The counting-chamber grid drawn over the image canvas. While interactive
// it takes its own pointer presses from the canvas: a drag moves it, a
// corner resizes it (square in pixels unless Shift is held) and a click
// counts a square or stops counting it. Only the release reports a change,
// so one gesture is one grid change.
import { useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import type { Box, HemocytometerGrid } from '../../project/types';
import type { CanvasOverlayContext } from '../../images/components/ImageCanvas';
import { clampGridMove, squareBox, squareIndex, toggleSquare, type HemocytometerResult } from '../chamber';
import './Chamber.css';

export interface HemocytometerOverlayProps {
  ctx: CanvasOverlayContext;
  grid: HemocytometerGrid;
  result: HemocytometerResult;
  interactive: boolean;
  onChange: (grid: HemocytometerGrid) => void;
}

type Corner = 'nw' | 'ne' | 'sw' | 'se';

/** Screen pixels a press must travel before it becomes a move. */
export const MOVE_SLOP_PX = 3;
/** Smallest grid side while resizing, in screen pixels. */
export const MIN_GRID_SCREEN_PX = 30;
const HANDLE_PX = 12;

interface Drag {
  pointerId: number;
  kind: 'move' | Corner;
  startX: number;
  startY: number;
  start: Box;
  moved: boolean;
}

/** The box resized from `corner`, the opposite corner fixed, sides in image pixels. */
export function resizeGrid(
  start: Box,
  corner: Corner,
  pointer: { x: number; y: number },
  imgW: number,
  imgH: number,
  minSidePx: number,
  free: boolean,
): Box {
  const east = corner === 'ne' || corner === 'se';
  const south = corner === 'sw' || corner === 'se';
  const fx = (east ? start.x : start.x + start.w) * imgW;
  const fy = (south ? start.y : start.y + start.h) * imgH;
  let w = Math.abs(pointer.x * imgW - fx);
  let h = Math.abs(pointer.y * imgH - fy);
  if (!free) w = h = Math.max(w, h);
  w = Math.max(w, minSidePx);
  h = Math.max(h, minSidePx);
  return {
    x: (east ? fx : fx - w) / imgW,
    y: (south ? fy : fy - h) / imgH,
    w: w / imgW,
    h: h / imgH,
  };
}

export function HemocytometerOverlay({ ctx, grid, result, interactive, onChange }: HemocytometerOverlayProps) {
  const drag = useRef<Drag | null>(null);
  const [draft, setDraft] = useState<Box | null>(null);
  const box = draft ?? grid.box;
  const rect = ctx.toScreen(box);
  const counted = new Set(grid.squares);

  const begin = (e: ReactPointerEvent<SVGElement>, kind: Drag['kind']) => {
    if (!interactive || e.button !== 0) return;
    // The canvas would start a pan or a selection; this press is the grid's.
    e.stopPropagation();
    e.preventDefault();
    (e.currentTarget.ownerSVGElement ?? e.currentTarget).setPointerCapture?.(e.pointerId);
    drag.current = { pointerId: e.pointerId, kind, startX: e.clientX, startY: e.clientY, start: grid.box, moved: false };
  };

  const follow = (e: ReactPointerEvent<SVGSVGElement>): Box | null => {
    const d = drag.current;
    if (!d || d.pointerId !== e.pointerId) return null;
    if (!d.moved && Math.hypot(e.clientX - d.startX, e.clientY - d.startY) < MOVE_SLOP_PX) return null;
    d.moved = true;
    const p = ctx.toImg(e.clientX, e.clientY);
    if (d.kind === 'move') {
      const p0 = ctx.toImg(d.startX, d.startY);
      return clampGridMove({ ...d.start, x: d.start.x + (p.x - p0.x), y: d.start.y + (p.y - p0.y) });
    }
    return resizeGrid(d.start, d.kind, p, ctx.imgW, ctx.imgH, MIN_GRID_SCREEN_PX / ctx.scale, e.shiftKey);
  };

  const onPointerMove = (e: ReactPointerEvent<SVGSVGElement>) => {
    if (!drag.current) return;
    e.stopPropagation();
    const next = follow(e);
    if (next) setDraft(next);
  };

  const onPointerUp = (e: ReactPointerEvent<SVGSVGElement>) => {
    const d = drag.current;
    if (!d || d.pointerId !== e.pointerId) return;
    e.stopPropagation();
    const next = follow(e) ?? draft;
    drag.current = null;
    setDraft(null);
    // A counter started during the press: the press changes nothing.
    if (!interactive) return;
    if (d.moved && next) {
      onChange({ ...grid, box: next });
      return;
    }
    const p = ctx.toImg(e.clientX, e.clientY);
    const index = squareIndex(grid.box, p.x, p.y);
    if (index >= 0) onChange(toggleSquare(grid, index));
  };

  const onPointerCancel = (e: ReactPointerEvent<SVGSVGElement>) => {
    if (drag.current?.pointerId !== e.pointerId) return;
    drag.current = null;
    setDraft(null);
  };

  const cellW = rect.width / 3;
  const cellH = rect.height / 3;
  const squares = result.squares.map((s) => {
    const r = ctx.toScreen(squareBox(box, s.index));
    return { ...s, r, counted: counted.has(s.index) };
  });

  // Outer frame and the two inner lines each way.
  const mainLines: string[] = [];
  for (let i = 0; i <= 3; i++) {
    const x = rect.left + i * cellW;
    const y = rect.top + i * cellH;
    mainLines.push(`M${x} ${rect.top}V${rect.top + rect.height}`, `M${rect.left} ${y}H${rect.left + rect.width}`);
  }
  const mainPath = mainLines.join('');

  // Finer rulings: the centre square 5 × 5, each corner square 4 × 4.
  let finePath = '';
  if (rect.width > 120) {
    const fine: string[] = [];
    for (const s of squares) {
      const parts = s.index === 4 ? 5 : [0, 2, 6, 8].includes(s.index) ? 4 : 0;
      for (let i = 1; i < parts; i++) {
        const x = s.r.left + (i * s.r.width) / parts;
        const y = s.r.top + (i * s.r.height) / parts;
        fine.push(`M${x} ${s.r.top}V${s.r.top + s.r.height}`, `M${s.r.left} ${y}H${s.r.left + s.r.width}`);
      }
    }
    finePath = fine.join('');
  }

  const corners: { corner: Corner; x: number; y: number }[] = [
    { corner: 'nw', x: rect.left, y: rect.top },
    { corner: 'ne', x: rect.left + rect.width, y: rect.top },
    { corner: 'sw', x: rect.left, y: rect.top + rect.height },
    { corner: 'se', x: rect.left + rect.width, y: rect.top + rect.height },
  ];

  return (
    <svg
      className="chamber-overlay"
      data-testid="chamber-overlay"
      onPointerMove={onPointerMove}
      onPointerUp={onPointerUp}
      onPointerCancel={onPointerCancel}
    >
      <g
        className={interactive ? 'chamber-grid is-interactive' : 'chamber-grid'}
        onPointerDown={(e) => begin(e, 'move')}
      >
        {interactive && <title>Arrastrá para mover · esquinas para redimensionar · clic en un cuadro para contarlo o no</title>}
        <rect x={rect.left} y={rect.top} width={Math.max(0, rect.width)} height={Math.max(0, rect.height)} fill="transparent" />
        {squares
          .filter((s) => s.counted)
          .map((s) => (
            <rect
              key={s.index}
              className="chamber-counted"
              x={s.r.left}
              y={s.r.top}
              width={s.r.width}
              height={s.r.height}
            />
          ))}
        {finePath && <path d={finePath} stroke="#fff" strokeOpacity={0.35} strokeWidth={0.75} fill="none" />}
        <path d={mainPath} stroke="#000" strokeOpacity={0.6} strokeWidth={3} fill="none" />
        <path d={mainPath} stroke="#fff" strokeWidth={1.5} fill="none" />
        {squares
          .filter((s) => s.counted)
          .map((s) => (
            <rect
              key={`o${s.index}`}
              className="chamber-counted-outline"
              x={s.r.left + 1}
              y={s.r.top + 1}
              width={Math.max(0, s.r.width - 2)}
              height={Math.max(0, s.r.height - 2)}
            />
          ))}
        {cellW > 34 &&
          squares.map((s) => {
            const text = String(s.total);
            const w = 8 + text.length * 7;
            return (
              <g key={`t${s.index}`} className="chamber-total">
                <rect x={s.r.left + 3} y={s.r.top + 3} width={w} height={16} rx={4} className={s.counted ? 'is-counted' : undefined} />
                <text x={s.r.left + 3 + w / 2} y={s.r.top + 15} textAnchor="middle">
                  {text}
                </text>
              </g>
            );
          })}
        {interactive &&
          corners.map((c) => (
            <rect
              key={c.corner}
              className={`chamber-handle is-${c.corner}`}
              data-corner={c.corner}
              x={c.x - HANDLE_PX / 2}
              y={c.y - HANDLE_PX / 2}
              width={HANDLE_PX}
              height={HANDLE_PX}
              rx={2}
              onPointerDown={(e) => {
                begin(e, c.corner);
              }}
            />
          ))}
      </g>
    </svg>
  );
}
