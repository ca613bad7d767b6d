// The size and density summary of an analysis, worked out away from the
// page's main thread: the page packs what the sizes need (each image's size
// and calibration, each live cell's box and label) into a few typed arrays,
// and a worker rebuilds the images from them and measures every cell there,
// answering the summaries and the diameter histogram's bins. The same
// measuring runs in the page where no worker can start (tests).

import { sizeDensityStats, type Summary } from '../images/calibration';
import type { AnalysisImage, Detection, Label } from '../project/types';
import { diameterBins, type DiameterBin } from './charts';

/** What the worker needs of an analysis, in arrays that move to it without a copy. */
export interface PackedSizeInput {
  labels: Pick<Label, 'id' | 'name' | 'color'>[];
  projectUm: number | undefined;
  /** Per image: 1 when done. */
  done: Uint8Array;
  width: Float64Array;
  height: Float64Array;
  /** The image's own µm per pixel, NaN when it has none. */
  imageUm: Float64Array;
  /** Image i's cells are cells first[i] to first[i + 1] − 1. */
  first: Uint32Array;
  /** Per cell (deleted ones left out). */
  w: Float64Array;
  h: Float64Array;
  ellipse: Uint8Array;
  /** Index in `labels`, −1 for a label not on the list. */
  label: Int32Array;
}

export interface LabelSizeSummary {
  label: Pick<Label, 'id' | 'name' | 'color'>;
  diameter: Summary;
  area: Summary;
  density: Summary;
}

/** The summary the size and density section shows. */
export interface SizeSummary {
  calibrated: number;
  uncalibrated: number;
  byLabel: LabelSizeSummary[];
  density: Summary;
  diameter: Summary;
  /** The histogram's labels (those with a measured cell) and bins. */
  histogram: { series: { id: string; name: string; color: string }[]; bins: DiameterBin[] };
}

/**
 * Packs an analysis's images one at a time, so a long analysis can be packed
 * a slice of images per task; only done images bring their cells.
 */
export class SizePacker {
  private readonly index: Map<string, number>;
  private readonly labels: PackedSizeInput['labels'];
  private readonly done: Uint8Array;
  private readonly width: Float64Array;
  private readonly height: Float64Array;
  private readonly imageUm: Float64Array;
  private readonly first: Uint32Array;
  // Room for every cell of the done images; deleted ones leave the end unused.
  private readonly w: Float64Array;
  private readonly h: Float64Array;
  private readonly ellipse: Uint8Array;
  private readonly label: Int32Array;
  private cells = 0;
  /** Images packed so far. */
  packed = 0;

  constructor(
    private readonly images: readonly AnalysisImage[],
    labels: readonly Pick<Label, 'id' | 'name' | 'color'>[],
    private readonly projectUm: number | undefined,
  ) {
    const n = images.length;
    let room = 0;
    for (const image of images) if (image.status === 'done') room += image.detections.length;
    this.labels = labels.map((l) => ({ id: l.id, name: l.name, color: l.color }));
    this.index = new Map(labels.map((l, i) => [l.id, i]));
    this.done = new Uint8Array(n);
    this.width = new Float64Array(n);
    this.height = new Float64Array(n);
    this.imageUm = new Float64Array(n);
    this.first = new Uint32Array(n + 1);
    this.w = new Float64Array(room);
    this.h = new Float64Array(room);
    this.ellipse = new Uint8Array(room);
    this.label = new Int32Array(room);
  }

  /** Whether every image is packed. */
  get complete(): boolean {
    return this.packed === this.images.length;
  }

  /** Packs the next image. */
  next(): void {
    const i = this.packed++;
    const image = this.images[i];
    this.first[i] = this.cells;
    this.width[i] = image.width;
    this.height[i] = image.height;
    this.imageUm[i] = image.pixelSizeUm ?? NaN;
    if (image.status !== 'done') return;
    this.done[i] = 1;
    let k = this.cells;
    for (const d of image.detections) {
      if (d.deleted) continue;
      this.w[k] = d.w;
      this.h[k] = d.h;
      this.ellipse[k] = d.shape === 'ellipse' ? 1 : 0;
      this.label[k] = this.index.get(d.labelId) ?? -1;
      k += 1;
    }
    this.cells = k;
  }

  /** The packed analysis, once every image is in, with the buffers to transfer. */
  finish(): { input: PackedSizeInput; transfer: ArrayBuffer[] } {
    const k = this.cells;
    this.first[this.images.length] = k;
    const input: PackedSizeInput = {
      labels: this.labels,
      projectUm: this.projectUm,
      done: this.done,
      width: this.width,
      height: this.height,
      imageUm: this.imageUm,
      first: this.first,
      w: this.w.slice(0, k),
      h: this.h.slice(0, k),
      ellipse: this.ellipse.slice(0, k),
      label: this.label.slice(0, k),
    };
    const transfer = [input.done, input.width, input.height, input.imageUm, input.first, input.w, input.h, input.ellipse, input.label].map(
      (a) => a.buffer as ArrayBuffer,
    );
    return { input, transfer };
  }
}

/** Packs the analysis's images in one go. */
export function packSizeInput(
  images: readonly AnalysisImage[],
  labels: readonly Pick<Label, 'id' | 'name' | 'color'>[],
  projectUm: number | undefined,
): { input: PackedSizeInput; transfer: ArrayBuffer[] } {
  const packer = new SizePacker(images, labels, projectUm);
  while (!packer.complete) packer.next();
  return packer.finish();
}

/** A label id no label has, for cells whose label is not on the list. */
const UNLISTED = '\u0000';

/** Measures the packed analysis: the same numbers as measuring its images directly. */
export function sizeSummaryOf(input: PackedSizeInput): SizeSummary {
  const images: AnalysisImage[] = [];
  for (let i = 0; i < input.done.length; i++) {
    const detections: Detection[] = [];
    if (input.done[i] === 1) {
      for (let k = input.first[i]; k < input.first[i + 1]; k++) {
        const label = input.label[k];
        detections.push({
          id: '',
          shape: input.ellipse[k] === 1 ? 'ellipse' : 'rect',
          x: 0,
          y: 0,
          w: input.w[k],
          h: input.h[k],
          labelId: label >= 0 ? input.labels[label].id : UNLISTED,
          source: 'ai',
        } as Detection);
      }
    }
    const um = input.imageUm[i];
    images.push({
      id: String(i),
      name: '',
      width: input.width[i],
      height: input.height[i],
      status: input.done[i] === 1 ? 'done' : 'pending',
      detections,
      pixelSizeUm: Number.isNaN(um) ? undefined : um,
    } as AnalysisImage);
  }
  const labels = input.labels.map((l) => ({ ...l, description: '' }) as Label);
  const size = sizeDensityStats(images, labels, { pixelSizeUm: input.projectUm });
  const measured = size.byLabel.filter((l) => l.diameters.length > 0);
  const series = measured.map((l) => ({ id: l.label.id, name: l.label.name, color: l.label.color, diameters: l.diameters }));
  return {
    calibrated: size.calibrated,
    uncalibrated: size.uncalibrated,
    byLabel: size.byLabel.map((l, i) => ({ label: input.labels[i], diameter: l.diameter, area: l.area, density: l.density })),
    density: size.density,
    diameter: size.diameter,
    histogram: { series: series.map(({ id, name, color }) => ({ id, name, color })), bins: diameterBins(series).bins },
  };
}
