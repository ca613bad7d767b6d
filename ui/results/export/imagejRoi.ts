// ImageJ ROI files: one 64-byte big-endian record per shape (a rectangle or
// an oval with its stroke), and the entries of a ROI set that ImageJ's ROI
// Manager opens from a ZIP archive.

import type { Label } from '../../project/types';
import { safeFileName } from './exportNames';
import { colorRgb, labelOf, NO_LABEL_NAME, shapePixelBox, type ExportImage, type ExportShape } from './exportShapes';

/** Size of a ROI record without options. */
export const ROI_RECORD_BYTES = 64;
/** Stroke colour of a shape whose label is not among the exported ones. */
export const ROI_NO_LABEL_COLOR = '#ffff00';

const ROI_VERSION = 228;
const ROI_RECT = 1;
const ROI_OVAL = 2;
const STROKE_WIDTH = 2;

/** The ROI record of one shape, its box clipped to the image. */
export function buildImageJRoi(shape: Pick<ExportShape, 'shape' | 'x' | 'y' | 'w' | 'h'>, image: Pick<ExportImage, 'width' | 'height'>, color: string): Uint8Array {
  const bytes = new Uint8Array(ROI_RECORD_BYTES);
  const view = new DataView(bytes.buffer);
  bytes.set([73, 111, 117, 116], 0); // "Iout"
  view.setInt16(4, ROI_VERSION);
  view.setUint8(6, shape.shape === 'ellipse' ? ROI_OVAL : ROI_RECT);
  const box = shapePixelBox(shape, image);
  view.setInt16(8, box.top);
  view.setInt16(10, box.left);
  view.setInt16(12, box.top + box.height);
  view.setInt16(14, box.left + box.width);
  view.setInt16(34, STROKE_WIDTH);
  const [r, g, b] = colorRgb(color) ?? (colorRgb(ROI_NO_LABEL_COLOR) as [number, number, number]);
  view.setUint32(40, ((0xff << 24) | (r << 16) | (g << 8) | b) >>> 0);
  return bytes;
}

/**
 * One ROI entry per shape, named `prefix`, the shape's position from 1 in
 * four digits, "-", its label's name and ".roi" (0003-Macrófago.roi).
 */
export function buildRoiSet(image: ExportImage, labels: readonly Label[], prefix = ''): Map<string, Uint8Array> {
  const entries = new Map<string, Uint8Array>();
  image.shapes.forEach((shape, i) => {
    const label = labelOf(labels, shape.labelId);
    const name = `${prefix}${String(i + 1).padStart(4, '0')}-${safeFileName(label ? label.name : NO_LABEL_NAME)}.roi`;
    entries.set(name, buildImageJRoi(shape, image, label ? label.color : ROI_NO_LABEL_COLOR));
  });
  return entries;
}
