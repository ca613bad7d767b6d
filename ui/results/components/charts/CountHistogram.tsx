// How many images hold how many cells: columns over the per-image total
// bins, captions thinned out to what the width allows.
import { useState } from 'react';
import { countNoun, formatInt } from '../../../shell/format';
import { barPathVertical, binCaption, captionStride, countAxis, histogramLayout } from '../../charts';
import type { HistogramBin } from '../../../project/metrics';
import { ChartTooltip, type ChartTip } from './ChartTooltip';
import { LegendItem } from './Legend';
import { CountGridRows } from './CountGrid';
import { useElementWidth } from './useElementWidth';
import './charts.css';

export interface CountHistogramProps {
  bins: readonly HistogramBin[];
  height?: number;
}

export function CountHistogram({ bins, height = 200 }: CountHistogramProps) {
  const [ref, width] = useElementWidth();
  const [tip, setTip] = useState<ChartTip | null>(null);
  const [hovered, setHovered] = useState<number | null>(null);
  const leave = () => {
    setTip(null);
    setHovered(null);
  };
  if (width <= 0) return <div ref={ref} className="chart" />;

  const layout = histogramLayout(width, height, bins.length);
  const { left, top, plotWidth, plotHeight, slot, barWidth } = layout;
  const axis = countAxis(Math.max(0, ...bins.map((b) => b.count)));
  const base = top + plotHeight;
  const stride = captionStride(bins.length, plotWidth, 54);
  return (
    <div ref={ref} className="chart" onMouseLeave={leave}>
      <svg width={width} height={height} role="img" aria-label="Distribución del conteo por imagen">
        <CountGridRows axis={axis} left={left} plotWidth={plotWidth} base={base} plotHeight={plotHeight} />
        {bins.map((bin, i) => {
          const cx = left + slot * (i + 0.5);
          const h = (bin.count / axis.top) * plotHeight;
          const caption = binCaption(bin, formatInt);
          return (
            <g
              key={bin.from}
              onMouseMove={(e) => {
                const box = (e.currentTarget as SVGElement).ownerSVGElement!.getBoundingClientRect();
                setHovered(i);
                setTip({
                  x: e.clientX - box.left,
                  y: base - h,
                  content: (
                    <>
                      <div className="chart-tooltip-title">{`${caption} ${bin.from === bin.to ? countNoun(bin.from, 'célula', 'células') : 'células'}`}</div>
                      <LegendItem name="Imágenes" value={formatInt(bin.count)} />
                    </>
                  ),
                });
              }}
            >
              <rect x={left + slot * i} y={top} width={slot} height={plotHeight} fill="transparent" />
              <path
                d={barPathVertical(cx - barWidth / 2, base - h, barWidth, h)}
                style={{ fill: 'var(--accent)' }}
                opacity={hovered === null || hovered === i ? 1 : 0.55}
              />
              {i % stride === 0 && (
                <text className="chart-muted" x={cx} y={base + 14} textAnchor="middle">
                  {caption}
                </text>
              )}
            </g>
          );
        })}
        <text className="chart-muted" x={left + plotWidth / 2} y={height - 6} textAnchor="middle">
          Células por imagen
        </text>
      </svg>
      <ChartTooltip tip={tip} />
    </div>
  );
}
