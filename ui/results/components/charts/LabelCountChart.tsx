// Cells per label as horizontal bars in the labels' colours, with a count
// axis under the last row and a tooltip per row.
import type { MouseEvent } from 'react';
import { formatDecimal, formatInt, formatPercent } from '../../../shell/format';
import { barLength, barPathHorizontal, countAxis, LABEL_ROW, labelCountLayout, shorten } from '../../charts';
import type { ChartTip } from './ChartTooltip';
import { LegendItem } from './Legend';
import { CountGridColumns } from './CountGrid';
import { TipChart } from './TipChart';
import './charts.css';

export interface LabelCountDatum {
  id: string;
  name: string;
  color: string;
  value: number;
  pct: number;
  mean?: number;
}

export function LabelCountChart({ data }: { data: readonly LabelCountDatum[] }) {
  return <TipChart plot={(width, onTip) => <Plot data={data} width={width} onTip={onTip} />} />;
}

function Plot({ data, width, onTip }: { data: readonly LabelCountDatum[]; width: number; onTip: (tip: ChartTip | null) => void }) {
  const { nameWidth, plotWidth, height } = labelCountLayout(width, data.length);
  const axis = countAxis(Math.max(0, ...data.map((d) => d.value)));
  const x0 = nameWidth;
  const bottom = 4 + LABEL_ROW * data.length;
  const hover = (d: LabelCountDatum, rowTop: number) => (e: MouseEvent) => {
    const box = (e.currentTarget as SVGElement).ownerSVGElement!.getBoundingClientRect();
    onTip({
      x: e.clientX - box.left,
      y: rowTop + 8,
      content: (
        <>
          <div className="chart-tooltip-title">{d.name}</div>
          <LegendItem color={d.color} name="Células" value={formatInt(d.value)} />
          <LegendItem name="Del total" value={formatPercent(d.pct)} />
          {d.mean !== undefined && <LegendItem name="Promedio por imagen" value={formatDecimal(d.mean)} />}
        </>
      ),
    });
  };
  return (
    <svg width={width} height={height} role="img" aria-label="Células por etiqueta">
      <CountGridColumns axis={axis} left={x0} plotWidth={plotWidth} bottom={bottom} />
      {data.map((d, i) => {
        const top = 4 + LABEL_ROW * i;
        const len = barLength(d.value, axis.top, plotWidth);
        return (
          <g key={d.id} onMouseMove={hover(d, top)}>
            <rect x={0} y={top} width={width} height={LABEL_ROW} fill="transparent" />
            <text x={x0 - 10} y={top + 19} textAnchor="end">
              {shorten(d.name, 20)}
            </text>
            <path d={barPathHorizontal(x0, top + 8, len, 14)} fill={d.color} />
            <text x={x0 + len + 6} y={top + 19}>
              <tspan fontWeight={600}>{formatInt(d.value)}</tspan>
              <tspan className="chart-muted">{`\u00a0\u00a0${formatPercent(d.pct)}`}</tspan>
            </text>
          </g>
        );
      })}
    </svg>
  );
}
