import { describe, expect, it } from 'vitest';
import { exampleCrop } from './examples';

describe('exampleCrop', () => {
  it.each([
    {
      case: 'a square mark in the middle',
      mark: { x: 0.45, y: 0.45, w: 0.1, h: 0.1 },
      size: [1000, 1000],
      // u = 100·1.6 = 160, p = 0.65, centre 500: offset −(500−80)·0.65
      crop: { imageW: 650, imageH: 650, offsetX: -273, offsetY: -273, outlineW: 65, outlineH: 65 },
    },
    {
      case: 'a mark at the top-left corner: the crop starts before the image (positive offset, black shows)',
      mark: { x: 0, y: 0, w: 0.05, h: 0.1 },
      size: [800, 400],
      // sides 40 × 40 px, u = 64, p = 1.625, centre (20, 20): offset −(20−32)·p = 19.5
      crop: { imageW: 1300, imageH: 650, offsetX: 19.5, offsetY: 19.5, outlineW: 65, outlineH: 65 },
    },
    {
      case: 'a wide mark takes its longer side',
      mark: { x: 0.5, y: 0.5, w: 0.2, h: 0.05 },
      size: [500, 1000],
      // sides 100 × 50 px, u = 160, p = 0.65, centre (300, 525)
      crop: { imageW: 325, imageH: 650, offsetX: -143, offsetY: -289.25, outlineW: 65, outlineH: 32.5 },
    },
  ])('$case', ({ mark, size, crop }) => {
    const got = exampleCrop(mark, size[0], size[1]);
    for (const [key, value] of Object.entries(crop)) expect(got[key as keyof typeof got]).toBeCloseTo(value, 9);
  });

  it('keeps the outline at 1/1.6 of the tile on its longer side', () => {
    const got = exampleCrop({ x: 0.2, y: 0.3, w: 0.013, h: 0.021 }, 2048, 1536);
    expect(Math.max(got.outlineW, got.outlineH)).toBeCloseTo(104 / 1.6, 9);
  });
});
