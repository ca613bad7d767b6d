// The cells an annotation export writes out, whatever the format: the images
// with their shapes (live detections of an analysis or the hand-marked
// examples of the training set), and the pixel geometry every format starts
// from.

import type { Analysis, Label, Project, Shape } from '../../project/types';

export interface ExportShape {
  shape: Shape;
  /** Box as fractions 0..1 of the image, origin top-left. */
  x: number;
  y: number;
  w: number;
  h: number;
  labelId: string;
  source: 'ai' | 'manual' | 'training';
  confidence?: number;
}

export interface ExportImage {
  id: string;
  /** The image's file name. */
  name: string;
  width: number;
  height: number;
  shapes: ExportShape[];
}

/** Annotation and figure formats, as the export menus name them. */
export type AnnotationKind = 'coco' | 'geojson' | 'roi' | 'png';

/** A box in whole image pixels. */
export interface PixelBox {
  left: number;
  top: number;
  width: number;
  height: number;
}

/** A point in image pixels. */
export type PixelPoint = [number, number];

type Sized = Pick<ExportImage, 'width' | 'height'>;
type Boxed = Pick<ExportShape, 'shape' | 'x' | 'y' | 'w' | 'h'>;

/** Every done image of the analysis, in order, with its live detections. */
export function analysisExportImages(analysis: Pick<Analysis, 'images'>): ExportImage[] {
  return analysis.images
    .filter((image) => image.status === 'done')
    .map((image) => ({
      id: image.id,
      name: image.name,
      width: image.width,
      height: image.height,
      shapes: (image.detections ?? [])
        .filter((d) => d.deleted !== true)
        .map((d) => {
          const shape: ExportShape = { shape: d.shape, x: d.x, y: d.y, w: d.w, h: d.h, labelId: d.labelId, source: d.source };
          if (d.confidence !== undefined) shape.confidence = d.confidence;
          return shape;
        }),
    }));
}

/** Every training image that holds at least one mark, with its marks. */
export function trainingExportImages(project: Pick<Project, 'trainingImages'>): ExportImage[] {
  return project.trainingImages
    .filter((image) => image.marks.length > 0)
    .map((image) => ({
      id: image.id,
      name: image.name,
      width: image.width,
      height: image.height,
      shapes: image.marks.map((m) => ({ shape: m.shape, x: m.x, y: m.y, w: m.w, h: m.h, labelId: m.labelId, source: 'training' as const })),
    }));
}

/** `value` rounded to two decimals. */
export function round2(value: number): number {
  return Math.round(value * 100) / 100;
}

/**
 * The shape's box in whole pixels, inside the image: at least 1 px wide and
 * high, never past the right or bottom edge (a box that starts beyond an
 * edge is moved onto the last row or column).
 */
export function shapePixelBox(shape: Boxed, image: Sized): PixelBox {
  const left = Math.min(Math.max(0, Math.round(shape.x * image.width)), Math.max(0, image.width - 1));
  const top = Math.min(Math.max(0, Math.round(shape.y * image.height)), Math.max(0, image.height - 1));
  const width = Math.max(1, Math.min(Math.round(shape.w * image.width), image.width - left));
  const height = Math.max(1, Math.min(Math.round(shape.h * image.height), image.height - top));
  return { left, top, width, height };
}

/** Points of an ellipse's outline. */
export const ELLIPSE_POINTS = 32;

/**
 * The shape's outline in pixels (two decimals), closed: a rectangle's
 * corners clockwise from the top-left, or 32 points around an ellipse,
 * then the first point again.
 */
export function shapePolygon(shape: Boxed, image: Sized): PixelPoint[] {
  const { width: W, height: H } = image;
  let ring: PixelPoint[];
  if (shape.shape === 'ellipse') {
    const cx = (shape.x + shape.w / 2) * W;
    const cy = (shape.y + shape.h / 2) * H;
    const rx = (shape.w / 2) * W;
    const ry = (shape.h / 2) * H;
    ring = [];
    for (let k = 0; k < ELLIPSE_POINTS; k++) {
      const angle = (k * 2 * Math.PI) / ELLIPSE_POINTS;
      ring.push([round2(cx + rx * Math.cos(angle)), round2(cy + ry * Math.sin(angle))]);
    }
  } else {
    const x0 = round2(shape.x * W);
    const y0 = round2(shape.y * H);
    const x1 = round2((shape.x + shape.w) * W);
    const y1 = round2((shape.y + shape.h) * H);
    ring = [
      [x0, y0],
      [x1, y0],
      [x1, y1],
      [x0, y1],
    ];
  }
  ring.push([ring[0][0], ring[0][1]]);
  return ring;
}

/** "#rgb" or "#rrggbb" (extra digits ignored) as [r, g, b]; null for anything else. */
export function colorRgb(color: string): [number, number, number] | null {
  const six = /^#([0-9a-f]{6})/i.exec(color);
  const hex = six ? six[1] : /^#([0-9a-f]{3})(?![0-9a-f])/i.exec(color)?.[1].replace(/./g, (d) => d + d);
  if (!hex) return null;
  return [parseInt(hex.slice(0, 2), 16), parseInt(hex.slice(2, 4), 16), parseInt(hex.slice(4, 6), 16)];
}

/** The label of a shape among `labels`, if it is still there. */
export function labelOf(labels: readonly Label[], labelId: string): Label | undefined {
  return labels.find((l) => l.id === labelId);
}

/** Name given to a shape whose label is not among the exported labels. */
export const NO_LABEL_NAME = 'Sin etiqueta';
