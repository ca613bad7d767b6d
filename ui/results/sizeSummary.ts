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

/** Packs the analysis's images for measuring elsewhere; only done images bring their cells. */
export function packSizeInput(
  images: readonly AnalysisImage[],
  labels: readonly Pick<Label, 'id' | 'name' | 'color'>[],
  projectUm: number | undefined,
): { input: PackedSizeInput; transfer: ArrayBuffer[] } {
  const index = new Map(labels.map((l, i) => [l.id, i]));
  let cells = 0;
  for (const image of images) if (image.status === 'done') for (const d of image.detections) if (!d.deleted) cells += 1;
  const n = images.length;
  const input: PackedSizeInput = {
    labels: labels.map((l) => ({ id: l.id, name: l.name, color: l.color })),
    projectUm,
    done: new Uint8Array(n),
    width: new Float64Array(n),
    height: new Float64Array(n),
    imageUm: new Float64Array(n),
    first: new Uint32Array(n + 1),
    w: new Float64Array(cells),
    h: new Float64Array(cells),
    ellipse: new Uint8Array(cells),
    label: new Int32Array(cells),
  };
  let k = 0;
  images.forEach((image, i) => {
    input.first[i] = k;
    input.width[i] = image.width;
    input.height[i] = image.height;
    input.imageUm[i] = image.pixelSizeUm ?? NaN;
    if (image.status !== 'done') return;
    input.done[i] = 1;
    for (const d of image.detections) {
      if (d.deleted) continue;
      input.w[k] = d.w;
      input.h[k] = d.h;
      input.ellipse[k] = d.shape === 'ellipse' ? 1 : 0;
      input.label[k] = index.get(d.labelId) ?? -1;
      k += 1;
    }
  });
  input.first[n] = k;
  const transfer = [input.done, input.width, input.height, input.imageUm, input.first, input.w, input.h, input.ellipse, input.label].map(
    (a) => a.buffer as ArrayBuffer,
  );
  return { input, transfer };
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
