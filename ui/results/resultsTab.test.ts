import { describe, expect, it } from 'vitest';
import { TABLE_ROW_HEIGHT, TABLE_WINDOW_FROM, tableWindow } from './resultsTab';

describe('per-image table window', () => {
  const row = TABLE_ROW_HEIGHT;
  it.each([
    // A short table draws every row, wherever it is scrolled.
    ['short table', TABLE_WINDOW_FROM - 1, 0, { first: 0, last: TABLE_WINDOW_FROM - 1, before: 0, after: 0 }],
    ['short table scrolled', 10, 5 * row, { first: 0, last: 10, before: 0, after: 0 }],
    // 440 px hold 14 rows; 12 more are drawn either side.
    ['long table at the top', 500, 0, { first: 0, last: 26, before: 0, after: 474 * row }],
    ['long table within the first row', 500, row - 1, { first: 0, last: 26, before: 0, after: 474 * row }],
    ['long table in the middle', 500, 250 * row, { first: 238, last: 276, before: 238 * row, after: 224 * row }],
    ['long table at the bottom', 500, 486 * row, { first: 474, last: 500, before: 474 * row, after: 0 }],
    // An offset past the end (rows removed while scrolled down) still draws the last rows.
    ['offset past the end', 100, 5000 * row, { first: 99, last: 100, before: 99 * row, after: 0 }],
  ])('%s', (_, rows, scrollTop, expected) => {
    const view = tableWindow(rows, scrollTop);
    expect(view).toEqual(expected);
    // The drawn rows and the two spacers always make up the whole table's height.
    expect(view.before + (view.last - view.first) * row + view.after).toBe(rows * row);
  });
});
