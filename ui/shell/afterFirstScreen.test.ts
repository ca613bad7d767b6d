import { afterEach, describe, expect, it, vi } from 'vitest';

describe('afterFirstScreen', () => {
  afterEach(() => {
    vi.useRealTimers();
    vi.resetModules();
    delete (document as { fonts?: unknown }).fonts;
  });

  it('settles once the fonts are in and two frames have painted, and at once after that', async () => {
    vi.useFakeTimers();
    let fontsIn = () => {};
    Object.defineProperty(document, 'fonts', {
      configurable: true,
      value: { ready: new Promise<void>((resolve) => (fontsIn = resolve)) },
    });
    const { afterFirstScreen } = await import('./afterFirstScreen');
    let settled = false;
    void afterFirstScreen().then(() => (settled = true));
    await vi.advanceTimersByTimeAsync(100);
    expect(settled).toBe(false);
    fontsIn();
    await vi.advanceTimersByTimeAsync(100);
    expect(settled).toBe(true);
    let again = false;
    void afterFirstScreen().then(() => (again = true));
    await Promise.resolve();
    expect(again).toBe(true);
  });

  it('does not wait for ever on a window that never paints', async () => {
    vi.useFakeTimers();
    Object.defineProperty(document, 'fonts', { configurable: true, value: { ready: new Promise<void>(() => {}) } });
    const { afterFirstScreen } = await import('./afterFirstScreen');
    let settled = false;
    void afterFirstScreen().then(() => (settled = true));
    await vi.advanceTimersByTimeAsync(1000);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1000);
    expect(settled).toBe(true);
  });
});
