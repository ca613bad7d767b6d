// @vitest-environment node
import fs from 'node:fs';
import path from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { buildCoco } from './coco';
import { FIELD, LABELS, SECOND } from './exportFixtures';
import { cocoMasks, scratchDir } from './readers/readers';

const scratch = scratchDir();
afterAll(() => scratch.remove());

const NOW = new Date(Date.UTC(2026, 2, 4, 12, 30, 5, 123));

describe('buildCoco', () => {
  const text = buildCoco([FIELD, SECOND], LABELS, 'Hemograma · Lote 1', NOW);
  const doc = JSON.parse(text);

  it('writes its keys in order with a one-space indent, categories and images numbered from 1', () => {
    expect(Object.keys(doc)).toEqual(['info', 'licenses', 'categories', 'images', 'annotations']);
    expect(text.startsWith('{\n "info": {\n  "description": "Hemograma · Lote 1",')).toBe(true);
    expect(doc.info).toEqual({ description: 'Hemograma · Lote 1', version: '1.0', year: 2026, contributor: 'Quorvel', date_created: '2026-03-04T12:30:05.123Z' });
    expect(doc.licenses).toEqual([]);
    expect(doc.categories).toEqual([
      { id: 1, name: 'Linfocito', supercategory: 'celula' },
      { id: 2, name: 'Macrófago', supercategory: 'celula' },
    ]);
    expect(doc.images).toEqual([
      { id: 1, file_name: 'campo 1.tif', width: 1000, height: 500 },
      { id: 2, file_name: 'campo 2.png', width: 300, height: 200 },
    ]);
  });

  it('leaves out shapes of deleted labels and numbers the rest across images', () => {
    expect(doc.annotations.map((a: { id: number; image_id: number; category_id: number }) => [a.id, a.image_id, a.category_id])).toEqual([
      [1, 1, 1],
      [2, 1, 2],
      [3, 2, 2],
    ]);
    const [ellipse, clipped, training] = doc.annotations;
    expect(ellipse).toMatchObject({ bbox: [100, 100, 200, 50], area: 7853.98, iscrowd: 0, attributes: { shape: 'ellipse', source: 'ai', confidence: 0.93 } });
    expect(ellipse.segmentation).toHaveLength(1);
    expect(ellipse.segmentation[0]).toHaveLength(64);
    // Beyond the right edge: COCO keeps the box as drawn.
    expect(clipped).toMatchObject({ bbox: [850, 250, 300, 100], area: 30000, attributes: { shape: 'rect', source: 'manual' } });
    expect(clipped.attributes).not.toHaveProperty('confidence');
    expect(clipped.segmentation).toEqual([[850, 250, 1150, 250, 1150, 350, 850, 350]]);
    expect(training.attributes).toEqual({ shape: 'rect', source: 'training' });
  });

  it('passes the COCO schema, and each polygon fills a mask of its area inside its box', () => {
    const file = path.join(scratch.dir, 'lote.json');
    fs.writeFileSync(file, text);
    const masks = cocoMasks(file);
    expect(masks.map((m) => m.id)).toEqual([1, 2, 3]);
    // The ellipse: 32-gon of about 7,853 px², inside [100, 100, 300, 150].
    expect(masks[0].pixels / 7853.98).toBeGreaterThan(0.97);
    expect(masks[0].pixels / 7853.98).toBeLessThan(1.05);
    expect(masks[0].bounds).toEqual([100, 100, 301, 151]);
    // The rectangle is clipped by the image (1000 px wide) only in the mask.
    expect(masks[1].bounds).toEqual([850, 250, 1000, 351]);
    expect(masks[2].bounds).toEqual([150, 100, 226, 151]);
  });

  it('gives an export without labels no annotations, still a valid file', () => {
    const file = path.join(scratch.dir, 'vacio.json');
    fs.writeFileSync(file, buildCoco([FIELD], [], 'x', NOW));
    expect(cocoMasks(file)).toEqual([]);
  });
});
