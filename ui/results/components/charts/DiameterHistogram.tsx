// The spread of cell diameters, one stacked column per size bin with a
// segment per label, captions thinned to the width, and a label legend.
import { useMemo } from 'react';
import { formatMeasure } from '../../../images/calibration';
import type { Label } from '../../../project/types';
import { formatInt } from '../../../shell/format';
import { barPathVertical, captionStride, countAxis, diameterBins, diameterLayout, type DiameterBin } from '../../charts';
import { LegendItem } from './Legend';
import { CountGridRows } from './CountGrid';
import { useElementWidth } from './useElementWidth';
import './charts.css';

export interface DiameterEntry {
  label: Pick<Label, 'id' | 'name' | 'color'>;
  diameters: readonly number[];
}

/** The labels of a histogram and its bins, binned already (away from the page's main thread). */
export interface DiameterBinned {
  series: readonly { id: string; name: string; color: string }[];
  bins: readonly DiameterBin[];
}

export type DiameterHistogramProps = ({ data: readonly DiameterEntry[]; binned?: undefined } | { binned: DiameterBinned; data?: undefined }) & {
  height?: number;
};

export function DiameterHistogram({ data, binned: given, height = 190 }: DiameterHistogramProps) {
  const [ref, width] = useElementWidth();
  // Binning every cell's diameter is the costly part: done once per data, not again at each width.
  const binned = useMemo<DiameterBinned>(() => {
    if (given) return given;
    const series = (data ?? []).map((d) => ({ id: d.label.id, name: d.label.name, color: d.label.color, diameters: d.diameters }));
    return { series, bins: diameterBins(series).bins };
  }, [data, given]);
  return (
    <div>
      <div ref={ref} className="chart">
        {width > 0 && <Plot series={binned.series} bins={binned.bins} width={width} height={height} />}
      </div>
      <div className="chart-legend">
        {binned.series.map((s) => (
          <LegendItem key={s.id} color={s.color} name={s.name} />
        ))}
      </div>
    </div>
  );
}

interface PlotProps {
  series: readonly { id: string; name: string; color: string }[];
  bins: readonly DiameterBin[];
  width: number;
  height: number;
}

function Plot({ series, bins, width, height }: PlotProps) {
  const { left, top, plotWidth, plotHeight, slot, barWidth } = diameterLayout(width, height, bins.length);
  const axis = countAxis(Math.max(0, ...bins.map((b) => b.total)));
  const base = top + plotHeight;
  const stride = captionStride(bins.length, plotWidth, 50);
  return (
    <svg width={width} height={height} role="img" aria-label="Histograma del diámetro por etiqueta">
      <CountGridRows axis={axis} left={left} plotWidth={plotWidth} base={base} plotHeight={plotHeight} />
      {bins.map((bin, i) => {
        const x = left + slot * (i + 0.5) - barWidth / 2;
        let y = base;
        const lines = [`${formatMeasure(bin.from)}–${formatMeasure(bin.to)} µm`];
        series.forEach((s, k) => lines.push(`${s.name}: ${formatInt(bin.counts[k])}`));
        return (
          <g key={i}>
            <title>{lines.join('\n')}</title>
            <rect x={left + slot * i} y={top} width={slot} height={plotHeight} fill="transparent" />
            {series.map((s, k) => {
              const share = (bin.counts[k] / axis.top) * plotHeight;
              if (share <= 0) return null;
              y -= share;
              const isTop = bin.counts.slice(k + 1).every((c) => c === 0);
              const h = Math.max(0.5, share - 1);
              return isTop ? (
                <path key={s.id} d={barPathVertical(x, y + 1, barWidth, h, 3)} fill={s.color} />
              ) : (
                <rect key={s.id} x={x} y={y + 1} width={barWidth} height={h} fill={s.color} />
              );
            })}
            {i % stride === 0 && (
              <text className="chart-muted" x={left + slot * (i + 0.5)} y={base + 13} textAnchor="middle">
                {formatMeasure(bin.from)}
              </text>
            )}
          </g>
        );
      })}
      <text className="chart-muted" x={left + plotWidth / 2} y={height - 6} textAnchor="middle">
        Diámetro (µm)
      </text>
    </svg>
  );
}
