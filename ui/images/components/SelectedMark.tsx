// The selected mark of the image canvas, drawn on top of the mark layer in
// its own element: its outline, a dark and white ring, its tag chip, and the
// resize handles when it is large enough on the screen. Idle, it stays in
// place unseen (see ImageCanvas).
import { HANDLES, handlePoint, showsHandles, type CanvasShape, type ScreenRect } from '../canvasView';
import { FADED_ALPHA, OUTLINE_WIDTH } from '../markLayer';

export interface SelectedMarkProps {
  shape: CanvasShape;
  /** The mark's box on the screen (its live box during a move or resize). */
  rect: ScreenRect;
  showTag: boolean;
  /** Handles are offered in the select tool only. */
  editable: boolean;
  /** Nothing is selected: the last mark stays, hidden. */
  idle?: boolean;
}

export function SelectedMark({ shape, rect, showTag, editable, idle = false }: SelectedMarkProps) {
  const o = OUTLINE_WIDTH;
  return (
    <>
      <div
        className={idle ? 'image-canvas-selected-idle' : 'image-canvas-selected'}
        data-mark-id={shape.id}
        style={{
          left: rect.left - o,
          top: rect.top - o,
          width: rect.width + 2 * o,
          height: rect.height + 2 * o,
          borderColor: shape.color,
          borderStyle: shape.dashed ? 'dashed' : 'solid',
          borderRadius: shape.shape === 'ellipse' ? '50%' : 3 + o,
          opacity: shape.faded ? FADED_ALPHA : undefined,
        }}
      >
        {showTag && shape.tag && (
          <span className="image-canvas-tag" style={{ background: shape.color }}>
            {shape.tag}
            {shape.noteDot && <i className="image-canvas-tag-dot" aria-label="Con nota" />}
          </span>
        )}
      </div>
      {editable &&
        showsHandles(rect) &&
        HANDLES.map((h) => {
          const p = handlePoint(rect, h);
          return <span key={h} className={idle ? 'image-canvas-handle-idle' : 'image-canvas-handle'} data-handle={h} style={{ left: p.x, top: p.y }} />;
        })}
    </>
  );
}
