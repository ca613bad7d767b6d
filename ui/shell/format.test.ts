import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import {
  clamp,
  countNoun,
  formatDate,
  formatDateTime,
  formatDecimal,
  formatDuration,
  formatInt,
  formatPercent,
  formatRelativeTime,
  formatTime,
  meanOf,
  pluralize,
  sampleSdOf,
} from './format';

beforeAll(() => {
  process.env.TZ = 'America/Argentina/Buenos_Aires';
});

afterEach(() => {
  vi.useRealTimers();
});

describe('number formats', () => {
  it.each([
    [formatInt, 0, '0'],
    [formatInt, 1234567, '1.234.567'],
    [formatInt, 2.5, '3'],
    [formatInt, -2.5, '-3'],
    [formatInt, -0.4, '0'],
    [formatInt, NaN, '–'],
    [formatDecimal, 1234.56, '1.234,6'],
    [formatDecimal, 3, '3,0'],
    [formatDecimal, Infinity, '–'],
    [formatPercent, 0.1234, '12,3 %'],
    [formatPercent, 1, '100,0 %'],
    [formatPercent, NaN, '–'],
  ] as const)('%o(%s) gives %s', (fn, input, expected) => {
    expect(fn(input)).toBe(expected);
  });

  it('pluralize uses the singular only for exactly one', () => {
    expect(pluralize(1, 'imagen', 'imágenes')).toBe('1 imagen');
    expect(pluralize(0, 'imagen', 'imágenes')).toBe('0 imágenes');
    expect(pluralize(10000, 'imagen', 'imágenes')).toBe('10.000 imágenes');
    expect(pluralize(1.2, 'imagen', 'imágenes')).toBe('1 imágenes');
    expect([0, 1, 2].map((n) => countNoun(n, 'célula', 'células'))).toEqual(['células', 'célula', 'células']);
  });

  it('clamp keeps the value inside the range', () => {
    expect([clamp(-1, 0, 10), clamp(5, 0, 10), clamp(11, 0, 10)]).toEqual([0, 5, 10]);
  });
});

describe('date formats (Buenos Aires, 24-hour clock)', () => {
  const justAfterMidnight = Date.UTC(2025, 2, 5, 3, 7); // 00:07 local
  const afternoon = Date.UTC(2025, 11, 24, 17, 45); // 14:45 local

  it.each([
    [formatTime, justAfterMidnight, '00:07'],
    [formatTime, afternoon, '14:45'],
    [formatDate, justAfterMidnight, '05 de mar de 2025'],
    [formatDateTime, justAfterMidnight, '05-mar, 00:07'],
    [formatDateTime, afternoon, '24-dic, 14:45'],
  ] as const)('%o(%s) gives %s', (fn, t, expected) => {
    expect(fn(t)).toBe(expected);
  });

  it('makes each format once and still follows a time zone changed after its first use', () => {
    const Real = Intl.DateTimeFormat;
    const made = vi.spyOn(Intl, 'DateTimeFormat').mockImplementation(function (...args: ConstructorParameters<typeof Real>) {
      return new Real(...args);
    } as unknown as typeof Real);
    try {
      const first = [formatTime(afternoon), formatDateTime(afternoon), formatDate(afternoon)];
      const again = [formatTime(afternoon), formatDateTime(afternoon), formatDate(afternoon)];
      expect(again).toEqual(first);
      const afterFirstUse = made.mock.calls.length;
      expect(afterFirstUse).toBeLessThanOrEqual(3);
      for (let k = 0; k < 50; k++) formatTime(afternoon + k * 60_000);
      expect(made.mock.calls.length).toBe(afterFirstUse);
      process.env.TZ = 'UTC';
      expect(formatTime(afternoon)).toBe('17:45');
      process.env.TZ = 'America/Argentina/Buenos_Aires';
      expect(formatTime(afternoon)).toBe('14:45');
    } finally {
      process.env.TZ = 'America/Argentina/Buenos_Aires';
      made.mockRestore();
    }
  });

  it('never uses a 12-hour clock', () => {
    for (let h = 0; h < 24; h++) {
      const text = formatTime(Date.UTC(2025, 0, 1, h + 3, 0));
      expect(text).toMatch(/^\d\d:00$/);
      expect(text).not.toMatch(/m\./);
    }
  });
});

describe('formatRelativeTime', () => {
  const now = Date.UTC(2025, 5, 15, 15, 0);
  const ago = (ms: number) => formatRelativeTime(now - ms, now);
  it.each([
    [29_000, 'recién'],
    [5 * 60_000, 'hace 5 min'],
    [59 * 60_000, 'hace 59 min'],
    [3 * 3_600_000, 'hace 3 h'],
    [30 * 3_600_000, 'ayer'],
    [36 * 3_600_000, 'hace 2 días'],
    [6 * 86_400_000, 'hace 6 días'],
  ])('%i ms ago gives %s', (ms, expected) => {
    expect(ago(ms)).toBe(expected);
  });

  it('shows the date from a week back', () => {
    expect(ago(7 * 86_400_000)).toBe(formatDate(now - 7 * 86_400_000));
  });

  it('uses the current time by default', () => {
    vi.useFakeTimers();
    vi.setSystemTime(now);
    expect(formatRelativeTime(now - 10 * 60_000)).toBe('hace 10 min');
  });
});

describe('formatDuration', () => {
  it.each([
    [59_499, '59 s'],
    [59_500, '1 min 0 s'],
    [3_600_000, '1 h 0 min'],
    [7_385_000, '2 h 3 min'],
    [499, '0 s'],
    [0, '–'],
    [-5, '–'],
    [NaN, '–'],
  ])('%i ms gives %s', (ms, expected) => {
    expect(formatDuration(ms)).toBe(expected);
  });
});

describe('statistics', () => {
  it('mean and sample SD', () => {
    expect(meanOf([])).toBeNaN();
    expect(meanOf([1, 2, 3, 6])).toBe(3);
    expect(sampleSdOf([4])).toBeNaN();
    expect(sampleSdOf([2, 4, 4, 4, 5, 5, 7, 9])).toBeCloseTo(2.138, 3);
  });
});
