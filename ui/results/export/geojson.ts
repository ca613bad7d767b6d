// GeoJSON of one image for QuPath: one polygon feature per shape, in image
// pixels, classified by its label's name and colour.

import type { Label } from '../../project/types';
import { colorRgb, labelOf, NO_LABEL_NAME, shapePolygon, type ExportImage } from './exportShapes';

/** "detection" for an analysis's cells, "annotation" for training examples. */
export type GeoObjectType = 'detection' | 'annotation';

/** Classification colour of a shape whose label is not among the exported ones. */
export const GEOJSON_NO_LABEL_COLOR = '#999999';

const NO_LABEL_RGB = colorRgb(GEOJSON_NO_LABEL_COLOR) as [number, number, number];

/** The GeoJSON feature collection of one image. */
export function buildGeoJson(image: ExportImage, labels: readonly Label[], objectType: GeoObjectType): string {
  const features = image.shapes.map((shape, i) => {
    const n = i + 1;
    const label = labelOf(labels, shape.labelId);
    const className = label ? label.name : NO_LABEL_NAME;
    const properties: Record<string, unknown> = {
      objectType,
      isLocked: false,
      name: `${className} ${n}`,
      classification: { name: className, color: (label && colorRgb(label.color)) || NO_LABEL_RGB },
    };
    if (shape.confidence !== undefined) properties.measurements = { confidence: shape.confidence };
    return {
      type: 'Feature',
      id: `${image.id}-${n}`,
      geometry: { type: 'Polygon', coordinates: [shapePolygon(shape, image)] },
      properties,
    };
  });
  return JSON.stringify({ type: 'FeatureCollection', features }, null, 1);
}
