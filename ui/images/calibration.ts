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

/**
 * Running count, mean and sample SD of the finite values added, without
 * keeping them: sums of the deviations from the first value, which keeps the
 * sums small and the SD exact enough (shifted sums of squares).
 */
class RunningSummary {
  n = 0;
  private shift = 0;
  private sum = 0;
  private squares = 0;

  add(v: number): void {
    if (!Number.isFinite(v)) return;
    if (this.n === 0) this.shift = v;
    const d = v - this.shift;
    this.n += 1;
    this.sum += d;
    this.squares += d * d;
  }

  summary(): Summary {
    const { n } = this;
    if (n === 0) return { n: 0, mean: NaN, sd: NaN };
    const mean = this.shift + this.sum / n;
    if (n < 2) return { n, mean, sd: NaN };
    return { n, mean, sd: Math.sqrt(Math.max(0, (this.squares - (this.sum * this.sum) / n) / (n - 1))) };
  }
}

function summaryOf(values: readonly number[]): Summary {
  // A field without a positive area has no density; it must not turn the
  // whole summary into NaN.
  const running = new RunningSummary();
  for (let i = 0; i < values.length; i++) running.add(values[i]);
  return running.summary();
}

interface LabelBucket {
  diameters: number[];
  diameter: RunningSummary;
  area: RunningSummary;
  densities: number[];
  /** Cells of the label on the image being read. */
  count: number;
}

/**
 * Sizes and densities over the finished images of an analysis. It reads
 * every detection of a whole analysis (100,000 and more), so it measures
 * inline, looks each label up once per cell, keeps only the diameters (the
 * histogram needs them) and sums everything else as it goes.
 */
export function sizeDensityStats(
  images: readonly AnalysisImage[],
  labels: readonly Label[],
  project: Calibrated | null | undefined,
): SizeDensityStats {
  const bucketOf = new Map<string, LabelBucket>(
    labels.map((l) => [l.id, { diameters: [], diameter: new RunningSummary(), area: new RunningSummary(), densities: [], count: 0 }]),
  );
  const buckets = [...bucketOf.values()];
  const allDiameters = new RunningSummary();
  const density = new RunningSummary();
  const records: ImageSizeDensity[] = [];
  let uncalibrated = 0;

  for (const image of images) {
    if (image.status !== 'done') continue;
    const um = effectivePixelSize(image, project);
    if (um === undefined) {
      uncalibrated += 1;
      continue;
    }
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
      bucket.diameters.push(diameterUm);
      bucket.diameter.add(diameterUm);
      bucket.area.add(areaUm2);
      allDiameters.add(diameterUm);
      bucket.count += 1;
    }
    const densityByLabel: Record<string, number> = {};
    for (const label of labels) {
      const bucket = bucketOf.get(label.id)!;
      const labelDensity = densityPerMm2(bucket.count, image, um);
      densityByLabel[label.id] = labelDensity;
      bucket.densities.push(labelDensity);
    }
    const densityTotal = densityPerMm2(live, image, um);
    density.add(densityTotal);
    records.push({
      image,
      um,
      areaMm2: imageAreaMm2(image, um),
      densityTotal,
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
        diameter: bucket.diameter.summary(),
        area: bucket.area.summary(),
        density: summaryOf(bucket.densities),
      };
    }),
    density: density.summary(),
    diameter: allDiameters.summary(),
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

/** The number of `formatUmPerPx` without its unit ("0,325"), or null when uncalibrated. */
export function formatUmPerPxNumber(v: number | undefined): string | null {
  if (v === undefined || !Number.isFinite(v)) return null;
  return PER_PX_FORMAT.format(v);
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

// ---- Plausibility -----------------------------------------------------------

/**
 * What a light microscope's camera gives, in µm per pixel: from
 * super-resolution images (10 nm) to a 1.25× objective on a large-pixel
 * camera (5 µm). Coarser than that, a 10 µm cell spans two pixels and
 * nothing on the image can be counted.
 */
export const MICROSCOPE_PIXEL_UM = { min: 0.01, max: 5 } as const;

/**
 * The longer side of what a microscope takes in, in µm: from a small crop
 * at high magnification (5 µm) to the widest field of a stereo microscope
 * or a stitched scan of a whole well (25 mm).
 */
export const MICROSCOPE_FIELD_UM = { min: 5, max: 25_000 } as const;

/** Where a calibration read from a file came from. */
export type CalibrationOrigin =
  | { kind: 'ome' }
  | { kind: 'imagej' }
  /** The resolution tags: `perUnit` pixels per centimetre or per inch. */
  | { kind: 'resolution'; unit: 'cm' | 'inch'; perUnit: number };

/** The field an image covers, in µm. */
export function fieldOfViewUm(image: ImageSize, um: number): { width: number; height: number } {
  return { width: image.width * um, height: image.height * um };
}

/**
 * Whether `um` µm per pixel could come from a microscope for an image of
 * that size: the pixel and the field's longer side within the ranges above.
 * A value that is not positive and finite is no calibration, not a doubtful one.
 */
export function isPlausibleCalibration(um: number, image: ImageSize): boolean {
  if (!positive(um)) return true;
  if (um < MICROSCOPE_PIXEL_UM.min || um > MICROSCOPE_PIXEL_UM.max) return false;
  const field = fieldOfViewUm(image, um);
  const longer = Math.max(field.width, field.height);
  return longer >= MICROSCOPE_FIELD_UM.min && longer <= MICROSCOPE_FIELD_UM.max;
}

/** "15,85 × 8,92 mm", or in µm when the longer side is under 1 mm. */
export function formatFieldOfView(image: ImageSize, um: number): string {
  const { width, height } = fieldOfViewUm(image, um);
  if (Math.max(width, height) >= 1000) return `${formatMeasure(width / 1000)} × ${formatMeasure(height / 1000)} mm`;
  return `${formatMeasure(width)} × ${formatMeasure(height)} µm`;
}

/** Where a file's calibration was read, as the notes say it. */
export function calibrationOriginText(origin: CalibrationOrigin): string {
  switch (origin.kind) {
    case 'ome':
      return 'los metadatos OME del archivo';
    case 'imagej':
      return 'la descripción de ImageJ del archivo';
    case 'resolution':
      return `la resolución del archivo (${formatMeasure(origin.perUnit)} píxeles por ${origin.unit === 'cm' ? 'centímetro' : 'pulgada'})`;
  }
}

/**
 * The note for an image whose calibration, read from its file, gives a field
 * no microscope takes in; undefined when the value is plausible.
 */
export function fileCalibrationNote(name: string, um: number, image: ImageSize, origin: CalibrationOrigin | undefined): string | undefined {
  if (isPlausibleCalibration(um, image)) return undefined;
  const from = origin ? calibrationOriginText(origin) : 'los metadatos del archivo';
  return `${name}: la calibración ${formatUmPerPx(um)} sale de ${from} y da un campo de ${formatFieldOfView(image, um)}, fuera de lo que toma un microscopio. Revisala en Calibración.`;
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
