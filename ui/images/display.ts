// Display adjustments of a project's images: per-channel levels and gamma,
// an optional colour map over the mean of the visible channels, and
// inversion. The screen applies them as an SVG filter (described here as
// data, drawn by DisplayFilterDefs); `applyDisplayToPixels` is the same
// mapping in numbers, for exports and for the images sent to the AI.

import type { ChannelSettings, DisplaySettings } from '../project/types';

export type { ChannelSettings, DisplaySettings };

/** Swatch and histogram colours of the red, green and blue channels. */
export const CHANNEL_COLORS = ['#ef4444', '#22c55e', '#3b82f6'] as const;

export const DEFAULT_CHANNEL_NAMES = ['Rojo', 'Verde', 'Azul'] as const;

/** Share of the pixels that automatic levels lets saturate at each end. */
export const AUTO_LEVELS_FRACTION = 0.0035;

/** Longest side of the copy that histograms are computed on. */
export const HISTOGRAM_SAMPLE_SIDE = 384;

/** Entries per colour component of a colour-map table. */
export const COLOR_MAP_ENTRIES = 16;

export type Rgb = readonly [number, number, number];

export interface ColorStop {
  pos: number;
  rgb: Rgb;
}

export interface ColorMap {
  id: string;
  name: string;
  stops: readonly ColorStop[];
}

const BLACK: Rgb = [0, 0, 0];

function ramp(rgb: Rgb): ColorStop[] {
  return [
    { pos: 0, rgb: BLACK },
    { pos: 1, rgb },
  ];
}

/** The colour maps in menu order. */
export const COLOR_MAPS: readonly ColorMap[] = [
  { id: 'gray', name: 'Grises', stops: ramp([1, 1, 1]) },
  {
    id: 'fire',
    name: 'Fire',
    stops: [
      { pos: 0, rgb: [0, 0, 0] },
      { pos: 0.2, rgb: [0.3, 0, 0.6] },
      { pos: 0.4, rgb: [0.8, 0, 0.4] },
      { pos: 0.6, rgb: [1, 0.35, 0] },
      { pos: 0.8, rgb: [1, 0.75, 0] },
      { pos: 1, rgb: [1, 1, 1] },
    ],
  },
  {
    id: 'inferno',
    name: 'Inferno',
    stops: [
      { pos: 0, rgb: [0, 0, 0.016] },
      { pos: 0.25, rgb: [0.34, 0.06, 0.43] },
      { pos: 0.5, rgb: [0.73, 0.21, 0.33] },
      { pos: 0.75, rgb: [0.98, 0.55, 0.04] },
      { pos: 1, rgb: [0.99, 1, 0.64] },
    ],
  },
  { id: 'red', name: 'Rojo', stops: ramp([1, 0, 0]) },
  { id: 'green', name: 'Verde', stops: ramp([0, 1, 0]) },
  { id: 'blue', name: 'Azul', stops: ramp([0, 0, 1]) },
  { id: 'cyan', name: 'Cian', stops: ramp([0, 1, 1]) },
  { id: 'magenta', name: 'Magenta', stops: ramp([1, 0, 1]) },
  { id: 'yellow', name: 'Amarillo', stops: ramp([1, 1, 0]) },
];

export function colorMapById(id: string | null | undefined): ColorMap | undefined {
  return id ? COLOR_MAPS.find((m) => m.id === id) : undefined;
}

/** The map's colour at `t` (0..1): linear between the stops around it. */
export function colorMapValue(map: ColorMap, t: number): Rgb {
  const { stops } = map;
  for (let i = 1; i < stops.length; i++) {
    const b = stops[i];
    if (b.pos >= t) {
      const a = stops[i - 1];
      if (b.pos === a.pos) return a.rgb;
      const f = Math.max(0, (t - a.pos) / (b.pos - a.pos));
      return [a.rgb[0] + (b.rgb[0] - a.rgb[0]) * f, a.rgb[1] + (b.rgb[1] - a.rgb[1]) * f, a.rgb[2] + (b.rgb[2] - a.rgb[2]) * f];
    }
  }
  return stops[stops.length - 1].rgb;
}

/** The map's 16-entry table per component: entry i is the map at i / 15. */
export function colorMapTable(map: ColorMap): [number[], number[], number[]] {
  const table: [number[], number[], number[]] = [[], [], []];
  for (let i = 0; i < COLOR_MAP_ENTRIES; i++) {
    const rgb = colorMapValue(map, i / (COLOR_MAP_ENTRIES - 1));
    for (let c = 0; c < 3; c++) table[c].push(rgb[c]);
  }
  return table;
}

/** A CSS gradient of the map, for the swatch beside the menu. */
export function colorMapGradient(map: ColorMap): string {
  const stops = map.stops.map((s) => {
    const [r, g, b] = s.rgb.map((v) => Math.round(v * 255));
    return `rgb(${r}, ${g}, ${b}) ${Math.round(s.pos * 100)}%`;
  });
  return `linear-gradient(to right, ${stops.join(', ')})`;
}

// ---------- Settings ----------

export function defaultChannel(name: string): ChannelSettings {
  return { name, visible: true, min: 0, max: 255, gamma: 1 };
}

/** Default settings, channels named by `names` (trimmed) or Rojo, Verde, Azul. */
export function defaultDisplaySettings(names?: readonly (string | null | undefined)[]): DisplaySettings {
  return {
    channels: DEFAULT_CHANNEL_NAMES.map((fallback, i) => defaultChannel(names?.[i]?.trim() || fallback)),
    lut: null,
    invert: false,
    applyToAI: false,
  };
}

/** Channel `i` of the settings; a missing one reads as a neutral channel. */
export function channelAt(settings: DisplaySettings, i: number): ChannelSettings {
  return settings.channels[i] ?? defaultChannel(DEFAULT_CHANNEL_NAMES[i]);
}

export function isNeutralChannel(ch: ChannelSettings): boolean {
  return ch.visible && ch.min === 0 && ch.max === 255 && ch.gamma === 1;
}

/** Absent settings, or three neutral channels with no colour map and no inversion. */
export function isNeutralDisplay(settings: DisplaySettings | null | undefined): boolean {
  if (!settings) return true;
  for (let i = 0; i < 3; i++) if (!isNeutralChannel(channelAt(settings, i))) return false;
  return !settings.lut && !settings.invert;
}

// ---------- The mapping ----------

export interface ChannelTransfer {
  /** Levels on values in 0..1: v × slope + intercept. */
  slope: number;
  intercept: number;
  /** Gamma step: v ^ exponent. */
  exponent: number;
}

export function gammaExponent(gamma: number): number {
  return 1 / Math.max(0.05, Number.isFinite(gamma) ? gamma : 1);
}

export function channelTransfer(ch: ChannelSettings): ChannelTransfer {
  const exponent = gammaExponent(ch.gamma);
  if (!ch.visible) return { slope: 0, intercept: 0, exponent };
  const width = Math.max(1, ch.max - ch.min);
  return { slope: 255 / width, intercept: -ch.min / width || 0, exponent };
}

/** Weights of the channels in the mean that a colour map reads. */
export function channelWeights(settings: DisplaySettings): [number, number, number] {
  const visible = [0, 1, 2].map((i) => channelAt(settings, i).visible);
  const w = 1 / Math.max(1, visible.filter(Boolean).length);
  return [visible[0] ? w : 0, visible[1] ? w : 0, visible[2] ? w : 0];
}

function clamp01(v: number): number {
  return v < 0 ? 0 : v > 1 ? 1 : v;
}

/** The channel's 256 outputs (0..1) of levels and gamma. */
export function channelTable(ch: ChannelSettings): Float64Array {
  const { slope, intercept, exponent } = channelTransfer(ch);
  const t = new Float64Array(256);
  for (let v = 0; v < 256; v++) t[v] = Math.pow(clamp01((v / 255) * slope + intercept), exponent);
  return t;
}

/** Any RGBA pixel buffer: ImageData or its bytes. */
export interface RgbaPixels {
  data: Uint8ClampedArray | Uint8Array;
}

/** Applies the settings to RGBA pixels in place; alpha stays. */
export function applyDisplayToPixels<T extends RgbaPixels>(pixels: T, settings: DisplaySettings | null | undefined): T {
  if (!settings || isNeutralDisplay(settings)) return pixels;
  const data = pixels.data;
  const t = [0, 1, 2].map((i) => channelTable(channelAt(settings, i)));
  const map = colorMapById(settings.lut);
  const invert = settings.invert;
  if (!map) {
    // Without a colour map each output depends on one input: three byte tables.
    const out = t.map((table) => {
      const bytes = new Uint8Array(256);
      for (let v = 0; v < 256; v++) bytes[v] = Math.round((invert ? 1 - table[v] : table[v]) * 255);
      return bytes;
    });
    const [tr, tg, tb] = out;
    for (let i = 0; i < data.length; i += 4) {
      data[i] = tr[data[i]];
      data[i + 1] = tg[data[i + 1]];
      data[i + 2] = tb[data[i + 2]];
    }
    return pixels;
  }
  const [w1, w2, w3] = channelWeights(settings);
  const [mr, mg, mb] = colorMapTable(map);
  const [t1, t2, t3] = t;
  for (let i = 0; i < data.length; i += 4) {
    const m = clamp01(t1[data[i]] * w1 + t2[data[i + 1]] * w2 + t3[data[i + 2]] * w3);
    let r = colorMapLookup(mr, m);
    let g = colorMapLookup(mg, m);
    let b = colorMapLookup(mb, m);
    if (invert) {
      r = 1 - r;
      g = 1 - g;
      b = 1 - b;
    }
    data[i] = Math.round(r * 255);
    data[i + 1] = Math.round(g * 255);
    data[i + 2] = Math.round(b * 255);
  }
  return pixels;
}

/** The colour-map table read at `m` (0..1), linear between its 16 entries. */
export function colorMapLookup(entries: readonly number[], m: number): number {
  const last = entries.length - 1;
  const pos = clamp01(m) * last;
  const k = Math.min(last - 1, Math.floor(pos));
  return entries[k] + (entries[k + 1] - entries[k]) * (pos - k);
}

// ---------- The SVG filter, as data ----------
//
// What browsers do with the filter, and what the construction below answers:
// - A component transfer runs through a table of 256 bytes: its input is
//   rounded to a byte and its output cut (not rounded) to one. Tables are
//   therefore written half a step high, so that the cut lands on the nearest
//   byte, and each channel's levels, gamma and inversion (and a colour map
//   read from one channel) are one table sampled from the pixel loop's own
//   numbers, so that only that one rounding happens.
// - A colour map over the mean of several channels cannot read the mean
//   rounded to a byte: a steep map (Fire rises 5 steps per step near white)
//   turns that half step into several. Each output component is therefore
//   computed on its own from the mean spread over three magnified stretches
//   (see mapComponent), and the three results are added.

export type TransferFunction = { type: 'table'; tableValues: string };

export type FilterPrimitive =
  | {
      kind: 'transfer';
      /** One function per component; null leaves the component as it is. */
      funcs: [TransferFunction | null, TransferFunction | null, TransferFunction | null];
      in?: string;
      result?: string;
    }
  | { kind: 'matrix'; values: string; in?: string; result?: string }
  | { kind: 'sum'; in: string; in2: string; result?: string }
  /** Keeps the image where the source is opaque: the source's alpha. */
  | { kind: 'sourceAlpha'; in: string };

/** A number as an attribute value: at most 6 decimals, no exponent. */
export function attrNumber(v: number): string {
  const rounded = Math.round(v * 1e6) / 1e6;
  return Object.is(rounded, -0) ? '0' : String(rounded);
}

/**
 * A table function of the values (0..1) raised by `lift` steps of 1/255, so
 * that the browser's cut to a byte rounds: half a step rounds to the nearest.
 */
function tableFunction(values: ArrayLike<number>, lift = 0.5): TransferFunction {
  const parts: string[] = [];
  for (let i = 0; i < values.length; i++) parts.push(attrNumber(values[i] + lift / 255));
  return { type: 'table', tableValues: parts.join(' ') };
}

function matrixRows(weights: readonly number[]): string {
  const row = `${weights.map(attrNumber).join(' ')} 0 0`;
  return `${row} ${row} ${row} 0 0 0 1 0`;
}

/** A 4 × 5 colour matrix as its attribute: rows R, G, B, A of four weights and an offset. */
function matrixValues(rows: readonly (readonly number[])[]): string {
  return rows.map((row) => row.map(attrNumber).join(' ')).join(' ');
}

/**
 * Levels and gamma of the channels ahead of the mean: one table per channel
 * that is not neutral (a neutral one passes as it is). Tables of several
 * channels are lifted by staggered fractions of a step, so that where the
 * channels carry equal values (a grey image) their roundings average out in
 * the mean instead of adding up.
 */
function levelsBeforeMean(settings: DisplaySettings): FilterPrimitive[] {
  const channels = [0, 1, 2].map((i) => channelAt(settings, i));
  const tabled = channels.map((ch) => ch.visible && !isNeutralChannel(ch));
  const count = tabled.filter(Boolean).length;
  if (count === 0) return [];
  let n = 0;
  const funcs = channels.map((ch, i) => (tabled[i] ? tableFunction(channelTable(ch), (2 * n++ + 1) / (2 * count)) : null));
  return [{ kind: 'transfer', funcs: funcs as [TransferFunction | null, TransferFunction | null, TransferFunction | null], in: 'SourceGraphic' }];
}

/** Three stretches of 0..1 (as table-entry indices: 0 < i < j < last) fitted to where the map is steep. */
function mapSlices(entries: readonly number[]): [number, number, number, number] {
  const last = entries.length - 1;
  const steepest = (from: number, to: number) => {
    let s = 0;
    for (let k = from; k < to; k++) s = Math.max(s, Math.abs(entries[k + 1] - entries[k]));
    return s * (to - from);
  };
  let best: [number, number, number, number] = [0, 1, 2, last];
  let cost = Infinity;
  for (let i = 1; i < last - 1; i++) {
    for (let j = i + 1; j < last; j++) {
      const c = Math.max(steepest(0, i), steepest(i, j), steepest(j, last));
      if (c < cost - 1e-12) [cost, best] = [c, [0, i, j, last]];
    }
  }
  return best;
}

/**
 * One output component `c` of a colour map over the mean of the channels.
 * A table reads its input rounded to a byte, and the mean rounded to a byte
 * would put a steep map several steps off. So the mean is spread over three
 * components, each a stretch of 0..1 magnified to the full range (where the
 * map is steep, the stretch is short), each component's table gives its
 * stretch's part of the map, and a matrix adds the three parts into
 * component `c`. Outside its stretch a part holds its end value; each
 * table makes up for the rounding of the parts before it, so that only the
 * stretch that holds the mean rounds.
 */
function mapComponent(settings: DisplaySettings, weights: readonly number[], entries: readonly number[], c: number): FilterPrimitive[] {
  const last = entries.length - 1;
  const cuts = mapSlices(entries).map((k) => k / last);
  const steps = levelsBeforeMean(settings);
  const spread = [0, 1, 2].map((k) => {
    const span = cuts[k + 1] - cuts[k];
    return [...weights.map((w) => w / span), 0, -cuts[k] / span];
  });
  steps.push({ kind: 'matrix', values: matrixValues([...spread, [0, 0, 0, 0, 1]]), ...(steps.length === 0 ? { in: 'SourceGraphic' } : {}) });
  // In bytes: part k over its stretch, raised by `lift[k]` so it stays
  // within 0..255; the sum of the parts less `offset` is the map.
  const map = (k: number, x: number) => 255 * colorMapLookup(entries, cuts[k] + x * (cuts[k + 1] - cuts[k]));
  const lift = [0, 1, 2].map((k) => {
    let low = 0;
    for (let i = 0; i < 256; i++) low = Math.min(low, map(k, i / 255) - map(k, 0));
    return Math.ceil(-low);
  });
  const offset = lift[0] + lift[1] + lift[2] - map(0, 0);
  const tables: Float64Array[] = [];
  let before = 0;
  for (let k = 0; k < 3; k++) {
    const after = lift.slice(k + 1).reduce((a, b) => a + b, 0);
    const t = new Float64Array(256);
    for (let i = 0; i < 256; i++) t[i] = Math.min(255, Math.max(0, map(k, i / 255) + offset - before - after)) / 255;
    tables.push(t);
    before += Math.round(t[255] * 255);
  }
  const [r, g, b] = tables.map((t) => tableFunction(t));
  steps.push({ kind: 'transfer', funcs: [r, g, b] });
  const none = [0, 0, 0, 0, 0];
  const sum = [1, 1, 1, 0, -offset / 255];
  steps.push({ kind: 'matrix', values: matrixValues([...[0, 1, 2].map((i) => (i === c ? sum : none)), [0, 0, 0, 0, 1]]), result: `map${c}` });
  return steps;
}

/** The filter's primitives in order; empty when the settings are neutral. */
export function displayFilterPrimitives(settings: DisplaySettings | null | undefined): FilterPrimitive[] {
  if (!settings || isNeutralDisplay(settings)) return [];
  const tables = [0, 1, 2].map((i) => channelTable(channelAt(settings, i)));
  const inv = (v: number) => (settings.invert ? 1 - v : v);
  const map = colorMapById(settings.lut);
  if (!map) {
    const [r, g, b] = tables.map((t) => tableFunction(t.map(inv)));
    return [{ kind: 'transfer', funcs: [r, g, b] }];
  }
  const entries = colorMapTable(map).map((e) => e.map(inv));
  const weights = channelWeights(settings);
  const visible = weights.filter((w) => w > 0).length;
  if (visible <= 1) {
    // The one visible channel (or none: the map at 0) is copied into all
    // three components, which then read levels, gamma and map in one table.
    const c = weights.findIndex((w) => w > 0);
    const source = c >= 0 ? tables[c] : new Float64Array(256);
    const [r, g, b] = entries.map((e) => tableFunction(Array.from(source, (v) => colorMapLookup(e, v))));
    return [
      { kind: 'matrix', values: matrixRows(weights.map((w) => (w > 0 ? 1 : 0))) },
      { kind: 'transfer', funcs: [r, g, b] },
    ];
  }
  return [
    ...mapComponent(settings, weights, entries[0], 0),
    ...mapComponent(settings, weights, entries[1], 1),
    ...mapComponent(settings, weights, entries[2], 2),
    { kind: 'sum', in: 'map0', in2: 'map1', result: 'map01' },
    { kind: 'sum', in: 'map01', in2: 'map2', result: 'mapped' },
    { kind: 'sourceAlpha', in: 'mapped' },
  ];
}

/** The CSS filter value for an image, or undefined when neutral. */
export function displayFilterCss(settings: DisplaySettings | null | undefined, filterId: string): string | undefined {
  return isNeutralDisplay(settings) ? undefined : `url(#${filterId})`;
}

/** "disp-" and a per-use id with everything but letters, digits, "_" and "-" removed. */
export function displayFilterId(uniqueId: string): string {
  return `disp-${uniqueId.replace(/[^A-Za-z0-9_-]/g, '')}`;
}

/** A short digest of `text` (FNV-1a) in letters and digits. */
function digest(text: string): string {
  let h = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 0x01000193);
  }
  return (h >>> 0).toString(36);
}

/**
 * The filter id of one use (`uniqueId`) for these settings: it changes with
 * the settings, because WebKit keeps drawing an image through the filter it
 * first found under an id, even after that filter changed or was replaced.
 */
export function displayFilterIdFor(uniqueId: string, settings: DisplaySettings | null | undefined): string {
  const { channels, lut, invert } = settings ?? defaultDisplaySettings();
  return displayFilterId(`${uniqueId}-${digest(JSON.stringify([channels, lut ?? null, invert]))}`);
}

// ---------- Statistics and automatic levels ----------

export interface ImageStatistics {
  /** 256 counts per channel: R, G, B. */
  histograms: [number[], number[], number[]];
  /** Every pixel has R = G = B. */
  grayscale: boolean;
  pixels: number;
}

export function imageHistograms(pixels: RgbaPixels): ImageStatistics {
  const data = pixels.data;
  const r = new Array<number>(256).fill(0);
  const g = new Array<number>(256).fill(0);
  const b = new Array<number>(256).fill(0);
  let grayscale = true;
  const count = Math.floor(data.length / 4);
  for (let i = 0; i < count * 4; i += 4) {
    const R = data[i];
    const G = data[i + 1];
    const B = data[i + 2];
    r[R]++;
    g[G]++;
    b[B]++;
    if (R !== G || G !== B) grayscale = false;
  }
  return { histograms: [r, g, b], grayscale, pixels: count };
}

export interface Levels {
  min: number;
  max: number;
}

/** Levels of one histogram that saturate at most `fraction` of the pixels at each end. */
export function autoLevelsOf(hist: readonly number[], pixels: number, fraction: number = AUTO_LEVELS_FRACTION): Levels {
  const limit = pixels * fraction;
  let sum = 0;
  let low = 0;
  while (low < 256 && sum + (hist[low] ?? 0) <= limit) sum += hist[low++] ?? 0;
  low = Math.min(255, low);
  sum = 0;
  let high = 255;
  while (high >= 0 && sum + (hist[high] ?? 0) <= limit) sum += hist[high--] ?? 0;
  high = Math.max(0, high);
  return high <= low ? { min: 0, max: 255 } : { min: low, max: high };
}

/** Automatic levels per channel (R, G, B). */
export function autoLevels(stats: ImageStatistics, fraction: number = AUTO_LEVELS_FRACTION): [Levels, Levels, Levels] {
  const [r, g, b] = stats.histograms;
  return [autoLevelsOf(r, stats.pixels, fraction), autoLevelsOf(g, stats.pixels, fraction), autoLevelsOf(b, stats.pixels, fraction)];
}

// ---------- Brightness and contrast ----------

function clampInt(v: number, lo: number, hi: number): number {
  const r = Math.round(v);
  return r < lo ? lo : r > hi ? hi : r === 0 ? 0 : r;
}

function centreAndWidth(settings: DisplaySettings): { centre: number; width: number } {
  const all = [0, 1, 2].map((i) => channelAt(settings, i));
  const visible = all.filter((ch) => ch.visible);
  const chs = visible.length > 0 ? visible : all;
  const centre = chs.reduce((s, ch) => s + (ch.min + ch.max) / 2, 0) / chs.length;
  const width = chs.reduce((s, ch) => s + Math.max(1, ch.max - ch.min), 0) / chs.length;
  return { centre, width };
}

/** Brightness and contrast (-100..100) that the channels' levels amount to. */
export function brightnessContrast(settings: DisplaySettings): { brightness: number; contrast: number } {
  const { centre, width } = centreAndWidth(settings);
  return {
    brightness: clampInt(((127.5 - centre) / 127.5) * 100, -100, 100),
    contrast: clampInt(-50 * Math.log2(width / 255), -100, 100),
  };
}

/** New settings whose levels give `brightness` and `contrast`; every channel moves alike. */
export function applyBrightnessContrast(settings: DisplaySettings, brightness: number, contrast: number): DisplaySettings {
  const { centre, width } = centreAndWidth(settings);
  const shift = 127.5 - (brightness / 100) * 127.5 - centre;
  const factor = (255 * Math.pow(2, -contrast / 50)) / width;
  const channels = [0, 1, 2].map((i) => {
    const ch = channelAt(settings, i);
    const c = (ch.min + ch.max) / 2 + shift;
    const w = Math.max(1, (ch.max - ch.min) * factor);
    return { ...ch, min: Math.round(c - w / 2), max: Math.round(c + w / 2) };
  });
  return { ...settings, channels };
}

// ---------- Gamma slider ----------

export function gammaToSlider(gamma: number): number {
  return clampInt(Math.log2(gamma > 0 ? gamma : 1) * 100, -200, 200);
}

export function sliderToGamma(position: number): number {
  return Math.round(Math.pow(2, position / 100) * 100) / 100;
}
