// COCO JSON of exported images: one category per label, one annotation per
// shape whose label is among them, with its box, area and outline.

import type { Label } from '../../project/types';
import { round2, shapePolygon, type ExportImage } from './exportShapes';

interface CocoAnnotation {
  id: number;
  image_id: number;
  category_id: number;
  bbox: [number, number, number, number];
  area: number;
  iscrowd: 0;
  segmentation: number[][];
  attributes: { shape: string; source: string; confidence?: number };
}

/** The COCO file for `images`, categories in the order of `labels`. */
export function buildCoco(images: readonly ExportImage[], labels: readonly Label[], description: string, now: Date = new Date()): string {
  const categoryOf = new Map<string, number>();
  labels.forEach((label, i) => {
    if (!categoryOf.has(label.id)) categoryOf.set(label.id, i + 1);
  });
  const annotations: CocoAnnotation[] = [];
  images.forEach((image, imageIndex) => {
    for (const shape of image.shapes) {
      const category = categoryOf.get(shape.labelId);
      if (category === undefined) continue;
      const bbox: [number, number, number, number] = [
        round2(shape.x * image.width),
        round2(shape.y * image.height),
        round2(shape.w * image.width),
        round2(shape.h * image.height),
      ];
      const boxArea = bbox[2] * bbox[3];
      const ring = shapePolygon(shape, image).slice(0, -1);
      const attributes: CocoAnnotation['attributes'] = { shape: shape.shape, source: shape.source ?? 'ai' };
      if (shape.confidence !== undefined) attributes.confidence = shape.confidence;
      annotations.push({
        id: annotations.length + 1,
        image_id: imageIndex + 1,
        category_id: category,
        bbox,
        area: round2(shape.shape === 'ellipse' ? (Math.PI * boxArea) / 4 : boxArea),
        iscrowd: 0,
        segmentation: [ring.flat()],
        attributes,
      });
    }
  });
  const doc = {
    info: { description, version: '1.0', year: now.getFullYear(), contributor: 'Quorvel', date_created: now.toISOString() },
    licenses: [],
    categories: labels.map((label, i) => ({ id: i + 1, name: label.name, supercategory: 'celula' })),
    images: images.map((image, i) => ({ id: i + 1, file_name: image.name, width: image.width, height: image.height })),
    annotations,
  };
  return JSON.stringify(doc, null, 1);
}
