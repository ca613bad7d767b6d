import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useNow } from './useNow';

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(10_000);
});

afterEach(() => {
  vi.useRealTimers();
});

describe('useNow', () => {
  it('ticks every second while active and stands still otherwise', () => {
    const { result, rerender } = renderHook(({ active }) => useNow(active), { initialProps: { active: true } });
    expect(result.current).toBe(10_000);
    act(() => vi.advanceTimersByTime(2500));
    expect(result.current).toBe(12_000);
    rerender({ active: false });
    act(() => vi.advanceTimersByTime(5000));
    expect(result.current).toBe(12_000);
    rerender({ active: true });
    expect(result.current).toBe(17_500);
  });
});
