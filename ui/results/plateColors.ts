// The colours of a plate map's wells, worked out here rather than left to
// the style sheet. A well's fill walks one tone path of the metric colour:
// from the page background (tone 0) to the colour itself (tone 1) and on
// toward the theme's ink (white on a dark page, black on a light one, up to
// tone 2), so only its lightness changes, never its hue. A well where
// nothing was counted gets a faint tint; every other well starts at the
// first tone that stands 3:1 apart from the fills an empty well can have,
// so a low count never passes for none. The number written on a well is
// black or white, whichever stands out more: one of the two always reaches
// 4.58:1 (the square root of 21), above the 4.5:1 that normal text needs.
import { contrastRatio, mixRgb, parseHexColor, relativeLuminance, rgbToHex, type Rgb } from '../shell/colorContrast';

export const WELL_TEXT_DARK = '#000000';
export const WELL_TEXT_LIGHT = '#ffffff';
const BLACK: Rgb = [0, 0, 0];
const WHITE: Rgb = [255, 255, 255];

/** The tint of a well where nothing was counted. */
export const ZERO_TONE = 0.12;
/** How far apart an empty well and the lowest count must stand. */
export const EMPTY_CONTRAST = 3;
/** How far past the starting tone (or the colour itself) the largest value goes. */
const SPAN = 0.5;

/** Black or white, whichever contrasts more with `fill`. */
export function wellTextColor(fill: Rgb): string {
  return contrastRatio(fill, BLACK) >= contrastRatio(fill, WHITE) ? WELL_TEXT_DARK : WELL_TEXT_LIGHT;
}

/** `color` at `tone` on the path from `page` (0) through the colour (1) to the page's ink (2). */
export function toneRgb(color: Rgb, tone: number, page: Rgb): Rgb {
  const t = Math.min(2, Math.max(0, tone));
  if (t <= 1) return mixRgb(color, t * 100, page);
  const ink = relativeLuminance(page) < 0.5 ? WHITE : BLACK;
  return mixRgb(ink, (t - 1) * 100, color);
}

/** The theme colours a plate is drawn over ("#rrggbb"). */
export interface PlateTheme {
  /** The page, which an empty well shows through. */
  bg: string;
  /** The fill of a well with images but no value yet. */
  hover: string;
}

export interface WellScale {
  color: Rgb;
  page: Rgb;
  /** Tone of the smallest non-zero value, 3:1 apart from every empty fill. */
  lowTone: number;
  /** Tone of the largest value. */
  highTone: number;
}

/** The scale of `metricColor` over `theme`; null when a colour cannot be read, so the caller falls back to the style sheet. */
export function wellScale(metricColor: string, theme: PlateTheme): WellScale | null {
  const color = parseHexColor(metricColor);
  const page = parseHexColor(theme.bg);
  const hover = parseHexColor(theme.hover);
  if (!color || !page || !hover) return null;
  const empties = [page, hover, toneRgb(color, ZERO_TONE, page)];
  const apart = (tone: number) => empties.every((e) => contrastRatio(toneRgb(color, tone, page), e) >= EMPTY_CONTRAST);
  let lowTone = ZERO_TONE;
  while (lowTone < 2 && !apart(lowTone)) lowTone = Math.round((lowTone + 0.01) * 100) / 100;
  return { color, page, lowTone, highTone: Math.min(2, Math.max(1, lowTone) + SPAN) };
}

/**
 * The tone of `value` on a plate whose values run from `min` to `max`:
 * the zero tint when nothing was counted, else from the low tone to the
 * high one in proportion (the high one when every value is the same).
 */
export function wellTone(value: number, min: number, max: number, scale: WellScale): number {
  if (value <= 0) return ZERO_TONE;
  const s = max > min ? Math.min(1, Math.max(0, (value - min) / (max - min))) : 1;
  return scale.lowTone + (scale.highTone - scale.lowTone) * s;
}

export interface WellColors {
  background: string;
  color: string;
}

/** A well's fill and the colour of its number at `tone`. */
export function wellColors(scale: WellScale, tone: number): WellColors {
  const fill = toneRgb(scale.color, tone, scale.page);
  return { background: rgbToHex(fill), color: wellTextColor(fill) };
}

/** The legend's bar: the zero tint first when the plate's smallest value is 0, then the scale from low to high. */
export function legendGradient(scale: WellScale, min: number): string {
  const hex = (tone: number) => rgbToHex(toneRgb(scale.color, tone, scale.page));
  // The path bends at the colour itself (tone 1): a stop there keeps the bar on it.
  const start = min <= 0 ? 12 : 0;
  const at = (tone: number) => start + ((100 - start) * (tone - scale.lowTone)) / (scale.highTone - scale.lowTone);
  const stops = [`${hex(scale.lowTone)} ${start}%`];
  if (scale.lowTone < 1 && scale.highTone > 1) stops.push(`${hex(1)} ${at(1).toFixed(1)}%`);
  stops.push(`${hex(scale.highTone)} 100%`);
  if (min <= 0) stops.unshift(`${hex(ZERO_TONE)} 0%`, `${hex(ZERO_TONE)} ${start}%`);
  return `linear-gradient(to right, ${stops.join(', ')})`;
}
