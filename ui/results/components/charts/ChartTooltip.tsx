// The floating box of a hovered chart row or bar: centred on the pointer's x
// and lifted above the row, never catching the pointer itself.
import type { ReactNode } from 'react';

export interface ChartTip {
  x: number;
  y: number;
  content: ReactNode;
}

export function ChartTooltip({ tip }: { tip: ChartTip | null }) {
  if (!tip) return null;
  return (
    <div role="tooltip" className="chart-tooltip" style={{ left: tip.x, top: tip.y }}>
      {tip.content}
    </div>
  );
}
