import { describe, expect, it } from 'vitest';
import { paintSample, sampleBlobs, sampleName, type SampleContext } from './sampleImages';

describe('synthetic sample images', () => {
  it('draws 38 to 57 blobs, the same for the same seed and different across seeds', () => {
    for (const seed of [1, 2, 3, 7, 42]) {
      const blobs = sampleBlobs(seed);
      expect(blobs.length).toBeGreaterThanOrEqual(38);
      expect(blobs.length).toBeLessThanOrEqual(57);
      expect(sampleBlobs(seed)).toEqual(blobs);
      for (const b of blobs) {
        expect(b.x).toBeGreaterThanOrEqual(0);
        expect(b.x).toBeLessThan(800);
        expect(b.r).toBeGreaterThanOrEqual(16);
        expect(b.r).toBeLessThan(30);
        expect(['220,40,90', '120,220,80', '160,80,220']).toContain(b.color);
      }
    }
    expect(sampleBlobs(1)).not.toEqual(sampleBlobs(2));
  });

  it('follows the generator step by step for seed 1', () => {
    // n0 = 1·9301 + 49297 = 58598; each draw n = (n·9301 + 49297) mod 233280.
    let n = 58598;
    const draw = () => (n = (n * 9301 + 49297) % 233280) / 233280;
    const count = 38 + Math.floor(draw() * 20);
    const first = { x: draw() * 800, y: draw() * 800, r: 16 + draw() * 14 };
    const blobs = sampleBlobs(1);
    expect(blobs).toHaveLength(count);
    expect(blobs[0]).toMatchObject(first);
  });

  it('names samples with a two-digit seed', () => {
    expect([1, 2, 3, 12].map(sampleName)).toEqual([
      'muestra_sintetica_01.png',
      'muestra_sintetica_02.png',
      'muestra_sintetica_03.png',
      'muestra_sintetica_12.png',
    ]);
  });

  it('paints black, then every blob additively with its radial gradient and rotated ellipse', () => {
    const calls: unknown[][] = [];
    const stops: unknown[][] = [];
    const ctx = {
      fillStyle: '' as unknown,
      globalCompositeOperation: 'source-over',
      fillRect: (...a: unknown[]) => calls.push(['fillRect', ...a]),
      beginPath: () => calls.push(['beginPath']),
      ellipse: (...a: unknown[]) => calls.push(['ellipse', ...a]),
      fill: () => calls.push(['fill', ctx.globalCompositeOperation]),
      createRadialGradient: (...a: unknown[]) => {
        calls.push(['gradient', ...a]);
        return { addColorStop: (...s: unknown[]) => stops.push(s) };
      },
    };
    const blob = { x: 100, y: 50, r: 20, color: '220,40,90', stretch: 1.1, rotation: 0.5 };
    paintSample(ctx as unknown as SampleContext, [blob], 800);
    expect(calls[0]).toEqual(['fillRect', 0, 0, 800, 800]);
    expect(calls).toContainEqual(['gradient', 100, 50, 4, 100, 50, 23]);
    expect(calls).toContainEqual(['ellipse', 100, 50, 22, 20, 0.5, 0, 2 * Math.PI]);
    expect(calls.at(-1)).toEqual(['fill', 'lighter']);
    expect(stops).toEqual([
      [0, 'rgba(220,40,90,0.95)'],
      [0.75, 'rgba(220,40,90,0.7)'],
      [1, 'rgba(220,40,90,0)'],
    ]);
  });
});
