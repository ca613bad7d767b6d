// The frame of a chart with a hover tooltip: measures its width, draws the
// plot once there is one, and clears the tooltip when the pointer leaves.
import { useState, type ReactNode } from 'react';
import { ChartTooltip, type ChartTip } from './ChartTooltip';
import { useElementWidth } from './useElementWidth';

export interface TipChartProps {
  plot: (width: number, onTip: (tip: ChartTip | null) => void) => ReactNode;
}

export function TipChart({ plot }: TipChartProps) {
  const [ref, width] = useElementWidth();
  const [tip, setTip] = useState<ChartTip | null>(null);
  return (
    <div ref={ref} className="chart" onMouseLeave={() => setTip(null)}>
      {width > 0 && plot(width, setTip)}
      <ChartTooltip tip={tip} />
    </div>
  );
}
