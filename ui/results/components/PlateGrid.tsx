// A multi-well plate drawn as a heat map of one metric: one round cell per
// well, coloured between the smallest and largest value on the plate, with
// its legend. Used by the batch panel and, read-only, by the results tab.
// A well is drawn again only when what it shows changes, so a run that
// finishes one image redraws that image's well, not the plate.
import { memo, useCallback, useLayoutEffect, useRef, type CSSProperties } from 'react';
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

export const PlateGrid = memo(function PlateGrid({ format, aggregates, metric, labels, selected = null, onSelect }: PlateGridProps) {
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
  // The wells call the latest `onSelect` through one function that stays the same.
  const latest = useRef(onSelect);
  useLayoutEffect(() => {
    latest.current = onSelect;
  });
  const select = useCallback((well: string) => latest.current?.(well), []);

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
                let background: string | undefined;
                let textColor: string | undefined;
                if (value !== null) {
                  // Worked out here, so a low count stands apart from none and the number reads.
                  if (scale) ({ background, color: textColor } = wellColors(scale, wellTone(value, min, max, scale)));
                  else background = `color-mix(in srgb, ${color} ${fallbackPercent(value, min, max)}%, var(--bg))`;
                }
                const rings: string[] = [];
                if (selected === well) rings.push('0 0 0 2px var(--text)');
                if (agg && agg.errors > 0) rings.push('inset 0 0 0 2px var(--danger)');
                const classes = ['plate-cell'];
                if (empty) classes.push('plate-cell-empty');
                else if (value === null) classes.push('plate-cell-novalue');
                return (
                  <PlateCell
                    key={well}
                    well={well}
                    size={cell}
                    background={background}
                    textColor={textColor}
                    ring={rings.length > 0 ? rings.join(', ') : undefined}
                    className={classes.join(' ')}
                    tooltip={tooltip}
                    selected={selected === well}
                    empty={empty}
                    text={cell >= VALUE_MIN_CELL && value !== null ? cellValueText(metric, value) : null}
                    onSelect={select}
                  />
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
});

interface PlateCellProps {
  well: string;
  size: number;
  background?: string;
  textColor?: string;
  ring?: string;
  className: string;
  tooltip: string[];
  selected: boolean;
  empty: boolean;
  text: string | null;
  onSelect: (well: string) => void;
}

function PlateCellView({ well, size, background, textColor, ring, className, tooltip, selected, empty, text, onSelect }: PlateCellProps) {
  const style: CSSProperties = { width: size, height: size };
  if (background !== undefined) style.background = background;
  if (textColor !== undefined) style.color = textColor;
  if (ring !== undefined) style.boxShadow = ring;
  return (
    <button
      type="button"
      role="gridcell"
      className={className}
      style={style}
      title={tooltip.join('\n')}
      aria-label={tooltip.join(', ')}
      aria-selected={selected}
      disabled={empty}
      onClick={() => onSelect(well)}
    >
      {text}
    </button>
  );
}

const sameLines = (a: readonly string[], b: readonly string[]) => a.length === b.length && a.every((line, i) => line === b[i]);

const PlateCell = memo(
  PlateCellView,
  (a, b) =>
    a.well === b.well &&
    a.size === b.size &&
    a.background === b.background &&
    a.textColor === b.textColor &&
    a.ring === b.ring &&
    a.className === b.className &&
    a.selected === b.selected &&
    a.empty === b.empty &&
    a.text === b.text &&
    a.onSelect === b.onSelect &&
    sameLines(a.tooltip, b.tooltip),
);

/** Without readable theme colours (no style sheet), the plain mix: the zero tint up to the full colour. */
function fallbackPercent(value: number, min: number, max: number): number {
  const s = value <= 0 ? 0 : max > min ? (value - min) / (max - min) : 1;
  return Math.round(ZERO_TONE * 100 + (100 - ZERO_TONE * 100) * s);
}
