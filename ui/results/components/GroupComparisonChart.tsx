// Bar chart of group means with error bars (SD or SEM) and every unit value
// as a point, spread sideways the same way every time; the control group's
// bar is neutral.
import { useState } from 'react';
import { formatStat, GROUP_CHART, groupChartAxis, groupKeyLines, pointJitter } from '../comparison';
import type { GroupSummary } from '../grouping';
import { barPathVertical } from '../charts';
import { ChartTooltip, useElementWidth, type ChartTip } from './charts';

/** The height of a second line of a group's key. */
const KEY_LINE = 13;
/** From this many points on, the chart is drawn in a task of its own after the frame that lays it out. */
const MANY_POINTS = 200;

export interface GroupBarChartProps {
  groups: readonly GroupSummary[];
  errorBars: 'sd' | 'sem';
  unitText: string;
  /** Index of the control group, −1 for none. */
  controlIndex: number;
  /** The metric counts cells: the axis steps by whole numbers. */
  counts?: boolean;
}

export function GroupBarChart({ groups, errorBars, unitText, controlIndex, counts = false }: GroupBarChartProps) {
  const points = groups.reduce((n, g) => n + g.values.length, 0);
  const [ref, measured] = useElementWidth({ later: points >= MANY_POINTS });
  const [hovered, setHovered] = useState<number | null>(null);
  const width = Math.max(GROUP_CHART.minWidth, measured);
  const { left, right, top: marginTop } = GROUP_CHART;
  const plotHeight = GROUP_CHART.height - marginTop - GROUP_CHART.bottom;
  const plotWidth = width - left - right;
  const axis = groupChartAxis(groups, errorBars, counts);
  const y = (v: number) => marginTop + (1 - v / axis.top) * plotHeight;
  const slot = groups.length > 0 ? plotWidth / groups.length : plotWidth;
  // Keys as long as their slot allows; a second line makes room below.
  const keyLines = groups.map((g) => groupKeyLines(g.key, slot));
  const extra = keyLines.some((lines) => lines.length > 1) ? KEY_LINE : 0;
  const height = GROUP_CHART.height + extra;
  const barWidth = Math.min(56, 0.55 * slot);
  const base = y(0);

  let tip: ChartTip | null = null;
  if (hovered !== null && groups[hovered]) {
    const g = groups[hovered];
    const error = errorBars === 'sd' ? g.sd : g.sem;
    const highest = Math.max(0, ...g.values, Number.isFinite(g.mean) ? g.mean + (Number.isFinite(error) ? error : 0) : 0);
    tip = {
      // Just above the slot's highest mark, so the tip covers neither the
      // other groups nor the data of this one.
      x: Math.min(left + slot * (hovered + 0.5), width - 160),
      y: y(highest) - 4,
      content: (
        <>
          <div className="chart-tooltip-title">{g.key}</div>
          <div>
            Media {formatStat(g.mean)} · DE {formatStat(g.sd)} · EEM {formatStat(g.sem)}
          </div>
          <div className="muted">n = {g.n}</div>
        </>
      ),
    };
  }

  return (
    // Until it is drawn, the chart holds its height, so nothing under it moves when it comes.
    <div ref={ref} className="chart" style={measured > 0 ? undefined : { minHeight: height }} onMouseLeave={() => setHovered(null)}>
      {measured > 0 && (
        <svg
          width={width}
          height={height}
          role="img"
          aria-label={`Media por grupo con ${errorBars === 'sd' ? 'desvío estándar' : 'error estándar'}`}
        >
          {axis.ticks.map((t) => (
            <g key={t}>
              <line className="chart-grid" x1={left} x2={width - right} y1={y(t)} y2={y(t)} />
              <text className="chart-faint" x={left - 6} y={y(t) + 4} textAnchor="end">
                {formatStat(t)}
              </text>
            </g>
          ))}
          <text
            className="chart-muted"
            x={12}
            y={marginTop + plotHeight / 2}
            textAnchor="middle"
            transform={`rotate(-90 12 ${marginTop + plotHeight / 2})`}
          >
            {unitText}
          </text>
          {groups.map((g, i) => {
            const cx = left + slot * (i + 0.5);
            const error = errorBars === 'sd' ? g.sd : g.sem;
            const hasMean = Number.isFinite(g.mean);
            const isControl = i === controlIndex;
            return (
              <g key={g.key} className="group-chart-slot" onMouseEnter={() => setHovered(i)}>
                <rect
                  x={left + slot * i}
                  y={marginTop}
                  width={slot}
                  height={plotHeight}
                  className={hovered === i ? 'group-chart-hover' : undefined}
                  fill={hovered === i ? undefined : 'transparent'}
                />
                {hasMean && g.mean > 0 && (
                  <path
                    d={barPathVertical(cx - barWidth / 2, y(g.mean), barWidth, base - y(g.mean), 3)}
                    style={isControl ? { fill: 'var(--line2)' } : { fill: 'var(--accent)', opacity: 0.85 }}
                    data-testid="group-bar"
                  />
                )}
                {hasMean && Number.isFinite(error) && (
                  <g style={{ stroke: 'var(--text)' }} strokeWidth={1.4} data-testid="group-error">
                    <line x1={cx} x2={cx} y1={y(g.mean + error)} y2={y(Math.max(0, g.mean - error))} />
                    <line x1={cx - 7} x2={cx + 7} y1={y(g.mean + error)} y2={y(g.mean + error)} />
                    <line x1={cx - 7} x2={cx + 7} y1={y(Math.max(0, g.mean - error))} y2={y(Math.max(0, g.mean - error))} />
                  </g>
                )}
                {g.values.map((v, k) => (
                  <circle
                    key={k}
                    cx={cx + pointJitter(k, barWidth)}
                    cy={y(v)}
                    r={3}
                    className="group-chart-point"
                    data-testid="group-point"
                  />
                ))}
                <text x={cx} y={base + 16} textAnchor="middle">
                  <title>{g.key}</title>
                  {keyLines[i].map((line, k) => (
                    <tspan key={k} x={cx} dy={k === 0 ? 0 : KEY_LINE}>
                      {line}
                    </tspan>
                  ))}
                </text>
                <text className="chart-muted" x={cx} y={base + 31 + extra} textAnchor="middle">
                  n = {g.n}
                </text>
              </g>
            );
          })}
          <line x1={left} x2={width - right} y1={base} y2={base} style={{ stroke: 'var(--faint)' }} />
        </svg>
      )}
      <ChartTooltip tip={tip} />
    </div>
  );
}
