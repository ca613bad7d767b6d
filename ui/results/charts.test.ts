import { describe, expect, it } from 'vitest';
import {
  barLength,
  barPathHorizontal,
  barPathVertical,
  binCaption,
  captionStride,
  countAxis,
  diameterBins,
  histogramLayout,
  labelCountLayout,
  shorten,
  signedText,
  valueAxis,
} from './charts';

describe('countAxis', () => {
  it.each([
    // largest, step, top
    [0, 1, 1],
    [1, 1, 1],
    [2, 1, 2],
    [3, 1, 3],
    [7, 2, 8],
    [10, 5, 10],
    [47, 20, 60],
    [1234, 500, 1500],
    [NaN, 1, 1],
  ])('largest %s: step %s up to %s', (largest, step, top) => {
    const axis = countAxis(largest);
    expect(axis.step).toBe(step);
    expect(axis.top).toBe(top);
    expect(axis.ticks[0]).toBe(0);
    expect(axis.ticks.at(-1)).toBe(top);
  });

  it('never gives two ticks the same whole-number label', () => {
    for (let m = 0; m <= 200; m++) {
      const labels = countAxis(m).ticks.map((t) => Math.round(t));
      expect(new Set(labels).size).toBe(labels.length);
      expect(countAxis(m).step).toBeGreaterThanOrEqual(1);
    }
  });

  it('keeps fractional steps for measured values', () => {
    expect(valueAxis(1).step).toBe(0.5);
    expect(valueAxis(0.03).ticks).toHaveLength(4);
  });
});

describe('bar paths', () => {
  it('draw nothing without a length and clamp the corner radius', () => {
    expect(barPathHorizontal(0, 0, 0, 14)).toBe('');
    expect(barPathVertical(0, 0, 10, -1)).toBe('');
    // 2 px wide bar: radius 2, so the rounded end does not overshoot the left edge.
    expect(barPathHorizontal(10, 0, 2, 14)).toBe('M10,0H10Q12,0 12,2V12Q12,14 10,14H10Z');
    expect(barPathVertical(0, 10, 8, 30)).toBe('M0,40V14Q0,10 4,10H4Q8,10 8,14V40Z');
  });

  it('keeps a bar for a tiny non-zero value and none for 0', () => {
    expect(barLength(1, 5000, 300)).toBe(2);
    expect(barLength(0, 5000, 300)).toBe(0);
    expect(barLength(2500, 5000, 300)).toBe(150);
  });
});

describe('layout and captions', () => {
  it('captions every 7th of 40 bins on a 400 px histogram', () => {
    const layout = histogramLayout(400, 200, 40);
    expect(layout.plotWidth).toBe(362);
    expect(captionStride(40, layout.plotWidth, 54)).toBe(7);
    expect(captionStride(5, layout.plotWidth, 54)).toBe(1);
  });

  it('sizes the label chart from the width and rows', () => {
    expect(labelCountLayout(600, 3)).toEqual({ nameWidth: 150, plotWidth: 354, height: 116 });
    expect(labelCountLayout(200, 1)).toEqual({ nameWidth: 90, plotWidth: 40, height: 56 });
  });

  it('shortens names and words bins and signed values', () => {
    expect(shorten('a'.repeat(20), 20)).toBe('a'.repeat(20));
    expect(shorten('a'.repeat(21), 20)).toBe(`${'a'.repeat(19)}…`);
    expect(binCaption({ from: 4, to: 4 }, String)).toBe('4');
    expect(binCaption({ from: 0, to: 9 }, String)).toBe('0–9');
    expect(signedText(12, String)).toBe('+12');
    expect(signedText(-3, String)).toBe('−3');
    expect(signedText(0, String)).toBe('0');
    expect(signedText(NaN, String)).toBe('–');
  });
});

describe('diameterBins', () => {
  const series = (id: string, diameters: number[]) => ({ id, name: id, color: '#000', diameters });

  it('puts a single 12 µm diameter in one bin from 10 to 15', () => {
    const { step, bins } = diameterBins([series('a', [12])]);
    expect(step).toBe(5);
    expect(bins).toEqual([{ from: 10, to: 15, counts: [1], total: 1 }]);
  });

  it('counts per label over the shared bins and caps the maximum into the last bin', () => {
    const { step, bins } = diameterBins([series('a', [1, 2, 3, 4]), series('b', [5, 6, 7, 8, NaN])]);
    expect(step).toBe(2);
    expect(bins.map((b) => b.from)).toEqual([0, 2, 4, 6, 8]);
    expect(bins.map((b) => b.counts)).toEqual([[1, 0], [2, 0], [1, 1], [0, 2], [0, 1]]);
    expect(bins.reduce((s, b) => s + b.total, 0)).toBe(8);
  });

  it('gives no bins without diameters', () => {
    expect(diameterBins([series('a', [])]).bins).toEqual([]);
  });
});
