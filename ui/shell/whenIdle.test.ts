import { afterEach, describe, expect, it, vi } from 'vitest';
import { IDLE_FALLBACK_MS, IDLE_TIMEOUT_MS, whenIdle } from './whenIdle';

describe('whenIdle', () => {
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  it('hands the work to the idle callback, with a latest time', () => {
    const asked: [() => void, IdleRequestOptions | undefined][] = [];
    vi.stubGlobal('requestIdleCallback', (fn: () => void, options?: IdleRequestOptions) => asked.push([fn, options]));
    const work = vi.fn();
    whenIdle(work);
    expect(work).not.toHaveBeenCalled();
    expect(asked.map(([, options]) => options)).toEqual([{ timeout: IDLE_TIMEOUT_MS }]);
    asked[0][0]();
    expect(work).toHaveBeenCalledTimes(1);
  });

  it('without idle callbacks, runs the work in a task of its own after the next frame', async () => {
    vi.useFakeTimers();
    vi.stubGlobal('requestIdleCallback', undefined);
    let frame: FrameRequestCallback | undefined;
    vi.stubGlobal('requestAnimationFrame', (fn: FrameRequestCallback) => ((frame = fn), 1));
    const work = vi.fn();
    whenIdle(work);
    await vi.advanceTimersByTimeAsync(IDLE_FALLBACK_MS * 4);
    expect(work).not.toHaveBeenCalled();
    frame?.(0);
    expect(work).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(IDLE_FALLBACK_MS);
    expect(work).toHaveBeenCalledTimes(1);
  });
});
