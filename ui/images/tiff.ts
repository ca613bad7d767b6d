// Microscopy TIFF decoding: pages as channels, 8/16/32-bit unsigned, signed
// and float samples brought to 8 bits by a percentile window, channel names
// and the pixel size from OME-XML or ImageJ metadata. The file format itself
// (tags, compressions, predictors, RGBA conversion of odd colour models) is
// left to utif2; this module decides which pages and samples to show and how.

import * as UTIF from 'utif2';
import type { CalibrationOrigin } from './calibration';
import { StripInflater } from './zlibInflate';

type Ifd = UTIF.IFD;

type Decompress = (
  img: Ifd,
  ifds: Ifd[],
  data: Uint8Array,
  off: number,
  len: number,
  compression: number,
  target: Uint8Array,
  targetOffset: number,
  fillOrder: number,
  width: number,
  height: number,
) => void;

// utif2 inflates each Deflate strip with a new pako inflater into a new
// array and copies that into the page; a microscope image has thousands of
// strips, so they are inflated here by one reused inflater straight into
// the page instead (about twice as fast, no copy). Every other compression stays with utif2, and so
// does what it does after decompressing (byte order, predictor): it is
// called again on the inflated bytes as "no compression" with nothing left
// to copy.
const utifDecode = UTIF.decode as unknown as { _decompress: Decompress };
const utifDecompress = utifDecode._decompress;
let stripInflater: StripInflater | undefined;
utifDecode._decompress = (img, ifds, data, off, len, compression, target, targetOffset, fillOrder, width, height) => {
  if (compression !== 8 && compression !== 32946) {
    utifDecompress(img, ifds, data, off, len, compression, target, targetOffset, fillOrder, width, height);
    return;
  }
  // A strip that runs past the end of the file fails the page, as utif2 did.
  if (off + len > data.length) throw new Error('strip past the end of the file');
  // Output past the page's end is dropped.
  (stripInflater ??= new StripInflater()).inflateInto(data.subarray(off, off + len), target.subarray(targetOffset));
  utifDecompress(img, ifds, target, targetOffset, 0, 1, target, targetOffset, fillOrder, width, height);
};

/** Sample values of one channel, in the type the file stores them in. */
export type SampleArray = Uint8Array | Int8Array | Uint16Array | Int16Array | Uint32Array | Int32Array | Float32Array;

/** A parsed TIFF: its pages (image file directories) and the bytes behind them. */
export interface TiffFile {
  pages: Ifd[];
  littleEndian: boolean;
  buffer: ArrayBuffer;
}

/** A decoded TIFF, rendered to 8-bit RGBA. */
export interface TiffRaster {
  width: number;
  height: number;
  rgba: Uint8ClampedArray;
  bitDepth: number;
  channels: number;
  channelNames?: string[];
  pixelSizeUm?: number;
  /** Where `pixelSizeUm` was read. */
  pixelSizeFrom?: CalibrationOrigin;
}

const MAX_CHANNELS = 3;
const HISTOGRAM_BINS = 4096;
const HISTOGRAM_SAMPLES = 2_000_000;
const PRINT_DENSITIES = [72, 96, 150, 200, 240, 300, 600, 1200];

const BAD_TIFF = 'El archivo TIFF está dañado o no es un TIFF';
const TRUNCATED_TIFF = 'El archivo TIFF está incompleto o dañado';
const UNSUPPORTED_PIXELS = 'Este TIFF usa un formato de píxel que no se puede mostrar';
const UNSUPPORTED_PREDICTOR = 'Este TIFF usa un predictor de punto flotante, que no se puede leer';

const HOST_LITTLE_ENDIAN = new Uint8Array(new Uint16Array([1]).buffer)[0] === 1;

// ---------------------------------------------------------------------------
// Tags

/** The numbers of a tag (rationals as numerator / denominator); empty when absent. */
export function tagNumbers(ifd: Ifd, tag: number): number[] {
  const value = ifd[`t${tag}`];
  if (value === undefined || typeof value === 'number') return typeof value === 'number' ? [value] : [];
  const out: number[] = [];
  for (const v of Array.from(value as ArrayLike<unknown>)) {
    if (typeof v === 'number') out.push(v);
    else if (Array.isArray(v) && v.length === 2) out.push(Number(v[0]) / Number(v[1]));
  }
  return out;
}

/** The first number of a tag, or `fallback` when the tag is absent. */
export function tagNumber(ifd: Ifd, tag: number, fallback: number): number {
  const values = tagNumbers(ifd, tag);
  return values.length > 0 ? values[0] : fallback;
}

/**
 * A text tag, decoded as UTF-8 (OME-XML and ImageJ write "µm" that way),
 * or as Latin-1 when the bytes are not valid UTF-8.
 */
export function tagText(ifd: Ifd, tag: number): string | undefined {
  const value = ifd[`t${tag}`];
  if (value === undefined || typeof value === 'number') return undefined;
  let bytes: Uint8Array;
  if (value instanceof Uint8Array) bytes = value;
  else {
    const first = (value as unknown[])[0];
    if (typeof first !== 'string') return undefined;
    bytes = new Uint8Array(first.length);
    for (let i = 0; i < first.length; i++) bytes[i] = first.charCodeAt(i) & 0xff;
  }
  let end = bytes.length;
  while (end > 0 && bytes[end - 1] === 0) end--;
  bytes = bytes.subarray(0, end);
  try {
    return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch {
    let s = '';
    for (const b of bytes) s += String.fromCharCode(b);
    return s;
  }
}

// ---------------------------------------------------------------------------
// File and pages

/** Lists the pages of a TIFF; fails with a Spanish text when there are none. */
export function readTiff(bytes: ArrayBuffer | Uint8Array): TiffFile {
  // utif2 addresses the data by offsets into the whole buffer, so it gets a
  // buffer that holds exactly the file.
  const buffer =
    bytes instanceof Uint8Array
      ? bytes.byteOffset === 0 && bytes.byteLength === bytes.buffer.byteLength && bytes.buffer instanceof ArrayBuffer
        ? bytes.buffer
        : (bytes.slice().buffer as ArrayBuffer)
      : bytes;
  const head = new Uint8Array(buffer, 0, Math.min(4, buffer.byteLength));
  const littleEndian = head[0] === 0x49 && head[1] === 0x49;
  const bigEndian = head[0] === 0x4d && head[1] === 0x4d;
  if (head.length < 4 || !(littleEndian || bigEndian)) throw new Error(BAD_TIFF);
  let pages: Ifd[];
  try {
    pages = UTIF.decode(buffer).filter((ifd) => ifd.t256 !== undefined && ifd.t257 !== undefined);
  } catch {
    throw new Error(BAD_TIFF);
  }
  if (pages.length === 0) throw new Error(BAD_TIFF);
  return { pages, littleEndian, buffer: withNormalFillOrder(buffer, pages) };
}

const REVERSED_BITS = (() => {
  const table = new Uint8Array(256);
  for (let i = 0; i < 256; i++) {
    let r = 0;
    for (let b = 0; b < 8; b++) r |= ((i >> b) & 1) << (7 - b);
    table[i] = r;
  }
  return table;
})();

/**
 * Pages written with fill order 2 (lowest bit first) have the bits of every
 * stored byte reversed, as libtiff does before decoding; utif2 honours the
 * fill order only for fax compressions. Answers the buffer unchanged when no
 * page needs it, else a copy.
 */
function withNormalFillOrder(buffer: ArrayBuffer, pages: Ifd[]): ArrayBuffer {
  const reversed = pages.filter((ifd) => tagNumber(ifd, 266, 1) === 2 && ![2, 3, 4].includes(tagNumber(ifd, 259, 1)));
  if (reversed.length === 0) return buffer;
  const copy = new Uint8Array(buffer.slice(0));
  for (const ifd of reversed) {
    const tiled = ifd.t322 !== undefined;
    const offsets = tagNumbers(ifd, tiled ? 324 : 273);
    const counts = tagNumbers(ifd, tiled ? 325 : 279);
    offsets.forEach((offset, i) => {
      const end = Math.min(copy.length, offset + (counts[i] ?? 0));
      for (let j = offset; j < end; j++) copy[j] = REVERSED_BITS[copy[j]];
    });
    ifd.t266 = [1];
  }
  return copy.buffer;
}

/** Pages that can be channels: the first page's size, not reduced-resolution copies. */
export function candidatePages(file: TiffFile): number[] {
  const first = file.pages[0];
  const width = tagNumber(first, 256, 0);
  const height = tagNumber(first, 257, 0);
  const out: number[] = [];
  file.pages.forEach((ifd, i) => {
    if (tagNumber(ifd, 256, 0) !== width || tagNumber(ifd, 257, 0) !== height) return;
    if ((tagNumber(ifd, 254, 0) & 1) === 1) return;
    out.push(i);
  });
  return out;
}

function xmlAttribute(attributes: string, name: string): string | undefined {
  const m = new RegExp(`\\b${name}\\s*=\\s*(["'])(.*?)\\1`, 's').exec(attributes);
  return m ? decodeXmlEntities(m[2]) : undefined;
}

function decodeXmlEntities(text: string): string {
  return text.replace(/&(#x[0-9a-f]+|#\d+|amp|lt|gt|quot|apos);/gi, (whole, entity: string) => {
    const e = entity.toLowerCase();
    if (e === 'amp') return '&';
    if (e === 'lt') return '<';
    if (e === 'gt') return '>';
    if (e === 'quot') return '"';
    if (e === 'apos') return "'";
    const code = e.startsWith('#x') ? parseInt(e.slice(2), 16) : parseInt(e.slice(1), 10);
    return Number.isFinite(code) && code <= 0x10ffff ? String.fromCodePoint(code) : whole;
  });
}

/** The attribute lists of every element named `tag` (any namespace prefix), in document order. */
function xmlElements(xml: string, tag: string): string[] {
  const re = new RegExp(`<(?:[A-Za-z_][\\w.-]*:)?${tag}\\b([^>]*)>`, 'g');
  const out: string[] = [];
  for (let m = re.exec(xml); m; m = re.exec(xml)) out.push(m[1]);
  return out;
}

function isOmeXml(description: string): boolean {
  return /<(?:[A-Za-z_][\w.-]*:)?OME\b/.test(description);
}

function positiveInt(text: string | undefined, fallback: number): number {
  const n = text === undefined ? NaN : Number(text);
  return Number.isInteger(n) && n >= 1 ? n : fallback;
}

/**
 * The page numbers of the first channels at Z = 0 and T = 0 of an OME-TIFF,
 * by its TiffData entries or else its DimensionOrder; undefined when the
 * description is no OME-XML with a usable Pixels element.
 */
export function omeChannelPages(description: string, pageCount: number, maxChannels = MAX_CHANNELS): number[] | undefined {
  if (!isOmeXml(description)) return undefined;
  const pixels = xmlElements(description, 'Pixels')[0];
  if (pixels === undefined) return undefined;
  const order = (xmlAttribute(pixels, 'DimensionOrder') ?? 'XYZCT').toUpperCase();
  if (!/^XY(ZCT|ZTC|CZT|CTZ|TZC|TCZ)$/.test(order)) return undefined;
  const sizes: Record<string, number> = {
    Z: positiveInt(xmlAttribute(pixels, 'SizeZ'), 1),
    C: positiveInt(xmlAttribute(pixels, 'SizeC'), 1),
    T: positiveInt(xmlAttribute(pixels, 'SizeT'), 1),
  };
  // SizeC counts samples; the planes along C are one per Channel element
  // (an RGB channel holds three samples in one plane).
  const channelElements = xmlElements(description, 'Channel').length;
  if (channelElements > 0 && channelElements <= sizes.C) sizes.C = channelElements;
  const count = Math.min(sizes.C, maxChannels);

  // Explicit plane-to-page entries win over the order.
  const explicit = new Map<string, number>();
  let firstIfd = 0;
  const tiffData = xmlElements(description, 'TiffData');
  tiffData.forEach((attrs, i) => {
    const ifd = Number(xmlAttribute(attrs, 'IFD') ?? '0');
    if (i === 0 && Number.isInteger(ifd) && ifd >= 0) firstIfd = ifd;
    const fc = xmlAttribute(attrs, 'FirstC');
    const fz = xmlAttribute(attrs, 'FirstZ');
    const ft = xmlAttribute(attrs, 'FirstT');
    const planes = Number(xmlAttribute(attrs, 'PlaneCount') ?? '1');
    if (fc === undefined && fz === undefined && ft === undefined) return;
    if (planes !== 1 || !Number.isInteger(ifd) || ifd < 0) return;
    explicit.set(`${Number(fc ?? 0)},${Number(fz ?? 0)},${Number(ft ?? 0)}`, ifd);
  });

  const out: number[] = [];
  for (let c = 0; c < count; c++) {
    let page = explicit.get(`${c},0,0`);
    if (page === undefined) {
      // Plane index along the order: the first letter after XY varies fastest.
      const coords: Record<string, number> = { Z: 0, C: c, T: 0 };
      let index = 0;
      let stride = 1;
      for (const dim of order.slice(2)) {
        index += coords[dim] * stride;
        stride *= sizes[dim];
      }
      page = firstIfd + index;
    }
    if (page >= pageCount) return undefined;
    out.push(page);
  }
  return out;
}

/**
 * The pages shown as channels: ImageJ's first `channels=` pages, the OME
 * channels at Z = 0 and T = 0, or else the candidates; at most three.
 */
export function channelPages(file: TiffFile): number[] {
  const candidates = candidatePages(file);
  const description = tagText(file.pages[0], 270) ?? '';
  let kept = candidates;
  if (description.startsWith('ImageJ=')) {
    const m = /(?:^|\n)channels=(\d+)/.exec(description);
    const n = Math.max(1, m ? parseInt(m[1], 10) : 1);
    kept = candidates.slice(0, n);
  } else if (tagNumber(file.pages[0], 277, 1) === 1) {
    const ome = omeChannelPages(description, file.pages.length);
    if (ome && ome.every((p) => candidates.includes(p))) kept = ome;
  }
  return kept.slice(0, MAX_CHANNELS);
}

// ---------------------------------------------------------------------------
// Samples

/** Decodes a page's pixel data once (utif2 keeps it on the page). */
export function decodePage(file: TiffFile, index: number): Ifd {
  const ifd = file.pages[index];
  if ((ifd.data as Uint8Array | undefined) !== undefined) return ifd;
  const bits = tagNumber(ifd, 258, 1);
  const predictor = tagNumber(ifd, 317, 1);
  // utif2 undoes horizontal differencing byte by byte, which is wrong for
  // 32-bit samples (carries cross bytes); those are undone here instead.
  const ownPredictor = predictor === 2 && bits === 32;
  if (ownPredictor) delete ifd.t317;
  // utif2's JPEG decoder always answers three samples per pixel; a grey
  // JPEG page is decoded as if it were RGB and its first sample kept.
  const compression = tagNumber(ifd, 259, 1);
  const greyJpeg = (compression === 7 || compression === 34892) && tagNumber(ifd, 277, 1) === 1 && bits === 8;
  const samplesTag = ifd.t277;
  if (greyJpeg) ifd.t277 = [3];
  try {
    // The page list lets utif2 follow references between pages (old-style JPEG).
    (UTIF.decodeImage as (buffer: ArrayBuffer, ifd: Ifd, ifds: Ifd[]) => void)(file.buffer, ifd, file.pages);
  } catch (err) {
    throw new Error(err instanceof Error && err.message ? `${BAD_TIFF} (${err.message})` : BAD_TIFF);
  } finally {
    if (ownPredictor) ifd.t317 = [2];
    if (greyJpeg) {
      if (samplesTag === undefined) delete ifd.t277;
      else ifd.t277 = samplesTag;
    }
  }
  // utif2 leaves `data` unset on pages it cannot read.
  const data = ifd.data as Uint8Array | undefined;
  if (!data) throw new Error(BAD_TIFF);
  if (greyJpeg) {
    const n = Math.min(ifd.width * ifd.height, Math.floor(data.length / 3));
    const grey = new Uint8Array(ifd.width * ifd.height);
    for (let i = 0; i < n; i++) grey[i] = data[i * 3];
    ifd.data = grey;
  }
  return ifd;
}

function halfToFloat(h: number): number {
  const sign = h & 0x8000 ? -1 : 1;
  const exponent = (h >> 10) & 0x1f;
  const fraction = h & 0x3ff;
  if (exponent === 0) return sign * fraction * 2 ** -24;
  if (exponent === 31) return fraction ? NaN : sign * Infinity;
  return sign * (1 + fraction / 1024) * 2 ** (exponent - 15);
}

/**
 * Reads `count` samples of `bits` from `data` in the given byte order:
 * in place when the order is the host's and the start is aligned, otherwise
 * copied once.
 */
export function readSamples(data: Uint8Array, bits: 8 | 16 | 32, format: number, count: number, littleEndian: boolean): SampleArray {
  const bytesPer = bits / 8;
  if (data.byteLength < count * bytesPer) throw new Error(TRUNCATED_TIFF);
  if (bits === 8) {
    return format === 2 ? new Int8Array(data.buffer, data.byteOffset, count) : data.subarray(0, count);
  }
  const inPlace = littleEndian === HOST_LITTLE_ENDIAN && data.byteOffset % 4 === 0;
  const source = inPlace ? data : data.slice(0, count * bytesPer);
  const view = new DataView(source.buffer, source.byteOffset, count * bytesPer);
  if (bits === 16) {
    if (format === 3) {
      const out = new Float32Array(count);
      for (let i = 0; i < count; i++) out[i] = halfToFloat(view.getUint16(i * 2, littleEndian));
      return out;
    }
    if (littleEndian === HOST_LITTLE_ENDIAN) {
      return format === 2 ? new Int16Array(source.buffer, source.byteOffset, count) : new Uint16Array(source.buffer, source.byteOffset, count);
    }
    const out = format === 2 ? new Int16Array(count) : new Uint16Array(count);
    for (let i = 0; i < count; i++) out[i] = format === 2 ? view.getInt16(i * 2, littleEndian) : view.getUint16(i * 2, littleEndian);
    return out;
  }
  if (littleEndian === HOST_LITTLE_ENDIAN) {
    const b = source.buffer;
    const o = source.byteOffset;
    return format === 3 ? new Float32Array(b, o, count) : format === 2 ? new Int32Array(b, o, count) : new Uint32Array(b, o, count);
  }
  const out = format === 3 ? new Float32Array(count) : format === 2 ? new Int32Array(count) : new Uint32Array(count);
  for (let i = 0; i < count; i++) {
    out[i] = format === 3 ? view.getFloat32(i * 4, littleEndian) : format === 2 ? view.getInt32(i * 4, littleEndian) : view.getUint32(i * 4, littleEndian);
  }
  return out;
}

/** Undoes 32-bit horizontal differencing in place, row by row and sample by sample. */
function undoPredictor32(values: SampleArray, width: number, height: number, samples: number): void {
  const words = new Uint32Array(values.buffer, values.byteOffset, values.length);
  const row = width * samples;
  for (let y = 0; y < height; y++) {
    const start = y * row;
    for (let i = start + samples; i < start + row; i++) words[i] = (words[i] + words[i - samples]) >>> 0;
  }
}

/** Every `stride`-th value from `start`, in an array of the same type. */
function strided(values: SampleArray, start: number, stride: number, count: number): SampleArray {
  // One loop per type keeps each loop's element access monomorphic.
  if (values instanceof Uint16Array) {
    const out = new Uint16Array(count);
    for (let i = 0, j = start; i < count; i++, j += stride) out[i] = values[j];
    return out;
  }
  if (values instanceof Uint8Array) {
    const out = new Uint8Array(count);
    for (let i = 0, j = start; i < count; i++, j += stride) out[i] = values[j];
    return out;
  }
  const out = new (values.constructor as new (n: number) => SampleArray)(count);
  for (let i = 0, j = start; i < count; i++, j += stride) out[i] = values[j];
  return out;
}

/**
 * One channel plane seen inside a page's sample array: `length` values,
 * the first at `start`, then every `step`-th. Interleaved RGB samples are
 * read through three such views instead of being copied apart.
 */
export interface PlaneView {
  values: SampleArray;
  start: number;
  step: number;
  length: number;
}

function wholePlane(values: SampleArray): PlaneView {
  return { values, start: 0, step: 1, length: values.length };
}

/**
 * The channel planes of one page as views into its samples: one plane for
 * one sample per pixel, up to three (every `samples`-th value from k) for
 * several; null for layouts shown through the RGBA conversion instead
 * (other bit depths, planar storage, palettes, white-is-zero, CMYK, ...).
 */
export function planeViews(file: TiffFile, index: number): PlaneView[] | null {
  const ifd = file.pages[index];
  const bits = tagNumber(ifd, 258, 1);
  const samples = tagNumber(ifd, 277, 1);
  const format = tagNumber(ifd, 339, 1);
  if (bits !== 8 && bits !== 16 && bits !== 32) return null;
  if (tagNumber(ifd, 284, 1) !== 1) return null;
  if (format === 3 && bits === 8) return null;
  const predictor = tagNumber(ifd, 317, 1);
  if (predictor === 3) throw new Error(UNSUPPORTED_PREDICTOR);
  decodePage(file, index);
  // utif2 turns decoded JPEG (YCbCr) into RGB and says so in tag 262.
  const photometric = tagNumber(ifd, 262, 1);
  if (photometric !== 1 && photometric !== 2) return null;
  const width = tagNumber(ifd, 256, 0);
  const height = tagNumber(ifd, 257, 0);
  const count = width * height * samples;
  // utif2 hands 16-bit samples over in little-endian order whatever the
  // file's order; other widths keep the file's order.
  const littleEndian = bits === 16 ? true : file.littleEndian;
  let values: SampleArray;
  if (bits === 32 && predictor === 2) {
    // Copied so that the predictor can be undone on host-order words.
    const copy = readSamples(ifd.data, 32, 1, count, littleEndian).slice() as Uint32Array;
    undoPredictor32(copy, width, height, samples);
    values = format === 3 ? new Float32Array(copy.buffer) : format === 2 ? new Int32Array(copy.buffer) : copy;
  } else {
    values = readSamples(ifd.data, bits, format, count, littleEndian);
  }
  if (samples === 1) return [wholePlane(values)];
  const pixels = width * height;
  const views: PlaneView[] = [];
  for (let k = 0; k < Math.min(samples, MAX_CHANNELS); k++) views.push({ values, start: k, step: samples, length: pixels });
  return views;
}

/** The channel planes of one page as arrays of their own (see `planeViews`). */
export function samplePlanes(file: TiffFile, index: number): SampleArray[] | null {
  const views = planeViews(file, index);
  if (views === null) return null;
  return views.map((v) => (v.step === 1 && v.start === 0 && v.length === v.values.length ? v.values : strided(v.values, v.start, v.step, v.length)));
}

// ---------------------------------------------------------------------------
// To eight bits

/**
 * The display window [low, high] of some planes: their 0.1 % and 99.9 %
 * quantiles over finite values (NaN and ±Infinity take no part).
 */
export function percentileWindow(planes: ArrayLike<number>[], lowFraction = 0.001, highFraction = 0.999): [number, number] {
  return viewsWindow(
    planes.map((values) => wholePlane(values as SampleArray)),
    lowFraction,
    highFraction,
  );
}

function viewsWindow(views: PlaneView[], lowFraction = 0.001, highFraction = 0.999): [number, number] {
  let min = Infinity;
  let max = -Infinity;
  for (const { values, start, step, length } of views) {
    const end = start + length * step;
    for (let i = start; i < end; i += step) {
      const v = values[i];
      // v - v is 0 only for finite numbers.
      if (v - v !== 0) continue;
      if (v < min) min = v;
      if (v > max) max = v;
    }
  }
  if (min === Infinity) return [0, 1];
  if (!(max > min)) return [min, min + 1];
  const bins = new Float64Array(HISTOGRAM_BINS);
  const scale = (HISTOGRAM_BINS - 1) / (max - min);
  let total = 0;
  for (const { values, start, step, length } of views) {
    // Every stride-th value of the plane, so about 2,000,000 at most.
    const stride = Math.max(1, Math.floor(length / HISTOGRAM_SAMPLES)) * step;
    const end = start + length * step;
    for (let i = start; i < end; i += stride) {
      const v = values[i];
      if (v - v !== 0) continue;
      bins[Math.floor((v - min) * scale)]++;
      total++;
    }
  }
  const quantile = (q: number): number => {
    const target = q * total;
    let sum = 0;
    for (let n = 0; n < HISTOGRAM_BINS; n++) {
      sum += bins[n];
      if (sum >= target) return min + n / scale;
    }
    return max;
  };
  const low = quantile(lowFraction);
  const high = quantile(highFraction);
  return high > low ? [low, high] : [min, max];
}

/** Value → level of a window: (v − low) × 255 / (high − low), truncated; NaN gives 0. */
function windowLevel([low, high]: [number, number]): (v: number) => number {
  const k = 255 / Math.max(1e-9, high - low);
  return (v) => {
    const t = (v - low) * k;
    // NaN fails both tests and stays 0.
    return t >= 255 ? 255 : t > 0 ? Math.trunc(t) : 0;
  };
}

/** The levels of a small integer type by value: level = table[value + offset]. */
interface LevelTable {
  table: Uint8Array;
  offset: number;
}

const IDENTITY: LevelTable = { table: Uint8Array.from({ length: 256 }, (_, i) => i), offset: 0 };

/** A window as a table for 8- and 16-bit samples; undefined for 32-bit and float ones. */
function levelTable(values: SampleArray, window: [number, number]): LevelTable | undefined {
  let offset: number;
  if (values instanceof Uint16Array) offset = 0;
  else if (values instanceof Int16Array) offset = 32768;
  else if (values instanceof Int8Array) offset = 128;
  else if (values instanceof Uint8Array) offset = 0;
  else return undefined;
  const table = new Uint8Array(values instanceof Uint16Array || values instanceof Int16Array ? 65536 : 256);
  const level = windowLevel(window);
  for (let i = 0; i < table.length; i++) table[i] = level(i - offset);
  return { table, offset };
}

/** A view's values mapped through a window into a plane of its own, value by value. */
function levelView({ values, start, step, length }: PlaneView, window: [number, number]): Uint8Array {
  const out = new Uint8Array(length);
  const level = windowLevel(window);
  for (let i = 0, j = start; i < length; i++, j += step) out[i] = level(values[j]);
  return out;
}

/**
 * One plane mapped through the window [low, high] to 0..255. NaN shows as
 * the window's low end, −Infinity and +Infinity as its two ends.
 */
export function windowToEightBit(plane: ArrayLike<number>, window: [number, number]): Uint8Array {
  const view = wholePlane(plane as SampleArray);
  const lookup = levelTable(view.values, window);
  if (!lookup) return levelView(view, window);
  const { table, offset } = lookup;
  const out = new Uint8Array(plane.length);
  for (let i = 0; i < plane.length; i++) out[i] = table[plane[i] + offset];
  return out;
}

/**
 * Brings planes to 8 bits: unsigned 8-bit planes unchanged, others through
 * a percentile window, each its own (`shared` false) or one over all.
 */
export function toEightBit(planes: SampleArray[], shared: boolean): Uint8Array[] {
  const common = shared ? percentileWindow(planes.filter((p) => !(p instanceof Uint8Array))) : undefined;
  return planes.map((plane) => {
    if (plane instanceof Uint8Array) return plane;
    return windowToEightBit(plane, common ?? percentileWindow([plane]));
  });
}

/** One plane grey; two red and green; three red, green and blue; opaque. */
export function composeRgba(planes: Uint8Array[], width: number, height: number): Uint8ClampedArray {
  return composeLevels(
    planes.map((plane) => ({ view: wholePlane(plane), ...IDENTITY })),
    width * height,
  );
}

/**
 * What `toEightBit` and `composeRgba` make of the planes, without an 8-bit
 * copy of each plane in between: each view is read once, through its table.
 */
export function renderPlanes(views: PlaneView[], shared: boolean, width: number, height: number): Uint8ClampedArray {
  const common = shared ? viewsWindow(views.filter((v) => !(v.values instanceof Uint8Array))) : undefined;
  const channels = views.map((view): Leveled => {
    if (view.values instanceof Uint8Array) return { view, ...IDENTITY };
    const window = common ?? viewsWindow([view]);
    const lookup = levelTable(view.values, window);
    if (lookup) return { view, ...lookup };
    // 32-bit and float samples have no table: levelled value by value.
    return { view: wholePlane(levelView(view, window)), ...IDENTITY };
  });
  return composeLevels(channels, width * height);
}

interface Leveled extends LevelTable {
  view: PlaneView;
}

function composeLevels(channels: Leveled[], n: number): Uint8ClampedArray {
  const out = new Uint8ClampedArray(n * 4);
  const r = channels[0];
  const g = channels.length === 1 ? channels[0] : channels[1];
  const b = channels.length === 1 ? channels[0] : channels[2];
  if (!HOST_LITTLE_ENDIAN) {
    const level = (c: Leveled | undefined, i: number): number => (c ? c.table[c.view.values[c.view.start + i * c.view.step] + c.offset] : 0);
    for (let i = 0, o = 0; i < n; i++, o += 4) {
      out[o] = level(r, i);
      out[o + 1] = level(g, i);
      out[o + 2] = level(b, i);
      out[o + 3] = 255;
    }
    return out;
  }
  // One 32-bit store per pixel: alpha in the high byte. Each case keeps its
  // arrays in locals so that the loop reads them without property lookups.
  const words = new Uint32Array(out.buffer);
  const rv = r.view.values;
  const rt = r.table;
  const ro = r.offset;
  const rs = r.view.step;
  let rj = r.view.start;
  if (channels.length === 1) {
    for (let i = 0; i < n; i++, rj += rs) {
      const v = rt[rv[rj] + ro];
      words[i] = (v | (v << 8) | (v << 16) | 0xff000000) >>> 0;
    }
    return out;
  }
  const gv = g.view.values;
  const gt = g.table;
  const go = g.offset;
  const gs = g.view.step;
  let gj = g.view.start;
  if (!b) {
    for (let i = 0; i < n; i++, rj += rs, gj += gs) words[i] = (rt[rv[rj] + ro] | (gt[gv[gj] + go] << 8) | 0xff000000) >>> 0;
    return out;
  }
  const bv = b.view.values;
  const bt = b.table;
  const bo = b.offset;
  const bs = b.view.step;
  let bj = b.view.start;
  for (let i = 0; i < n; i++, rj += rs, gj += gs, bj += bs) {
    words[i] = (rt[rv[rj] + ro] | (gt[gv[gj] + go] << 8) | (bt[bv[bj] + bo] << 16) | 0xff000000) >>> 0;
  }
  return out;
}

// ---------------------------------------------------------------------------
// Metadata

/** Channel names: OME-XML Channel names, else the page names; at most three. */
export function tiffChannelNames(file: TiffFile, kept: number[]): string[] | undefined {
  const description = tagText(file.pages[0], 270) ?? '';
  if (isOmeXml(description)) {
    const names = xmlElements(description, 'Channel')
      .map((attrs) => xmlAttribute(attrs, 'Name'))
      .filter((name): name is string => name !== undefined);
    if (names.length > 0) return names.slice(0, MAX_CHANNELS);
  }
  const pageNames = kept
    .map((i) => (tagText(file.pages[i], 285) ?? '').trim())
    .filter((name) => name !== '')
    .slice(0, MAX_CHANNELS);
  return pageNames.length > 0 ? pageNames : undefined;
}

const UNIT_FACTORS: Record<string, number> = {
  nm: 0.001,
  'µm': 1,
  um: 1,
  micron: 1,
  microns: 1,
  micrometer: 1,
  'micrómetro': 1,
  mm: 1000,
  cm: 10000,
  m: 1000000,
};

/** µm per unit of a length unit's name, or undefined for unknown units. */
export function unitFactor(unit: string): number | undefined {
  const key = unit.trim().toLowerCase().split('\\u00b5').join('\u00b5').split('\u03bc').join('\u00b5');
  return Object.prototype.hasOwnProperty.call(UNIT_FACTORS, key) ? UNIT_FACTORS[key] : undefined;
}

/** µm per pixel from OME-XML, ImageJ or the resolution tags; undefined when unknown. */
export function tiffPixelSizeUm(first: Ifd): number | undefined {
  return tiffCalibration(first)?.um;
}

/** µm per pixel of the first page and where it was read. */
export function tiffCalibration(first: Ifd): { um: number; origin: CalibrationOrigin } | undefined {
  const description = tagText(first, 270) ?? '';
  const xResolution = tagNumber(first, 282, NaN);
  const resolutionOk = Number.isFinite(xResolution) && xResolution > 0;

  const pixels = xmlElements(description, 'Pixels')[0];
  const physical = pixels !== undefined ? xmlAttribute(pixels, 'PhysicalSizeX') : undefined;
  if (physical !== undefined && physical.trim() !== '' && Number.isFinite(Number(physical))) {
    const unit = xmlAttribute(pixels, 'PhysicalSizeXUnit');
    const size = Number(physical) * ((unit !== undefined ? unitFactor(unit) : undefined) ?? 1);
    if (size > 0 && Number.isFinite(size)) return { um: size, origin: { kind: 'ome' } };
  }

  const lines = description.split(/\r?\n/);
  const unitLine = lines.find((line) => line.startsWith('unit='));
  if (description.startsWith('ImageJ=') || unitLine !== undefined) {
    const factor = unitFactor(unitLine !== undefined ? unitLine.slice(5) : '');
    if (factor !== undefined && resolutionOk) return { um: factor / xResolution, origin: { kind: 'imagej' } };
  }

  const unit = tagNumber(first, 296, 2);
  if (resolutionOk) {
    if (unit === 3) return { um: 10000 / xResolution, origin: { kind: 'resolution', unit: 'cm', perUnit: xResolution } };
    if (unit === 2 && !PRINT_DENSITIES.some((d) => Math.abs(xResolution - d) <= 0.5)) {
      return { um: 25400 / xResolution, origin: { kind: 'resolution', unit: 'inch', perUnit: xResolution } };
    }
  }
  return undefined;
}

// ---------------------------------------------------------------------------
// The whole file

/** The decoder's own 8-bit RGBA rendering of a page (palettes, white-is-zero, CMYK, ...). */
export function pageToRgba(file: TiffFile, index: number): Uint8ClampedArray {
  const ifd = decodePage(file, index);
  let rgba: Uint8Array;
  try {
    rgba = UTIF.toRGBA8(ifd);
  } catch {
    throw new Error(UNSUPPORTED_PIXELS);
  }
  if (rgba.length !== ifd.width * ifd.height * 4) throw new Error(UNSUPPORTED_PIXELS);
  return new Uint8ClampedArray(rgba.buffer, rgba.byteOffset, rgba.length);
}

/** Decodes a TIFF's chosen pages and renders them to 8-bit RGBA. */
export function decodeTiff(bytes: ArrayBuffer | Uint8Array): TiffRaster {
  return renderTiff(readTiff(bytes));
}

function renderTiff(file: TiffFile): TiffRaster {
  const first = file.pages[0];
  const width = tagNumber(first, 256, 0);
  const height = tagNumber(first, 257, 0);
  if (!(width > 0 && height > 0)) throw new Error(BAD_TIFF);
  const bits = tagNumber(first, 258, 8);
  const samples = tagNumber(first, 277, 1);
  const calibration = tiffCalibration(first);
  const pixelSizeUm = calibration?.um;
  const kept = channelPages(file);

  const perPage = kept.map((i) => planeViews(file, i));
  const severalPages = kept.length > 1 && kept.every((i) => tagNumber(file.pages[i], 277, 1) === 1);
  let planes: PlaneView[] | null;
  if (severalPages) planes = perPage.every((p) => p !== null) ? perPage.map((p) => (p as PlaneView[])[0]) : null;
  else planes = perPage[0];

  const base = { width, height, bitDepth: bits, pixelSizeUm, pixelSizeFrom: calibration?.origin };
  if (planes === null || (!severalPages && bits === 8 && planes.every((p) => p.values instanceof Uint8Array))) {
    return withOptional({ ...base, rgba: pageToRgba(file, 0), channels: samples });
  }
  const channelNames = severalPages || samples > 1 ? tiffChannelNames(file, kept) : undefined;
  return withOptional({
    ...base,
    rgba: renderPlanes(planes, !severalPages && planes.length > 1, width, height),
    channels: severalPages ? kept.length : samples,
    channelNames,
  });
}

function withOptional(raster: TiffRaster): TiffRaster {
  const out: TiffRaster = { width: raster.width, height: raster.height, rgba: raster.rgba, bitDepth: raster.bitDepth, channels: raster.channels };
  if (raster.channelNames && raster.channelNames.length > 0) out.channelNames = raster.channelNames;
  if (raster.pixelSizeUm !== undefined) out.pixelSizeUm = raster.pixelSizeUm;
  if (raster.pixelSizeFrom !== undefined) out.pixelSizeFrom = raster.pixelSizeFrom;
  return out;
}
