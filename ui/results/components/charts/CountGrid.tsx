// The count-axis grid of the bar charts: a line and a caption per tick, laid
// across the plot for columns or down it for horizontal bars.
import { formatInt } from '../../../shell/format';
import type { Axis } from '../../charts';

interface CountGridProps {
  axis: Axis;
  /** Left edge of the plot. */
  left: number;
  plotWidth: number;
}

/** Horizontal lines from the base line up, captions left of the plot. */
export function CountGridRows({ axis, left, plotWidth, base, plotHeight }: CountGridProps & { base: number; plotHeight: number }) {
  return (
    <>
      {axis.ticks.map((t) => {
        const y = base - (t / axis.top) * plotHeight;
        return (
          <g key={t}>
            <line className={t === 0 ? 'chart-grid chart-zero' : 'chart-grid'} x1={left} x2={left + plotWidth} y1={y} y2={y} />
            <text className="chart-faint" x={26} y={y + 4} textAnchor="end">
              {formatInt(t)}
            </text>
          </g>
        );
      })}
    </>
  );
}

/** Vertical lines from the top row to `bottom`, captions under them. */
export function CountGridColumns({ axis, left, plotWidth, bottom }: CountGridProps & { bottom: number }) {
  return (
    <>
      {axis.ticks.map((t) => {
        const x = left + (t / axis.top) * plotWidth;
        return (
          <g key={t}>
            <line className="chart-grid" x1={x} x2={x} y1={4} y2={bottom} />
            <text className="chart-faint" x={x} y={bottom + 14} textAnchor="middle">
              {formatInt(t)}
            </text>
          </g>
        );
      })}
    </>
  );
}
