// The calibrated image's scale bar: a white bar of a round length near 120
// screen pixels with its length above it, at the canvas's bottom-left corner.
import { scaleBar } from '../canvasView';

export function ScaleBar({ umPerScreenPx }: { umPerScreenPx: number }) {
  const bar = scaleBar(umPerScreenPx);
  if (!bar) return null;
  return (
    <div className="scale-bar" aria-label={`Barra de escala: ${bar.label}`}>
      <span className="scale-bar-label">{bar.label}</span>
      <span className="scale-bar-line" style={{ width: bar.widthPx }} />
    </div>
  );
}
