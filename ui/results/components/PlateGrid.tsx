// A multi-well plate drawn as a heat map of one metric: one round cell per
// well, coloured between the smallest and largest value on the plate, with
// its legend. Used by the batch panel and, read-only, by the results tab.
import type { CSSProperties } from 'react';
import type { Label } from '../../project/types';
import {
  ACCENT_COLOR,
  cellValueText,
  formatMetricValue,
  metricRange,
  plateFormats,
  plateMetricColor,
  plateRowLetters,
  wellMetricValue,
  wellName,
  wellTooltipLines,
  type PlateFormat,
  type PlateMetric,
  type WellAggregate,
} from '../plate';
import { legendGradient, wellColors, wellScale, wellTone, ZERO_TONE } from '../plateColors';
import { useThemeColors } from './useThemeColors';
import './plate.css';

export interface PlateGridProps {
  format: PlateFormat;
  aggregates: Map<string, WellAggregate>;
  metric: PlateMetric;
  labels: readonly Label[];
  selected?: string | null;
  onSelect?: (well: string) => void;
}

/** Cells of 30 px or more have room for the value. */
const VALUE_MIN_CELL = 30;

export function PlateGrid({ format, aggregates, metric, labels, selected = null, onSelect }: PlateGridProps) {
  const { rows, cols } = plateFormats[format];
  const cell = format === 96 ? 34 : 19;
  const gap = format === 96 ? 4 : 2;
  const color = plateMetricColor(metric, labels);
  const theme = useThemeColors();
  const resolvedColor = color === ACCENT_COLOR ? theme.accent : color;
  const wells: string[] = [];
  for (let r = 0; r < rows; r++) for (let c = 1; c <= cols; c++) wells.push(wellName(r, c));
  const values = new Map(wells.map((w) => [w, wellMetricValue(aggregates.get(w), metric)]));
  const range = metricRange(values.values());
  const min = range?.min ?? 0;
  const max = range?.max ?? 0;
  const scale = wellScale(resolvedColor, theme);
  const template = `16px repeat(${cols}, ${cell}px)`;

  return (
    <div className="plate">
      <div className="plate-scroll">
        <div role="grid" aria-label={`Placa de ${format} pocillos`} className="plate-grid" style={{ gap }}>
          <div role="row" className="plate-row" style={{ gridTemplateColumns: template, gap }}>
            <span role="columnheader" />
            {Array.from({ length: cols }, (_, i) => (
              <span key={i} role="columnheader" className="plate-head">
                {i + 1}
              </span>
            ))}
          </div>
          {Array.from({ length: rows }, (_, r) => (
            <div key={r} role="row" className="plate-row" style={{ gridTemplateColumns: template, gap }}>
              <span role="rowheader" className="plate-head">
                {plateRowLetters[r]}
              </span>
              {Array.from({ length: cols }, (_, c) => {
                const well = wellName(r, c + 1);
                const agg = aggregates.get(well);
                const value = values.get(well) ?? null;
                const empty = !agg || agg.images.length === 0;
                const tooltip = wellTooltipLines(well, agg, metric, labels);
                const style: CSSProperties = { width: cell, height: cell };
                if (value !== null) {
                  // Worked out here, so a low count stands apart from none and the number reads.
                  if (scale) Object.assign(style, wellColors(scale, wellTone(value, min, max, scale)));
                  else style.background = `color-mix(in srgb, ${color} ${fallbackPercent(value, min, max)}%, var(--bg))`;
                }
                const rings: string[] = [];
                if (selected === well) rings.push('0 0 0 2px var(--text)');
                if (agg && agg.errors > 0) rings.push('inset 0 0 0 2px var(--danger)');
                if (rings.length > 0) style.boxShadow = rings.join(', ');
                const classes = ['plate-cell'];
                if (empty) classes.push('plate-cell-empty');
                else if (value === null) classes.push('plate-cell-novalue');
                return (
                  <button
                    key={well}
                    type="button"
                    role="gridcell"
                    className={classes.join(' ')}
                    style={style}
                    title={tooltip.join('\n')}
                    aria-label={tooltip.join(', ')}
                    aria-selected={selected === well}
                    disabled={empty}
                    onClick={() => onSelect?.(well)}
                  >
                    {cell >= VALUE_MIN_CELL && value !== null ? cellValueText(metric, value) : null}
                  </button>
                );
              })}
            </div>
          ))}
        </div>
      </div>
      <div className="plate-legend">
        <span className="num">{formatMetricValue(metric, range ? min : null)}</span>
        <span
          className="plate-legend-bar"
          style={{
            background: scale
              ? legendGradient(scale, min)
              : `linear-gradient(to right, color-mix(in srgb, ${color} ${ZERO_TONE * 100}%, var(--bg)), ${color})`,
          }}
        />
        <span className="num">{formatMetricValue(metric, range ? max : null)}</span>
        <span className="plate-key">
          <span className="plate-key-dot plate-cell-empty" /> Sin imágenes
        </span>
        <span className="plate-key">
          <span className="plate-key-dot plate-key-error" /> Con error
        </span>
      </div>
    </div>
  );
}

/** Without readable theme colours (no style sheet), the plain mix: the zero tint up to the full colour. */
function fallbackPercent(value: number, min: number, max: number): number {
  const s = value <= 0 ? 0 : max > min ? (value - min) / (max - min) : 1;
  return Math.round(ZERO_TONE * 100 + (100 - ZERO_TONE * 100) * s);
}
