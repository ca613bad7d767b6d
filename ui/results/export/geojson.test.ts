// @vitest-environment node
import fs from 'node:fs';
import path from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { FIELD, LABELS } from './exportFixtures';
import { buildGeoJson } from './geojson';
import { ogrFeatures, ogrRingChecks, scratchDir } from './readers/readers';

const scratch = scratchDir();
afterAll(() => scratch.remove());

describe('buildGeoJson', () => {
  const text = buildGeoJson(FIELD, LABELS, 'detection');
  const doc = JSON.parse(text);

  it('writes one feature per shape with its label, colour and confidence, one-space indent', () => {
    expect(text.startsWith('{\n "type": "FeatureCollection",\n "features": [')).toBe(true);
    expect(doc.features.map((f: { id: string }) => f.id)).toEqual(['img_field-1', 'img_field-2', 'img_field-3']);
    expect(doc.features[0].properties).toEqual({
      objectType: 'detection',
      isLocked: false,
      name: 'Linfocito 1',
      classification: { name: 'Linfocito', color: [239, 68, 68] },
      measurements: { confidence: 0.93 },
    });
    expect(doc.features[1].properties).toEqual({
      objectType: 'detection',
      isLocked: false,
      name: 'Macrófago 2',
      classification: { name: 'Macrófago', color: [59, 130, 246] },
    });
    expect(doc.features[2].properties.name).toBe('Sin etiqueta 3');
    expect(doc.features[2].properties.classification).toEqual({ name: 'Sin etiqueta', color: [153, 153, 153] });
    expect(doc.features[1].geometry).toEqual({
      type: 'Polygon',
      coordinates: [
        [
          [850, 250],
          [1150, 250],
          [1150, 350],
          [850, 350],
          [850, 250],
        ],
      ],
    });
  });

  it('is read by GDAL with closed, valid rings and the classification fields', () => {
    const file = path.join(scratch.dir, 'campo.geojson');
    fs.writeFileSync(file, text);
    const features = ogrFeatures(file);
    expect(features).toHaveLength(3);
    expect(features.map((f) => f.fields.classification_name)).toEqual(['Linfocito', 'Macrófago', 'Sin etiqueta']);
    expect(features.map((f) => f.fields.classification_color)).toEqual(['(3:239,68,68)', '(3:59,130,246)', '(3:153,153,153)']);
    expect(features[0].fields.measurements_confidence).toBe('0.93');
    expect(features[0].fields.objectType).toBe('detection');
    expect(features[2].wkt).toBe('POLYGON ((400 300,500 300,500 400,400 400,400 300))');
    expect(ogrRingChecks(file)).toEqual([
      { valid: 1, closed: 1, points: 33 },
      { valid: 1, closed: 1, points: 5 },
      { valid: 1, closed: 1, points: 5 },
    ]);
  });

  it('marks training examples as annotations', () => {
    const doc = JSON.parse(buildGeoJson({ ...FIELD, shapes: FIELD.shapes.slice(1, 2) }, LABELS, 'annotation'));
    expect(doc.features[0].properties.objectType).toBe('annotation');
    expect(doc.features[0].properties.name).toBe('Macrófago 1');
  });
});
