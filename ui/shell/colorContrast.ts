// Colour arithmetic for legibility: hex colours, sRGB mixing and alpha
// composition as the web view paints them, and the WCAG contrast ratio that
// says whether a text reads on what it sits on.

export type Rgb = readonly [number, number, number];

/** A colour with its opacity, channels 0–255 and alpha 0–1. */
export interface Rgba {
  rgb: Rgb;
  alpha: number;
}

/** Normal text needs 4.5:1, large text (24 px, or 18.66 px bold) 3:1. */
export const TEXT_CONTRAST = 4.5;
export const LARGE_TEXT_CONTRAST = 3;

/** "#rgb", "#rgba", "#rrggbb" or "#rrggbbaa" (blanks around it allowed), or null. */
export function parseHexRgba(text: string): Rgba | null {
  const m = /^#([0-9a-f]{3,4}|[0-9a-f]{6}|[0-9a-f]{8})$/i.exec(text.trim());
  if (!m) return null;
  const hex = m[1].length <= 4 ? [...m[1]].map((c) => c + c).join('') : m[1];
  const byte = (i: number) => parseInt(hex.slice(i, i + 2), 16);
  return { rgb: [byte(0), byte(2), byte(4)], alpha: hex.length === 8 ? byte(6) / 255 : 1 };
}

/** "#rgb" or "#rrggbb" (blanks around it allowed) as channels 0–255, or null. */
export function parseHexColor(text: string): Rgb | null {
  const c = /^\s*#([0-9a-f]{3}|[0-9a-f]{6})\s*$/i.test(text) ? parseHexRgba(text) : null;
  return c ? c.rgb : null;
}

export function rgbToHex([r, g, b]: Rgb): string {
  return `#${[r, g, b].map((v) => Math.round(v).toString(16).padStart(2, '0')).join('')}`;
}

/** `color` at `percent` over `base`, channel by channel in sRGB, as color-mix(in srgb, …) mixes. */
export function mixRgb(color: Rgb, percent: number, base: Rgb): Rgb {
  const p = Math.min(100, Math.max(0, percent)) / 100;
  return [0, 1, 2].map((i) => Math.round(color[i] * p + base[i] * (1 - p))) as unknown as Rgb;
}

/** `top` painted over the opaque `under` at its own alpha times `opacity`. */
export function compositeOver(top: Rgba, under: Rgb, opacity = 1): Rgb {
  const a = Math.min(1, Math.max(0, top.alpha * opacity));
  return [0, 1, 2].map((i) => top.rgb[i] * a + under[i] * (1 - a)) as unknown as Rgb;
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
