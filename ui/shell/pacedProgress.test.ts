import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { pacedProgress, PROGRESS_EVERY_MS } from './pacedProgress';

describe('paced progress', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const start = () => {
    const shown: string[] = [];
    const paced = pacedProgress((done, total) => shown.push(`${done}/${total}`), PROGRESS_EVERY_MS, () => Date.now());
    return { shown, paced };
  };

  it('shows the first and the last report at once and few of those between', () => {
    const { shown, paced } = start();
    for (let i = 0; i <= 200; i++) {
      paced.report(i, 200);
      vi.advanceTimersByTime(10);
    }
    // Two seconds of reports every 10 ms: one shown every 250 ms, the last at once.
    expect(shown[0]).toBe('0/200');
    expect(shown.at(-1)).toBe('200/200');
    expect(shown.length).toBeGreaterThanOrEqual(8);
    expect(shown.length).toBeLessThanOrEqual(11);
    const counts = shown.map((s) => Number(s.split('/')[0]));
    expect([...counts].sort((a, b) => a - b)).toEqual(counts);
  });

  it('shows a report held back when its turn comes, without a later report to carry it', () => {
    const { shown, paced } = start();
    paced.report(1, 10);
    paced.report(2, 10);
    expect(shown).toEqual(['1/10']);
    vi.advanceTimersByTime(PROGRESS_EVERY_MS);
    expect(shown).toEqual(['1/10', '2/10']);
    // A report long after the last one shows at once.
    vi.advanceTimersByTime(5000);
    paced.report(3, 10);
    expect(shown).toEqual(['1/10', '2/10', '3/10']);
  });

  it('drops a held report when cancelled', () => {
    const { shown, paced } = start();
    paced.report(1, 10);
    paced.report(2, 10);
    paced.cancel();
    vi.advanceTimersByTime(PROGRESS_EVERY_MS * 4);
    expect(shown).toEqual(['1/10']);
  });
});
