// Which rows of a long list are on screen: the editor lists thousands of
// detections, and only the rows in (or near) the visible part are made;
// spacers above and below keep the scroll height. Rows come in a few kinds
// of fixed height (one line, or two when the AI's label shows), so the
// offsets are exact once one row of each kind has been measured.

/** Rows made above and below the visible part. */
export const OVERSCAN_ROWS = 12;
/** Rows made while the list's height is not known yet (first render, tests). */
export const UNMEASURED_ROWS = 60;

/** The top offset of every row and the total height: offsets[i] is row i's top, offsets[n] the end. */
export function rowOffsets(count: number, heightOf: (index: number) => number): Float64Array {
  const offsets = new Float64Array(count + 1);
  for (let i = 0; i < count; i++) offsets[i + 1] = offsets[i] + heightOf(i);
  return offsets;
}

/** The first row whose bottom is below `y` (count when none is). */
function rowAt(offsets: Float64Array, y: number): number {
  const count = offsets.length - 1;
  let lo = 0;
  let hi = count;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (offsets[mid + 1] <= y) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

export interface RowRange {
  /** First row made. */
  start: number;
  /** One past the last row made. */
  end: number;
}

/** The rows to make for a list scrolled to `scrollTop` showing `viewport` pixels. */
export function visibleRows(offsets: Float64Array, scrollTop: number, viewport: number, overscan = OVERSCAN_ROWS): RowRange {
  const count = offsets.length - 1;
  if (viewport <= 0) return { start: 0, end: Math.min(count, UNMEASURED_ROWS) };
  const first = rowAt(offsets, Math.max(0, scrollTop));
  const last = rowAt(offsets, scrollTop + viewport);
  return { start: Math.max(0, first - overscan), end: Math.min(count, last + 1 + overscan) };
}
