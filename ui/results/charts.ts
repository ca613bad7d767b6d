// Geometry of the results charts: axes on `niceStep`, bar outlines with
// rounded ends, the layouts of each chart for a measured width, the bins of
// the diameter histogram, and the short texts the charts print. Everything
// here is plain arithmetic on numbers so the charts can be checked without a
// browser.

import { niceStep } from '../project/metrics';

/** A value axis from 0 to `top`, with a tick every `step`. */
export interface Axis {
  step: number;
  top: number;
  ticks: number[];
}

function axisFrom(m: number, step: number): Axis {
  const count = Math.max(1, Math.ceil(m / step - 1e-9));
  const top = count * step;
  const ticks: number[] = [];
  for (let i = 0; i <= count; i++) ticks.push(i * step);
  return { step, top, ticks };
}

/**
 * The axis of a count (cells, images): from 0 to at least 1, split in about
 * `parts` parts. Counts are whole numbers and their labels are printed as
 * integers, so the step is never below 1 — a step of 0.5 would print "0",
 * "1", "1".
 */
export function countAxis(largest: number, parts = 4): Axis {
  const m = Math.max(1, Number.isFinite(largest) ? largest : 0);
  return axisFrom(m, Math.max(1, niceStep(m, parts)));
}

/** The axis of a measured quantity (any real value above 0). */
export function valueAxis(largest: number, parts = 4): Axis {
  const m = Math.max(1e-9, Number.isFinite(largest) ? largest : 0);
  return axisFrom(m, niceStep(m, parts));
}

/** Outline of a bar anchored at its left edge, its two right corners rounded. */
export function barPathHorizontal(x: number, y: number, width: number, height: number, radius = 4): string {
  if (!(width > 0)) return '';
  const r = Math.max(0, Math.min(radius, width, height / 2));
  const right = x + width;
  return (
    `M${x},${y}H${right - r}` +
    `Q${right},${y} ${right},${y + r}` +
    `V${y + height - r}` +
    `Q${right},${y + height} ${right - r},${y + height}` +
    `H${x}Z`
  );
}

/** Outline of a bar standing on its base (at y + height), its two top corners rounded. */
export function barPathVertical(x: number, y: number, width: number, height: number, radius = 4): string {
  if (!(height > 0)) return '';
  const r = Math.max(0, Math.min(radius, height, width / 2));
  const bottom = y + height;
  return (
    `M${x},${bottom}V${y + r}` +
    `Q${x},${y} ${x + r},${y}` +
    `H${x + width - r}` +
    `Q${x + width},${y} ${x + width},${y + r}` +
    `V${bottom}Z`
  );
}

/** The text cut to `keep` characters and "…" when longer than `limit`. */
export function shorten(text: string, limit: number, keep = limit - 1): string {
  return text.length > limit ? `${text.slice(0, keep)}…` : text;
}

/** Draw a caption under every k-th of `count` slots so that captions `spacing` px apart fit in `plotWidth`. */
export function captionStride(count: number, plotWidth: number, spacing: number): number {
  return Math.max(1, Math.ceil(count / Math.max(1, Math.floor(plotWidth / spacing))));
}

/** Length of a bar for `value` on an axis up to `top`: at least 2 px when the value is not 0. */
export function barLength(value: number, top: number, plotWidth: number): number {
  if (!Number.isFinite(value) || value === 0 || !(top > 0)) return 0;
  return Math.max(2, (value / top) * plotWidth);
}

// ---- Layouts ------------------------------------------------------------------

export interface RowChartLayout {
  nameWidth: number;
  plotWidth: number;
  height: number;
}

export const LABEL_ROW = 30;
export const STACKED_ROW = 24;
export const PAIRED_ROW = 42;

export function labelCountLayout(width: number, rows: number): RowChartLayout {
  const nameWidth = Math.min(150, Math.max(90, 0.28 * width));
  return { nameWidth, plotWidth: Math.max(40, width - nameWidth - 96), height: 4 + LABEL_ROW * rows + 22 };
}

export function stackedLayout(width: number, rows: number): RowChartLayout {
  const nameWidth = Math.min(170, Math.max(90, 0.3 * width));
  return { nameWidth, plotWidth: Math.max(40, width - nameWidth - 56), height: 2 + STACKED_ROW * rows };
}

export function pairedLayout(width: number, rows: number): RowChartLayout {
  const nameWidth = Math.min(150, Math.max(90, 0.26 * width));
  return { nameWidth, plotWidth: Math.max(40, width - nameWidth - 56), height: 4 + PAIRED_ROW * rows + 22 };
}

export interface ColumnChartLayout {
  left: number;
  top: number;
  plotWidth: number;
  plotHeight: number;
  slot: number;
  barWidth: number;
}

/** The count histogram: left margin 34, plot 8 px down, bars up to 64 px wide. */
export function histogramLayout(width: number, height: number, bins: number): ColumnChartLayout {
  const plotWidth = Math.max(40, width - 38);
  const slot = plotWidth / Math.max(1, bins);
  return { left: 34, top: 8, plotWidth, plotHeight: height - 42, slot, barWidth: Math.max(2, Math.min(slot - 2, 64)) };
}

/** The diameter histogram: left margin 34, plot 6 px down, bars up to 48 px wide. */
export function diameterLayout(width: number, height: number, bins: number): ColumnChartLayout {
  const plotWidth = Math.max(40, width - 38);
  const slot = plotWidth / Math.max(1, bins);
  return { left: 34, top: 6, plotWidth, plotHeight: height - 40, slot, barWidth: Math.max(2, Math.min(slot - 2, 48)) };
}

// ---- Diameter histogram -------------------------------------------------------

export interface DiameterSeries {
  id: string;
  name: string;
  color: string;
  diameters: readonly number[];
}

export interface DiameterBin {
  from: number;
  to: number;
  /** Per series, in series order. */
  counts: number[];
  total: number;
}

export interface DiameterBins {
  step: number;
  start: number;
  bins: DiameterBin[];
}

/** Bins of all diameters of all series together, each bin counted per series. */
export function diameterBins(series: readonly DiameterSeries[]): DiameterBins {
  let n = 0;
  let min = Infinity;
  let max = -Infinity;
  for (const s of series) {
    for (const d of s.diameters) {
      if (!Number.isFinite(d)) continue;
      n += 1;
      if (d < min) min = d;
      if (d > max) max = d;
    }
  }
  if (n === 0) return { step: 1, start: 0, bins: [] };
  const target = Math.min(14, Math.max(4, Math.ceil(Math.sqrt(n))));
  const range = max - min !== 0 ? max - min : max !== 0 ? max : 1;
  const step = niceStep(range, target);
  const start = Math.floor(min / step) * step;
  const count = Math.max(1, Math.floor((max - start) / step) + 1);
  const bins: DiameterBin[] = Array.from({ length: count }, (_, i) => ({
    from: start + i * step,
    to: start + (i + 1) * step,
    counts: series.map(() => 0),
    total: 0,
  }));
  series.forEach((s, k) => {
    for (const d of s.diameters) {
      if (!Number.isFinite(d)) continue;
      const bin = bins[Math.min(count - 1, Math.max(0, Math.floor((d - start) / step)))];
      bin.counts[k] += 1;
      bin.total += 1;
    }
  });
  return { step, start, bins };
}

// ---- Texts ------------------------------------------------------------------

/** A histogram bin's caption: "3–5", or "4" when it holds one number. */
export function binCaption(bin: { from: number; to: number }, format: (n: number) => string): string {
  return bin.from === bin.to ? format(bin.from) : `${format(bin.from)}–${format(bin.to)}`;
}

/** "+12", "−3" (U+2212) or "0"; "–" when not finite. */
export function signedText(value: number, format: (n: number) => string): string {
  if (!Number.isFinite(value)) return '–';
  if (value > 0) return `+${format(value)}`;
  if (value < 0) return `−${format(-value)}`;
  return format(0);
}
