import { describe, expect, it } from 'vitest';
import { lastCanvasPixels, noteCanvasPixels, screenVersionSide, subscribeCanvasPixels } from './screenVersion';

describe('screenVersionSide', () => {
  it.each([
    // [canvas device pixels, display side, expected]
    [0, 2048, 0],
    [Number.NaN, 2048, 0],
    [712, 2048, 768],
    [768, 2048, 768],
    [769, 2048, 896],
    [10, 2048, 128],
    [1900, 2048, 1920],
    [1930, 2048, 0],
    [2047, 2048, 0],
    [3000, 2048, 0],
  ])('a canvas of %s px against a %s display version → %s', (canvas, display, expected) => {
    const side = screenVersionSide(canvas, display);
    expect(side).toBe(expected);
    // Whatever the side, a screen version covers the canvas and stays below the display version.
    if (side > 0) {
      expect(side).toBeGreaterThanOrEqual(canvas);
      expect(side).toBeLessThan(display);
    }
  });
});

describe('noteCanvasPixels', () => {
  it('tells the listeners only of another size, and not once they left', () => {
    const heard: number[] = [];
    const stop = subscribeCanvasPixels(() => heard.push(lastCanvasPixels()));
    noteCanvasPixels(700.4);
    noteCanvasPixels(700);
    noteCanvasPixels(0);
    noteCanvasPixels(1400);
    stop();
    noteCanvasPixels(500);
    expect(heard).toEqual([700, 1400]);
    expect(lastCanvasPixels()).toBe(500);
  });
});
