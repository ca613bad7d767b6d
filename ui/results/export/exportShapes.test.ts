import { describe, expect, it } from 'vitest';
import type { Analysis, Project } from '../../project/types';
import { analysisExportImages, colorRgb, shapePixelBox, shapePolygon, trainingExportImages } from './exportShapes';

const image = { width: 1000, height: 500 };

describe('shapePixelBox', () => {
  it.each([
    ['inside', { x: 0.1, y: 0.2, w: 0.2, h: 0.1 }, { left: 100, top: 100, width: 200, height: 50 }],
    ['past the right and bottom edges', { x: 0.85, y: 0.9, w: 0.3, h: 0.2 }, { left: 850, top: 450, width: 150, height: 50 }],
    ['left of the image', { x: -0.05, y: 0, w: 0.1, h: 0.1 }, { left: 0, top: 0, width: 100, height: 50 }],
    ['thinner than a pixel', { x: 0.5, y: 0.5, w: 0.0001, h: 0 }, { left: 500, top: 250, width: 1, height: 1 }],
    ['starting beyond the right edge', { x: 1.2, y: 0.5, w: 0.1, h: 0.1 }, { left: 999, top: 250, width: 1, height: 50 }],
  ])('%s', (_name, box, expected) => {
    expect(shapePixelBox({ shape: 'rect', ...box }, image)).toEqual(expected);
  });
});

describe('shapePolygon', () => {
  it('gives a rectangle its four corners clockwise from the top-left, closed, unclipped', () => {
    expect(shapePolygon({ shape: 'rect', x: 0.85, y: 0.5, w: 0.3, h: 0.2 }, image)).toEqual([
      [850, 250],
      [1150, 250],
      [1150, 350],
      [850, 350],
      [850, 250],
    ]);
  });

  it('gives an ellipse 32 points on its outline and the first again, at two decimals', () => {
    const ring = shapePolygon({ shape: 'ellipse', x: 0.1, y: 0.2, w: 0.2, h: 0.1 }, image);
    expect(ring).toHaveLength(33);
    expect(ring[0]).toEqual([300, 125]);
    expect(ring[8]).toEqual([200, 150]); // a quarter turn: y grows downwards
    expect(ring[16]).toEqual([100, 125]);
    expect(ring[32]).toEqual(ring[0]);
    expect(ring[3]).toEqual([283.15, 138.89]);
    for (const [x, y] of ring) {
      expect(((x - 200) / 100) ** 2 + ((y - 125) / 25) ** 2).toBeCloseTo(1, 3);
    }
  });
});

describe('colorRgb', () => {
  it.each([
    ['#ef4444', [239, 68, 68]],
    ['#F0a', [255, 0, 170]],
    ['#3b82f6cc', [59, 130, 246]],
    ['#abcd', null],
    ['red', null],
  ])('%s', (color, rgb) => {
    expect(colorRgb(color)).toEqual(rgb);
  });
});

describe('export sources', () => {
  it('takes done images of an analysis in order with their live detections only', () => {
    const analysis = {
      images: [
        { id: 'a', name: 'a.tif', width: 10, height: 10, status: 'done', detections: [
          { id: 'd1', shape: 'rect', x: 0, y: 0, w: 0.5, h: 0.5, labelId: 'l', source: 'ai', confidence: 0.5 },
          { id: 'd2', shape: 'rect', x: 0, y: 0, w: 0.5, h: 0.5, labelId: 'l', source: 'ai', deleted: true },
          { id: 'd3', shape: 'ellipse', x: 0, y: 0, w: 0.5, h: 0.5, labelId: 'l', source: 'manual' },
        ] },
        { id: 'b', name: 'b.tif', width: 10, height: 10, status: 'error', detections: [] },
        { id: 'c', name: 'c.tif', width: 10, height: 10, status: 'done', detections: [] },
      ],
    } as unknown as Analysis;
    const images = analysisExportImages(analysis);
    expect(images.map((i) => i.id)).toEqual(['a', 'c']);
    expect(images[0].shapes).toEqual([
      { shape: 'rect', x: 0, y: 0, w: 0.5, h: 0.5, labelId: 'l', source: 'ai', confidence: 0.5 },
      { shape: 'ellipse', x: 0, y: 0, w: 0.5, h: 0.5, labelId: 'l', source: 'manual' },
    ]);
    expect(images[1].shapes).toEqual([]);
  });

  it('takes training images that hold marks, as training shapes without confidence', () => {
    const project = {
      trainingImages: [
        { id: 't1', name: 't1.png', width: 4, height: 4, addedAt: 0, marks: [] },
        { id: 't2', name: 't2.png', width: 4, height: 4, addedAt: 0, marks: [{ id: 'm', shape: 'ellipse', x: 0.25, y: 0.25, w: 0.5, h: 0.5, labelId: 'l', note: 'x' }] },
      ],
    } as unknown as Project;
    expect(trainingExportImages(project)).toEqual([
      { id: 't2', name: 't2.png', width: 4, height: 4, shapes: [{ shape: 'ellipse', x: 0.25, y: 0.25, w: 0.5, h: 0.5, labelId: 'l', source: 'training' }] },
    ]);
  });
});
