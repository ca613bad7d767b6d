// Cells of each image as one stacked bar of its labels, for small batches.
import type { MouseEvent } from 'react';
import { formatInt, formatPercent } from '../../../shell/format';
import { STACKED_ROW, stackedLayout } from '../../charts';
import { middleCut } from '../../../shell/middleCut';
import type { ChartTip } from './ChartTooltip';
import { LegendItem } from './Legend';
import { TipChart } from './TipChart';
import './charts.css';

export interface StackedPart {
  id: string;
  name: string;
  color: string;
  value: number;
}

export interface StackedDatum {
  id: string;
  name: string;
  total: number;
  parts: readonly StackedPart[];
}

export function PerImageStackedChart({ data }: { data: readonly StackedDatum[] }) {
  return <TipChart plot={(width, onTip) => <Plot data={data} width={width} onTip={onTip} />} />;
}

function Plot({ data, width, onTip }: { data: readonly StackedDatum[]; width: number; onTip: (tip: ChartTip | null) => void }) {
  const { nameWidth, plotWidth, height } = stackedLayout(width, data.length);
  const max = Math.max(1, ...data.map((d) => d.total));
  const x0 = nameWidth;
  const hover = (d: StackedDatum, rowTop: number) => (e: MouseEvent) => {
    const box = (e.currentTarget as SVGElement).ownerSVGElement!.getBoundingClientRect();
    onTip({
      x: e.clientX - box.left,
      y: rowTop + 6,
      content: (
        <>
          <div className="chart-tooltip-title">{d.name}</div>
          {d.parts.map((p) => (
            <LegendItem
              key={p.id}
              color={p.color}
              name={p.name}
              value={d.total !== 0 ? `${formatInt(p.value)} · ${formatPercent(p.value / d.total)}` : formatInt(p.value)}
            />
          ))}
        </>
      ),
    });
  };
  return (
    <svg width={width} height={height} role="img" aria-label="Conteo por imagen">
      {data.map((d, i) => {
        const top = 2 + STACKED_ROW * i;
        let x = x0;
        return (
          <g key={d.id} onMouseMove={hover(d, top)}>
            <rect x={0} y={top} width={width} height={STACKED_ROW} fill="transparent" />
            <text x={x0 - 10} y={top + 15} textAnchor="end">
              {middleCut(d.name, 24)}
            </text>
            <rect x={x0} y={top + 6} width={plotWidth} height={12} rx={3} style={{ fill: 'var(--line)' }} opacity={0.5} />
            {d.parts.map((p) => {
              const w = (p.value / max) * plotWidth;
              const seg = <rect key={p.id} x={x} y={top + 6} width={Math.max(0, w)} height={12} fill={p.color} />;
              x += w;
              return seg;
            })}
            <text x={x0 + plotWidth + 6} y={top + 15} fontWeight={600}>
              {formatInt(d.total)}
            </text>
          </g>
        );
      })}
    </svg>
  );
}
