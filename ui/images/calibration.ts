// Calibration in µm per pixel and what it makes measurable: physical sizes
// of detections, field areas, densities and their summary over an analysis,
// plus the number formats of measures and the dialog's input format.

import { MISSING } from '../shell/format';
import type { AnalysisImage, Box, ImportedImage, Label, Project, Shape } from '../project/types';

/** Anything that may carry a calibration: an image or the project. */
export interface Calibrated {
  pixelSizeUm?: number;
}

export interface ImageSize {
  width: number;
  height: number;
}

export type LengthUnit = 'µm' | 'mm';

export interface DetectionMeasure {
  widthUm: number;
  heightUm: number;
  areaUm2: number;
  /** Diameter of the circle of equal area. */
  diameterUm: number;
}

/** Count, arithmetic mean and sample standard deviation (NaN below 2 values). */
export interface Summary {
  n: number;
  mean: number;
  sd: number;
}

export interface ImageSizeDensity {
  image: AnalysisImage;
  um: number;
  areaMm2: number;
  densityTotal: number;
  /** Label id → cells per mm², 0 for labels with no detection. */
  densityByLabel: Record<string, number>;
  meanDiameterUm: number;
}

export interface LabelSizeDensity {
  label: Label;
  diameters: number[];
  diameter: Summary;
  area: Summary;
  density: Summary;
}

export interface SizeDensityStats {
  calibrated: number;
  uncalibrated: number;
  images: ImageSizeDensity[];
  byLabel: LabelSizeDensity[];
  density: Summary;
  diameter: Summary;
}

function positive(v: number | undefined): v is number {
  return typeof v === 'number' && Number.isFinite(v) && v > 0;
}

/** The image's µm per pixel when it has one, else the project's; undefined when neither counts. */
export function effectivePixelSize(
  image: Calibrated | null | undefined,
  project: Calibrated | null | undefined,
): number | undefined {
  if (positive(image?.pixelSizeUm)) return image.pixelSizeUm;
  if (positive(project?.pixelSizeUm)) return project.pixelSizeUm;
  return undefined;
}

/** Where the effective calibration comes from. */
export function calibrationSource(
  image: Calibrated | null | undefined,
  project: Calibrated | null | undefined,
): 'image' | 'project' | undefined {
  if (positive(image?.pixelSizeUm)) return 'image';
  if (positive(project?.pixelSizeUm)) return 'project';
  return undefined;
}

export function measureDetection(detection: Box & { shape: Shape }, image: ImageSize, um: number): DetectionMeasure {
  const widthUm = detection.w * image.width * um;
  const heightUm = detection.h * image.height * um;
  const areaUm2 = detection.shape === 'ellipse' ? (Math.PI / 4) * widthUm * heightUm : widthUm * heightUm;
  return { widthUm, heightUm, areaUm2, diameterUm: Math.sqrt((4 * areaUm2) / Math.PI) };
}

/** The field of view in mm². */
export function imageAreaMm2(image: ImageSize, um: number): number {
  return (image.width * um * image.height * um) / 1_000_000;
}

/** Cells per mm²; NaN when the image has no positive area. */
export function densityPerMm2(count: number, image: ImageSize, um: number): number {
  const area = imageAreaMm2(image, um);
  return area > 0 ? count / area : NaN;
}

/** µm per pixel from a line of `lengthPx` pixels known to be `realLength` long. */
export function calibrationFromLine(lengthPx: number, realLength: number, unit: LengthUnit): number | undefined {
  if (!positive(lengthPx) || !positive(realLength)) return undefined;
  // Line ends are image fractions, so the length carries float noise
  // (199.99999999999997 px); 12 significant digits drop it.
  const um = Number(((realLength * (unit === 'mm' ? 1000 : 1)) / lengthPx).toPrecision(12));
  return positive(um) ? um : undefined;
}

/** Mean and sample SD of the finite values of the lists taken together, without joining them. */
function summaryOf(...lists: ArrayLike<number>[]): Summary {
  // A field without a positive area has no density; it must not turn the
  // whole summary into NaN.
  let n = 0;
  let sum = 0;
  for (const values of lists) {
    for (let i = 0; i < values.length; i++) {
      const v = values[i];
      if (Number.isFinite(v)) {
        n += 1;
        sum += v;
      }
    }
  }
  if (n === 0) return { n: 0, mean: NaN, sd: NaN };
  const mean = sum / n;
  if (n < 2) return { n, mean, sd: NaN };
  let squares = 0;
  for (const values of lists) {
    for (let i = 0; i < values.length; i++) {
      const v = values[i];
      if (Number.isFinite(v)) squares += (v - mean) ** 2;
    }
  }
  return { n, mean, sd: Math.sqrt(squares / (n - 1)) };
}

interface LabelBucket {
  diameters: number[];
  areas: Float64Array;
  densities: number[];
  /** Cells of the label: on every calibrated image at first, then on the image being read. */
  count: number;
  /** Where the next diameter and area go. */
  filled: number;
}

/**
 * Sizes and densities over the finished images of an analysis. It reads
 * every detection of a whole analysis (100,000 and more), so it counts the
 * cells per label first and fills lists of that length, measures inline and
 * looks each label up once per cell, allocating nothing per cell.
 */
export function sizeDensityStats(
  images: readonly AnalysisImage[],
  labels: readonly Label[],
  project: Calibrated | null | undefined,
): SizeDensityStats {
  const bucketOf = new Map<string, LabelBucket>(
    labels.map((l) => [l.id, { diameters: [], areas: new Float64Array(0), densities: [], count: 0, filled: 0 }]),
  );
  const buckets = [...bucketOf.values()];
  const calibrated: { image: AnalysisImage; um: number }[] = [];
  let uncalibrated = 0;
  for (const image of images) {
    if (image.status !== 'done') continue;
    const um = effectivePixelSize(image, project);
    if (um === undefined) {
      uncalibrated += 1;
      continue;
    }
    calibrated.push({ image, um });
    for (const d of image.detections) {
      if (d.deleted) continue;
      const bucket = bucketOf.get(d.labelId);
      if (bucket !== undefined) bucket.count += 1;
    }
  }
  for (const bucket of buckets) {
    // Filled in full below, so no hole stays.
    bucket.diameters = new Array<number>(bucket.count);
    bucket.areas = new Float64Array(bucket.count);
  }

  const records: ImageSizeDensity[] = [];
  for (const { image, um } of calibrated) {
    for (const bucket of buckets) bucket.count = 0;
    let live = 0;
    let diameterSum = 0;
    for (const d of image.detections) {
      if (d.deleted) continue;
      live += 1;
      // As measureDetection, without a record per cell.
      const widthUm = d.w * image.width * um;
      const heightUm = d.h * image.height * um;
      const areaUm2 = d.shape === 'ellipse' ? (Math.PI / 4) * widthUm * heightUm : widthUm * heightUm;
      const diameterUm = Math.sqrt((4 * areaUm2) / Math.PI);
      diameterSum += diameterUm;
      const bucket = bucketOf.get(d.labelId);
      if (bucket === undefined) continue;
      bucket.diameters[bucket.filled] = diameterUm;
      bucket.areas[bucket.filled] = areaUm2;
      bucket.filled += 1;
      bucket.count += 1;
    }
    const densityByLabel: Record<string, number> = {};
    for (const label of labels) {
      const bucket = bucketOf.get(label.id)!;
      const density = densityPerMm2(bucket.count, image, um);
      densityByLabel[label.id] = density;
      bucket.densities.push(density);
    }
    records.push({
      image,
      um,
      areaMm2: imageAreaMm2(image, um),
      densityTotal: densityPerMm2(live, image, um),
      densityByLabel,
      meanDiameterUm: live > 0 ? diameterSum / live : NaN,
    });
  }

  return {
    calibrated: records.length,
    uncalibrated,
    images: records,
    byLabel: labels.map((label) => {
      const bucket = bucketOf.get(label.id)!;
      return {
        label,
        diameters: bucket.diameters,
        diameter: summaryOf(bucket.diameters),
        area: summaryOf(bucket.areas),
        density: summaryOf(bucket.densities),
      };
    }),
    density: summaryOf(records.map((r) => r.densityTotal)),
    // Every cell with a listed label, each once (a label listed twice shares its list).
    diameter: summaryOf(...buckets.map((b) => b.diameters)),
  };
}

// ---- Formats ----------------------------------------------------------------

const LOCALE = 'es-AR';
const decimals = (min: number, max: number) =>
  new Intl.NumberFormat(LOCALE, { minimumFractionDigits: min, maximumFractionDigits: max });
const MEASURE_FORMATS = [decimals(0, 0), decimals(1, 1), decimals(2, 2), decimals(2, 4)];
const PER_PX_FORMAT = decimals(0, 4);
const INPUT_FORMAT = new Intl.NumberFormat('en-US', { maximumSignificantDigits: 6, useGrouping: false });

/** A measure with as many decimals as its size deserves; "–" when not finite. */
export function formatMeasure(v: number): string {
  if (!Number.isFinite(v)) return MISSING;
  const a = Math.abs(v);
  const format = a >= 100 ? MEASURE_FORMATS[0] : a >= 10 ? MEASURE_FORMATS[1] : a >= 1 ? MEASURE_FORMATS[2] : MEASURE_FORMATS[3];
  return format.format(v);
}

export function formatUm(v: number): string {
  return Number.isFinite(v) ? `${formatMeasure(v)} µm` : MISSING;
}

export function formatUm2(v: number): string {
  return Number.isFinite(v) ? `${formatMeasure(v)} µm²` : MISSING;
}

export function formatDensity(v: number): string {
  return Number.isFinite(v) ? `${formatMeasure(v)} cél/mm²` : MISSING;
}

/** "0,325 µm/px", or "Sin calibrar" without a value. */
export function formatUmPerPx(v: number | undefined): string {
  if (v === undefined || !Number.isFinite(v)) return 'Sin calibrar';
  return `${PER_PX_FORMAT.format(v)} µm/px`;
}

/** A value as the dialog's inputs show it: 6 significant digits, decimal comma, no grouping. */
export function formatCalibrationInput(v: number | undefined): string {
  if (v === undefined || !Number.isFinite(v)) return '';
  return INPUT_FORMAT.format(v).replace('.', ',');
}

/** A typed value: the leading number, "," or "." as decimal mark; only a positive finite one counts. */
export function parseCalibrationInput(text: string): number | undefined {
  const v = parseFloat(text.trim().replace(',', '.'));
  return positive(v) ? v : undefined;
}

// ---- Line measurement -------------------------------------------------------

export interface Point {
  x: number;
  y: number;
}

/** Length in image pixels of a line given in image fractions. */
export function lineLengthPx(a: Point, b: Point, image: ImageSize): number {
  return Math.hypot((b.x - a.x) * image.width, (b.y - a.y) * image.height);
}

/** With Shift: the end moved so that the line is horizontal or vertical, whichever is longer in pixels. */
export function straightLineEnd(a: Point, b: Point, image: ImageSize): Point {
  const dx = Math.abs(b.x - a.x) * image.width;
  const dy = Math.abs(b.y - a.y) * image.height;
  return dx >= dy ? { x: b.x, y: a.y } : { x: a.x, y: b.y };
}

// ---- Changes to the project -------------------------------------------------

/** The images a calibration can be applied to at once. */
export type CalibrationScope = { kind: 'training' } | { kind: 'analysis'; analysisId: string };

function withPixelSize<T extends Calibrated>(record: T, um: number | undefined): T {
  if (um !== undefined) return record.pixelSizeUm === um ? record : { ...record, pixelSizeUm: um };
  if (!('pixelSizeUm' in record)) return record;
  const { pixelSizeUm: _gone, ...rest } = record;
  return rest as T;
}

/** The project with its default calibration set, or removed when `um` is undefined. */
export function setProjectPixelSize(project: Project, um: number | undefined): Project {
  return withPixelSize(project, um);
}

/**
 * The project with `um` (or no value) on every training image and every
 * analysis image whose id is in `ids`; an image kept in several places
 * changes everywhere. Untouched parts keep their identity.
 */
export function setImagesPixelSize(project: Project, ids: ReadonlySet<string>, um: number | undefined): Project {
  const edit = <T extends ImportedImage>(list: T[]): T[] => {
    let changed = false;
    const next = list.map((img) => {
      if (!ids.has(img.id)) return img;
      const out = withPixelSize(img, um);
      if (out !== img) changed = true;
      return out;
    });
    return changed ? next : list;
  };
  const trainingImages = edit(project.trainingImages);
  let analysesChanged = false;
  const analyses = project.analyses.map((a) => {
    const images = edit(a.images);
    if (images === a.images) return a;
    analysesChanged = true;
    return { ...a, images };
  });
  if (trainingImages === project.trainingImages && !analysesChanged) return project;
  return { ...project, trainingImages, analyses: analysesChanged ? analyses : project.analyses };
}

/** The current version of an image in the project: training images first, then every analysis. */
export function findProjectImage(project: Project | null | undefined, imageId: string): ImportedImage | undefined {
  if (!project) return undefined;
  const training = project.trainingImages.find((img) => img.id === imageId);
  if (training) return training;
  for (const analysis of project.analyses) {
    const found = analysis.images.find((img) => img.id === imageId);
    if (found) return found;
  }
  return undefined;
}

/** The images of a scope (none without a scope or for a missing analysis). */
export function scopeImages(project: Project | null | undefined, scope: CalibrationScope | undefined): ImportedImage[] {
  if (!project || !scope) return [];
  if (scope.kind === 'training') return project.trainingImages;
  return project.analyses.find((a) => a.id === scope.analysisId)?.images ?? [];
}
