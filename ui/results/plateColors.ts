// The colours of a plate map's wells, worked out here rather than left to
// the style sheet: a well's fill is the metric colour mixed over the page
// background (as CSS color-mix in sRGB does), and the number written on it
// is black or white, whichever stands out more. One of the two always
// reaches 4.58:1 (the square root of 21), above the 4.5:1 that normal text
// needs, whatever the fill.

export type Rgb = readonly [number, number, number];

/** "#rgb" or "#rrggbb" (blanks around it allowed) as channels 0–255, or null. */
export function parseHexColor(text: string): Rgb | null {
  const m = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(text.trim());
  if (!m) return null;
  const hex = m[1].length === 3 ? [...m[1]].map((c) => c + c).join('') : m[1];
  return [0, 2, 4].map((i) => parseInt(hex.slice(i, i + 2), 16)) as unknown as Rgb;
}

export function rgbToHex([r, g, b]: Rgb): string {
  return `#${[r, g, b].map((v) => Math.round(v).toString(16).padStart(2, '0')).join('')}`;
}

/** `color` at `percent` over `base`, channel by channel in sRGB, as color-mix(in srgb, …) mixes. */
export function mixRgb(color: Rgb, percent: number, base: Rgb): Rgb {
  const p = Math.min(100, Math.max(0, percent)) / 100;
  return [0, 1, 2].map((i) => Math.round(color[i] * p + base[i] * (1 - p))) as unknown as Rgb;
}

/** WCAG relative luminance. */
export function relativeLuminance([r, g, b]: Rgb): number {
  const lin = (v: number) => {
    const c = v / 255;
    return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}

/** WCAG contrast ratio of two colours, 1 to 21. */
export function contrastRatio(a: Rgb, b: Rgb): number {
  const la = relativeLuminance(a);
  const lb = relativeLuminance(b);
  return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
}

export const WELL_TEXT_DARK = '#000000';
export const WELL_TEXT_LIGHT = '#ffffff';
const BLACK: Rgb = [0, 0, 0];
const WHITE: Rgb = [255, 255, 255];

/** Black or white, whichever contrasts more with `fill`. */
export function wellTextColor(fill: Rgb): string {
  return contrastRatio(fill, BLACK) >= contrastRatio(fill, WHITE) ? WELL_TEXT_DARK : WELL_TEXT_LIGHT;
}

export interface WellColors {
  background: string;
  color: string;
}

/**
 * A well's fill and the colour of its number: `metricColor` at `intensity`
 * per cent over `background` (both "#rrggbb"). Null when either cannot be
 * read, so the caller falls back to the style sheet.
 */
export function wellColors(metricColor: string, intensity: number, background: string): WellColors | null {
  const color = parseHexColor(metricColor);
  const base = parseHexColor(background);
  if (!color || !base) return null;
  const fill = mixRgb(color, intensity, base);
  return { background: rgbToHex(fill), color: wellTextColor(fill) };
}
