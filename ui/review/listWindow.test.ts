import { describe, expect, it } from 'vitest';
import { OVERSCAN_ROWS, rowOffsets, UNMEASURED_ROWS, visibleRows } from './listWindow';

describe('list window', () => {
  it('offsets add the heights of each kind of row', () => {
    const offsets = rowOffsets(4, (i) => (i % 2 === 0 ? 20 : 34));
    expect([...offsets]).toEqual([0, 20, 54, 74, 108]);
  });

  it('makes the rows on screen with the overscan, clamped to the list', () => {
    const offsets = rowOffsets(5000, () => 20);
    const cases: [number, number, number, number][] = [
      // scrollTop, viewport, start, end
      [0, 200, 0, 10 + 1 + OVERSCAN_ROWS],
      [2000, 200, 100 - OVERSCAN_ROWS, 110 + 1 + OVERSCAN_ROWS],
      [2010, 200, 100 - OVERSCAN_ROWS, 110 + 1 + OVERSCAN_ROWS],
      [99_800, 200, 4990 - OVERSCAN_ROWS, 5000],
      [200_000, 200, 5000 - OVERSCAN_ROWS, 5000],
    ];
    for (const [top, viewport, start, end] of cases) expect(visibleRows(offsets, top, viewport)).toEqual({ start, end });
  });

  it('finds rows of mixed heights', () => {
    const heights = [20, 34, 20, 34, 20, 20, 34];
    const offsets = rowOffsets(heights.length, (i) => heights[i]);
    // 54 is where row 2 starts; 108 where row 5 starts.
    expect(visibleRows(offsets, 54, 54, 0)).toEqual({ start: 2, end: 5 });
    expect(visibleRows(offsets, 60, 50, 0)).toEqual({ start: 2, end: 5 });
  });

  it('makes a first chunk while the height is unknown, and nothing for an empty list', () => {
    expect(visibleRows(rowOffsets(5000, () => 20), 0, 0)).toEqual({ start: 0, end: UNMEASURED_ROWS });
    expect(visibleRows(rowOffsets(0, () => 20), 0, 300)).toEqual({ start: 0, end: 0 });
  });
});
