// Per-label totals of two analyses, A plain and B hatched, one pair of bars
// per row on a shared count axis.
import { useId, type MouseEvent } from 'react';
import { formatInt, formatPercent } from '../../../shell/format';
import { barLength, barPathHorizontal, countAxis, PAIRED_ROW, pairedLayout, shorten, signedText } from '../../charts';
import type { ChartTip } from './ChartTooltip';
import { LegendItem, LegendSwatch } from './Legend';
import { CountGridColumns } from './CountGrid';
import { TipChart } from './TipChart';
import './charts.css';

export interface PairedDatum {
  id: string;
  name: string;
  color: string;
  a: number;
  b: number;
}

export interface PairedBarChartProps {
  data: readonly PairedDatum[];
  nameA: string;
  nameB: string;
}

/** "+12" or "−3 (−25,0 %)": B − A, with the relative change when A is not 0. */
export function pairedDifferenceText(a: number, b: number): string {
  const diff = signedText(b - a, formatInt);
  return a !== 0 ? `${diff} (${signedText((b - a) / a, formatPercent)})` : diff;
}

export function PairedBarChart({ data, nameA, nameB }: PairedBarChartProps) {
  const hatchId = `cc-hatch-${useId().replace(/:/g, '')}`;
  return (
    <div>
      <div className="chart-legend">
        <span className="legend-item">
          <LegendSwatch color="var(--muted)" />
          <span className="muted">A · {nameA}</span>
        </span>
        <span className="legend-item">
          <LegendSwatch color="var(--muted)" hatch />
          <span className="muted">B · {nameB}</span>
        </span>
      </div>
      <TipChart plot={(width, onTip) => <Plot data={data} nameA={nameA} nameB={nameB} width={width} hatchId={hatchId} onTip={onTip} />} />
    </div>
  );
}

interface PlotProps extends PairedBarChartProps {
  width: number;
  hatchId: string;
  onTip: (tip: ChartTip | null) => void;
}

function Plot({ data, nameA, nameB, width, hatchId, onTip }: PlotProps) {
  const { nameWidth, plotWidth, height } = pairedLayout(width, data.length);
  const axis = countAxis(Math.max(0, ...data.map((d) => Math.max(d.a, d.b))));
  const x0 = nameWidth;
  const bottom = 4 + PAIRED_ROW * data.length;
  const hover = (d: PairedDatum, rowTop: number) => (e: MouseEvent) => {
    const box = (e.currentTarget as SVGElement).ownerSVGElement!.getBoundingClientRect();
    onTip({
      x: e.clientX - box.left,
      y: rowTop + 8,
      content: (
        <>
          <div className="chart-tooltip-title">{d.name}</div>
          <LegendItem color={d.color} name={`A · ${nameA}`} value={formatInt(d.a)} />
          <LegendItem color={d.color} hatch name={`B · ${nameB}`} value={formatInt(d.b)} />
          <LegendItem name="Diferencia" value={pairedDifferenceText(d.a, d.b)} />
        </>
      ),
    });
  };
  return (
    <svg width={width} height={height} role="img" aria-label="Comparación por etiqueta">
      <defs>
        <pattern id={hatchId} width={5} height={5} patternUnits="userSpaceOnUse" patternTransform="rotate(45)">
          <line x1={0} y1={0} x2={0} y2={5} style={{ stroke: 'var(--card)' }} strokeWidth={2.5} />
        </pattern>
      </defs>
      <CountGridColumns axis={axis} left={x0} plotWidth={plotWidth} bottom={bottom} />
      {data.map((d, i) => {
        const top = 4 + PAIRED_ROW * i;
        const lenA = barLength(d.a, axis.top, plotWidth);
        const lenB = barLength(d.b, axis.top, plotWidth);
        const pathB = barPathHorizontal(x0, top + 22, lenB, 12);
        return (
          <g key={d.id} onMouseMove={hover(d, top)}>
            <rect x={0} y={top} width={width} height={PAIRED_ROW} fill="transparent" />
            <text x={x0 - 10} y={top + 25} textAnchor="end">
              {shorten(d.name, 20)}
            </text>
            <path d={barPathHorizontal(x0, top + 8, lenA, 12)} fill={d.color} />
            <text x={x0 + lenA + 6} y={top + 18} fontWeight={600}>
              {formatInt(d.a)}
            </text>
            <path d={pathB} fill={d.color} />
            <path d={pathB} fill={`url(#${hatchId})`} />
            <text x={x0 + lenB + 6} y={top + 32} fontWeight={600}>
              {formatInt(d.b)}
            </text>
          </g>
        );
      })}
    </svg>
  );
}
