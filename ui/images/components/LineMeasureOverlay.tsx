// The calibration dialog's measuring line, drawn over the image canvas: a
// left-button drag on the image draws it (Shift keeps it straight); other
// buttons and the wheel reach the canvas, which pans and zooms as usual.
import { useRef } from 'react';
import type { CanvasOverlayContext } from './ImageCanvas';
import { formatMeasure, lineLengthPx, straightLineEnd, type Point } from '../calibration';
import { clamp } from '../../shell/format';

export interface MeasureLine {
  a: Point;
  b: Point;
}

export interface LineMeasureOverlayProps {
  ctx: CanvasOverlayContext;
  line: MeasureLine | null;
  onChange: (line: MeasureLine) => void;
}

const LINE_COLOR = '#facc15';

export function LineMeasureOverlay({ ctx, line, onChange }: LineMeasureOverlayProps) {
  const drag = useRef<{ pointerId: number; a: Point } | null>(null);
  const size = { width: ctx.imgW, height: ctx.imgH };

  const endAt = (e: React.PointerEvent, a: Point): Point => {
    const raw = ctx.toImg(e.clientX, e.clientY);
    const p = { x: clamp(raw.x, 0, 1), y: clamp(raw.y, 0, 1) };
    return e.shiftKey ? straightLineEnd(a, p, size) : p;
  };

  const onPointerDown = (e: React.PointerEvent<SVGSVGElement>) => {
    if (e.button !== 0) return;
    const p = ctx.toImg(e.clientX, e.clientY);
    if (p.x < 0 || p.y < 0 || p.x > 1 || p.y > 1) return;
    // The canvas would start a pan; this press is the line's.
    e.stopPropagation();
    e.preventDefault();
    e.currentTarget.setPointerCapture?.(e.pointerId);
    drag.current = { pointerId: e.pointerId, a: p };
    onChange({ a: p, b: p });
  };

  const onPointerMove = (e: React.PointerEvent<SVGSVGElement>) => {
    const d = drag.current;
    if (!d || d.pointerId !== e.pointerId) return;
    e.stopPropagation();
    onChange({ a: d.a, b: endAt(e, d.a) });
  };

  const onPointerEnd = (e: React.PointerEvent<SVGSVGElement>) => {
    const d = drag.current;
    if (!d || d.pointerId !== e.pointerId) return;
    e.stopPropagation();
    drag.current = null;
    onChange({ a: d.a, b: endAt(e, d.a) });
  };

  const at = (p: Point) => {
    const r = ctx.toScreen({ x: p.x, y: p.y, w: 0, h: 0 });
    return { x: r.left, y: r.top };
  };

  let drawing = null;
  if (line) {
    const a = at(line.a);
    const b = at(line.b);
    const length = lineLengthPx(line.a, line.b, size);
    drawing = (
      <g data-testid="measure-line">
        <line x1={a.x} y1={a.y} x2={b.x} y2={b.y} stroke="#000" strokeOpacity={0.6} strokeWidth={4} strokeLinecap="round" />
        <line x1={a.x} y1={a.y} x2={b.x} y2={b.y} stroke={LINE_COLOR} strokeWidth={2} strokeLinecap="round" />
        <circle cx={a.x} cy={a.y} r={3.5} fill={LINE_COLOR} />
        <circle cx={b.x} cy={b.y} r={3.5} fill={LINE_COLOR} />
        <text className="measure-line-label" x={(a.x + b.x) / 2} y={(a.y + b.y) / 2 - 8} textAnchor="middle">
          {`${formatMeasure(length)} px`}
        </text>
      </g>
    );
  }

  return (
    <svg
      className="measure-line-layer"
      data-testid="measure-layer"
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={onPointerEnd}
      onPointerCancel={onPointerEnd}
    >
      {drawing}
    </svg>
  );
}
