// The example crop of a training mark as the gallery draws it: the stored
// image scaled and shifted as the background of a square tile, with the
// mark's outline centred.

import type { Box } from '../project/types';

/** Side of a gallery tile in screen pixels. */
export const exampleCropSize = 104;
/** Labels with fewer examples get a warning. */
export const MIN_EXAMPLES_PER_LABEL = 5;
/** The display filter id of the gallery's crops. */
export const examplesFilterId = 'disp-examples';

export interface ExampleCrop {
  /** Size of the whole scaled image. */
  imageW: number;
  imageH: number;
  /** Offset of the scaled image inside the tile. */
  offsetX: number;
  offsetY: number;
  /** Size of the mark's outline, centred in the tile. */
  outlineW: number;
  outlineH: number;
}

/**
 * A square of 1.6 times the mark's longer pixel side about its centre,
 * scaled into the tile; past the image edge the tile's background shows.
 */
export function exampleCrop(mark: Box, width: number, height: number, tile: number = exampleCropSize): ExampleCrop {
  const u = Math.max(mark.w * width, mark.h * height) * 1.6;
  const cx = (mark.x + mark.w / 2) * width;
  const cy = (mark.y + mark.h / 2) * height;
  const p = u > 0 ? tile / u : 0;
  return {
    imageW: width * p,
    imageH: height * p,
    offsetX: -(cx - u / 2) * p,
    offsetY: -(cy - u / 2) * p,
    outlineW: mark.w * width * p,
    outlineH: mark.h * height * p,
  };
}

/** The most example crops a detection request carries per label. */
export const EXAMPLE_CROPS_PER_LABEL = 5;
